/*
 * Translates rate, depth and mix into the three values of a hosted ensemble effect and runs it in
 * place. The speed is sent once per block, while depth and mix glide and are sent anew before each
 * step. The dry/wet blend happens inside the effect, so no dry copy is kept here.
 */
#include "engine/modules/chorus/ChorusModule.h"

#include "engine/DspBasics.h"

#include <algorithm>
#include <cmath>

namespace trl
{
namespace
{
constexpr ModuleInfo record {
    ModuleId::chorus, "CHORUS", "cho", 3, "Multi-tap ensemble",
    {
        { "Rate", "Rate", "RATE", kindContinuous, 0.05f, 7.0f, 0.6f, skewLog, "Hz", "",
          "Speed of the ensemble's drift." },
        { "Depth", "Depth", "DEPTH", kindContinuous, 0.0f, 100.0f, 50.0f, skewLinear, "%", "",
          "How far the ensemble's voices drift in time and pitch." },
        { "Mix", "Mix", "MIX", kindContinuous, 0.0f, 100.0f, 50.0f, skewLinear, "%", "",
          "Blend of the dry voice and the ensemble." },
    }
};

static_assert (slotIs (record, ChorusModule::rate, "Rate")
               && slotIs (record, ChorusModule::depth, "Depth")
               && slotIs (record, ChorusModule::mix, "Mix"),
               "the slot names follow the record");
} // namespace

const ModuleInfo& ChorusModule::info()
{
    return record;
}

// Solves the phase formula below for Speed. At 44100 Hz, 0.6 Hz needs 0.0000855 radians per frame;
// divided by 0.001 that is 0.0855, whose cube root is about 0.44. Speed 1 reaches about 7.02 Hz
// there, and faster requests stay at 1.
double ChorusModule::speedFor (double hz, double rate) noexcept
{
    // The effect's phase moves Speed^3 x 0.001 x rate / 44100 radians per frame.
    return limitToUnit (std::cbrt ((2.0 * pi * hz / rate) / (0.001 * rate / 44100.0)));
}

void ChorusModule::prepare (const ProcessContext& context)
{
    sampleRate = context.sampleRate;
    range.prepare (sampleRate);
    dryWet.prepare (sampleRate);
    reset();
}

void ChorusModule::reset()
{
    effect.prepare (sampleRate);
    range.reset();
    dryWet.reset();
}

void ChorusModule::process (float* left, float* right, int numSamples, const ProcessContext&)
{
    using namespace kestrun::unit;

    const double r = limitTo<double> (param (rate), 0.05, 8.0);
    effect.send (0, static_cast<float> (speedFor (applyToControl (character, entry::chorusRate, r, 0.05, 8.0), sampleRate)));

    const double d = limitToUnit (param (depth) * 0.01);
    // The effect's tap delays follow the cube of its Range: the cube glides, so that they
    // move at an even pace.
    const auto rangeValue = static_cast<float> (applyToControl (character, entry::chorusDepth, d, 0.0, 1.0));
    // A range of 0.5 is stored as 0.125, so whatever reads this glide must take the cube root to
    // get back to the effect's scale.
    range.set (rangeValue * rangeValue * rangeValue);
    dryWet.set (static_cast<float> (limitToUnit (param (mix) * 0.01)));

    inGlideSteps (numSamples, [this, left, right, rangeValue] (int start, int n)
    {
        // Read before skip() advances the glide, so that the step that finishes a move still sends
        // the root of the glided cube. Once at rest, the exact range value is sent, free of the
        // rounding of cubing and rooting.
        const bool moving = range.moving();
        const float cube = range.skip (n);
        effect.send (1, moving ? std::cbrt (cube) : rangeValue);
        effect.send (2, dryWet.skip (n));
        effect.process (left + start, right + start, n);
    }, range, dryWet);
}

int ChorusModule::getDrainSamples (double) const
{
    return 16898;
}
} // namespace trl
