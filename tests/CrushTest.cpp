#include "ModuleRig.h"

#include "engine/modules/crush/CrushModule.h"

#include <gtest/gtest.h>

#include <random>

using namespace trltest;

namespace
{
constexpr double sr = 48000.0;

const trl::AwEffect& effectOf (ModuleRig& rig)
{
    return static_cast<trl::CrushModule&> (*rig.module).hostedEffect();
}
} // namespace

TEST (Crush, RateAndBitsReachTheEffect)
{
    struct Case { float rate, bits; float sentRate, sentRez; };
    for (const auto& c : { Case { 44100.0f, 16.0f, 1.0f, 1.0f }, Case { 500.0f, 12.0f, 0.22465f, 11.0f / 15.0f },
                           Case { 100.0f, 1.0f, 0.22465f, 0.0f }, Case { 60000.0f, 0.0f, 1.0f, 0.0f },
                           Case { 5512.5f, 20.0f, 0.5f, 1.0f } })
    {
        ModuleRig rig (trl::ModuleId::crush, sr);
        rig.set ("Rate", c.rate);
        rig.set ("Bits", c.bits);
        rig.run ((int) (0.04 * sr), tone (300.0, 0.3, sr)); // long enough for the glides
        EXPECT_NEAR (effectOf (rig).values[0], c.sentRate, 1e-5f) << c.rate;
        EXPECT_NEAR (effectOf (rig).values[1], c.sentRez, 1e-6f) << c.bits;
        EXPECT_EQ (effectOf (rig).values[2], 1.0f);
    }
}

TEST (Crush, FewerBitsAddMoreDistortionAndLowerRatesLoseTheHighs)
{
    // What is left after taking out the input tone, relative to it.
    const auto residue = [] (float bits, float rate)
    {
        ModuleRig rig (trl::ModuleId::crush, sr);
        rig.set ("Bits", bits);
        rig.set ("Rate", rate);
        rig.module->reset();
        const auto o = rig.run (9600, tone (440.0, 0.5, sr));
        const double kept = toneAmplitude (o.left, 4800, 9600, 440.0, sr);
        return std::sqrt (std::max (0.0, rms (o.left, 4800) * rms (o.left, 4800) - kept * kept / 2.0)) / (kept / std::sqrt (2.0));
    };
    EXPECT_LT (residue (16.0f, 44100.0f), 0.03);
    EXPECT_GT (residue (3.0f, 44100.0f), 3.0 * residue (8.0f, 44100.0f));

    const auto highDb = [] (float rate)
    {
        ModuleRig rig (trl::ModuleId::crush, sr);
        rig.set ("Bits", 16.0f);
        rig.set ("Rate", rate);
        rig.module->reset();
        const auto o = rig.run (9600, tone (6000.0, 0.5, sr));
        return toDb (toneAmplitude (o.left, 4800, 9600, 6000.0, sr) / 0.5);
    };
    EXPECT_GT (highDb (44100.0f), -3.0);
    EXPECT_LT (highDb (4000.0f), -20.0);
}

TEST (Crush, DriveIsTakenBackOutAndGlides)
{
    // Clean settings: +6 dB in, -6 dB back out, so the level stays; the output level follows "Output".
    ModuleRig rig (trl::ModuleId::crush, sr);
    rig.set ("Bits", 16.0f);
    rig.set ("Rate", 44100.0f);
    rig.set ("Drive", 6.0f);
    rig.module->reset();
    const auto steady = rig.run (9600, tone (200.0, 0.2, sr));
    EXPECT_NEAR (toDb (toneAmplitude (steady.left, 4800, 9600, 200.0, sr) / 0.2), 0.0, 0.05);

    rig.set ("Output", -12.0f);
    const auto lowered = rig.run (9600, tone (200.0, 0.2, sr));
    EXPECT_NEAR (toDb (rms (lowered.left, 0, 96) / rms (steady.left, 9600 - 480)), 0.0, 0.5); // the ramp has only begun
    EXPECT_NEAR (toDb (toneAmplitude (lowered.left, 4800, 9600, 200.0, sr) / 0.2), -12.0, 0.05);
}

TEST (Crush, FirstBlockAfterPrepareRunsAtTheCurrentSetting)
{
    // 16 bits at the full rate is a one-frame average of the input from the very first
    // block, as after any re-prepare: no glide from the effect's own defaults.
    constexpr double nominal = 44100.0; // where the full rate holds a new value every frame
    for (const int block : { 512, 1 })
    {
        ModuleRig rig (trl::ModuleId::crush, nominal, 512);
        rig.set ("Bits", 16.0f);
        rig.set ("Rate", 44100.0f);
        rig.module->prepare (rig.context);
        rig.module->reset();
        const auto input = tone (700.0, 0.8, nominal);
        const auto o = rig.run (512, input, {}, block);
        for (int i = 1; i < 512; ++i)
            ASSERT_NEAR (o.left[(size_t) i], 0.5f * (input (i) + input (i - 1)), 1e-4f) << block << " " << i;
    }
}

TEST (Crush, MixZeroSettledIsTheDryVoice)
{
    ModuleRig rig (trl::ModuleId::crush, sr);
    rig.set ("Bits", 2.0f);
    rig.set ("Mix", 0.0f);
    rig.module->reset();
    const auto input = tone (300.0, 0.5, sr);
    const auto o = rig.run (2400, input);
    for (int i = 0; i < 2400; ++i)
        ASSERT_EQ (o.left[(size_t) i], input (i)) << i;
}

TEST (Crush, MovingTheDriveDoesNotSwellTheLevel)
{
    // Clean settings, the drive set to a random value before every block of 16 to 512
    // samples: the drive and its compensation glide together, so the level stays that of
    // the tone. At the lowest rate the held values lag the glide a little (2 ms holds).
    struct Case { float rate; double allowedDb; };
    for (const auto c : { Case { 26040.0f, 0.5 }, Case { 500.0f, 6.0 } })
    {
        ModuleRig rig (trl::ModuleId::crush, sr);
        rig.set ("Bits", 16.0f);
        rig.set ("Rate", c.rate);
        rig.module->reset();
        const auto input = tone (220.0, 0.3, sr);
        std::mt19937 random (5);
        float loudest = 0.0f;
        for (int done = 0; done < (int) (4.0 * sr);)
        {
            rig.set ("Drive", std::uniform_real_distribution<float> (-24.0f, 24.0f) (random));
            const int n = 16 + (int) (random() % 497);
            const auto o = rig.run (n, input, {}, n);
            for (int i = 0; i < n; ++i)
                loudest = std::max ({ loudest, std::abs (o.left[(size_t) i]), std::abs (o.right[(size_t) i]) });
            done += n;
        }
        EXPECT_LT (toDb (loudest / 0.3), c.allowedDb) << c.rate;
    }
}
