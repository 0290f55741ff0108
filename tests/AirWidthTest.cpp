/*
 * Checks the AIR and WIDTH modules from outside: each test builds a ModuleRig for one module, sets
 * parameters by name, runs tones through it at 48 kHz and holds the output levels to fixed limits.
 * The first AIR test instead reads the two values that arrived in the hosted effect. Settings go
 * in before the run that is judged. Level measurements skip the start of the output so that
 * settling does not count, except where the balance glide itself is under test.
 */
#include "ModuleRig.h"

#include "engine/modules/air/AirModule.h"
#include "engine/modules/width/WidthModule.h"

#include <gtest/gtest.h>

using namespace trltest;

namespace
{
constexpr double sr = 48000.0;

// The returned function holds its own copy of f, so it stays valid after the argument is gone.
std::function<float (int)> negated (std::function<float (int)> f)
{
    return [f] (int i) { return -f (i); };
}
} // namespace

TEST (Air, AmountAndGroundReachTheEffect)
{
    struct Case { float amount, ground; int unit; float air, gnd; };
    // Both parameters map as x / 200 + 0.5, held to 0..1: 30 gives 0.65, while -250 would give
    // -0.75 and stops at 0. Unit 2 scales the amount by 1.02538, giving about 0.6538, far outside
    // the 1e-6 tolerance around 0.65; unit 7 leaves it alone, and -1 means that no voice is
    // switched on.
    for (const auto& c : { Case { 30.0f, 0.0f, -1, 0.65f, 0.5f }, Case { 30.0f, 0.0f, 2, (float) (30.0 * 1.02538 / 200.0 + 0.5), 0.5f },
                           Case { 30.0f, 0.0f, 7, 0.65f, 0.5f }, Case { 100.0f, -100.0f, -1, 1.0f, 0.0f },
                           Case { -250.0f, 300.0f, -1, 0.0f, 1.0f } })
    {
        ModuleRig rig (trl::ModuleId::air, sr);
        rig.set ("Amount", c.amount);
        rig.set ("Ground", c.ground);
        if (c.unit >= 0)
            rig.voice (c.unit, true);
        rig.run (64, tone (300.0, 0.1, sr));
        // The cast is valid only because the rig was built with ModuleId::air.
        const auto& effect = static_cast<trl::AirModule&> (*rig.module).hostedEffect();
        EXPECT_NEAR (effect.values[0], c.air, 1e-6f) << c.amount << " unit " << c.unit;
        EXPECT_NEAR (effect.values[1], c.gnd, 1e-6f) << c.ground;
    }
}

TEST (Air, LiftsTheTopAndMixBlendsTheDryVoice)
{
    const auto gainDb = [] (float amount, float mix, double hz)
    {
        ModuleRig rig (trl::ModuleId::air, sr);
        rig.set ("Amount", amount);
        rig.set ("Mix", mix);
        rig.module->reset();
        const auto o = rig.run (9600, tone (hz, 0.01, sr));
        // The window of 4800 samples holds whole cycles of both test tones, 20 at 200 Hz and 1200
        // at 12 kHz.
        return toDb (toneAmplitude (o.left, 4800, 9600, hz, sr) / 0.01);
    };
    EXPECT_NEAR (gainDb (0.0f, 100.0f, 12000.0), 0.0, 0.05);
    EXPECT_GT (gainDb (100.0f, 100.0f, 12000.0) - gainDb (100.0f, 100.0f, 200.0), 15.0);
    EXPECT_LT (gainDb (-100.0f, 100.0f, 12000.0), -6.0);
    EXPECT_NEAR (gainDb (100.0f, 0.0f, 12000.0), 0.0, 1e-4);
}

TEST (Width, NeutralIsLouderAndWidthScalesTheSides)
{
    // L and R unrelated tones: mid and side both present.
    const auto levels = [] (float width, float center)
    {
        ModuleRig rig (trl::ModuleId::width, sr);
        rig.set ("Width", width);
        rig.set ("Center", center);
        const auto o = rig.run (9600, tone (500.0, 0.01, sr), tone (700.0, 0.01, sr));
        std::vector<float> side (o.left.size()), mid (o.left.size());
        for (size_t i = 0; i < side.size(); ++i)
        {
            side[i] = o.left[i] - o.right[i];
            mid[i] = o.left[i] + o.right[i];
        }
        // Two unrelated tones of 0.01: mid and side of the input are both 0.01 RMS.
        return std::pair { toDb (rms (mid, 4800) / 0.01), toDb (rms (side, 4800) / 0.01) };
    };
    // At 100 % both stay balanced and are 1.5 times louder, as voiced (+3.5 dB).
    const auto neutral = levels (100.0f, 100.0f);
    EXPECT_NEAR (neutral.first, 20.0 * std::log10 (1.5), 0.05);
    EXPECT_NEAR (neutral.second, 20.0 * std::log10 (1.5), 0.05);
    // Less width narrows, more widens; less centre pushes the middle back.
    EXPECT_LT (levels (0.0f, 100.0f).second, neutral.second - 6.0);
    EXPECT_GT (levels (200.0f, 100.0f).second, neutral.second + 2.0);
    EXPECT_LT (levels (100.0f, 0.0f).first, neutral.first - 6.0);
}

TEST (Width, BassMonoFoldsOnlyTheLowsToMono)
{
    // A side-only signal: 80 Hz and 3 kHz, opposite in the two channels.
    const auto sideSignal = [] (int i) { return tone (80.0, 0.1, sr) (i) + tone (3000.0, 0.1, sr) (i); };
    const auto sideLevels = [&] (float bassMono)
    {
        ModuleRig rig (trl::ModuleId::width, sr);
        rig.set ("Width", 100.0f);
        rig.set ("BassMono", bassMono);
        const auto o = rig.run (19200, sideSignal, negated (sideSignal));
        std::vector<float> side (o.left.size());
        for (size_t i = 0; i < side.size(); ++i)
            side[i] = o.left[i] - o.right[i];
        // The last 0.2 s hold 16 cycles of the low tone and 600 of the high one, so each is
        // measured over whole cycles.
        return std::pair { toneAmplitude (side, 9600, 19200, 80.0, sr), toneAmplitude (side, 9600, 19200, 3000.0, sr) };
    };
    const auto off = sideLevels (20.0f), on = sideLevels (400.0f);
    EXPECT_NEAR (off.first, 0.3, 1e-3); // 1.5 x the 0.2 side of each tone
    EXPECT_LT (on.first, 0.1 * off.first);
    EXPECT_NEAR (on.second, off.second, 0.02 * off.second);
}

TEST (Width, BalanceTurnsOneSideDownOverTwentyMilliseconds)
{
    ModuleRig rig (trl::ModuleId::width, sr);
    rig.set ("Width", 100.0f);
    // Settles the module at centre balance first, so the next run shows only the move.
    rig.run (4800, tone (400.0, 0.1, sr));
    rig.set ("Balance", 100.0f);
    const auto o = rig.run (4800, tone (400.0, 0.1, sr));
    // The first 5 ms, two cycles of the tone, must still be audible: an instant cut would fail
    // here.
    EXPECT_GT (rms (o.left, 0, 240), 0.05);
    EXPECT_LT (rms (o.left, 960), 1e-7);
    EXPECT_NEAR (rms (o.right, 960), 0.15 / std::sqrt (2.0), 1e-3);
}
