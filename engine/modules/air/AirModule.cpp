#include "engine/modules/air/AirModule.h"

namespace trl
{
const ModuleInfo& AirModule::info()
{
    static const ModuleInfo record {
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
    return record;
}
} // namespace trl
