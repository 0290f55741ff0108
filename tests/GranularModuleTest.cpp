/*
 * Runs the granular module through a ModuleRig and measures what comes out: its resampling
 * figures, the delay of the dry path, the mix law, transposition, freeze and independence of the
 * block size. A test builds a rig, sets parameters by name, renders generated input and reads
 * levels or single samples from the returned channels. No state passes between tests, since each
 * builds its own rigs. Where the mix must hold from the first sample, the order is set, reset,
 * then render.
 */
#include "CloudsRig.h"
#include "ModuleRig.h"

#include "engine/modules/granular/GranularModule.h"

#include <gtest/gtest.h>

using namespace trltest;
using trl::GranularModule;
using trl::ModuleId;

namespace
{
// The cast is unchecked, so the rig must have been built with ModuleId::granular. The rig keeps
// ownership, and the reference is good only while the rig lives.
GranularModule& granular (ModuleRig& rig)
{
    return *static_cast<GranularModule*> (rig.module.get());
}

/** Tone level over Hann windows of 2048 samples. */
double cloudTone (const std::vector<float>& x, size_t from, size_t to, double hz, double rate)
{
    return cloudstest::windowedToneLevel ([&x] (size_t i) { return (double) x[i]; }, from, to, hz, rate, 2048);
}
} // namespace

TEST (GranularModule, ResamplerFiguresAndLatencyAtCommonRates)
{
    struct Case
    {
        // The ratio is the host rate over 32000: 44100 / 32000 = 1.378125. In these rows the
        // decimation is that ratio rounded up (1.5 gives 2) and the interpolation its inverse
        // rounded up (1 / 0.689 = 1.45 gives 2).
        double rate, ratio;
        int decimation, interpolation, base;
    };
    for (const Case c : { Case { 44100.0, 1.378125, 2, 1, 53 }, Case { 48000.0, 1.5, 2, 1, 56 },
                          Case { 96000.0, 3.0, 3, 1, 106 }, Case { 32000.0, 1.0, 1, 1, 38 },
                          Case { 22050.0, 0.6890625, 1, 2, 29 } })
    {
        ModuleRig rig (ModuleId::granular, c.rate, 256);
        auto& m = granular (rig);
        EXPECT_DOUBLE_EQ (m.getRatio(), c.ratio) << c.rate;
        EXPECT_EQ (m.getDecimationStep(), c.decimation) << c.rate;
        EXPECT_EQ (m.getInterpolationStep(), c.interpolation) << c.rate;
        EXPECT_EQ (m.getBaseFill(), c.base) << c.rate;
        // The base fill, the interpolators and the filters' group delay.
        EXPECT_GT (m.getLatencySamples(), c.base + 2) << c.rate;
        EXPECT_LT (m.getLatencySamples(), c.base + 400) << c.rate;
        EXPECT_EQ (m.getTailSeconds(), 3.0);
        // At 48 kHz this is 144000 + 4096 = 148096 samples.
        EXPECT_EQ (m.getDrainSamples (c.rate), (int) (3.0 * c.rate) + 4096);
    }
}

TEST (GranularModule, DryPathIsDelayedByTheReportedLatency)
{
    for (const double rate : { 44100.0, 96000.0 })
    {
        ModuleRig rig (ModuleId::granular, rate, 128);
        rig.set ("Mix", 0.0f);
        rig.set ("Density", 60.0f); // grains play but are not heard
        rig.module->reset();        // the mixer starts at the new mix without a ramp
        const int latency = rig.module->getLatencySamples();
        const auto in = tone (313.0, 0.5, rate);
        // The second input is a different tone, so any of it leaking into the left output would
        // break the match below.
        const auto out = rig.run (8192, in, tone (171.0, 0.3, rate));
        for (int i = 0; i < 8192; ++i)
        {
            // At mix 0 the module must be a pure delay at unity gain: exact silence up to the
            // latency, then the input from its first sample.
            const float want = i < latency ? 0.0f : in (i - latency);
            ASSERT_NEAR (out.left[(size_t) i], want, 1e-5f) << rate << " " << i;
        }
    }
}

TEST (GranularModule, NoDensityLeavesOnlyTheDryPart)
{
    ModuleRig rig (ModuleId::granular, 48000.0, 256);
    rig.set ("Density", 0.0f); // engine density 0.5: no grains
    rig.set ("Mix", 100.0f);
    const auto wet = rig.run (48000, tone (440.0, 0.5));
    // The mix was set without a reset, so the first 100 ms are left out to let it ramp.
    EXPECT_LT (rms (wet.left, 4800), 1e-6);

    rig.set ("Mix", 50.0f);
    rig.module->reset();
    const int latency = rig.module->getLatencySamples();
    // The tone's peak of 0.5 gives an RMS of 0.354, and the equal-power gain of 0.707 brings it to
    // 0.25. Measuring starts 20 ms after the latency, past the silent lead-in.
    const auto half = rig.run (9600, tone (440.0, 0.5));
    // Equal power: the dry part alone at sin(pi / 4).
    EXPECT_NEAR (rms (half.left, (size_t) latency + 960), 0.5 * std::sqrt (0.5) * std::sqrt (0.5), 2e-3);
}

TEST (GranularModule, TheCloudCarriesTheVoiceTransposed)
{
    struct Case
    {
        float pitch;
        double heard;
    };
    // The pitch is in semitones: 440 x 2^(-7/12) = 293.66 Hz.
    for (const Case c : { Case { 0.0f, 440.0 }, Case { 12.0f, 880.0 }, Case { -7.0f, 293.66 } })
    {
        ModuleRig rig (ModuleId::granular, 44100.0, 512);
        rig.set ("Mix", 100.0f);
        rig.set ("Density", 70.0f);
        rig.set ("Size", 60.0f);
        rig.set ("Pitch", c.pitch);
        const auto out = rig.run (2 * 44100, tone (440.0, 0.5, 44100.0));
        // Only the second of the two rendered seconds counts, when the cloud has built up.
        const double heard = cloudTone (out.left, 44100, 88200, c.heard, 44100.0);
        EXPECT_GT (heard, 0.1) << c.pitch;
        if (c.pitch != 0.0f)
        {
            // The untransposed tone must lie 20 dB under the transposed one. At pitch 0 both are
            // the same frequency, so the check would contradict itself.
            EXPECT_LT (cloudTone (out.left, 44100, 88200, 440.0, 44100.0), 0.1 * heard) << c.pitch;
        }
    }
}

TEST (GranularModule, FreezeKeepsPlayingTheHeldVoice)
{
    ModuleRig rig (ModuleId::granular, 48000.0, 480);
    rig.set ("Mix", 100.0f);
    rig.set ("Density", 60.0f);
    // These 1.5 s of 440 Hz are what the freeze has to hold. The input then changes to 1200 Hz, so
    // whichever tone is heard tells held audio from new.
    rig.run (72000, tone (440.0, 0.5));
    rig.set ("Freeze", 1.0f);
    const auto frozen = rig.run (96000, tone (1200.0, 0.5));
    EXPECT_GT (cloudTone (frozen.left, 24000, 96000, 440.0, 48000.0), 0.05);
    EXPECT_LT (cloudTone (frozen.left, 24000, 96000, 1200.0, 48000.0), 0.005);
}

TEST (GranularModule, OutputIsIndependentOfTheBlockSizeAndStartsSilent)
{
    auto render = [] (int prepared, int block)
    {
        // Each call makes a fresh rig and reseeds the noise, so the renders differ only in their
        // block sizes and can be compared for exact equality.
        ModuleRig rig (ModuleId::granular, 48000.0, prepared);
        rig.set ("Density", 80.0f);
        rig.set ("Feedback", 40.0f);
        rig.set ("Texture", 90.0f);
        Noise noise (4);
        return rig.run (24000, [&] (int) { return 0.5f * noise.next(); }, {}, block).left;
    };
    const auto reference = render (512, 512);
    EXPECT_EQ (reference, render (512, 7));
    EXPECT_EQ (reference, render (64, 1000)); // blocks beyond the prepared size run in pieces

    // The dry part is delayed too: the base fill and more are silent after a reset.
    ModuleRig rig (ModuleId::granular, 48000.0, 512);
    const auto first = rig.run (512, [] (int) { return 0.5f; });
    for (int i = 0; i < granular (rig).getBaseFill(); ++i)
        ASSERT_EQ (first.left[(size_t) i], 0.0f) << i;
}
