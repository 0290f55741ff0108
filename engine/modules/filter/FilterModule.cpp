#include "engine/modules/filter/FilterModule.h"

namespace trl
{
const ModuleInfo& FilterModule::info()
{
    static const ModuleInfo record {
        ModuleId::filter, "FILTER", "flt", 1, "Sweeping resonant filter",
        {
            { "Type", "Type", "TYPE", kindChoice, 0.0f, 3.0f, 0.0f, skewLinear, "", "LOW PASS|HIGH PASS|BAND PASS|NOTCH",
              "Filter shape: LOW PASS, HIGH PASS, BAND PASS or NOTCH." },
            { "Cutoff", "Cutoff", "CUTOFF", kindContinuous, 40.0f, 18000.0f, 2000.0f, skewLog, "Hz", "",
              "The filter's cutoff frequency, from which the envelope and the LFO move it." },
            { "Reso", "Resonance", "RESO", kindContinuous, 0.0f, 100.0f, 20.0f, skewLinear, "%", "",
              "Emphasis at the cutoff: higher is sharper and more vocal." },
            { "EnvAmt", "Env Amount", "ENV AMT", kindContinuous, -100.0f, 100.0f, 0.0f, skewLinear, "%", "",
              "How far the input level moves the cutoff: +100% is four octaves up at full scale, minus closes it." },
            { "Attack", "Env Attack", "ATTACK", kindContinuous, 1.0f, 200.0f, 10.0f, skewLog, "ms", "",
              "How fast the envelope follows when the voice gets louder." },
            { "Release", "Env Release", "RELEASE", kindContinuous, 10.0f, 2000.0f, 150.0f, skewLog, "ms", "",
              "How fast the envelope falls back when the voice gets quieter." },
            { "LfoRate", "LFO Rate", "LFO RATE", kindContinuous, 0.05f, 20.0f, 1.0f, skewLog, "Hz", "",
              "Speed of the LFO wobble on the cutoff." },
            { "LfoDepth", "LFO Depth", "LFO DPTH", kindContinuous, 0.0f, 100.0f, 0.0f, skewLinear, "%", "",
              "Size of the wobble: 100% is two octaves either way." },
        }
    };
    return record;
}
} // namespace trl
