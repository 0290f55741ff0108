#include "engine/pitch/RbVoice.h"

#include <fftw3.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>

namespace trl
{
template <class Shifter>
double RbVoiceT<Shifter>::quantiseScale (double ratio) noexcept
{
    if (! (ratio >= 0.125)) // also catches NaN
        return 0.125;
    return std::round (std::min (ratio, 8.0) * scaleSteps) / scaleSteps;
}

template <class Shifter>
void RbVoiceT<Shifter>::startAt (double scale) noexcept
{
    if (drainLeft > 0 || shifter == nullptr)
        return;
    pitchScale = currentTarget = appliedScale = quantiseScale (scale);
    targetHead = targetCount = 0;
    shifter->setPitchScale (appliedScale);
}

template <class Shifter>
void RbVoiceT<Shifter>::prepare (double rate, int numChannels, bool lowLatencyMode)
{
    underflows = 0;
    minHeadroom = 1 << 30;
    sampleRate = rate;
    const int roundedRate = (int) std::lround (rate);
    const int newChannels = std::clamp (numChannels, 1, 2);

    if (shifter != nullptr && preparedRate == roundedRate && channels == newChannels && lowLatency == lowLatencyMode
        && preparedLibraryFormants == libraryFormants)
    {
        paddedDelay = measuredDelay;
        reset();
        return;
    }
    channels = newChannels;
    lowLatency = lowLatencyMode;
    preparedRate = roundedRate;
    preparedLibraryFormants = libraryFormants;
    createShifter();

    blockSize = (int) shifter->getBlockSize();
    for (int c = 0; c < 2; ++c)
    {
        blockIn[(size_t) c].assign ((size_t) blockSize, 0.0f);
        blockOut[(size_t) c].assign ((size_t) blockSize, 0.0f);
        drainOut[(size_t) c].assign (512, 0.0f);
    }
    silence.assign (512, 0.0f);

    int ringSize = 1;
    while (ringSize < 4 * blockSize + 10240)
        ringSize <<= 1;
    for (int c = 0; c < 2; ++c)
    {
        inputRing[(size_t) c].assign ((size_t) ringSize, 0.0f);
        outputRing[(size_t) c].assign ((size_t) ringSize, 0.0f);
    }
    ringMask = ringSize - 1;
    targets.assign ((size_t) maxTargets, Target { 0, 1.0 });
    formant.prepare (rate, channels, blockSize);
    warmUp();

    {
        // One entry per set-up, measured once; voices of other set-ups measure side by side.
        struct Entry
        {
            std::mutex lock;
            int delay = -1;
        };
        static std::mutex cacheLock;
        static std::map<std::tuple<int, int, bool, bool>, std::shared_ptr<Entry>> cache;

        std::shared_ptr<Entry> entry;
        {
            const std::lock_guard<std::mutex> lock (cacheLock);
            auto& slot = cache[std::make_tuple (roundedRate, channels, lowLatency, libraryFormants)];
            if (slot == nullptr)
                slot = std::make_shared<Entry>();
            entry = slot;
        }
        const std::lock_guard<std::mutex> lock (entry->lock);
        if (entry->delay < 0)
        {
            entry->delay = measureDelay();
            // The measurement leaves traces a reset does not clear: the voice goes on
            // with a shifter set up like every other voice's.
            createShifter();
            warmUp();
        }
        measuredDelay = entry->delay;
    }

    paddedDelay = measuredDelay;
    ceiling.prepare (rate, channels, blockSize);
    reset();
}

template <class Shifter>
void RbVoiceT<Shifter>::createShifter()
{
    shifter.reset();
    logger = std::make_shared<QuietLogger>();
    shifter = makeShifter();

    startDelays.assign ((size_t) (6 * leadSteps + 1), 0.0f);
    for (int i = 0; i <= 6 * leadSteps; ++i)
    {
        const double scale = std::exp2 (-3.0 + (double) i / leadSteps);
        shifter->setPitchScale (quantiseScale (scale));
        startDelays[(size_t) i] = (float) shifter->getStartDelay();
    }
    shifter->setPitchScale (1.0);
    unityStartDelay = (double) shifter->getStartDelay();
}

template <class Shifter>
std::unique_ptr<Shifter> RbVoiceT<Shifter>::makeShifter() const
{
    // A plain shift: the voice puts the formants back itself (see VoiceFormant), unless
    // the library keeps them.
    typename Shifter::Options options = Shifter::OptionChannelsTogether;
    if (libraryFormants)
        options |= Shifter::OptionFormantPreserved;
    if (! lowLatency)
        options |= Shifter::OptionWindowMedium;

    makeShifterSetUpThreadSafe();
    return std::make_unique<Shifter> ((size_t) preparedRate, (size_t) channels, logger, options);
}

template <class Shifter>
void RbVoiceT<Shifter>::warmUp()
{
    constexpr double step = 1.0 / scaleSteps;
    static constexpr double warmUpScales[] = {
        1.0, 0.25, 4.0, 0.5, 2.0, 1.0 / 3.0, 3.0,
        8.0 - step, 8.0 - 3.0 * step, 0.125 + step, 0.125 + 3.0 * step,
        belowOne, 1.0 + step, 4.0 - step, 4.0 - 3.0 * step,
        0.5 + step, 0.5 + 3.0 * step, 1.5 - step, 5461.0 * step, 1.0
    };
    std::fill (blockIn[0].begin(), blockIn[0].end(), 0.0f);
    std::fill (blockIn[1].begin(), blockIn[1].end(), 0.0f);
    const float* inPointers[2] = { blockIn[0].data(), blockIn[1].data() };
    float* outPointers[2] = { blockOut[0].data(), blockOut[1].data() };
    for (double s : warmUpScales)
    {
        shifter->setPitchScale (quantiseScale (s));
        if (libraryFormants)
            shifter->setFormantScale (1.0 / quantiseScale (s));
        for (int i = 0; i < 3; ++i)
            shifter->shift (inPointers, outPointers);
    }
    shifter->setPitchScale (1.0);
    pitchScale = formantScale = 1.0;
}

template <class Shifter>
double RbVoiceT<Shifter>::startDelayAt (double scale) const noexcept
{
    if (startDelays.empty())
        return 0.0;
    const double x = (std::log2 (std::clamp (scale, 0.125, 8.0)) + 3.0) * leadSteps;
    const int i = std::clamp ((int) x, 0, 6 * leadSteps - 1);
    const double f = std::clamp (x - i, 0.0, 1.0);
    return startDelays[(size_t) i] + f * (startDelays[(size_t) i + 1] - startDelays[(size_t) i]);
}

template <class Shifter>
double RbVoiceT<Shifter>::leadAt (double scale) const noexcept
{
    // Below scale 1 a change reaches back about halfway between the shifter's
    // start delays at scale 1 and at the new scale (measured on a swinging pitch
    // down to an octave below, at 48 kHz, both windows: within 5 ms).
    if (scale >= 1.0 || startDelays.empty())
        return 0.0;
    return 0.5 * (unityStartDelay + startDelayAt (scale));
}

template <class Shifter>
int RbVoiceT<Shifter>::measureDelay()
{
    paddedDelay = measuredDelay = 0;
    pitchScale = formantScale = 1.0;
    const int age = scaleAge;
    scaleAge = untimed;
    reset();

    const int length = std::max (8 * blockSize, (int) (0.6 * sampleRate));
    std::vector<float> noise ((size_t) length);
    uint32_t x = 625341585u;
    for (auto& v : noise)
    {
        x = 1664525u * x + 1013904223u;
        v = (float) (((double) (x >> 8) * (1.0 / 16777216.0) - 0.5) * 0.5);
    }

    std::vector<float> out0 ((size_t) length), out1 ((size_t) length);
    for (int pos = 0; pos < length; pos += 128)
    {
        const int n = std::min (128, length - pos);
        const float* in[2] = { noise.data() + pos, noise.data() + pos };
        float* out[2] = { out0.data() + pos, out1.data() + pos };
        process (in, out, n, true);
    }

    // S(d) = sum over k = c, c + 3, ... of out0[k] noise[k - d], every lag summed
    // over k in that order; the lags run in the inner loop, over the noise reversed.
    const int c = std::min (length / 2, 16384);
    const int lags = std::max (c, 1);
    std::vector<double> sums ((size_t) lags, 0.0), reversed ((size_t) length);
    for (int i = 0; i < length; ++i)
        reversed[(size_t) (length - 1 - i)] = (double) noise[(size_t) i];
    for (int k = c; k < length; k += 3)
    {
        const double o = (double) out0[(size_t) k];
        const double* r = reversed.data() + (length - 1 - k); // r[d] = noise[k - d]
        double* s = sums.data();
        for (int d = 0; d < lags; ++d)
            s[d] += o * r[d];
    }
    int delay = 0;
    double best = -1.0e30;
    for (int d = 0; d < lags; ++d)
        if (sums[(size_t) d] > best)
        {
            best = sums[(size_t) d];
            delay = d;
        }

    underflows = 0;
    minHeadroom = 1 << 30;
    scaleAge = age;
    return delay;
}

template <class Shifter>
void RbVoiceT<Shifter>::reset()
{
    pitchScale = formantScale = 1.0;
    if (shifter == nullptr)
        return;

    shifter->setPitchScale (1.0);
    shifter->reset();
    ceiling.reset();
    formant.reset();
    appliedScale = currentTarget = 1.0;
    appliedFormant = 1.0;
    shifter->setPitchScale (appliedScale);
    if (libraryFormants)
        shifter->setFormantScale (appliedFormant);
    targetHead = targetCount = 0;
    passedTo = -wrapLimit;

    // Primed with one block of silence.
    for (auto& b : blockIn)
        std::fill (b.begin(), b.end(), 0.0f);
    shiftBlock (*shifter, blockOut);

    drainLeft = 0;
    logger->errors.exchange (0);

    for (auto* rings : { &inputRing, &outputRing })
        for (auto& r : *rings)
            std::fill (r.begin(), r.end(), 0.0f);

    readPos = outRead = 0;
    quietRun = restQuiet();
    startPhase = -1;
    starts = startsPlaced = 0;
    placeBlocks (0);
    concealed = 0;
    widestGap = 0;
}

template <class Shifter>
void RbVoiceT<Shifter>::placeBlocks (int ownerCount) noexcept
{
    if (blockSize <= 0 || inputRing[0].empty())
        return;

    placeLead (((stagger + ownerCount) % blockSize + blockSize) % blockSize);
}

template <class Shifter>
void RbVoiceT<Shifter>::placeLead (int lead) noexcept
{
    // The next input sample follows `lead` samples of silence in the input ring, and
    // the output as much earlier: what goes in leaves `paddedDelay` samples later.
    writePos = readPos + lead;
    outWrite = outRead + blockSize + paddedDelay - measuredDelay + 8 - lead;
    outToIn = writePos - outRead - paddedDelay;
    for (int c = 0; c < 2; ++c)
    {
        float* in = inputRing[(size_t) c].data();
        for (int i = readPos; i < writePos; ++i)
            in[i & ringMask] = 0.0f;
        float* out = outputRing[(size_t) c].data();
        for (int i = outRead; i < outWrite; ++i)
            out[i & ringMask] = 0.0f;
    }
    gapLength = 0;
}

template <class Shifter>
void RbVoiceT<Shifter>::process (const float* const* in, float* const* out, int numSamples, bool active) noexcept
{
    if (numSamples <= 0)
        return;
    if (shifter == nullptr)
    {
        for (int c = 0; c < channels; ++c)
            std::fill (out[c], out[c] + numSamples, 0.0f);
        return;
    }

    if (active)
        drainLeft = activeDrain();

    // Longer calls go through in pieces of at most a block, so the rings never overrun.
    bool shortCall = false;
    for (int offset = 0; offset < numSamples; offset += blockSize)
        processPart (in, out, offset, std::min (blockSize, numSamples - offset), shortCall);
    if (shortCall)
        ++underflows;
}

template <class Shifter>
void RbVoiceT<Shifter>::queueTarget() noexcept
{
    if (scaleAge == untimed)
    {
        currentTarget = pitchScale;
        targetCount = 0;
        return;
    }
    const int due = writePos - scaleAge;
    if (targetCount > 0)
    {
        Target& newest = targets[(size_t) ((targetHead + targetCount - 1) & (maxTargets - 1))];
        if (newest.scale == pitchScale)
            return;
        if (due - newest.due < targetSpacing)
        {
            newest.scale = pitchScale;
            return;
        }
    }
    else if (pitchScale == currentTarget)
    {
        return;
    }
    if (targetCount == maxTargets) // the oldest gives way
    {
        currentTarget = targets[(size_t) targetHead].scale;
        targetHead = (targetHead + 1) & (maxTargets - 1);
        --targetCount;
    }
    targets[(size_t) ((targetHead + targetCount) & (maxTargets - 1))] = { due, pitchScale };
    ++targetCount;
}

template <class Shifter>
double RbVoiceT<Shifter>::targetAt (int position) const noexcept
{
    for (int i = targetCount - 1; i >= 0; --i)
    {
        const Target& t = targets[(size_t) ((targetHead + i) & (maxTargets - 1))];
        if (t.due <= position)
            return t.scale;
    }
    return currentTarget;
}

template <class Shifter>
double RbVoiceT<Shifter>::blockTarget (double applied, int& passed) const noexcept
{
    // The block about to be shifted starts at readPos and holds for about a block
    // from there; its change reaches back as far as the scale it is given at.
    const int centre = readPos + blockSize / 2;
    const double incoming = targetAt (centre);
    const int reach = reachBack (applied < 1.0 ? applied : std::min (targetAt (centre - reachBack (belowOne)), belowOne));
    passed = std::max (passed, centre - reach); // audio that went out stays out
    const double passing = targetAt (passed);

    double target = incoming;
    if (incoming < 1.0 && passing < 1.0)
        target = passing;
    else if (incoming < 1.0)
        target = 1.0; // down across 1: the audio still inside goes out unshifted
    else if (passing < 1.0 && applied < 1.0 && incoming * passing < 1.0)
        target = passing; // up across 1: the voice goes up once the audio coming needs it more than the audio passing
    return target;
}

template <class Shifter>
void RbVoiceT<Shifter>::dropOldTargets() noexcept
{
    // The audio coming out is looked up too.
    const int centre = readPos + blockSize / 2;
    const int oldest = std::min (centre - reachBack (0.125), outWrite + outToIn) - blockSize;
    while (targetCount > 0
           && targets[(size_t) ((targetHead + std::min (targetCount - 1, 1)) & (maxTargets - 1))].due <= oldest)
    {
        currentTarget = targets[(size_t) targetHead].scale;
        targetHead = (targetHead + 1) & (maxTargets - 1);
        --targetCount;
    }
}

template <class Shifter>
void RbVoiceT<Shifter>::setScales (Shifter& s, double target, double& applied) noexcept
{
    if (target != applied)
    {
        const double d = 12.0 * std::log2 (target / applied);
        const double u = std::clamp (d, -slewPerBlock, slewPerBlock);
        if (std::abs (u - d) < 1.0e-9)
            applied = target;
        else
            applied = quantiseScale (applied * std::exp2 (u / 12.0));
        s.setPitchScale (applied);
    }
    if (const double f = formantScale / applied; libraryFormants && f != appliedFormant)
    {
        appliedFormant = f;
        s.setFormantScale (f);
    }
}

template <class Shifter>
bool RbVoiceT<Shifter>::quietAt (const float* const* in, int index) const noexcept
{
    for (int c = 0; c < channels; ++c)
        if (std::abs (in[c][index]) > startLevel)
            return false;
    return true;
}

template <class Shifter>
int RbVoiceT<Shifter>::startAtRest (const float* const* in, int offset, int n) const noexcept
{
    // Only the part's first start can follow a rest: one takes longer than a part.
    for (int i = 0, run = quietRun; i < n; ++i, ++run)
        if (! quietAt (in, offset + i))
            return run >= restQuiet() ? i : -1;
    return -1;
}

template <class Shifter>
void RbVoiceT<Shifter>::placeStartAtRest() noexcept
{
    // The shifter has taken in nothing but quiet for its delay and a block at least;
    // what it gave out before must be quiet too.
    for (int c = 0; c < channels; ++c)
    {
        const float* ring = outputRing[(size_t) c].data();
        for (int i = outRead; i < outWrite; ++i)
            if (std::abs (ring[i & ringMask]) > startLevel)
                return;
    }
    const int pending = writePos - readPos;
    const int wanted = placeStart (startOwner, pending);
    if (wanted == pending || wanted < 0 || wanted >= blockSize)
        return;

    // The quiet waiting in the input ring grows or shrinks by the move: targets for it
    // and the audio after it move with the start.
    const int move = wanted - pending;
    for (int i = 0; i < targetCount; ++i)
        if (int& due = targets[(size_t) ((targetHead + i) & (maxTargets - 1))].due; due > readPos)
            due = std::max (readPos, due + move);
    stagger = ((stagger + move) % blockSize + blockSize) % blockSize;
    placeLead (wanted);
    ++startsPlaced;
}

template <class Shifter>
void RbVoiceT<Shifter>::processPart (const float* const* in, float* const* out, int offset, int n,
                                     bool& shortCall) noexcept
{
    if (placeStart != nullptr && quietRun + n > restQuiet())
        if (const int at = startAtRest (in, offset, n); at >= 0)
        {
            // The target belongs to the whole part: it goes in after the start is placed.
            if (at > 0)
                runPart (in, out, offset, at, shortCall, false);
            placeStartAtRest();
            runPart (in, out, offset + at, n - at, shortCall, true);
            return;
        }
    runPart (in, out, offset, n, shortCall, true);
}

template <class Shifter>
void RbVoiceT<Shifter>::runPart (const float* const* in, float* const* out, int offset, int n, bool& shortCall,
                                 bool takeTarget) noexcept
{
    for (int c = 0; c < channels; ++c)
    {
        const float* src = in[c] + offset;
        float* ring = inputRing[(size_t) c].data();
        for (int i = 0; i < n; ++i)
            ring[(writePos + i) & ringMask] = src[i];
    }
    for (int i = 0; i < n; ++i)
    {
        const bool quiet = quietAt (in, offset + i);
        if (! quiet && quietRun >= startQuiet)
        {
            startPhase = (writePos + i - readPos) % blockSize;
            ++starts;
        }
        quietRun = quiet ? std::min (quietRun + 1, restQuiet()) : 0;
    }
    writePos += n;
    if (takeTarget)
        queueTarget();

    while (writePos - readPos >= blockSize)
    {
        for (int c = 0; c < channels; ++c)
        {
            const float* ring = inputRing[(size_t) c].data();
            float* block = blockIn[(size_t) c].data();
            for (int i = 0; i < blockSize; ++i)
                block[i] = ring[(readPos + i) & ringMask];
        }

        setScales (*shifter, blockTarget (appliedScale, passedTo), appliedScale);
        dropOldTargets();
        readPos += blockSize;

        logger->delivered = -1;
        shiftBlock (*shifter, blockOut);
        const int delivered = logger->delivered;
        {
            float* block[2] = { blockOut[0].data(), blockOut[1].data() };
            const int centre = outWrite + outToIn + blockSize / 2;
            const int shiftedAt = readPos - blockSize / 2;
            if (! libraryFormants)
                formant.process (block, inputRing, ringMask, centre, writePos,
                                 ceiling.scaleAt (centre, shiftedAt, appliedScale), formantScale);
            ceiling.process (block, inputRing, ringMask, centre, writePos, shiftedAt, appliedScale, formantScale);
        }
        for (int c = 0; c < channels; ++c)
        {
            const float* block = blockOut[(size_t) c].data();
            float* ring = outputRing[(size_t) c].data();
            for (int i = 0; i < blockSize; ++i)
                ring[(outWrite + i) & ringMask] = block[i];
        }

        concealPendingGap();

        if (delivered >= 0)
        {
            const int missing = blockSize - delivered;
            widestGap = std::max (widestGap, missing);
            if (missing > 0 && missing < 9 && delivered != 0)
            {
                gapStart = outWrite + delivered;
                gapLength = missing;
                ++concealed;
            }
        }

        outWrite += blockSize;
    }

    // The read position always advances by the full count: samples missing in
    // an underrun are lost, the voice's alignment is kept.
    const int available = outWrite - outRead;
    minHeadroom = std::min (minHeadroom, available - n);
    const int m = std::clamp (available, 0, n);
    for (int c = 0; c < channels; ++c)
    {
        const float* ring = outputRing[(size_t) c].data();
        float* dst = out[c] + offset;
        for (int i = 0; i < m; ++i)
            dst[i] = ring[(outRead + i) & ringMask];
        std::fill (dst + m, dst + n, 0.0f);
    }
    outRead += n;
    if (m < n)
        shortCall = true;

    if (readPos > wrapLimit)
    {
        const int base = readPos & ~ringMask;
        readPos -= base;
        writePos -= base;
        outRead -= base;
        outWrite -= base;
        gapStart -= base;
        passedTo = std::max (passedTo - base, -wrapLimit);
        for (int i = 0; i < targetCount; ++i)
            targets[(size_t) ((targetHead + i) & (maxTargets - 1))].due -= base;
    }
}

template <class Shifter>
void RbVoiceT<Shifter>::shiftBlock (Shifter& s, std::array<std::vector<float>, 2>& into) noexcept
{
    const float* inPointers[2] = { blockIn[0].data(), blockIn[1].data() };
    float* outPointers[2] = { into[0].data(), into[1].data() };
    s.shift (inPointers, outPointers);
}

template <class Shifter>
void RbVoiceT<Shifter>::concealPendingGap() noexcept
{
    if (gapLength <= 0)
        return;

    if (outRead > gapStart)
    {
        --concealed; // already delivered as produced
    }
    else
    {
        for (int c = 0; c < channels; ++c)
        {
            float* ring = outputRing[(size_t) c].data();
            const float before = ring[(gapStart - 1) & ringMask];
            const float after = ring[(gapStart + gapLength) & ringMask];
            for (int k = 1; k <= gapLength; ++k)
                ring[(gapStart + k - 1) & ringMask] = before + (float) k * (after - before) / (float) (gapLength + 1);
        }
    }
    gapLength = 0;
}

// A test that scripts its own shifter includes this file with TRILLITH_RBVOICE_BODY_ONLY
// defined and instantiates the voice for it.
#ifndef TRILLITH_RBVOICE_BODY_ONLY
void makeShifterSetUpThreadSafe()
{
    // The shifter plans its transforms with FFTW, whose planner is not reentrant:
    // voices, and plug-in instances, may set up their shifters side by side.
    static std::once_flag once;
    std::call_once (once, [] { fftw_make_planner_thread_safe(); });
}

template class RbVoiceT<RubberBand::RubberBandLiveShifter>;
#endif
} // namespace trl
