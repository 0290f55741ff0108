/*
 * Describes the EQ module in one constant table of eight parameters: gain and frequency for three
 * bands, a width for the middle one, and a low cut.
 */
#include "engine/EqModule.h"

namespace trl
{
const ModuleInfo& EqModule::info()
{
    // The band ranges overlap, low with mid from 150 to 600 Hz and mid with high from 1500 to
    // 10000 Hz, so two bands can work on the same region. All gains default to 0 dB, but the low
    // cut starts at 80 Hz, above its off position.
    static const ModuleInfo record {
        ModuleId::eq, "EQ", "eq", 2, "Shelves, bell, low cut",
        {
            { "Low", "Low Gain", "LOW", kindContinuous, -18.0f, 18.0f, 0.0f, skewLinear, "dB", "",
              "Boost or cut of the low shelf." },
            { "LowFreq", "Low Freq", "LOW FREQ", kindContinuous, 40.0f, 600.0f, 120.0f, skewLog, "Hz", "",
              "Corner frequency of the low shelf." },
            { "Mid", "Mid Gain", "MID", kindContinuous, -18.0f, 18.0f, 0.0f, skewLinear, "dB", "",
              "Boost or cut of the mid bell." },
            { "MidFreq", "Mid Freq", "MID FREQ", kindContinuous, 150.0f, 10000.0f, 2000.0f, skewLog, "Hz", "",
              "Centre frequency of the mid bell." },
            { "MidQ", "Mid Q", "MID Q", kindContinuous, 0.3f, 8.0f, 1.0f, skewLog, "", "",
              "Width of the mid bell: higher is narrower." },
            { "High", "High Gain", "HIGH", kindContinuous, -18.0f, 18.0f, 0.0f, skewLinear, "dB", "",
              "Boost or cut of the high shelf." },
            { "HighFreq", "High Freq", "HI FREQ", kindContinuous, 1500.0f, 18000.0f, 8000.0f, skewLog, "Hz", "",
              "Corner frequency of the high shelf." },
            { "LowCut", "Low Cut", "LOW CUT", kindContinuous, 20.0f, 600.0f, 80.0f, skewLog, "Hz", "",
              "12 dB/oct high-pass for rumble and plosives; fully left (20 Hz) is off." },
        }
    };
    return record;
}
} // namespace trl
