/*
 * Runs the built rack modules on a voice-like signal and checks that their output stays finite,
 * bounded and repeatable. Most cases drive one module through a ModuleRig, whose atomic values the
 * module reads by pointer, so settings can change between process calls without a new prepare. The
 * last test goes through the whole processor instead and flips the on switches while audio runs.
 * Random settings, block sizes and noise come from generators with fixed seeds, so a failing case
 * fails again in the same way.
 */
#include "ModuleRig.h"
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <random>

using namespace trltest;
using trl::ModuleId;

namespace
{
constexpr double rates[] = { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 };

/** A voice-like test signal: harmonics, hiss bursts, silence and loud passages. */
float testSignal (int i, double sampleRate, Noise& noise)
{
    // Drawn before the section is known, so the noise moves on by one step per call even in the
    // silent section. The signal therefore depends on the order of calls as well as on i.
    const float hiss = noise.next();
    // Four sections a second in rounds of five make a round of 1.25 s: hiss burst from 0.25 s,
    // silence from 0.5 s, loud from 1.0 s.
    return juce::jlimit (-1.0f, 1.0f, voiceLike (i / sampleRate, hiss, 4.0, 5, 0.3, 1.0, 0.8));
}

void randomise (ModuleRig& rig, std::mt19937& random)
{
    const auto& info = trl::moduleInfo (rig.id);
    for (int s = 0; s < trl::moduleSlotCount; ++s)
    {
        const auto& spec = info.params[s];
        if (spec.id == nullptr)
            continue;
        std::uniform_real_distribution<float> range (spec.min, spec.max);
        float v = range (random);
        // A switch gets exactly 0 or 1; other kinds keep the drawn value, fractions included.
        if (spec.kind == trl::kindSwitch)
            v = v >= 0.5f ? 1.0f : 0.0f;
        rig.values[s].store (v);
    }
    // Besides setting unit 0 to 3 and the link, this points the module at the rig's character,
    // which the rig's constructor does not do.
    rig.voice ((int) (random() % 4), random() % 2 == 0);
}
} // namespace

/** One case per built module, so that each runs as a test of its own. */
class EveryModule : public ::testing::TestWithParam<ModuleId>
{
};

INSTANTIATE_TEST_SUITE_P (Built, EveryModule, ::testing::ValuesIn (builtModules()),
                          [] (const ::testing::TestParamInfo<ModuleId>& test)
                          { return std::string (trl::moduleInfo (test.param).idPrefix); });

TEST_P (EveryModule, FiniteAndBoundedAtEveryRateWithRandomSettingsAndBlocks)
{
    juce::ScopedNoDenormals noDenormals;
    const auto id = GetParam();
    for (const double rate : rates)
        {
            SCOPED_TRACE (juce::String (trl::moduleInfo (id).title) + " at " + juce::String (rate));
            ModuleRig rig (id, rate, 512);
            // Rate and id both enter the seed, so each pairing gets its own run of settings and
            // block sizes.
            std::mt19937 random (static_cast<unsigned> (rate) + static_cast<unsigned> (id));
            Noise noise (11);
            std::vector<float> left (512), right (512);
            // Two full rounds of the test signal. The last block may run past this by up to 511
            // samples.
            const int total = (int) (2.5 * rate);
            float peak = 0.0f;
            for (int done = 0; done < total;)
            {
                // About one block in eight starts with new settings in mid-stream; until the first
                // such block the module runs at its defaults.
                if (random() % 8 == 0)
                    randomise (rig, random);
                const int n = 1 + (int) (random() % 512);
                for (int i = 0; i < n; ++i)
                {
                    left[(size_t) i] = testSignal (done + i, rate, noise);
                    // The same voice 37 samples ahead and at 0.7 of the level, with its own noise
                    // draw, so the channels differ.
                    right[(size_t) i] = 0.7f * testSignal (done + i + 37, rate, noise);
                }
                rig.module->process (left.data(), right.data(), n, rig.context);
                for (int i = 0; i < n; ++i)
                {
                    // Checked apart from the peak because std::max would pass over a NaN, whose
                    // comparisons are false.
                    ASSERT_TRUE (std::isfinite (left[(size_t) i]) && std::isfinite (right[(size_t) i])) << done + i;
                    peak = std::max ({ peak, std::abs (left[(size_t) i]), std::abs (right[(size_t) i]) });
                }
                done += n;
            }
            // 16 is about 24 dB, which leaves some 6 dB above that boost.
            EXPECT_LT (peak, 16.0f); // 18 dB of EQ boost or makeup on a full-scale input at most
        }
}

TEST (ModuleStability, MeasuresReportedToTheRack)
{
    // The expected drain is a time scaled by the rate plus a fixed count: comp at 48000 Hz gives
    // 24000 samples, gate 4096 at any rate.
    struct Case { ModuleId id; double drainSeconds; int drainFixed; };
    for (const auto c : { Case { ModuleId::comp, 0.5, 0 }, Case { ModuleId::deEss, 0.6, 0 },
                          Case { ModuleId::gate, 0.0, 4096 }, Case { ModuleId::eq, 0.0, 2048 },
                          Case { ModuleId::distort, 0.0, 1024 }, Case { ModuleId::crush, 0.0, 256 },
                          Case { ModuleId::filter, 0.0, 1024 }, Case { ModuleId::air, 0.0, 1024 }, Case { ModuleId::width, 0.0, 1024 } })
        for (const double rate : rates)
        {
            ModuleRig rig (c.id, rate);
            EXPECT_EQ (rig.module->getLatencySamples(), 0);
            EXPECT_EQ (rig.module->getTailSeconds(), 0.0);
            EXPECT_EQ (rig.module->getDrainSamples (rate), (int) (c.drainSeconds * rate) + c.drainFixed);
        }
}

TEST (ModuleStability, SameSettingsGiveTheSameBitsAgainAfterAPrepare)
{
    juce::ScopedNoDenormals noDenormals;
    for (const auto id : builtModules())
    {
        SCOPED_TRACE (trl::moduleInfo (id).title);
        // Settings first, then a prepare: the module starts at them.
        const auto render = [] (ModuleRig& rig)
        {
            std::mt19937 random (3);
            randomise (rig, random);
            rig.module->prepare (rig.context);
            rig.module->reset();
            rig.position = 0;
            Noise noise (4);
            // With no right generator, run calls this one twice per sample, so the two channels
            // carry different hiss.
            return rig.run (6000, [&] (int i) { return testSignal (i, 44100.0, noise); }, {}, 300);
        };
        ModuleRig a (id, 44100.0, 512), b (id, 44100.0, 512);
        const auto first = render (a);
        const auto second = render (b);
        ASSERT_EQ (0, std::memcmp (first.left.data(), second.left.data(), first.left.size() * sizeof (float)));
        ASSERT_EQ (0, std::memcmp (first.right.data(), second.right.data(), first.right.size() * sizeof (float)));

        // Rig a has already processed audio here, so equal bits show that prepare and reset leave
        // nothing of the earlier run behind.
        const auto again = render (a);
        EXPECT_EQ (0, std::memcmp (first.left.data(), again.left.data(), first.left.size() * sizeof (float)));
    }
}

/** One case per rate, so that the two run as tests of their own. */
class RackSwitching : public ::testing::TestWithParam<double>
{
};

INSTANTIATE_TEST_SUITE_P (ModuleStability, RackSwitching, ::testing::Values (22050.0, 192000.0),
                          [] (const ::testing::TestParamInfo<double>& test)
                          { return "At" + std::to_string ((int) test.param); });

TEST_P (RackSwitching, AllModulesSwitchingInTheRackStayFinite)
{
    const double rate = GetParam();
    TrillithAudioProcessor p;
    const auto switches = builtModuleSwitches();
    for (const auto& id : switches)
        setParam (p, id, 1.0f);
    setParam (p, "eqLow", 18.0f);
    setParam (p, "cmpMakeup", 20.0f);
    p.prepareToPlay (rate, 256);
    std::mt19937 random (5);
    Noise noise (2);
    const auto r = process (p, (int) rate, 300, [&] (int i) { return testSignal (i, rate, noise); }, {}, 2,
                            [&] (int)
                            {
                                // Each switch has a one in six chance of being flipped per call,
                                // so several modules can change state at once.
                                for (const auto& id : switches)
                                    if (random() % 6 == 0)
                                        setParam (p, id, getParam (p, id) >= 0.5f ? 0.0f : 1.0f);
                            });
    for (size_t i = 0; i < r.outL.size(); ++i)
        ASSERT_TRUE (std::isfinite (r.outL[i]) && std::isfinite (r.outR[i])) << i;
}
