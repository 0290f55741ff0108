/*
 * Feeds the panel's four settings to the de-esser engine and runs it in place. Each block writes
 * all the settings before the engine processes, which is needed because an engine reset restores
 * the engine's own defaults. `prepare` stores the sample rate that `reset` passes on.
 */
#include "engine/modules/deess/DeEssModule.h"

#include <algorithm>

namespace trl
{
namespace
{
constexpr ModuleInfo record {
    ModuleId::deEss, "DE-ESS", "des", 2, "Tames harsh esses",
    {
        { "Thresh", "Threshold", "THRESH", kindContinuous, -60.0f, 0.0f, -24.0f, skewLinear, "dB", "",
          "Level of the esses above which the de-esser starts to cut them." },
        { "Release", "Release", "RELEASE", kindContinuous, 1.0f, 500.0f, 50.0f, skewLog, "ms", "",
          "How fast the de-esser lets go after an S." },
        { "Soft", "Soft", "SOFT", kindSwitch, 0.0f, 1.0f, 0.0f, skewLinear, "", "",
          "On: a gentler cut with a softer attack. Off: a fast, firm cut." },
        { "Mix", "Mix", "MIX", kindContinuous, 0.0f, 100.0f, 100.0f, skewLinear, "%", "",
          "Blend of the dry and the de-essed voice." },
    }
};

static_assert (slotIs (record, DeEssModule::Slot::thresh, "Thresh")
               && slotIs (record, DeEssModule::Slot::release, "Release")
               && slotIs (record, DeEssModule::Slot::soft, "Soft")
               && slotIs (record, DeEssModule::Slot::mix, "Mix"),
               "the slot names follow the record");
} // namespace

const ModuleInfo& DeEssModule::info()
{
    return record;
}

void DeEssModule::prepare (const ProcessContext& context)
{
    sampleRate = context.sampleRate;
    reset();
}

void DeEssModule::reset()
{
    engine.reset (sampleRate);
}

void DeEssModule::process (float* left, float* right, int numSamples, const ProcessContext&)
{
    using namespace kestrun::unit;

    const auto& specs = record.params;

    // The slot's limits go along with its value. The fixed 10 dB is subtracted from the result, so
    // a returned -24 sets the engine to -34.
    engine.threshold = applyToControl (character, entry::deessThreshold, param (record, Slot::thresh),
                                       specs[Slot::thresh].min, specs[Slot::thresh].max) - 10.0;

    engine.releaseMs = applyToControl (character, entry::deessRelease, param (record, Slot::release),
                                       specs[Slot::release].min, specs[Slot::release].max);

    // The switch arrives as a float, so 0.5 divides off from on; on selects the engine's slower
    // attack and lower ratio.
    engine.mode = param (Slot::soft) >= 0.5f ? 1 : 0;

    engine.mix = param (record, Slot::mix) / 100.0;

    engine.process (left, right, numSamples);
}

int DeEssModule::getDrainSamples (double rate) const
{
    // 26460 samples at 44100 Hz. The 0.6 s are longer than the 500 ms at the top of the Release
    // range.
    return static_cast<int> (0.6 * rate);
}
} // namespace trl
