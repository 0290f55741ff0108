/*
 * Drives a filter module through a rig at 48 kHz and judges it in two ways: by the level of a tone
 * that comes out, and by the cutoff the module itself reports. Parameters are set by name on the
 * rig, which then runs a number of samples from a generator function. Successive runs on one rig
 * carry the module's state on, which the glide and sweep tests rely on to follow the cutoff over
 * time. Independent settings each get a fresh rig, so no glide or envelope leaks from one case
 * into the next.
 */
#include "ModuleRig.h"

#include "engine/modules/filter/FilterModule.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace trltest;

namespace
{
constexpr double sr = 48000.0;

// The cast is unchecked, so the rig must have been built with `ModuleId::filter`.
const trl::FilterModule& filterOf (ModuleRig& rig)
{
    return static_cast<const trl::FilterModule&> (*rig.module);
}

/** Level in dB of a steady tone through the filter at the given settings. */
double passDb (float type, float cutoff, double hz, float reso = 0.0f)
{
    ModuleRig rig (trl::ModuleId::filter, sr);
    rig.set ("Type", type);
    rig.set ("Cutoff", cutoff);
    rig.set ("Reso", reso);
    rig.module->prepare (rig.context);
    rig.module->reset();
    const auto o = rig.run (9600, tone (hz, 0.1, sr));
    // Only the second half is measured, after the start-up transient. Its 0.1 s holds whole cycles
    // of the tones used here (10 at 100 Hz), and dividing by the input amplitude puts unity gain
    // at 0 dB.
    return toDb (toneAmplitude (o.left, 4800, 9600, hz, sr) / 0.1);
}
} // namespace

TEST (Filter, TypesShapeTheSpectrumAroundTheCutoff)
{
    struct Case { float type; double hz; double low, high; };
    const Case cases[] = {
        { 0.0f, 100.0, -0.5, 0.5 },  { 0.0f, 10000.0, -100.0, -30.0 },                                  // low-pass
        { 1.0f, 100.0, -100.0, -30.0 }, { 1.0f, 10000.0, -0.5, 0.5 },                                   // high-pass
        { 2.0f, 100.0, -100.0, -15.0 }, { 2.0f, 1000.0, -7.0, 0.5 }, { 2.0f, 10000.0, -100.0, -15.0 },  // band-pass
        { 3.0f, 100.0, -1.0, 0.5 },  { 3.0f, 1000.0, -200.0, -30.0 }, { 3.0f, 10000.0, -1.0, 0.5 },   // notch
        { 7.0f, 1000.0, -200.0, -30.0 }, { -2.0f, 10000.0, -100.0, -30.0 },                              // held to the ends
    };
    for (const auto& c : cases)
    {
        const double db = passDb (c.type, 1000.0f, c.hz);
        EXPECT_GE (db, c.low) << c.type << " at " << c.hz;
        EXPECT_LE (db, c.high) << c.type << " at " << c.hz;
    }
    // Resonance lifts the band at the cutoff of the low-pass.
    EXPECT_GT (passDb (0.0f, 1000.0f, 1000.0, 100.0f), passDb (0.0f, 1000.0f, 1000.0, 0.0f) + 15.0);
}

TEST (Filter, CutoffGlidesExponentiallyOverTwentyMilliseconds)
{
    ModuleRig rig (trl::ModuleId::filter, sr);
    rig.run (4800, tone (300.0, 0.1, sr));
    EXPECT_FLOAT_EQ (filterOf (rig).cutoff().current, 2000.0f);

    rig.set ("Cutoff", 500.0f);
    rig.run (480, tone (300.0, 0.1, sr), {}, 16);
    // From 2000 to 500 Hz is two octaves, so 10 ms of the 20 ms covers one: 1000 Hz. A linear
    // glide would read 1250 Hz here.
    EXPECT_NEAR (filterOf (rig).cutoff().current, 1000.0f, 5.0f); // half way in octaves
    rig.run (480, tone (300.0, 0.1, sr), {}, 16);
    EXPECT_FLOAT_EQ (filterOf (rig).cutoff().current, 500.0f);
    rig.run (4800, tone (300.0, 0.1, sr));
    EXPECT_FLOAT_EQ (filterOf (rig).cutoff().current, 500.0f);
}

TEST (Filter, EnvelopeMovesTheCutoffUpToFourOctaves)
{
    struct Case { float cutoff, amount; float settled; };
    // Full amount is four octaves: 1000 * 16 = 16000 and 1000 / 16 = 62.5, while half gives two,
    // 1000 * 4 = 4000. From 2000 Hz the sum would be 32000, above Nyquist, and the cutoff stops at
    // 21600, 0.45 of the sample rate.
    for (const auto& c : { Case { 1000.0f, 100.0f, 16000.0f }, Case { 2000.0f, 100.0f, 21600.0f },
                           Case { 1000.0f, -100.0f, 62.5f }, Case { 1000.0f, 50.0f, 4000.0f } })
    {
        ModuleRig rig (trl::ModuleId::filter, sr);
        rig.set ("Cutoff", c.cutoff);
        rig.set ("EnvAmt", c.amount);
        // A constant full-scale input holds the envelope at its top, with 0.2 s to settle.
        rig.run (9600, [] (int) { return 1.0f; });
        EXPECT_NEAR (filterOf (rig).cutoff().current, c.settled, c.settled * 1e-3f) << c.cutoff << " " << c.amount;
    }
}

TEST (Filter, LfoSweepsTwoOctavesAtItsRateWhateverTheBlockSize)
{
    const auto trace = [] (int block, std::vector<float>* output)
    {
        ModuleRig rig (trl::ModuleId::filter, sr, 512);
        rig.set ("Cutoff", 1000.0f);
        rig.set ("LfoRate", 4.0f);
        rig.set ("LfoDepth", 100.0f);
        std::vector<float> cutoffs;
        for (int done = 0; done < 48000; done += 16 * 3)
        {
            // One reading per millisecond, 1000 in all.
            const auto o = rig.run (16 * 3, tone (500.0, 0.2, sr), {}, block);
            cutoffs.push_back (filterOf (rig).cutoff().current);
            if (output != nullptr)
                output->insert (output->end(), o.left.begin(), o.left.end());
        }
        return cutoffs;
    };
    std::vector<float> out64, out512, out100;
    const auto c64 = trace (64, &out64), c512 = trace (512, &out512), c100 = trace (100, &out100);

    // 64- and 512-sample blocks give the same output; others the same sweep.
    ASSERT_EQ (out64.size(), out512.size());
    EXPECT_EQ (0, std::memcmp (out64.data(), out512.data(), out64.size() * sizeof (float)));
    for (size_t i = 0; i < c64.size(); ++i)
        ASSERT_NEAR (c100[i], c64[i], c64[i] * 0.02f) << i;

    // Four sweeps in a second: the cutoff rises through its centre after each of the first three.
    int rises = 0;
    // A cycle lasts 250 ms, so a fourth crossing would fall at the very end of the second.
    for (size_t i = 1; i < c64.size(); ++i)
        rises += c64[i - 1] < 1000.0f && c64[i] >= 1000.0f;
    EXPECT_EQ (rises, 3);
}

TEST (Filter, LfoDepthIsTwoOctavesEitherWay)
{
    // A slow sweep, so that the cutoff's 20 ms glide keeps up.
    ModuleRig rig (trl::ModuleId::filter, sr, 512);
    rig.set ("Cutoff", 1000.0f);
    rig.set ("LfoRate", 0.25f);
    rig.set ("LfoDepth", 100.0f);
    float lo = 1.0e9f, hi = 0.0f;
    // One full cycle at 0.25 Hz takes 4 s, so the loop meets both extremes: 1000 / 4 = 250 and
    // 1000 * 4 = 4000, each within 2 %.
    for (int done = 0; done < 4 * 48000; done += 480)
    {
        rig.run (480, tone (500.0, 0.2, sr));
        lo = std::min (lo, filterOf (rig).cutoff().current);
        hi = std::max (hi, filterOf (rig).cutoff().current);
    }
    EXPECT_NEAR (lo, 250.0f, 5.0f);
    EXPECT_NEAR (hi, 4000.0f, 80.0f);
}
