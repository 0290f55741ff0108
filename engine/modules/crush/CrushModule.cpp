#include "engine/modules/crush/CrushModule.h"

namespace trl
{
const ModuleInfo& CrushModule::info()
{
    static const ModuleInfo record {
        ModuleId::crush, "CRUSH", "cru", 1, "Bits and sample rate",
        {
            { "Bits", "Bits", "BITS", kindContinuous, 1.0f, 16.0f, 12.0f, skewLinear, "", "",
              "Bit depth: fewer bits give more grit and noise, 16 is nearly clean." },
            { "Rate", "Sample Rate", "RATE", kindContinuous, 500.0f, 44100.0f, 26040.0f, skewLog, "Hz", "",
              "Sample rate of the crushed sound: lower it for aliasing and a lo-fi digital edge." },
            { "Drive", "Drive", "DRIVE", kindContinuous, -24.0f, 24.0f, 0.0f, skewLinear, "dB", "",
              "Level into the crusher; the output is brought back by the same amount." },
            { "Output", "Output", "OUTPUT", kindContinuous, -24.0f, 12.0f, 0.0f, skewLinear, "dB", "",
              "Output level after the crusher." },
            { "Mix", "Mix", "MIX", kindContinuous, 0.0f, 100.0f, 100.0f, skewLinear, "%", "",
              "Blend of the dry voice and the crushed sound." },
        }
    };
    return record;
}
} // namespace trl
