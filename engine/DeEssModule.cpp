/*
 * Describes the DE-ESS module and its four parameters in one constant table.
 */
#include "engine/DeEssModule.h"

namespace trl
{
const ModuleInfo& DeEssModule::info()
{
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    // In each row the numbers are minimum, maximum and default; Soft therefore starts off.
    static const ModuleInfo record {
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
    return record;
}
} // namespace trl
