#include "engine/pitch/VoiceCeiling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr double pi = juce::MathConstants<double>::pi;

/** Equal sines every 300 Hz from 300 Hz up to `top`. */
float partials (int n, double top)
{
    double v = 0.0;
    for (double f = 300.0; f <= top; f += 300.0)
        v += std::sin (2.0 * pi * f * n / rate + f);
    return (float) (0.02 * v);
}

/** Energy between `lo` and `hi` Hz of 4096 samples from `at`, Hann-windowed. */
double bandEnergy (const std::vector<float>& x, size_t at, double lo, double hi)
{
    constexpr int order = 12, size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> data (2 * size, 0.0f);
    for (int i = 0; i < size; ++i)
        data[(size_t) i] = x[at + (size_t) i] * (float) (0.5 - 0.5 * std::cos (2.0 * pi * i / size));
    fft.performFrequencyOnlyForwardTransform (data.data());
    double e = 0.0;
    for (int b = 1; b < size / 2; ++b)
        if (b * rate / size >= lo && b * rate / size < hi)
            e += (double) data[(size_t) b] * data[(size_t) b];
    return e;
}

double db (double ratio) { return 10.0 * std::log10 (ratio); }
} // namespace

// An input whose partials end at 3.9 kHz, and a shifted output that reaches 18 kHz: the
// output is cut at the input's top only for a shift of 4 semitones or more, and keeps what
// lies under the top; formants moved up move the cut with them.
TEST (VoiceCeiling, CutsAShiftedVoiceAtItsInputsTopOnlyWhenRaisedFar)
{
    struct Case
    {
        double pitch, formant;
        bool untouched;
        double keptFrom, keptTo, cutFrom; // Hz: within 1 dB, and at least 30 dB down
    };
    const Case cases[] = {
        { 1.0, 1.0, true, 0, 0, 0 },
        { std::exp2 (3.0 / 12.0), 1.0, true, 0, 0, 0 },
        { 0.5, 1.0, true, 0, 0, 0 },
        { std::exp2 (15.0 / 12.0), 1.0, false, 200.0, 3000.0, 8000.0 },
        { 2.0, 2.0, false, 200.0, 6000.0, 14000.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "pitch " << c.pitch << ", formant " << c.formant);
        trl::VoiceCeiling ceiling;
        ceiling.prepare (rate, 1, block);
        std::array<std::vector<float>, 2> ring { std::vector<float> (16384), std::vector<float> (16384) };
        constexpr int mask = 16383, ahead = 4096;

        const int length = (int) (0.6 * rate) / block * block;
        std::vector<float> shifted ((size_t) length), out ((size_t) length);
        for (int n = 0; n < ahead; ++n)
            ring[0][(size_t) n] = partials (n, 3900.0);
        for (int start = 0; start < length; start += block)
        {
            for (int n = start + ahead; n < start + ahead + block; ++n)
                ring[0][(size_t) (n & mask)] = partials (n, 3900.0);
            for (int i = 0; i < block; ++i)
                shifted[(size_t) (start + i)] = out[(size_t) (start + i)] = partials (start + i, 18000.0);
            float* channels[1] = { out.data() + start };
            const int centre = start + block / 2;
            ceiling.process (channels, ring, mask, centre, start + ahead + block, centre, c.pitch, c.formant);
        }

        if (c.untouched)
        {
            EXPECT_EQ (out, shifted);
            continue;
        }
        const size_t at = (size_t) (0.3 * rate);
        EXPECT_NEAR (db (bandEnergy (out, at, c.keptFrom, c.keptTo) / bandEnergy (shifted, at, c.keptFrom, c.keptTo)), 0.0, 1.0);
        EXPECT_LT (db (bandEnergy (out, at, c.cutFrom, rate / 2) / bandEnergy (shifted, at, c.cutFrom, rate / 2)), -30.0);
    }
}
