#include "engine/modules/distort/DistortModule.h"

namespace trl
{
const ModuleInfo& DistortModule::info()
{
    static const ModuleInfo record {
        ModuleId::distort, "DISTORT", "dst", 1, "Five analog-style drives",
        {
            { "Drive", "Drive", "DRIVE", kindContinuous, 0.0f, 36.0f, 12.0f, skewLinear, "dB", "",
              "How hard the voice hits the distortion." },
            { "Mode", "Mode", "MODE", kindChoice, 0.0f, 4.0f, 1.0f, skewLinear, "", "DENSITY|DRIVE|SPIRAL|MOJO|DYNO",
              "The character of the drive: DENSITY, DRIVE, SPIRAL, MOJO or DYNO." },
            { "Tone", "Tone", "TONE", kindContinuous, 400.0f, 20000.0f, 12000.0f, skewLog, "Hz", "",
              "Low-pass after the distortion: lower it to take off the fizz." },
            { "LowCut", "Low Cut", "LOW CUT", kindContinuous, 20.0f, 1000.0f, 80.0f, skewLog, "Hz", "",
              "High-pass ahead of the distortion, so the lows do not turn to mush." },
            { "Output", "Output", "OUTPUT", kindContinuous, -24.0f, 12.0f, 0.0f, skewLinear, "dB", "",
              "Output level after the distortion." },
            { "Mix", "Mix", "MIX", kindContinuous, 0.0f, 100.0f, 100.0f, skewLinear, "%", "",
              "Blend of the dry voice and the distortion." },
        }
    };
    return record;
}
} // namespace trl
