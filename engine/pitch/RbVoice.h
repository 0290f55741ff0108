#pragma once

#include <rubberband/RubberBandLiveShifter.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

namespace trl
{

// One real-time pitch-shifted voice with a fixed, padded delay. Takes any number
// of samples per call and feeds the shifter whole blocks through rings; slews
// pitch changes (1.5 semitones per block), conceals short gaps the shifter
// reports, and measures its own delay once per (rate, channels, window), caching
// it for the whole process.
//
// `stagger` moves the voice's block boundaries that many samples earlier against
// its owner's count of samples since reset, without changing its delay, so that
// the voices of one owner run their shifter blocks in different host blocks. Reset
// applies it; `placeBlocks` applies it again to a voice at rest, whose boundaries
// have stood still while the owner's count went on.
//
// `scaleAge` times the pitch targets: each belongs to the input that lies that
// many samples before the end of its call (negative: after it, input still to
// come), and waits for the shifter block whose change reaches that audio. Below
// scale 1 the shifter changes its output, so a change reaches audio it took in
// long before (about its start delay at that scale); above 1 it changes the
// audio it takes in next. A change from one side of 1 to the other sends the
// audio still inside the shifter out at scale 1: going down, the voice holds 1
// until the audio before the change has passed, so nothing is lost; going up
// that stretch cannot be helped, and it is put where the targets are nearest 1.
// `untimed` (the default): every target goes to the next block.
//
// `formantScale` is the formant scale against the input (1 keeps the formants);
// the shifter is given it relative to the pitch scale in use.
// The shifter type is a parameter so that tests can script one.
// Lets shifters be set up on several threads at once.
void makeShifterSetUpThreadSafe();

template <class Shifter>
class RbVoiceT
{
public:
    // Counts the shifter's messages and picks up its shortfall reports; prints nothing.
    struct QuietLogger : Shifter::Logger
    {
        void log (const char* text) override { countError (text); }
        void log (const char* text, double) override { countError (text); }
        void log (const char* text, double, double second) override
        {
            if (text == nullptr)
                return;
            countError (text);
            if (std::strstr (text, "insufficient data at output") != nullptr)
                delivered = (int) second;
        }

        std::atomic<int> errors { 0 };
        int delivered = -1;

    private:
        void countError (const char* text)
        {
            if (text != nullptr && std::strstr (text, "ERROR") != nullptr)
                errors.fetch_add (1, std::memory_order_relaxed);
        }
    };

    // Pitch scales are multiples of 1/8192 from 1/8 to 8.
    static double quantiseScale (double ratio) noexcept
    {
        if (! (ratio >= 0.125)) // also catches NaN
            return 0.125;
        return std::round (std::min (ratio, 8.0) * 8192.0) / 8192.0;
    }

    // Message thread, processing stopped. Allocates; may measure the delay. A voice
    // prepared again for the same rate, channels and window keeps its shifter.
    void prepare (double rate, int numChannels, bool lowLatencyMode);

    // Back to silence with pitch and formant scale 1.
    void reset();

    // Audio thread: reads and writes `channels` buffers of numSamples each.
    void process (const float* const* in, float* const* out, int numSamples, bool active) noexcept;

    // A voice whose shifter has drained takes a pitch scale at once instead of slewing to it.
    void startAt (double scale) noexcept
    {
        if (drainLeft > 0 || shifter == nullptr)
            return;
        pitchScale = currentTarget = appliedScale = quantiseScale (scale);
        targetHead = targetCount = 0;
        shifter->setPitchScale (appliedScale);
    }

    // A voice at rest (drained) puts its block boundaries where `stagger` places them
    // against the owner's count of samples since reset, `ownerCount`. Its input and
    // output waiting in the rings become silence; the delay stays `paddedDelay`.
    void placeBlocks (int ownerCount) noexcept;

    // What `drainLeft` is armed to by an active call: two shifter blocks and the delay.
    int activeDrain() const noexcept { return 2 * blockSize + paddedDelay; }

    // How far back, in input samples, a scale change given to the shifter at this
    // scale reaches.
    double leadAt (double scale) const noexcept;

    // The shifter's start delay at a scale (1/8 to 8), from the table built in prepare.
    double startDelayAt (double scale) const noexcept;

    static constexpr int untimed = -(1 << 30);

    int underflows = 0;
    int minHeadroom = 1 << 30;
    std::unique_ptr<Shifter> shifter;
    std::shared_ptr<QuietLogger> logger;
    std::array<std::vector<float>, 2> inputRing;
    std::array<std::vector<float>, 2> outputRing;
    std::array<std::vector<float>, 2> blockIn;
    std::array<std::vector<float>, 2> blockOut;
    std::array<std::vector<float>, 2> drainOut;
    std::vector<float> silence;
    double sampleRate = 0.0;
    double formantScale = 1.0;
    double pitchScale = 1.0;
    double appliedScale = 1.0;
    int drainLeft = 0;
    int stagger = 0;
    int scaleAge = untimed;
    int channels = 1;
    int blockSize = 512;
    int ringMask = 0;
    int paddedDelay = 0;
    int measuredDelay = 0;
    int readPos = 0;
    int writePos = 0;
    int outRead = 0;
    int outWrite = 0;
    int gapStart = 0;
    int gapLength = 0;
    int concealed = 0;
    int widestGap = 0;
    bool lowLatency = false;

private:
    struct Target
    {
        int due;
        double scale;
    };

    static constexpr double slewPerBlock = 1.5; // semitones
    static constexpr int wrapLimit = 1 << 30;
    static constexpr int maxTargets = 1024;     // a power of two
    static constexpr int targetSpacing = 64;    // targets closer than this share a place
    static constexpr int leadSteps = 8;         // start delay table points per octave, 1/8 to 8

    void createShifter();
    std::unique_ptr<Shifter> makeShifter() const;
    void warmUp();
    int measureDelay();
    void processPart (const float* const* in, float* const* out, int offset, int n, bool& shortCall) noexcept;
    void queueTarget() noexcept;
    double targetAt (int position) const noexcept;
    double blockTarget (double applied, int& passed) const noexcept;
    void dropOldTargets() noexcept;
    void setScales (Shifter& s, double target, double& applied, double& formant) noexcept;
    void shiftBlock (Shifter& s, std::array<std::vector<float>, 2>& into) noexcept;
    void concealPendingGap() noexcept;

    std::vector<Target> targets;
    std::vector<float> startDelays; // the shifter's start delay on a grid of scales
    int targetHead = 0, targetCount = 0;
    double currentTarget = 1.0;
    double appliedFormant = 1.0;
    double unityStartDelay = 0.0;
    int passedTo = 0;
    int preparedRate = 0;
    int outToIn = 0; // output ring position + this = position of its audio in the input
};

using RbVoice = RbVoiceT<RubberBand::RubberBandLiveShifter>;

//==============================================================================
template <class Shifter>
void RbVoiceT<Shifter>::prepare (double rate, int numChannels, bool lowLatencyMode)
{
    underflows = 0;
    minHeadroom = 1 << 30;
    sampleRate = rate;
    const int roundedRate = (int) std::lround (rate);
    const int newChannels = std::clamp (numChannels, 1, 2);

    if (shifter != nullptr && preparedRate == roundedRate && channels == newChannels && lowLatency == lowLatencyMode)
    {
        paddedDelay = measuredDelay;
        reset();
        return;
    }
    channels = newChannels;
    lowLatency = lowLatencyMode;
    preparedRate = roundedRate;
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
    warmUp();

    {
        // One entry per set-up, measured once; voices of other set-ups measure side by side.
        struct Entry
        {
            std::mutex lock;
            int delay = -1;
        };
        static std::mutex cacheLock;
        static std::map<std::tuple<int, int, bool>, std::shared_ptr<Entry>> cache;

        std::shared_ptr<Entry> entry;
        {
            const std::lock_guard<std::mutex> lock (cacheLock);
            auto& slot = cache[std::make_tuple (roundedRate, channels, lowLatency)];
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
    typename Shifter::Options options = Shifter::OptionChannelsTogether | Shifter::OptionFormantPreserved;
    if (! lowLatency)
        options |= Shifter::OptionWindowMedium;

    makeShifterSetUpThreadSafe();
    return std::make_unique<Shifter> ((size_t) preparedRate, (size_t) channels, logger, options);
}

template <class Shifter>
void RbVoiceT<Shifter>::warmUp()
{
    // Let the shifter meet every range of scales once before it goes live.
    static constexpr double warmUpScales[] = {
        1.0, 0.25, 4.0, 0.5, 2.0, 1.0 / 3.0, 3.0,
        8.0 - 1.0 / 8192.0, 8.0 - 3.0 / 8192.0, 0.125 + 1.0 / 8192.0, 0.125 + 3.0 / 8192.0,
        1.0 - 1.0 / 8192.0, 1.0 + 1.0 / 8192.0, 4.0 - 1.0 / 8192.0, 4.0 - 3.0 / 8192.0,
        0.5 + 1.0 / 8192.0, 0.5 + 3.0 / 8192.0, 1.5 - 1.0 / 8192.0, 5461.0 / 8192.0, 1.0
    };
    std::fill (blockIn[0].begin(), blockIn[0].end(), 0.0f);
    std::fill (blockIn[1].begin(), blockIn[1].end(), 0.0f);
    const float* inPointers[2] = { blockIn[0].data(), blockIn[1].data() };
    float* outPointers[2] = { blockOut[0].data(), blockOut[1].data() };
    for (double s : warmUpScales)
    {
        shifter->setPitchScale (quantiseScale (s));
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
    shifter->setFormantScale (1.0);
    shifter->reset();
    appliedScale = currentTarget = 1.0;
    appliedFormant = 1.0;
    shifter->setPitchScale (appliedScale);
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
    placeBlocks (0);
    concealed = 0;
    widestGap = 0;
}

template <class Shifter>
void RbVoiceT<Shifter>::placeBlocks (int ownerCount) noexcept
{
    if (blockSize <= 0 || inputRing[0].empty())
        return;

    // The next input sample follows `lead` samples of silence in the input ring, and
    // the output as much earlier: what goes in leaves `paddedDelay` samples later.
    const int lead = ((stagger + ownerCount) % blockSize + blockSize) % blockSize;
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
    // from there. At or above 1 its change reaches the audio it takes in; below 1,
    // audio a lead before.
    static constexpr double belowOne = 8191.0 / 8192.0;
    const int centre = readPos + blockSize / 2;
    const double incoming = targetAt (centre);
    const double lead = leadAt (applied < 1.0 ? applied
                                              : std::min (targetAt (centre - (int) std::lround (leadAt (belowOne))), belowOne));
    passed = std::max (passed, centre - (int) std::lround (lead)); // audio that went out stays out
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
    // Targets that no lookup can reach any more make way; the audio coming out is
    // looked up too.
    const int centre = readPos + blockSize / 2;
    const int oldest = std::min (centre - (int) std::lround (leadAt (0.125)), outWrite + outToIn) - blockSize;
    while (targetCount > 0
           && targets[(size_t) ((targetHead + std::min (targetCount - 1, 1)) & (maxTargets - 1))].due <= oldest)
    {
        currentTarget = targets[(size_t) targetHead].scale;
        targetHead = (targetHead + 1) & (maxTargets - 1);
        --targetCount;
    }
}

template <class Shifter>
void RbVoiceT<Shifter>::setScales (Shifter& s, double target, double& applied, double& formant) noexcept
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
    if (const double f = formantScale / applied; f != formant)
    {
        formant = f;
        s.setFormantScale (f);
    }
}

template <class Shifter>
void RbVoiceT<Shifter>::processPart (const float* const* in, float* const* out, int offset, int n,
                                     bool& shortCall) noexcept
{
    for (int c = 0; c < channels; ++c)
    {
        const float* src = in[c] + offset;
        float* ring = inputRing[(size_t) c].data();
        for (int i = 0; i < n; ++i)
            ring[(writePos + i) & ringMask] = src[i];
    }
    writePos += n;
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

        setScales (*shifter, blockTarget (appliedScale, passedTo), appliedScale, appliedFormant);
        dropOldTargets();
        readPos += blockSize;

        logger->delivered = -1;
        shiftBlock (*shifter, blockOut);
        const int delivered = logger->delivered;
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

extern template class RbVoiceT<RubberBand::RubberBandLiveShifter>;

} // namespace trl
