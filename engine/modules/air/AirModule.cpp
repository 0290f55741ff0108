/*
 * Feeds the voice through a hosted effect in short steps, then applies the output level and blends
 * the result with the untouched input. Each block sets targets for the two effect values, which
 * glide towards them, with one value sent ahead of each step. prepare() stores the sample rate
 * that reset() needs, so it has to run first.
 */
#include "engine/modules/air/AirModule.h"

#include "engine/DryWet.h"

#include <algorithm>

namespace trl
{
namespace
{
constexpr ModuleInfo record {
    ModuleId::air, "AIR", "air", 2, "Air-band lift",
    {
        { "Amount", "Air", "AIR", kindContinuous, -100.0f, 100.0f, 30.0f, skewLinear, "%", "",
          "Lifts the very top of the voice for breath and sparkle; minus takes it away." },
        { "Ground", "Ground", "GROUND", kindContinuous, -100.0f, 100.0f, 0.0f, skewLinear, "%", "",
          "Tilts the low end: plus adds weight, minus thins it out." },
        { "Output", "Output", "OUTPUT", kindContinuous, -12.0f, 12.0f, 0.0f, skewLinear, "dB", "",
          "Output level after the air stage." },
        { "Mix", "Mix", "MIX", kindContinuous, 0.0f, 100.0f, 100.0f, skewLinear, "%", "",
          "Blend of the dry and the lifted voice." },
    }
};

// Slot values index record.params directly, so a reordered record stops the build here instead of
// swapping controls.
static_assert (slotIs (record, AirModule::Slot::amount, "Amount")
               && slotIs (record, AirModule::Slot::ground, "Ground")
               && slotIs (record, AirModule::Slot::output, "Output")
               && slotIs (record, AirModule::Slot::mix, "Mix"),
               "the slot names follow the record");

constexpr int effectAir = 0, effectGround = 1;

/** -100..100 % onto the effect's 0..1, 0 % in the middle. */
float toUnit (double percent) noexcept
{
    // 30 % gives 30 / 200 + 0.5 = 0.65; the clamp holds values beyond either end at 0 or 1.
    return static_cast<float> (std::clamp (percent / 200.0 + 0.5, 0.0, 1.0));
}
} // namespace

const ModuleInfo& AirModule::info()
{
    return record;
}

void AirModule::prepare (const ProcessContext& context)
{
    sampleRate = context.sampleRate;
    air.prepare (sampleRate);
    ground.prepare (sampleRate);
    outputLevel.prepare (sampleRate);
    prepareMixer (mixer, context);
    reset();
}

void AirModule::reset()
{
    effect.prepare (sampleRate);
    air.reset();
    ground.reset();
    // The proportion is set before the mixer's reset, which jumps to the current target; the other
    // way round, the next block would ramp to the mix.
    mixer.setWetMixProportion (static_cast<float> (param (record, Slot::mix) * 0.01));
    mixer.reset();
}

void AirModule::process (float* left, float* right, int numSamples, const ProcessContext&)
{
    using namespace kestrun::unit;

    const StereoBlock stereo (left, right, numSamples);
    // The dry copy has to be taken here, because the effect and the output level overwrite left
    // and right in place.
    mixer.pushDrySamples (stereo.block);

    const auto& amounts = record.params[Slot::amount];
    air.set (toUnit (applyToControl (character, entry::airAmount, param (record, Slot::amount), amounts.min, amounts.max)));
    ground.set (toUnit (param (record, Slot::ground)));
    inGlideSteps (numSamples, [this, left, right] (int start, int n)
    {
        effect.send (effectAir, air.skip (n));
        effect.send (effectGround, ground.skip (n));
        effect.process (left + start, right + start, n);
    }, air, ground);

    outputLevel.apply (left, right, numSamples, param (Slot::output));

    // The output level has already been applied, so it scales the wet signal only and leaves the
    // dry share alone.
    mixer.setWetMixProportion (static_cast<float> (param (record, Slot::mix) * 0.01));
    mixer.mixWetSamples (stereo.block);
}

int AirModule::getDrainSamples (double) const
{
    return 1024;
}
} // namespace trl
