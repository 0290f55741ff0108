// The voice's body, for a scripted shifter.
#define TRILLITH_RBVOICE_BODY_ONLY 1
#include "engine/pitch/RbVoice.cpp"

#include "SwitchBand.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace
{

//==============================================================================
// A shifter with the live shifter's interface that passes its input through
// after a scripted delay and delivers short blocks where the script says so.
// Its output stream carries on after a short block, as a real shifter's does.
struct FakeScript
{
    int delay = 0;
    std::vector<std::pair<int, int>> shortBlocks; // (block since reset, samples delivered)
    float fill = 99.0f;                           // what stands where nothing was delivered
};

class FakeShifter
{
public:
    using Logger = RubberBand::RubberBandLiveShifter::Logger;
    using Real = RubberBand::RubberBandLiveShifter;
    enum Option : int
    {
        OptionWindowMedium = Real::OptionWindowMedium,
        OptionFormantPreserved = Real::OptionFormantPreserved,
        OptionChannelsTogether = Real::OptionChannelsTogether
    };
    using Options = int;

    using Script = FakeScript;

    // Read live: a test may script short blocks after prepare, then reset the voice.
    static inline Script script;
    static inline int shiftCalls = 0;
    static inline Options lastOptions = 0;

    FakeShifter (size_t, size_t numChannels, std::shared_ptr<Logger> l, Options options)
        : logger (std::move (l)), channels ((int) numChannels)
    {
        lastOptions = options;
        reset();
    }

    size_t getBlockSize() const { return 512; }
    size_t getStartDelay() const { return (size_t) script.delay; }
    void setPitchScale (double s) { pitchCalls.push_back (s); }
    void setFormantScale (double) {}

    void reset()
    {
        for (auto& h : history)
            h.clear();
        streamPos = 0;
        block = 0;
    }

    void shift (const float* const* in, float* const* out)
    {
        ++shiftCalls;
        int delivered = 512;
        for (auto [index, count] : script.shortBlocks)
            if (index == block)
                delivered = count;

        for (int c = 0; c < channels; ++c)
        {
            auto& h = history[(size_t) c];
            h.insert (h.end(), in[c], in[c] + 512);
            for (int i = 0; i < 512; ++i)
            {
                const long source = streamPos + i - script.delay;
                out[c][i] = i >= delivered ? script.fill : (source < 0 ? 0.0f : h[(size_t) source]);
            }
        }
        streamPos += delivered;
        if (delivered < 512)
            logger->log ("shift: ERROR: insufficient data at output (wanted, got)", 512.0, (double) delivered);
        ++block;
    }

    std::vector<double> pitchCalls;

private:
    std::shared_ptr<Logger> logger;
    int channels;
    std::vector<float> history[2];
    long streamPos = 0;
    int block = 0;
};

using FakeVoice = trl::RbVoiceT<FakeShifter>;

// The delay cache lives for the whole process: each fake set-up takes a rate of its own.
double freshRate()
{
    static int next = 0;
    return 40000.0 + 10.0 * next++;
}

std::vector<float> sine (int length, double step)
{
    std::vector<float> v ((size_t) length);
    for (int i = 0; i < length; ++i)
        v[(size_t) i] = (float) (0.5 * std::sin (step * i));
    return v;
}

std::vector<float> noise (int length, uint32_t seed)
{
    std::vector<float> v ((size_t) length);
    for (auto& x : v)
    {
        seed = seed * 1103515245u + 12345u;
        x = (float) ((double) (seed >> 8) / 16777216.0 - 0.5);
    }
    return v;
}

// Runs a signal through the voice in calls of `chunk` samples, into every
// channel; returns the first channel's output.
template <class Voice>
std::vector<float> runMono (Voice& voice, const std::vector<float>& input, int chunk)
{
    std::vector<float> out (input.size()), second (input.size());
    for (size_t pos = 0; pos < input.size(); pos += (size_t) chunk)
    {
        const int n = (int) std::min<size_t> ((size_t) chunk, input.size() - pos);
        const float* in[2] = { input.data() + pos, input.data() + pos };
        float* o[2] = { out.data() + pos, second.data() + pos };
        voice.process (in, o, n, true);
    }
    return out;
}

float delayed (const std::vector<float>& x, long t, long d)
{
    return t - d < 0 ? 0.0f : x[(size_t) (t - d)];
}

//==============================================================================
TEST (RbVoiceTest, QuantiseScaleClampsToEighthsAndRoundsHalvesAway)
{
    const std::pair<double, double> cases[] = {
        { 0.1, 0.125 },
        { -3.0, 0.125 },
        { std::numeric_limits<double>::quiet_NaN(), 0.125 },
        { 0.125, 0.125 },
        { 1.0, 1.0 },
        { 9.0, 8.0 },
        { std::pow (2.0, 19.0 / 12.0), 24548.0 / 8192.0 },
        { 8192.5 / 8192.0, 8193.0 / 8192.0 },
        { 4097.5 / 8192.0, 4098.0 / 8192.0 },
        { 0.5 - 0.4 / 8192.0, 0.5 },
    };
    for (auto [in, expected] : cases)
        EXPECT_EQ (trl::RbVoice::quantiseScale (in), expected) << "ratio " << in;
}

TEST (RbVoiceTest, LoggerCountsErrorsAndReadsTheDeliveredCount)
{
    trl::RbVoice::QuietLogger logger;
    logger.log (nullptr);
    logger.log (nullptr, 1.0, 2.0);
    logger.log ("all fine");
    logger.log ("ERROR: something", 3.0);
    logger.log ("insufficient data at output", 512.0); // one value: no count
    EXPECT_EQ (logger.delivered, -1);
    logger.log ("shift: insufficient data at output", 512.0, 506.9);
    EXPECT_EQ (logger.delivered, 506);
    logger.log ("ERROR: insufficient data at output", 512.0, 0.0);
    EXPECT_EQ (logger.delivered, 0);
    EXPECT_EQ (logger.errors.load(), 2);
}

//==============================================================================
// Scripted shifter: the voice's delay is exactly the padded one.
TEST (RbVoiceFakeTest, MeasuresItsDelayAndDelaysByThePaddedDelay)
{
    for (int shifterDelay : { 0, 300, 2000 })
    {
        FakeShifter::script = { shifterDelay, {}, 0.0f };
        FakeVoice voice;
        voice.prepare (freshRate(), 1, false);

        // Block buffering (512) and the output offset (8) come on top of the shifter's own delay.
        EXPECT_EQ (voice.measuredDelay, shifterDelay + 520);
        ASSERT_EQ (voice.paddedDelay, voice.measuredDelay);

        const auto input = noise (20000, 7);
        auto out = runMono (voice, input, 128);
        for (long t = 0; t < (long) input.size(); ++t)
            ASSERT_EQ (out[(size_t) t], delayed (input, t, voice.paddedDelay)) << "sample " << t;
        EXPECT_EQ (voice.drainLeft, 2 * 512 + voice.paddedDelay);
        EXPECT_EQ (voice.underflows, 0);

        // Raised padding: the output comes exactly that much later.
        voice.paddedDelay += 37;
        voice.reset();
        out = runMono (voice, input, 100);
        for (long t = 0; t < (long) input.size(); ++t)
            ASSERT_EQ (out[(size_t) t], delayed (input, t, voice.measuredDelay + 37)) << "sample " << t;

        // Draining is the owner's business: an inactive call leaves the counter alone.
        voice.drainLeft = 5;
        float* drain[1] = { voice.drainOut[0].data() };
        const float* quiet[1] = { voice.silence.data() };
        voice.process (quiet, drain, 128, false);
        EXPECT_EQ (voice.drainLeft, 5);
    }
}

TEST (RbVoiceFakeTest, SecondVoiceOfTheSameSetUpTakesTheCachedDelay)
{
    FakeShifter::script = { 123, {}, 0.0f };
    const double rate = freshRate();
    FakeVoice first, second, otherWindow;

    FakeShifter::shiftCalls = 0;
    first.prepare (rate, 2, false);
    const int measuringCalls = FakeShifter::shiftCalls;

    FakeShifter::shiftCalls = 0;
    second.prepare (rate, 2, false);
    EXPECT_EQ (FakeShifter::shiftCalls, 20 * 3 + 1); // warm-up and the reset's priming block only
    EXPECT_EQ (second.measuredDelay, first.measuredDelay);
    EXPECT_GT (measuringCalls, FakeShifter::shiftCalls + 40);
    EXPECT_EQ (FakeShifter::lastOptions, FakeShifter::OptionChannelsTogether | FakeShifter::OptionWindowMedium);

    FakeShifter::shiftCalls = 0;
    otherWindow.prepare (rate, 2, true);
    EXPECT_EQ (FakeShifter::shiftCalls, measuringCalls);
    EXPECT_EQ (FakeShifter::lastOptions, FakeShifter::OptionChannelsTogether);

    // Prepared again for the same set-up, a voice keeps its shifter and only resets it.
    const auto* kept = second.shifter.get();
    second.paddedDelay += 100;
    FakeShifter::shiftCalls = 0;
    second.prepare (rate, 2, false);
    EXPECT_EQ (second.shifter.get(), kept);
    EXPECT_EQ (FakeShifter::shiftCalls, 1);
    EXPECT_EQ (second.paddedDelay, second.measuredDelay);
}

// A short block: up to 8 missing samples are bridged by a straight line once the
// next block is in; longer gaps and empty blocks stay as the shifter produced them.
TEST (RbVoiceFakeTest, ConcealsShortGapsAndLeavesLongOnes)
{
    struct Case
    {
        int delivered;
        bool repaired;
    };
    for (auto [delivered, repaired] : { Case { 506, true }, Case { 504, true }, Case { 500, false }, Case { 0, false } })
    {
        const int shortBlock = 3; // fake block 0 is the reset's priming block
        FakeShifter::script = { 0, {}, 99.0f };
        FakeVoice voice;
        voice.prepare (freshRate(), 2, true);
        ASSERT_EQ (voice.measuredDelay, 520);
        FakeShifter::script.shortBlocks = { { shortBlock, delivered } };
        voice.reset();

        const auto left = sine (12000, 0.01);
        const auto right = sine (12000, 0.023);
        std::vector<float> outL (left.size()), outR (right.size());
        for (size_t pos = 0; pos < left.size(); pos += 128)
        {
            const float* in[2] = { left.data() + pos, right.data() + pos };
            float* out[2] = { outL.data() + pos, outR.data() + pos };
            voice.process (in, out, (int) std::min<size_t> (128, left.size() - pos), true);
        }

        const int missing = 512 - delivered;
        const long gapStart = 520 + 512 * (shortBlock - 1) + delivered;
        const long gapEnd = gapStart + missing;
        EXPECT_EQ (voice.widestGap, missing);
        EXPECT_EQ (voice.concealed, repaired ? 1 : 0);
        EXPECT_EQ (voice.logger->errors.load(), 1) << "a short block is an error, concealed or not";
        EXPECT_EQ (voice.underflows, 0);

        for (int c = 0; c < 2; ++c)
        {
            const auto& in = c == 0 ? left : right;
            const auto& out = c == 0 ? outL : outR;
            for (long t = 0; t < gapStart; ++t)
                ASSERT_EQ (out[(size_t) t], delayed (in, t, 520)) << "delivered " << delivered << " channel " << c << " sample " << t;
            // After the gap the shifter's stream carries on where it stopped.
            for (long t = gapEnd; t < (long) out.size(); ++t)
                ASSERT_EQ (out[(size_t) t], delayed (in, t, 520 + missing));
            for (long t = gapStart; t < gapEnd; ++t)
            {
                if (! repaired)
                {
                    ASSERT_EQ (out[(size_t) t], 99.0f);
                    continue;
                }
                const float before = out[(size_t) gapStart - 1], after = out[(size_t) gapEnd];
                const float expected = before + (float) (t - gapStart + 1) * (after - before) / (float) (missing + 1);
                ASSERT_NEAR (out[(size_t) t], expected, 1.0e-6f) << "channel " << c << " sample " << t;
            }
        }
    }
}

// With less padding than the voice needs, a short block's gap can be delivered
// before the next block arrives; it then stays as produced and is not counted.
TEST (RbVoiceFakeTest, GapDeliveredBeforeItCouldBeBridgedIsNotCounted)
{
    FakeShifter::script = { 0, {}, 99.0f };
    FakeVoice voice;
    voice.prepare (freshRate(), 1, true);
    FakeShifter::script.shortBlocks = { { 3, 506 } };
    voice.paddedDelay = voice.measuredDelay - 8;
    voice.reset();

    const auto input = sine (6000, 0.01);
    const auto out = runMono (voice, input, 1);
    const long gapStart = 512 + 512 * 2 + 506;
    for (long t = gapStart; t < gapStart + 6; ++t)
        EXPECT_EQ (out[(size_t) t], 99.0f);
    EXPECT_EQ (voice.concealed, 0);
    EXPECT_EQ (voice.widestGap, 6);
    EXPECT_EQ (voice.logger->errors.load(), 1);
    EXPECT_EQ (voice.underflows, 0);
}

// An output underrun loses the missing samples but keeps the voice's timeline:
// every sample that does arrive is the input delayed by the padded delay.
TEST (RbVoiceFakeTest, UnderrunKeepsTheTimeline)
{
    FakeShifter::script = { 100, {}, 0.0f };
    FakeVoice voice;
    voice.prepare (freshRate(), 1, true);
    voice.paddedDelay = voice.measuredDelay - 300;
    voice.reset();

    auto input = noise (16384, 3);
    for (auto& x : input)
        x += 2.0f; // never zero, so a zero marks a missing sample
    const auto out = runMono (voice, input, 128);

    EXPECT_GT (voice.underflows, 0);
    EXPECT_LT (voice.minHeadroom, 0);
    int arrived = 0, lateArrived = 0;
    for (long t = voice.paddedDelay; t < (long) out.size(); ++t)
    {
        if (out[(size_t) t] == 0.0f)
            continue;
        ASSERT_EQ (out[(size_t) t], delayed (input, t, voice.paddedDelay)) << "sample " << t;
        ++arrived;
        if (t >= (long) out.size() - 1024)
            ++lateArrived;
    }
    // Each block loses the same share: nothing accumulates.
    EXPECT_GT (arrived, (int) out.size() / 3);
    EXPECT_GT (lateArrived, 1024 / 3);
}

TEST (RbVoiceFakeTest, VoiceAtRestTakesItsPlaceAndKeepsItsDelay)
{
    FakeShifter::script = { 300, {}, 0.0f };
    FakeVoice voice;
    voice.prepare (freshRate(), 1, false);
    const auto input = noise (5000, 11);
    long count = 0; // the owner's samples since reset
    const float* quiet[1] = { voice.silence.data() };
    float* drain[1] = { voice.drainOut[0].data() };

    for (int stagger : { 200, 448, 0, 64 })
    {
        // It sounds, is drained as an owner drains it, and rests a while.
        runMono (voice, input, 128);
        count += (long) input.size();
        while (voice.drainLeft > 0)
        {
            voice.process (quiet, drain, 128, false);
            voice.drainLeft -= 128;
            count += 128;
        }
        count += 1000 + stagger;

        voice.stagger = stagger;
        voice.placeBlocks ((int) (count % 512));
        std::vector<float> out (input.size());
        for (size_t t = 0; t < input.size(); ++t)
        {
            const int before = FakeShifter::shiftCalls;
            const float* in[1] = { input.data() + t };
            float* o[1] = { out.data() + t };
            voice.process (in, o, 1, true);
            ++count;
            if (FakeShifter::shiftCalls != before)
            {
                ASSERT_EQ ((count + stagger) % 512, 0) << "stagger " << stagger << ", sample " << t;
            }
        }
        for (long t = 0; t < (long) input.size(); ++t)
            ASSERT_EQ (out[(size_t) t], delayed (input, t, voice.paddedDelay)) << "stagger " << stagger << ", sample " << t;
        EXPECT_EQ (voice.underflows, 0);
    }
}

// A start after the voice has rested moves its blocks to the place its owner asks for,
// and every sample still leaves exactly the padded delay later; a start after a shorter
// silence stays where it falls.
TEST (RbVoiceFakeTest, StartAtRestTakesThePlaceAskedAndKeepsItsDelay)
{
    FakeShifter::script = { 300, {}, 0.0f };
    FakeVoice voice;
    voice.prepare (freshRate(), 1, false);
    struct Asked
    {
        int wanted = 0, calls = 0, phase = -1;
    } asked;
    voice.placeStart = [] (void* owner, int phase) noexcept {
        auto& a = *static_cast<Asked*> (owner);
        ++a.calls;
        a.phase = phase;
        return a.wanted;
    };
    voice.startOwner = &asked;

    const int rest = voice.activeDrain(), burst = 3000;
    for (int wanted : { 0, 100, 511, 300 })
        for (int chunk : { 128, 1000 })
        {
            SCOPED_TRACE (testing::Message() << "place " << wanted << ", calls of " << chunk);
            asked = { wanted, 0, -1 };
            voice.reset();
            // Bursts after a rest, after a silence shorter than one, and after a rest again.
            const int starts[] = { rest + 77, rest + 77 + burst + rest / 2, rest + 77 + 2 * burst + rest / 2 + rest + 5 };
            std::vector<float> input ((size_t) (starts[2] + burst), 0.0f);
            const auto sound = noise (burst, 5);
            for (int at : starts)
                for (int i = 0; i < burst; ++i)
                    input[(size_t) (at + i)] = sound[(size_t) i] + 2.0f; // never quiet

            std::vector<float> out (input.size());
            for (size_t t = 0; t < input.size(); t += (size_t) chunk)
            {
                const int n = (int) std::min<size_t> ((size_t) chunk, input.size() - t);
                const float* in[1] = { input.data() + t };
                float* o[1] = { out.data() + t };
                voice.process (in, o, n, true);
                if (t <= (size_t) starts[0] && (size_t) starts[0] < t + (size_t) n)
                {
                    EXPECT_EQ (voice.startPhase, wanted);
                }
            }
            for (long t = 0; t < (long) out.size(); ++t)
                ASSERT_EQ (out[(size_t) t], delayed (input, t, voice.paddedDelay)) << "sample " << t;
            EXPECT_EQ (voice.starts, 3);
            EXPECT_EQ (asked.calls, 2);
            EXPECT_EQ (voice.startsPlaced, 2 - (int) (asked.phase == wanted));
            EXPECT_EQ (voice.startPhase, wanted);
            // `stagger` keeps telling where the blocks are against the owner's count.
            EXPECT_EQ (((long) input.size() + voice.stagger) % 512, voice.writePos - voice.readPos);
            EXPECT_EQ (voice.underflows, 0);
            EXPECT_GE (voice.minHeadroom, 0);
        }
}

TEST (RbVoiceFakeTest, SlewMovesAtMostOneAndAHalfSemitonesPerBlock)
{
    FakeShifter::script = { 0, {}, 0.0f };
    FakeVoice voice;
    voice.prepare (freshRate(), 1, true);
    voice.shifter->pitchCalls.clear();

    voice.pitchScale = 2.0;
    const auto input = sine (512 * 12, 0.05);
    runMono (voice, input, 512);

    const auto& calls = voice.shifter->pitchCalls;
    ASSERT_EQ (calls.size(), 8u); // 12 semitones at 1.5 per block
    EXPECT_EQ (calls.back(), 2.0);
    double previous = 1.0;
    for (double s : calls)
    {
        EXPECT_EQ (s, trl::RbVoice::quantiseScale (s));
        EXPECT_LE (12.0 * std::log2 (s / previous), 1.5 + 1.0e-3);
        EXPECT_GT (s, previous);
        previous = s;
    }
}

//==============================================================================
// The library's shifter.

struct Spectrum
{
    std::vector<float> magnitude;
    double binHz;
};

Spectrum spectrumOf (const std::vector<float>& x, size_t start, double rate)
{
    constexpr int order = 14, size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> data (2 * size, 0.0f);
    for (int i = 0; i < size; ++i)
        data[(size_t) i] = x[start + (size_t) i] * (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / size));
    fft.performFrequencyOnlyForwardTransform (data.data());
    data.resize (size / 2);
    return { data, rate / size };
}

float peakNear (const Spectrum& s, double hz)
{
    const int centre = (int) std::lround (hz / s.binHz);
    float best = 0.0f;
    for (int b = std::max (centre - 3, 0); b <= centre + 3 && b < (int) s.magnitude.size(); ++b)
        best = std::max (best, s.magnitude[(size_t) b]);
    return best;
}

// Fundamental by the harmonic sum over the first eight harmonics.
double fundamental (const Spectrum& s, double lowHz, double highHz)
{
    double best = 0.0, bestHz = 0.0;
    for (double f = lowHz; f <= highHz; f += 0.25)
    {
        double sum = 0.0;
        for (int h = 1; h <= 8; ++h)
        {
            const double bin = f * h / s.binHz;
            const int b = (int) bin;
            if (b + 1 >= (int) s.magnitude.size())
                break;
            sum += s.magnitude[(size_t) b] + (bin - b) * (s.magnitude[(size_t) b + 1] - s.magnitude[(size_t) b]);
        }
        if (sum > best)
        {
            best = sum;
            bestHz = f;
        }
    }
    return bestHz;
}

// The spectral envelope of the test tone: formants at 700 and 1800 Hz.
double vowelEnvelope (double hz)
{
    auto peak = [hz] (double centre, double width) { return 1.0 / (1.0 + std::pow ((hz - centre) / width, 2.0)); };
    return 0.05 * (peak (700.0, 150.0) + 0.5 * peak (1800.0, 200.0)) + 0.002;
}

// A 200 Hz voice-like tone with that envelope, its harmonics below `topHz`.
std::vector<float> vowel (int length, double rate, double f0, double topHz = 8000.0)
{
    std::vector<float> v ((size_t) length, 0.0f);
    for (int h = 1; f0 * h < 0.45 * rate && f0 * h < topHz; ++h)
    {
        const double f = f0 * h, a = vowelEnvelope (f);
        for (int i = 0; i < length; ++i)
            v[(size_t) i] += (float) (a * std::sin (2.0 * juce::MathConstants<double>::pi * f * i / rate + h));
    }
    return v;
}

// How well the harmonic levels below 4 kHz follow the tone's envelope moved by
// `envelopeShift`: the correlation of their logarithms.
double envelopeMatch (const Spectrum& s, double f0, double envelopeShift)
{
    std::vector<double> x, y;
    for (double f = f0; f < 4000.0; f += f0)
    {
        x.push_back (std::log (peakNear (s, f) + 1.0e-9f));
        y.push_back (std::log (vowelEnvelope (f / envelopeShift)));
    }
    const double n = (double) x.size();
    const double mx = std::accumulate (x.begin(), x.end(), 0.0) / n, my = std::accumulate (y.begin(), y.end(), 0.0) / n;
    double sxy = 0.0, sxx = 0.0, syy = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        sxy += (x[i] - mx) * (y[i] - my);
        sxx += (x[i] - mx) * (x[i] - mx);
        syy += (y[i] - my) * (y[i] - my);
    }
    return sxy / std::sqrt (sxx * syy);
}

// Correlation of the output with the input at lag d, over every third sample.
double correlationAt (const std::vector<float>& out, const std::vector<float>& in, int d, size_t from)
{
    double sum = 0.0;
    for (size_t k = from; k < out.size(); k += 3)
        sum += (double) out[k] * (double) in[k - (size_t) d];
    return sum;
}

TEST (RbVoiceLibraryTest, MeasuredDelayIsWhereTheOutputLines)
{
    struct Case
    {
        double rate;
        int channels;
        bool lowLatency;
    };
    for (auto [rate, channels, lowLatency] : { Case { 44100.0, 1, true }, Case { 48000.0, 2, false },
                                              Case { 96000.0, 1, false }, Case { 192000.0, 1, false } })
    {
        trl::RbVoice voice;
        voice.prepare (rate, channels, lowLatency);
        const int delay = voice.measuredDelay;
        EXPECT_GT (delay, 512) << rate;
        EXPECT_LT (delay, 16384) << rate;

        // Fresh noise, searched over twice the range the voice measures in.
        voice.paddedDelay = delay + 40;
        voice.reset();
        const auto input = noise ((int) (0.5 * rate) + 2 * 16384, 11);
        const auto out = runMono (voice, input, 128);
        const size_t from = 2 * 16384;
        double best = -1.0;
        int bestLag = -1;
        for (int d = 0; d < std::min (2 * 16384, 2 * delay + 1000); ++d)
            if (const double s = correlationAt (out, input, d, from); s > best)
            {
                best = s;
                bestLag = d;
            }
        EXPECT_NEAR (bestLag, delay + 40, 2) << rate;
        EXPECT_EQ (voice.underflows, 0);
        EXPECT_EQ (voice.widestGap, 0);
        EXPECT_EQ (voice.logger->errors.load(), 0);
    }
}

TEST (RbVoiceLibraryTest, SingleSampleCallsMatchBlockCalls)
{
    // The first voice of a set-up measures its delay; both voices compared come after it.
    trl::RbVoice first, bySample, byChunk;
    first.prepare (48000.0, 1, true);
    bySample.prepare (48000.0, 1, true);
    byChunk.prepare (48000.0, 1, true);
    const auto input = vowel (48000 / 2, 48000.0, 200.0);
    for (auto* v : { &bySample, &byChunk })
        v->pitchScale = trl::RbVoice::quantiseScale (std::pow (2.0, 4.0 / 12.0));

    const auto a = runMono (bySample, input, 1);
    const auto b = runMono (byChunk, input, 128);
    EXPECT_EQ (a, b);
    EXPECT_GT (*std::max_element (a.begin(), a.end()), 0.05f);
}

TEST (RbVoiceLibraryTest, JumpToAnOctaveIsReachedAfterEightBlocks)
{
    const double rate = 48000.0;
    trl::RbVoice voice;
    voice.prepare (rate, 1, true);
    voice.pitchScale = 2.0;

    const auto input = vowel ((int) rate, rate, 200.0);
    std::vector<float> out (input.size());
    std::vector<double> applied;
    for (size_t pos = 0; pos < input.size(); pos += 512)
    {
        const int n = (int) std::min<size_t> (512, input.size() - pos);
        const float* in[1] = { input.data() + pos };
        float* o[1] = { out.data() + pos };
        voice.process (in, o, n, true);
        applied.push_back (voice.appliedScale);
    }
    EXPECT_LT (applied[6], 2.0);
    EXPECT_EQ (applied[7], 2.0);

    const auto s = spectrumOf (out, out.size() - 16384, rate);
    EXPECT_NEAR (fundamental (s, 100.0, 800.0), 400.0, 4.0);
}

// The tone comes out at the target pitch with its formants where they were;
// handing the shifter the pitch ratio as formant scale moves them (the control).
TEST (RbVoiceLibraryTest, ShiftsToTheTargetPitchAndKeepsFormants)
{
    const double rate = 48000.0, f0 = 200.0;
    const double ratio = trl::RbVoice::quantiseScale (std::pow (2.0, 7.0 / 12.0));
    const auto input = vowel ((int) (1.5 * rate), rate, f0);

    for (bool lowLatency : { true, false })
    {
        for (bool keep : { true, false })
        {
            trl::RbVoice voice;
            voice.prepare (rate, 1, lowLatency);
            voice.pitchScale = ratio;
            voice.formantScale = keep ? 1.0 : ratio;

            const auto out = runMono (voice, input, 128);
            const auto s = spectrumOf (out, out.size() - 16384, rate);
            const double outF0 = fundamental (s, 100.0, 800.0);
            EXPECT_NEAR (outF0, f0 * ratio, 0.01 * f0 * ratio) << "short window " << lowLatency;

            const double kept = envelopeMatch (s, outF0, 1.0), moved = envelopeMatch (s, outF0, ratio);
            EXPECT_GT (keep ? kept : moved, 0.8) << "short window " << lowLatency;
            EXPECT_GT (keep ? kept - moved : moved - kept, 0.3) << "short window " << lowLatency;
        }
    }
}

// Pitch that keeps moving (octave sweeps, then vibrato with small steps of
// correction) never leaves the voice short of output: what little the shifter
// comes up short is patched.
TEST (RbVoiceLibraryTest, MovingPitchNeverComesUpShort)
{
    const double rate = 48000.0;
    for (bool lowLatency : { true, false })
    {
        trl::RbVoice voice;
        voice.prepare (rate, 1, lowLatency);
        const auto input = vowel (512 * 16, rate, 180.0);
        std::vector<float> out (128);
        const int chunks = (int) (12.0 * rate) / 128;
        for (int k = 0; k < chunks; ++k)
        {
            const double seconds = k * 128.0 / rate;
            const double semitones = seconds < 6.0 ? (((int) (seconds * 2.0) % 2) != 0 ? 24.0 : -24.0)
                                                   : 1.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 5.5 * seconds)
                                                         + 0.3 * (k / 40 % 3);
            voice.pitchScale = trl::RbVoice::quantiseScale (std::exp2 (semitones / 12.0));
            const float* in[1] = { input.data() + (size_t) (k * 128) % input.size() };
            float* o[1] = { out.data() };
            voice.process (in, o, 128, true);
        }
        EXPECT_LE (voice.widestGap, 8) << "short window " << lowLatency;
        EXPECT_EQ (voice.logger->errors.load(), voice.concealed) << "short window " << lowLatency;
        EXPECT_EQ (voice.underflows, 0) << "short window " << lowLatency;
    }
}

// Pitch moving over the whole range for most of a minute (octave leaps, sweeps
// down to the lowest scale and up to the highest, vibrato) on a voice-like tone
// through the short window: the voice never comes up short (what little the
// shifter does is patched), and back at scale 1 it still delays noise by its
// padded delay.
TEST (RbVoiceLibraryTest, PitchMovingOverTheWholeRangeKeepsTheVoiceFedAndOnTime)
{
    struct Result
    {
        int unpatched = -1, widestGap = -1, underflows = -1, paddedDelay = 0, lag = -1;
    };
    const double rates[] = { 44100.0, 96000.0 };
    Result results[2];
    const auto run = [] (double rate, Result& result) {
        trl::RbVoice voice;
        voice.prepare (rate, 1, true);
        const auto tone = vowel ((int) rate, rate, 190.0);
        std::vector<float> out (128);
        const long moving = (long) (40.0 * rate) / 128;
        for (long k = 0; k < moving; ++k)
        {
            const double seconds = k * 128.0 / rate, phase = std::fmod (seconds, 20.0);
            const double semitones = phase < 5.0    ? (((int) (seconds * 2.0) % 2) != 0 ? 24.0 : -24.0)
                                     : phase < 15.0 ? -36.0 * std::sin (2.0 * juce::MathConstants<double>::pi * 0.1 * (phase - 5.0))
                                                    : 1.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 5.5 * seconds) + 0.3 * (k / 40 % 3);
            voice.pitchScale = trl::RbVoice::quantiseScale (std::exp2 (semitones / 12.0));
            const float* in[1] = { tone.data() + (size_t) (k * 128) % (tone.size() - 128) };
            float* o[1] = { out.data() };
            voice.process (in, o, 128, true);
        }

        voice.pitchScale = 1.0;
        const auto input = noise ((int) (4.0 * rate), 5);
        const auto after = runMono (voice, input, 128);
        const size_t from = (size_t) (3.0 * rate);
        double best = -1.0;
        for (int d = voice.paddedDelay - 1000; d <= voice.paddedDelay + 1000; ++d)
            if (const double c = correlationAt (after, input, d, from); c > best)
            {
                best = c;
                result.lag = d;
            }
        result.paddedDelay = voice.paddedDelay;
        result.unpatched = voice.logger->errors.load() - voice.concealed;
        result.widestGap = voice.widestGap;
        result.underflows = voice.underflows;
    };
    std::thread second (run, rates[1], std::ref (results[1]));
    run (rates[0], results[0]);
    second.join();

    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE (testing::Message() << rates[i] << " Hz");
        EXPECT_EQ (results[i].unpatched, 0);
        EXPECT_LE (results[i].widestGap, 8);
        EXPECT_EQ (results[i].underflows, 0);
        EXPECT_NEAR (results[i].lag, results[i].paddedDelay, 48);
    }
}

} // namespace
