// A module prepared again at another rate must sound exactly as one prepared there
// from the start: whatever a re-prepare keeps from the rate before must not reach
// the signal or the memory.

#include "ModuleRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <tuple>
#include <vector>

using namespace trltest;
using trl::ModuleId;

namespace
{
/** A voice-like test input: harmonics of 190 Hz over a little hiss, the right side apart. */
std::function<float (int)> input (double rate, int channel)
{
    return [rate, channel] (int i)
    {
        double v = 0.0;
        for (int h = 1; h <= 12; ++h)
            v += std::sin (2.0 * trl::pi * 190.0 * h * i / rate + channel * 0.7 * h) / h;
        Noise noise ((unsigned) (i * 2 + channel + 1));
        noise.next();
        return (float) (0.2 * v + 0.02 * noise.next());
    };
}

/** Sets a slot when the module has it. */
void trySet (ModuleRig& rig, const char* slot, float value)
{
    try
    {
        rig.set (slot, value);
    }
    catch (const std::invalid_argument&)
    {
    }
}

/** Turns every module's wet path fully on, with settings that make it work. */
void soundFully (ModuleRig& rig)
{
    trySet (rig, "Mix", 100.0f);
    trySet (rig, "Shift", 120.0f);
    trySet (rig, "Frequency", 150.0f);
    rig.context.heldNotes[0] = 48;
    rig.context.heldCount = 1;
}

/** Prepares the rig's module again for the rate and largest block. */
void prepareAt (ModuleRig& rig, double rate, int block)
{
    rig.context.sampleRate = rate;
    rig.context.maxBlockSize = block;
    rig.module->prepare (rig.context);
    rig.position = 0;
}

struct Sequence
{
    const char* name;
    std::vector<double> rates;
};

const Sequence sequences[] = {
    { "as found", { 192000.0, 22050.0, 96000.0 } },
    { "up", { 22050.0, 48000.0, 192000.0 } },
    { "down", { 192000.0, 96000.0, 44100.0 } },
    { "back", { 48000.0, 192000.0, 48000.0 } },
    { "low and back", { 44100.0, 22050.0, 44100.0 } },
};

/** Runs the module through the rates in turn, about 200 blocks after each prepare,
    and compares each stretch with a fresh module prepared at that rate alone. */
void expectSameAsFresh (ModuleId id, const std::vector<double>& rates, int block)
{
    ModuleRig moved (id, rates.front(), block);
    soundFully (moved);
    double loudest = 0.0;
    for (const double rate : rates)
    {
        SCOPED_TRACE (rate);
        prepareAt (moved, rate, block);
        ModuleRig fresh (id, rate, block);
        soundFully (fresh);
        fresh.module->reset();
        moved.module->reset();

        const int n = 200 * block;
        const auto a = moved.run (n, input (rate, 0), input (rate, 1), block);
        const auto b = fresh.run (n, input (rate, 0), input (rate, 1), block);
        loudest = std::max (loudest, rms (b.left));
        for (int i = 0; i < n; ++i)
        {
            ASSERT_EQ (a.left[(size_t) i], b.left[(size_t) i]) << i;
            ASSERT_EQ (a.right[(size_t) i], b.right[(size_t) i]) << i;
        }
    }
    EXPECT_GT (loudest, 1e-3);
}

const ModuleId runnerModules[] = { ModuleId::freqShift, ModuleId::vocoder, ModuleId::ringMod, ModuleId::shimmer, ModuleId::reverb };

class RunnerModuleAtRates : public ::testing::TestWithParam<std::tuple<ModuleId, int>>
{
};
} // namespace

/** A module that runs an engine through the resampling runner, over one sequence of
    rates, in blocks of 512 and of 61 samples. */
TEST_P (RunnerModuleAtRates, SoundsAsIfPreparedOnce)
{
    const auto [id, index] = GetParam();
    const auto& sequence = sequences[index];
    for (const int block : { 512, 61 })
    {
        SCOPED_TRACE (juce::String (sequence.name) + ", blocks of " + juce::String (block));
        expectSameAsFresh (id, sequence.rates, block);
    }
}

INSTANTIATE_TEST_SUITE_P (RatePrepare, RunnerModuleAtRates,
                          ::testing::Combine (::testing::ValuesIn (runnerModules), ::testing::Range (0, (int) std::size (sequences))),
                          [] (const auto& test)
                          {
                              return juce::String (trl::moduleInfo (std::get<0> (test.param)).idPrefix).toStdString() + "_"
                                     + juce::String (sequences[std::get<1> (test.param)].name).removeCharacters (" ").toStdString();
                          });

/** Every other module, prepared down and back up again. */
TEST (RatePrepare, EveryOtherModuleSoundsAsIfPreparedOnce)
{
    for (const auto id : builtModules())
    {
        if (std::find (std::begin (runnerModules), std::end (runnerModules), id) != std::end (runnerModules))
            continue;
        SCOPED_TRACE (trl::moduleInfo (id).title);
        expectSameAsFresh (id, { 192000.0, 22050.0, 96000.0 }, 512);
    }
}
