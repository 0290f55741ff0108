#include "engine/modules/chorus/ChorusModule.h"

namespace trl
{
const ModuleInfo& ChorusModule::info()
{
    static const ModuleInfo record {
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
    return record;
}
} // namespace trl
