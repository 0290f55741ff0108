#include "engine/CompModule.h"

namespace trl
{
const ModuleInfo& CompModule::info()
{
    static const ModuleInfo record {
        ModuleId::comp, "COMP", "cmp", 2, "Compressor with colour",
        {
            { "Thresh", "Threshold", "THRESH", kindContinuous, -60.0f, 0.0f, -18.0f, skewLinear, "dB", "",
              "Level above which the compressor starts to turn the voice down." },
            { "Ratio", "Ratio", "RATIO", kindContinuous, 1.0f, 20.0f, 3.0f, skewLog, "", "",
              "How hard the compressor turns the voice down above the threshold." },
            { "Makeup", "Makeup", "MAKEUP", kindContinuous, -20.0f, 20.0f, 0.0f, skewLinear, "dB", "",
              "Gain after the compressor, to win back the level it takes." },
            { "ScHpf", "Sidechain HPF", "SC HPF", kindContinuous, 20.0f, 500.0f, 20.0f, skewLog, "Hz", "",
              "Keeps the lows out of the compressor's detector, so that bass and plosives do not pump it." },
            { "Mix", "Mix", "MIX", kindContinuous, 0.0f, 100.0f, 100.0f, skewLinear, "%", "",
              "Blend of the dry and the compressed voice, for parallel compression." },
        }
    };
    return record;
}
} // namespace trl
