#include "engine/modules/reverb/ReverbModule.h"

namespace trl
{
const ModuleInfo& ReverbModule::info()
{
    static const ModuleInfo record {
        ModuleId::reverb, "REVERB", "rev", 3, "Deep vocal hall",
        {
            { "Sustain", "Sustain", "SUSTAIN", kindContinuous, 0.0f, 100.0f, 42.0f, skewLinear, "%", "",
              "How long the tail hangs on, to 60 dB down: about 1.1 s up to 20 %, then rising steeply: 6.6 s at 42 %, 12 s at 50 %, 46 s at 75 %." },
            { "Size", "Size", "SIZE", kindContinuous, 0.0f, 100.0f, 60.0f, skewLinear, "%", "",
              "Size of the hall." },
            { "PreDelay", "Pre-Delay", "PRE-DLY", kindContinuous, 0.0f, 250.0f, 20.0f, skewCentred, "ms", "",
              "Gap between the voice and the start of the reverb, to keep the words clear." },
            { "Damp", "Damping", "DAMP", kindContinuous, 0.0f, 100.0f, 100.0f, skewLinear, "%", "",
              "Treble lost on every trip round the hall: 0 % keeps the tail bright, 100 % darkens it by 24 dB above 6 kHz." },
            { "LowCut", "Low Cut", "LOW CUT", kindContinuous, 20.0f, 800.0f, 120.0f, skewLog, "Hz", "",
              "High-pass on the reverb, to keep its lows from muddying the voice." },
            { "Width", "Width", "WIDTH", kindContinuous, 0.0f, 150.0f, 100.0f, skewLinear, "%", "",
              "Stereo width of the reverb: 0 is mono, 100 % the hall as it is, 150 % wider still." },
            { "Mix", "Mix", "MIX", kindContinuous, 0.0f, 100.0f, 25.0f, skewLinear, "%", "",
              "Blend of the dry voice and the reverb." },
            { "HighCut", "High Cut", "HI CUT", kindContinuous, 1000.0f, 20000.0f, 8000.0f, skewLog, "Hz", "",
              "Low-pass on the reverb, for a darker or brighter tail." },
        }
    };
    return record;
}
} // namespace trl
