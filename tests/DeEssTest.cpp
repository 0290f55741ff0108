/*
 * Drives the de-esser module with synthetic signals and checks output levels against the input
 * rather than exact samples, except at zero mix, where the output must equal the input.
 * High-passed noise stands for esses and a low harmonic tone for the voice, both scaled to a known
 * RMS so that thresholds in dB mean the same for either. Most level checks go through the change
 * helpers, which run a signal and compare its later half with the same stretch of the input.
 */
#include "ModuleRig.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

using namespace trltest;

namespace
{
/** Noise above 5 kHz (fourth-order high-pass), scaled to an RMS level. */
std::vector<float> sibilant (int n, double sampleRate, double level)
{
    Noise noise (7);
    // Two second-order sections in series: each is 3 dB down at 5 kHz, so the pair is 6 dB down
    // there. The corner has to stay below half the sample rate.
    juce::dsp::IIR::Filter<float> a, b;
    *a.coefficients = juce::dsp::IIR::ArrayCoefficients<float>::makeHighPass (sampleRate, 5000.0f, 0.7071f);
    *b.coefficients = juce::dsp::IIR::ArrayCoefficients<float>::makeHighPass (sampleRate, 5000.0f, 0.7071f);
    std::vector<float> x ((size_t) n);
    for (auto& v : x)
        v = b.processSample (a.processSample (noise.next()));
    const double scale = level / rms (x);
    for (auto& v : x)
        v = (float) (v * scale);
    return x;
}

/** A 150 Hz voice-like tone with harmonics falling off as 1/h up to 3 kHz. */
std::vector<float> voiced (int n, double sampleRate, double level)
{
    std::vector<float> x ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        double s = 0.0;
        // The top partial is 20 * 150 = 3000 Hz, which stays clear of the 5 kHz corner of the
        // noise.
        for (int h = 1; h <= 20; ++h)
            s += std::sin (2.0 * juce::MathConstants<double>::pi * 150.0 * h * i / sampleRate) / h;
        x[(size_t) i] = (float) s;
    }
    const double scale = level / rms (x);
    for (auto& v : x)
        v = (float) (v * scale);
    return x;
}

/** Level change in dB over the second half of one second of a signal. */
double change (ModuleRig& rig, const std::vector<float>& x)
{
    const auto o = rig.run ((int) x.size(), [&] (int i) { return x[(size_t) i % x.size()]; });
    // The first half is left out so the gain can settle. Taking the input over the same half
    // cancels level drift in the noise itself.
    return toDb (rms (o.left, x.size() / 2) / rms (x, x.size() / 2));
}

// Builds a new rig for each call, so no envelope carries over from one setting to the next.
double change (double sampleRate, const std::vector<float>& x, float thresh, bool soft)
{
    ModuleRig rig (trl::ModuleId::deEss, sampleRate);
    rig.set ("Thresh", thresh);
    rig.set ("Soft", soft ? 1.0f : 0.0f);
    return change (rig, x);
}
} // namespace

TEST (DeEss, CutsTheSibilantBandAndLeavesTheVoicedBand)
{
    constexpr double sr = 48000.0;
    const auto s = sibilant (48000, sr, 0.25);
    const auto v = voiced (48000, sr, 0.25);

    const double hard = change (sr, s, -24.0f, false);
    EXPECT_LT (hard, -10.0);
    EXPECT_NEAR (change (sr, v, -24.0f, false), 0.0, 0.05);

    // Soft: slower attack and ratio 1.5, a gentler cut. A higher threshold cuts less.
    const double soft = change (sr, s, -24.0f, true);
    EXPECT_LT (soft, -5.0);
    EXPECT_GT (soft, hard + 2.0);
    EXPECT_GT (change (sr, s, 0.0f, false), hard + 2.0);
    EXPECT_LT (change (sr, s, -60.0f, false), hard);
}

TEST (DeEss, ReleaseSetsHowFastTheShelfRecovers)
{
    constexpr double sr = 48000.0;
    const auto s = sibilant (14400, sr, 0.25);
    const auto probe = tone (8000.0, 0.0005, sr); // far below the threshold

    const auto probeLoss = [&] (float releaseMs)
    {
        ModuleRig rig (trl::ModuleId::deEss, sr);
        rig.set ("Release", releaseMs);
        rig.run ((int) s.size(), [&] (int i) { return s[(size_t) i]; });
        // Read before the run moves the position on, so the probe starts at its own sample 0, as
        // the reference below does.
        const int from = rig.position;
        const auto o = rig.run (9600, [&] (int i) { return probe (i - from); });
        std::vector<float> in (9600);
        for (int i = 0; i < 9600; ++i)
            in[(size_t) i] = probe (i);
        // 60 to 80 ms after the esses stopped.
        return toDb (rms (o.left, 2880, 3840) / rms (in, 2880, 3840));
    };
    // At 60 ms a 10 ms release has had six time spans to recover, a 300 ms one only a fifth of its
    // span.
    EXPECT_GT (probeLoss (10.0f), -0.5);
    EXPECT_LT (probeLoss (300.0f), -3.0);
}

TEST (DeEss, MixZeroPassesTheInput)
{
    ModuleRig rig (trl::ModuleId::deEss, 48000.0);
    rig.set ("Thresh", -60.0f);
    rig.set ("Mix", 0.0f);
    const auto s = sibilant (4800, 48000.0, 0.3);
    const auto o = rig.run (4800, [&] (int i) { return s[(size_t) i]; });
    EXPECT_EQ (o.left, s);
    EXPECT_EQ (o.right, s);
}

TEST (DeEss, StaysStableAndWorksAtLowSampleRates)
{
    // The 15 kHz detector and 16 kHz shelf would reach or pass Nyquist here.
    for (const double rate : { 22050.0, 32000.0 })
    {
        SCOPED_TRACE (rate);
        const auto s = sibilant ((int) rate, rate, 0.3);
        ModuleRig rig (trl::ModuleId::deEss, rate);
        const auto o = rig.run ((int) rate, [&] (int i) { return s[(size_t) i]; });
        float peakIn = 0.0f, peakOut = 0.0f;
        for (size_t i = 0; i < s.size(); ++i)
        {
            // Checked per sample because std::max would drop a NaN here: the comparison is false
            // and the old peak stays.
            ASSERT_TRUE (std::isfinite (o.left[i]) && std::isfinite (o.right[i])) << i;
            peakIn = std::max (peakIn, std::abs (s[i]));
            peakOut = std::max (peakOut, std::abs (o.left[i]));
        }
        EXPECT_LT (peakOut, 2.0f * peakIn);
        EXPECT_LT (toDb (rms (o.left, s.size() / 2) / rms (s, s.size() / 2)), -5.0);
        EXPECT_NEAR (change (rate, voiced ((int) rate, rate, 0.25), -24.0f, false), 0.0, 0.05);
    }
}
