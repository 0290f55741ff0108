#include "engine/pitch/BendLine.h"

namespace trl
{
namespace
{
constexpr double centreSeconds = 0.003;    // the line's delay at rest
constexpr double reachSeconds = 0.0028;    // how far it moves either way
constexpr double dragCents = 100.0;        // the slow part stays this close to the shift
constexpr double followSeconds = 0.15;     // and moves to it at this time constant
constexpr double meanSeconds = 0.2;        // each of the two stages of the mean offset that picks the side
constexpr double sideCents = 5.0;          // how far past 1 the mean must go to change side
constexpr double leanPerMs = 8.0;          // cents of lean per ms the line is off its centre
constexpr double leanPerMsSecond = 60.0;   // and its integral, per second
constexpr double leanLimit = 80.0;         // cents
constexpr double driftMs = 0.8;            // the line's mean offset against its side that changes the side
constexpr double driftSeconds = 0.25;      // the time constant of that mean
constexpr double settleSeconds = 0.1;      // a new note's offset picks the side this long
constexpr double stepCents = RbVoice::slewCents - 5.0; // the most the slow part moves in a block, inside the voice's slew
constexpr double jumpCents = 80.0;         // a shift that moves this far in a block has gone to another note
constexpr double fullMs = 2.0;             // the line off its centre this far is near the end of its reach:
constexpr double fullLeanPerMs = 40.0;     // the shifter leans this much more per ms past it
} // namespace

void BendLine::prepare (double rate, const RbVoice& shifterVoice)
{
    voice = &shifterVoice;
    sampleRate = rate;
    blockSize = std::max (1, shifterVoice.blockSize);
    const double lead = shifterVoice.leadAt (RbVoice::belowOne);
    centre = (int) std::lround (centreSeconds * rate);
    const double reach = std::min (reachSeconds * rate, centre - 3.0);
    nearest = centre - reach;
    farthest = centre + reach;
    dwell = lead + blockSize;

    int size = 1;
    while (size < (int) std::ceil (farthest) + 4 * 512 + 8)
        size <<= 1;
    for (auto& r : ring)
        r.assign ((size_t) size, 0.0f);
    shifts.assign ((size_t) size, 0.0f);
    mask = size - 1;
    reset();
}

void BendLine::reset() noexcept
{
    for (auto& r : ring)
        std::fill (r.begin(), r.end(), 0.0f);
    std::fill (shifts.begin(), shifts.end(), 0.0f);
    written = 0;
    toPlan = 0;
    shiftsAhead = 0;
    delay = centre;
    lastShift = 0.0f;
    shifterScale = 1.0;
    shifterCents = 0.0;
    slow = mean = meanHalf = lean = drift = settleLeft = settleSum = lastPlanned = 0.0;
    settleCount = 0;
    noteMoved = false;
    atOne = dwell; // nothing inside the shifter
    side = 1;
    changes = 0;
}

void BendLine::setShift (double semitones, int numSamples, bool newNote) noexcept
{
    noteMoved = noteMoved || newNote;
    const float cents = (float) (semitones * 100.0);
    const int n = std::max (1, numSamples);
    const int start = (written + shiftsAhead) & mask;
    for (int i = 0; i < n; ++i)
        shifts[(size_t) ((start + i) & mask)] = lastShift + (cents - lastShift) * (float) (i + 1) / (float) n;
    lastShift = cents;
    shiftsAhead += n;
}

int BendLine::nextPlan (int toBoundary) const noexcept
{
    // A block's scale reaches back from the block as far as the voice says.
    int at = toBoundary;
    if (voice != nullptr)
        at -= voice->reachBack (shifterScale) % blockSize;
    while (at < blockSize / 4)
        at += blockSize;
    while (at > blockSize + blockSize / 4)
        at -= blockSize;
    return at;
}

void BendLine::plan() noexcept
{
    const double r = lastShift; // the newest shift known
    const double off = (delay - centre) / sampleRate * 1000.0; // ms, positive: the line lags
    const double blockSeconds = blockSize / sampleRate;

    // The slow part: within reach of the shift, drifting to it.
    const bool jumped = std::abs (r - lastPlanned) > jumpCents; // to another note
    lastPlanned = r;
    slow = std::clamp (slow, r - dragCents, r + dragCents);
    slow += (r - slow) * (1.0 - std::exp (-blockSeconds / followSeconds));
    const double meanStep = 1.0 - std::exp (-blockSeconds / meanSeconds);
    meanHalf += (r - meanHalf) * meanStep;
    mean += (meanHalf - mean) * meanStep;
    if (noteMoved || jumped)
    {
        // A new note: while it settles its mean offset so far picks the side.
        settleLeft = settleSeconds * sampleRate;
        settleSum = 0.0;
        settleCount = 0;
    }
    noteMoved = false;
    if (settleLeft > 0.0)
    {
        settleSum += r;
        mean = meanHalf = settleSum / ++settleCount;
        settleLeft -= blockSize;
    }
    drift += (off - drift) * (1.0 - std::exp (-blockSeconds / driftSeconds));

    // A line that lags has bent down more than it bent up: the shifter leans down to
    // bring it back, and the other way round; near the end of the line's reach, hard.
    lean = std::clamp (lean - leanPerMsSecond * off * blockSeconds, -leanLimit, leanLimit);
    const double full = std::max (0.0, std::abs (off) - fullMs) * (off > 0.0 ? 1.0 : -1.0);
    const double want = slow + lean - leanPerMs * off - fullLeanPerMs * full;

    // The side follows the mean offset, or the line when it has drifted off against
    // the side; then the mean starts again from the shift.
    const bool drifting = side > 0 ? shifterScale <= 1.0 && drift > driftMs : shifterScale >= 1.0 && drift < -driftMs;
    const bool otherSide = drifting || side * mean < -sideCents;
    bool hold = false;
    if (side > 0 && otherSide)
    {
        side = -1; // the shifter goes down across 1 with nothing lost
        lean = 0.0;
        if (drifting)
            mean = meanHalf = std::min (r, 0.0);
        ++changes;
    }
    else if (side < 0 && otherSide)
    {
        // Up across 1 only once the audio inside the shifter came in at 1.
        if (atOne >= dwell)
        {
            side = 1;
            lean = 0.0;
            if (drifting)
                mean = meanHalf = std::max (r, 0.0);
            ++changes;
        }
        else
        {
            hold = true;
        }
    }
    double target = side > 0 ? std::max (want, 0.0) : hold ? 0.0 : std::min (want, 0.0);
    target = shifterCents + std::clamp (target - shifterCents, -stepCents, stepCents);
    if (side > 0)
        target = std::max (target, 0.0);
    else
        target = std::min (target, 0.0);

    shifterScale = RbVoice::quantiseScale (std::exp2 (target / 1200.0));
    shifterCents = 1200.0 * std::log2 (shifterScale);
    atOne = std::abs (shifterCents) < 0.5 ? atOne + blockSize : 0.0; // within two steps of the scale grid
}
} // namespace trl
