#include "engine/modules/phaser/PhaserModule.h"

namespace trl
{
const ModuleInfo& PhaserModule::info()
{
    static const ModuleInfo record {
        ModuleId::phaser, "PHASER", "phs", 3, "Sweeping phaser",
        {
            { "Rate", "Rate", "RATE", kindContinuous, 0.02f, 10.0f, 0.4f, skewLog, "Hz", "",
              "Speed of the phaser sweep." },
            { "Depth", "Depth", "DEPTH", kindContinuous, 0.0f, 100.0f, 60.0f, skewLinear, "%", "",
              "How far the sweep travels." },
            { "Centre", "Centre", "CENTRE", kindContinuous, 200.0f, 5000.0f, 1000.0f, skewLog, "Hz", "",
              "The frequency the sweep moves around." },
            { "Feedback", "Feedback", "FEEDBACK", kindContinuous, -95.0f, 95.0f, 40.0f, skewLinear, "%", "",
              "Deepens the notches of the sweep; minus gives a hollower colour." },
            { "Mix", "Mix", "MIX", kindContinuous, 0.0f, 100.0f, 50.0f, skewLinear, "%", "",
              "Blend of the dry and the phased voice." },
        }
    };
    return record;
}
} // namespace trl
