/*
 * Turns the four raw panel values into the scales the gate engine reads, then runs the engine over
 * the block. process reads the parameters once at the start of each call, so a setting holds for a
 * whole block. prepare must come first, because it sizes the buffers and stores the rate that
 * reset hands to the engine.
 */
#include "engine/GateModule.h"

#include <algorithm>

namespace trl
{
const ModuleInfo& GateModule::info()
{
    static const ModuleInfo record {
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

    const double t = applyToControl (character, entry::gateThreshold, param (0), -80.0, 0.0);
    // The engine's threshold runs from 20 to 100 for -80 to 0 dB, so the default of -45 dB becomes
    // 55; values outside are held to the ends.
    engine.thresholdParam = t < -80.0 ? 20.0 : std::min (t, 0.0) + 100.0;

    const double r = applyToControl (character, entry::gateRelease, param (1), 10.0, 1000.0);
    engine.releaseMs = r < 10.0 ? 10.0 : std::min (r, 1000.0);

    const double f = param (2);
    // Taking off 1 before dividing makes fully left exactly 0, while 501 Hz gives 50 and 1001 Hz
    // gives 100.
    engine.filterParam = f < 1.0 ? 0.0 : (std::min (f, 1001.0) - 1.0) / 10.0;

    const double mix = param (3);
    engine.mixPercent = mix < 0.0 ? 0.0 : std::min (mix, 100.0);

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
