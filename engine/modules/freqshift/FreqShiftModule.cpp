#include "engine/modules/freqshift/FreqShiftModule.h"

namespace trl
{
const ModuleInfo& FreqShiftModule::info()
{
    static const ModuleInfo record {
        ModuleId::freqShift, "FREQ SHIFT", "fsh", 0, "Single-sideband shifter",
        {
            { "Shift", "Shift", "SHIFT", kindContinuous, -2000.0f, 2000.0f, 100.0f, skewCentred, "Hz", "",
              "Moves every frequency of the voice up or down by the same number of hertz, for clangy, inharmonic tones." },
            { "Fine", "Fine", "FINE", kindContinuous, -50.0f, 50.0f, 0.0f, skewLinear, "Hz", "",
              "Fine adjustment added to the shift, in hertz." },
            { "Spread", "Spread", "SPREAD", kindContinuous, 0.0f, 100.0f, 0.0f, skewLinear, "%", "",
              "Swings the right channel's shift towards the opposite direction: 100% is the mirror image of the left." },
            { "LowCut", "Low Cut", "LOW CUT", kindContinuous, 20.0f, 1000.0f, 80.0f, skewLog, "Hz", "",
              "High-pass ahead of the shifter, to keep the lows from turning to rumble." },
            { "Mix", "Mix", "MIX", kindContinuous, 0.0f, 100.0f, 100.0f, skewLinear, "%", "",
              "Blend of the dry and the shifted voice." },
            { "Feedback", "Feedback", "FEEDBACK", kindContinuous, 0.0f, 100.0f, 0.0f, skewLinear, "%", "",
              "Feeds the shifted sound back into the shifter for endless rising or falling spirals." },
        }
    };
    return record;
}
} // namespace trl
