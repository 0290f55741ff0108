#include "engine/GateModule.h"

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
} // namespace trl
