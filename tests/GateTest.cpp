#include "ModuleRig.h"

#include <gtest/gtest.h>

using namespace trltest;

namespace
{
constexpr double sr = 48000.0;

/** Gain of a settled tone through the gate, its peak `over` dB above the threshold. */
double toneGain (double hz, double amplitude, float over, float filter = 1.0f, float mix = 100.0f)
{
    ModuleRig rig (trl::ModuleId::gate, sr);
    rig.set ("Thresh", (float) toDb (amplitude) - over);
    rig.set ("Bass", filter);
    rig.set ("Mix", mix);
    const auto o = rig.run (48000, tone (hz, amplitude, sr));
    return rms (o.left, 24000) / (amplitude / std::sqrt (2.0));
}
} // namespace

TEST (Gate, OpensAboveTheThresholdAndClosesBelow)
{
    // 20 dB above: a reduction of 0.95 x -20 dB = -19 dB takes 11.2 % of the band above the filter.
    EXPECT_NEAR (toneGain (1000.0, 0.1, 20.0f), 0.888, 0.005);
    EXPECT_NEAR (toneGain (1000.0, 0.1, 40.0f), 0.9888, 0.005);
    EXPECT_GT (toneGain (1000.0, 0.1, 10.0f), 0.6);
    // Below the threshold with the filter at 1 Hz almost nothing passes.
    EXPECT_LT (toDb (toneGain (1000.0, 0.1, -3.0f)), -50.0);
    EXPECT_LT (toDb (toneGain (5000.0, 0.1, -20.0f)), -60.0);
}

TEST (Gate, HoldsOpenFor10msBeforeTheRelease)
{
    ModuleRig rig (trl::ModuleId::gate, sr);
    rig.set ("Thresh", -30.0f);
    rig.set ("Treble", 10.0f); // release
    rig.run (24000, tone (1000.0, 0.5, sr));
    const auto o = rig.run (4800, tone (1000.0, 0.005, sr)); // 16 dB below the threshold
    // The 1 kHz part of the output over whole periods (the loud passage leaves a slow
    // tail in the 1 Hz filter that a level reading would count).
    const auto gain = [&] (int fromMs, int toMs)
    { return toneAmplitude (o.left, (size_t) fromMs * 48, (size_t) toMs * 48, 1000.0, sr) / 0.005; };
    // Held open at the loud passage's envelope, 24 dB above the threshold: 93 % passes.
    // Without the hold a 10 ms release would have half closed it after 5 ms.
    EXPECT_NEAR (gain (1, 9), 0.93, 0.01);
    EXPECT_NEAR (gain (6, 9), 0.93, 0.01);
    EXPECT_LT (gain (25, 41), 0.01); // released and closed
}

TEST (Gate, TheFilterLetsTheLowsThroughAClosedGate)
{
    EXPECT_GT (toneGain (100.0, 0.1, -20.0f, 1001.0f), 0.9);
    EXPECT_LT (toneGain (5000.0, 0.1, -20.0f, 1001.0f), 0.5);
    // Open, the whole signal passes whatever the filter.
    EXPECT_NEAR (toneGain (5000.0, 0.1, 40.0f, 1001.0f), 0.99, 0.02);
}

TEST (Gate, MixZeroLeavesOnlyTheDcBlocker)
{
    ModuleRig rig (trl::ModuleId::gate, sr);
    rig.set ("Thresh", 0.0f);
    rig.set ("Mix", 0.0f);
    const auto input = [] (int i) { return 0.2f + (float) (0.1 * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / sr)); };
    const auto o = rig.run (48000, input);
    // The tone passes whole, the offset decays with the blocker's 0.999 pole.
    double mean = 0.0;
    for (size_t i = 24000; i < 48000; ++i)
        mean += o.left[i];
    mean /= 24000.0;
    EXPECT_NEAR (mean, 0.0, 1e-4);
    EXPECT_NEAR (rms (o.left, 24000), 0.1 / std::sqrt (2.0), 2e-4);
    EXPECT_NEAR (o.left[0], input (0), 1e-6); // the first sample passes as it is
}
