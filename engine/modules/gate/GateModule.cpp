/*
 * Gates a stereo voice by feeding four panel values to a double-precision engine. On every block
 * process() translates those values into the engine's own scales, then runs the engine through
 * buffers that present the float channels as doubles. prepare() must come first, since it sizes
 * the buffers and stores the sample rate that reset() passes on.
 */
#include "engine/modules/gate/GateModule.h"

#include <algorithm>

namespace trl
{
namespace
{
constexpr ModuleInfo record {
    ModuleId::gate, "GATE", "gat", 2, "Silence between phrases",
    {
        { "Thresh", "Threshold", "THRESH", kindContinuous, -80.0f, 0.0f, -45.0f, skewLinear, "dB", "",
          "Level below which the gate closes." },
        { "Treble", "Release", "RELEASE", kindContinuous, 10.0f, 1000.0f, 100.0f, skewLog, "ms", "",
          "How fast the gate closes once the voice falls below the threshold." },
        { "Bass", "Filter", "FILTER", kindContinuous, 1.0f, 1001.0f, 1.0f, skewLog, "Hz", "",
          "While the gate is closed, the lows below this frequency still pass; fully left (1 Hz) closes it completely." },
        { "Mix", "Mix", "MIX", kindContinuous, 0.0f, 100.0f, 100.0f, skewLinear, "%", "",
          "Blend of the dry and the gated voice." },
    }
};

static_assert (slotIs (record, GateModule::Slot::thresh, "Thresh")
               && slotIs (record, GateModule::Slot::release, "Treble")
               && slotIs (record, GateModule::Slot::filter, "Bass")
               && slotIs (record, GateModule::Slot::mix, "Mix"),
               "the slot names follow the record");
} // namespace

const ModuleInfo& GateModule::info()
{
    return record;
}

void GateModule::prepare (const ProcessContext& context)
{
    sampleRate = context.sampleRate;
    buffers.prepare (context.maxBlockSize);
    reset();
}

void GateModule::reset()
{
    engine.reset (sampleRate);
}

void GateModule::process (float* left, float* right, int numSamples, const ProcessContext&)
{
    using namespace kestrun::unit;

    const auto& specs = record.params;

    const double t = applyToControl (character, entry::gateThreshold, param (Slot::thresh), specs[Slot::thresh].min, specs[Slot::thresh].max);
    // Shifts decibels up by 100 and holds the result between 20 and 100: a t of -45 dB gives 55,
    // and whatever lies below -80 dB gives 20.
    engine.thresholdParam = t < specs[Slot::thresh].min ? 20.0 : std::min<double> (t, specs[Slot::thresh].max) + 100.0;

    const double r = applyToControl (character, entry::gateRelease, param (Slot::release), specs[Slot::release].min, specs[Slot::release].max);
    engine.releaseMs = clampToRange (specs[Slot::release], r);

    // Maps 1..1001 Hz to 0..100, so the leftmost setting of 1 Hz becomes exactly 0.
    engine.filterParam = (param (record, Slot::filter) - 1.0) / 10.0;

    engine.mixPercent = param (record, Slot::mix);

    // Has to stay after the filterParam assignment and before the run, so that this block uses the
    // new filter value.
    engine.invalidateFilter();
    buffers.run (left, right, numSamples,
                 [this] (const double* inL, const double* inR, double* outL, double* outR, int n)
                 { engine.process (inL, inR, outL, outR, n); });
}

int GateModule::getDrainSamples (double) const
{
    return 4096;
}
} // namespace trl
