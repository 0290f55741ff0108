#include "ModuleRig.h"

#include "engine/modules/distort/DistortModule.h"

#include <gtest/gtest.h>

using namespace trltest;

namespace
{
constexpr double sr = 48000.0;

const trl::AwEffect& effectOf (ModuleRig& rig)
{
    return static_cast<trl::DistortModule&> (*rig.module).hostedEffect();
}

/** Opens the filters wide and picks the DENSITY curve, which is nearly linear for small signals. */
void open (ModuleRig& rig, float drive)
{
    rig.set ("Drive", drive);
    rig.set ("Mode", 0.0f);
    rig.set ("LowCut", 20.0f);
    rig.set ("Tone", 20000.0f);
}
} // namespace

TEST (Distort, DriveIsSplitBetweenTheEffectAndTheGainInFront)
{
    struct Case { float drive; float input, output; double gainDb; };
    for (const auto& c : { Case { 0.0f, 0.5f, 0.5f, 0.0 }, Case { 6.0f, 0.75f, 0.25f, 0.0 },
                           Case { 24.0f, 1.0f, 0.0f, 12.0 }, Case { 36.0f, 1.0f, 0.0f, 24.0 } })
    {
        ModuleRig rig (trl::ModuleId::distort, sr);
        open (rig, c.drive);
        const auto o = rig.run (9600, tone (1000.0, 1.0e-4, sr));
        EXPECT_EQ (effectOf (rig).values[0], c.input) << c.drive;
        EXPECT_EQ (effectOf (rig).values[2], c.output) << c.drive;
        EXPECT_EQ (effectOf (rig).values[3], 1.0f);
        // Small-signal gain: the effect's input and output gains cancel; what is
        // left is the gain in front (its averaging stage costs 0.02 dB at 1 kHz).
        EXPECT_NEAR (toDb (toneAmplitude (o.left, 4800, 9600, 1000.0, sr) / 1.0e-4), c.gainDb - 0.02, 0.05) << c.drive;
    }
}

TEST (Distort, ModeChoicesPickTheCurves)
{
    for (const auto& [mode, sent] : { std::pair { 0.0f, 0.1f }, std::pair { 2.0f, 0.5f }, std::pair { 3.5f, 0.9f },
                                      std::pair { 4.0f, 0.9f }, std::pair { -2.0f, 0.1f }, std::pair { 9.0f, 0.9f } })
    {
        ModuleRig rig (trl::ModuleId::distort, sr);
        rig.set ("Mode", mode);
        rig.run (64, tone (200.0, 0.5, sr));
        EXPECT_FLOAT_EQ (effectOf (rig).values[1], sent) << mode;
    }

    // The curves differ audibly on a loud voice.
    std::vector<double> levels;
    for (const float mode : { 0.0f, 1.0f, 2.0f, 3.0f, 4.0f })
    {
        ModuleRig rig (trl::ModuleId::distort, sr);
        open (rig, 24.0f);
        rig.set ("Mode", mode);
        levels.push_back (rms (rig.run (9600, tone (200.0, 0.5, sr)).left, 4800));
    }
    for (size_t a = 0; a < levels.size(); ++a)
        for (size_t b = a + 1; b < levels.size(); ++b)
            EXPECT_GT (std::abs (toDb (levels[a] / levels[b])), 0.2) << a << " " << b;
}

TEST (Distort, FiltersAroundTheDrive)
{
    // Low cut at 1000 Hz takes a 100 Hz tone down; the tone low-pass at 400 Hz a 4 kHz one.
    const auto level = [] (const char* slot, float hz, double toneHz)
    {
        ModuleRig rig (trl::ModuleId::distort, sr);
        open (rig, 0.0f);
        rig.set (slot, hz);
        return toDb (toneAmplitude (rig.run (9600, tone (toneHz, 0.01, sr)).left, 4800, 9600, toneHz, sr) / 0.01);
    };
    EXPECT_LT (level ("LowCut", 1000.0f, 100.0), -30.0);
    EXPECT_NEAR (level ("LowCut", 20.0f, 100.0), 0.0, 0.1);
    EXPECT_LT (level ("Tone", 400.0f, 4000.0), -30.0);
    EXPECT_LT (level ("Tone", 100.0f, 4000.0), -30.0); // held at 400 Hz
}

TEST (Distort, OutputGlidesAndMixBlendsTheDryVoice)
{
    // Output -100 dB glides to silence over 20 ms.
    ModuleRig rig (trl::ModuleId::distort, sr);
    open (rig, 0.0f);
    rig.run (4800, tone (300.0, 0.1, sr));
    rig.set ("Output", -100.0f);
    const auto o = rig.run (4800, tone (300.0, 0.1, sr));
    EXPECT_GT (rms (o.left, 0, 240), 0.03);
    EXPECT_LT (rms (o.left, 960), 1.0e-7);

    // Mix 0, settled: the dry voice.
    ModuleRig dry (trl::ModuleId::distort, sr);
    dry.set ("Drive", 36.0f);
    dry.set ("Mix", 0.0f);
    dry.module->reset();
    const auto input = tone (300.0, 0.5, sr);
    const auto d = dry.run (4800, input);
    for (size_t i = 0; i < d.left.size(); ++i)
        ASSERT_NEAR (d.left[i], input ((int) i), 1e-6f) << i;
}
