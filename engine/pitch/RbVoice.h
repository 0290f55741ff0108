#pragma once

#include "engine/pitch/LiveShifter.h"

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
#include <type_traits>
#include <utility>
#include <vector>

namespace trl
{

// One real-time pitch-shifted voice with a fixed, padded delay. Takes any number
// of samples per call and feeds the shifter whole blocks through rings; slews
// pitch changes (1.5 semitones per 512 samples), conceals short gaps the shifter
// reports, and measures its own delay once per (rate, channels, window), caching
// it for the whole process. `stagger` (set before reset) shifts the shifter's
// block phase without changing the delay; `scaleAge` (set before reset) is how
// far behind the input the audio lies that the owner's pitch targets belong to.
// `belowUnity` (set before prepare) holds the pitch scale below 1, so the shifter
// can use the pitch method whose delay moves least with the scale (it clicks
// where the scale crosses 1).
// The shifter type is a parameter so that tests can script one.
// Shifters that take the age of the audio their scale changes belong to.
template <class, class = void>
struct hasScaleAge : std::false_type
{
};
template <class S>
struct hasScaleAge<S, std::void_t<decltype (std::declval<S&>().setScaleAge (0))>> : std::true_type
{
};

// Shifters with a choice of pitch method.
template <class, class = void>
struct hasPitchMethods : std::false_type
{
};
template <class S>
struct hasPitchMethods<S, std::void_t<decltype (S::OptionPitchHighQuality)>> : std::true_type
{
};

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

    // Message thread, processing stopped. Allocates; may measure the delay.
    void prepare (double rate, int numChannels, bool lowLatencyMode);

    // Back to silence with pitch and formant scale 1.
    void reset();

    // Audio thread: reads and writes `channels` buffers of numSamples each.
    void process (const float* const* in, float* const* out, int numSamples, bool active) noexcept;

    // What `drainLeft` is armed to by an active call.
    int activeDrain() const noexcept { return drainBlocks + paddedDelay; }

    // The scale the shifter is given for a target.
    double heldScale (double scale) const noexcept { return belowUnity ? std::min (scale, highestBelowUnity) : scale; }

    int underflows = 0;
    int shortBlocks = 0; // shifter blocks that came short, concealed or not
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
    double slewPerBlock = 1.5;
    int drainLeft = 0;
    int stagger = 0;
    int scaleAge = 0;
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
    bool belowUnity = false;

private:
    static constexpr double highestBelowUnity = 8191.0 / 8192.0;
    static constexpr int wrapLimit = 1 << 30;
    static constexpr int drainBlocks = 2 * 512;
    static constexpr int warmUpFlush = 4096;

    int measureDelay();
    void processPart (const float* const* in, float* const* out, int offset, int n, bool& shortCall) noexcept;
    void shiftBlock() noexcept;
    void concealPendingGap() noexcept;
};

using RbVoice = RbVoiceT<RubberBand::RubberBandLiveShifter>;

//==============================================================================
template <class Shifter>
void RbVoiceT<Shifter>::prepare (double rate, int numChannels, bool lowLatencyMode)
{
    underflows = shortBlocks = 0;
    minHeadroom = 1 << 30;
    sampleRate = rate;
    channels = std::clamp (numChannels, 1, 2);
    lowLatency = lowLatencyMode;

    const int roundedRate = (int) std::lround (rate);
    typename Shifter::Options options = Shifter::OptionChannelsTogether | Shifter::OptionFormantPreserved;
    if (! lowLatency)
        options |= Shifter::OptionWindowMedium;
    if constexpr (hasPitchMethods<Shifter>::value)
        if (belowUnity)
            options |= Shifter::OptionPitchHighQuality;

    shifter.reset();
    logger = std::make_shared<QuietLogger>();
    shifter = std::make_unique<Shifter> ((size_t) roundedRate, (size_t) channels, logger, options);

    blockSize = (int) shifter->getBlockSize();
    slewPerBlock = 1.5 * blockSize / 512.0;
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

    // Let the shifter meet every range of scales once before it goes live, each
    // for 1536 samples, then run on until the last change has reached it.
    static constexpr double warmUpScales[] = {
        1.0, 0.25, 4.0, 0.5, 2.0, 1.0 / 3.0, 3.0,
        8.0 - 1.0 / 8192.0, 8.0 - 3.0 / 8192.0, 0.125 + 1.0 / 8192.0, 0.125 + 3.0 / 8192.0,
        1.0 - 1.0 / 8192.0, 1.0 + 1.0 / 8192.0, 4.0 - 1.0 / 8192.0, 4.0 - 3.0 / 8192.0,
        0.5 + 1.0 / 8192.0, 0.5 + 3.0 / 8192.0, 1.5 - 1.0 / 8192.0, 5461.0 / 8192.0, 1.0
    };
    const float* inPointers[2] = { blockIn[0].data(), blockIn[1].data() };
    float* outPointers[2] = { blockOut[0].data(), blockOut[1].data() };
    const int warmUpBlocks = std::max (1, 1536 / blockSize);
    for (double s : warmUpScales)
    {
        shifter->setPitchScale (heldScale (quantiseScale (s)));
        shifter->setFormantScale (1.0);
        for (int i = 0; i < warmUpBlocks; ++i)
            shifter->shift (inPointers, outPointers);
    }
    for (int i = 0; i < std::max (1, warmUpFlush / blockSize); ++i)
        shifter->shift (inPointers, outPointers);
    shifter->setPitchScale (heldScale (1.0));
    pitchScale = formantScale = 1.0;

    {
        static std::mutex cacheLock;
        static std::map<std::tuple<int, int, bool, bool>, int> cache;

        const std::lock_guard<std::mutex> lock (cacheLock);
        const auto key = std::make_tuple (roundedRate, channels, lowLatency, belowUnity);
        auto found = cache.find (key);
        if (found == cache.end())
            found = cache.emplace (key, measureDelay()).first;
        measuredDelay = found->second;
    }

    paddedDelay = measuredDelay;
    reset();
}

template <class Shifter>
int RbVoiceT<Shifter>::measureDelay()
{
    paddedDelay = measuredDelay = 0;
    pitchScale = formantScale = 1.0;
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

    const int c = std::min (length / 2, 16384);
    int delay = 0;
    double best = -1.0e30;
    for (int d = 0; d < std::max (c, 1); ++d)
    {
        double sum = 0.0;
        for (int k = c; k < length; k += 3)
            sum += (double) out0[(size_t) k] * (double) noise[(size_t) (k - d)];
        if (sum > best)
        {
            best = sum;
            delay = d;
        }
    }

    underflows = shortBlocks = 0;
    minHeadroom = 1 << 30;
    return delay;
}

template <class Shifter>
void RbVoiceT<Shifter>::reset()
{
    pitchScale = formantScale = 1.0;
    if (shifter == nullptr)
        return;

    shifter->setPitchScale (heldScale (1.0));
    shifter->setFormantScale (1.0);
    if constexpr (hasScaleAge<Shifter>::value)
        shifter->setScaleAge (scaleAge);
    shifter->reset();
    appliedScale = heldScale (1.0);
    shifter->setPitchScale (appliedScale);
    shifter->setFormantScale (1.0);

    // Primed with one block, plus the stagger: blocks of silence whose output is
    // dropped, so that voices do their heavy steps in different blocks.
    for (auto& b : blockIn)
        std::fill (b.begin(), b.end(), 0.0f);
    for (int i = 0; i <= std::max (stagger, 0); ++i)
        shiftBlock();

    drainLeft = 0;
    logger->errors.exchange (0);

    for (auto* rings : { &inputRing, &outputRing })
        for (auto& r : *rings)
            std::fill (r.begin(), r.end(), 0.0f);
    readPos = writePos = outRead = 0;
    outWrite = blockSize + paddedDelay - measuredDelay + 8;
    gapLength = 0;
    concealed = 0;
    widestGap = 0;
    shortBlocks = 0;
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

    while (writePos - readPos >= blockSize)
    {
        for (int c = 0; c < channels; ++c)
        {
            const float* ring = inputRing[(size_t) c].data();
            float* block = blockIn[(size_t) c].data();
            for (int i = 0; i < blockSize; ++i)
                block[i] = ring[(readPos + i) & ringMask];
        }
        readPos += blockSize;

        if (const double target = heldScale (pitchScale); target != appliedScale)
        {
            const double d = 12.0 * std::log2 (target / appliedScale);
            const double u = std::clamp (d, -slewPerBlock, slewPerBlock);
            if (std::abs (u - d) < 1.0e-9)
                appliedScale = target;
            else
                appliedScale = quantiseScale (appliedScale * std::exp2 (u / 12.0));
            shifter->setPitchScale (appliedScale);
        }

        logger->delivered = -1;
        shiftBlock();

        for (int c = 0; c < channels; ++c)
        {
            const float* block = blockOut[(size_t) c].data();
            float* ring = outputRing[(size_t) c].data();
            for (int i = 0; i < blockSize; ++i)
                ring[(outWrite + i) & ringMask] = block[i];
        }

        concealPendingGap();

        if (logger->delivered >= 0)
        {
            const int delivered = logger->delivered;
            const int missing = blockSize - delivered;
            widestGap = std::max (widestGap, missing);
            if (missing > 0)
                ++shortBlocks;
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
    }
}

template <class Shifter>
void RbVoiceT<Shifter>::shiftBlock() noexcept
{
    const float* inPointers[2] = { blockIn[0].data(), blockIn[1].data() };
    float* outPointers[2] = { blockOut[0].data(), blockOut[1].data() };
    shifter->shift (inPointers, outPointers);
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
