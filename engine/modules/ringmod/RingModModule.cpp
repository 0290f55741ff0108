#include "engine/modules/ringmod/RingModModule.h"

namespace trl
{
const ModuleInfo& RingModModule::info()
{
    static const ModuleInfo record {
        ModuleId::ringMod, "RING MOD", "rng", 1, "Metallic ring modulator",
        {
            { "Freq", "Frequency", "FREQ", kindContinuous, 1.0f, 5000.0f, 220.0f, skewLog, "Hz", "",
              "Frequency of the carrier that the voice is multiplied with." },
            { "Track", "Track", "TRACK", kindContinuous, 0.0f, 100.0f, 0.0f, skewLinear, "%", "",
              "How far the carrier moves from Frequency towards the sung pitch times Ratio: 100% follows the voice." },
            { "Ratio", "Ratio", "RATIO", kindChoice, 0.0f, 5.0f, 1.0f, skewLinear, "", "0.5|1|1.5|2|3|4",
              "The multiple of the sung pitch that the carrier follows when Track is up." },
            { "Wave", "Wave", "WAVE", kindChoice, 0.0f, 2.0f, 0.0f, skewLinear, "", "SINE|TRIANGLE|SAW",
              "Shape of the carrier wave." },
            { "Spread", "Spread", "SPREAD", kindContinuous, 0.0f, 100.0f, 0.0f, skewLinear, "%", "",
              "Detunes the left and right carriers apart for width: 100% is half a semitone between them." },
            { "Mix", "Mix", "MIX", kindContinuous, 0.0f, 100.0f, 100.0f, skewLinear, "%", "",
              "Blend of the dry voice and the ring modulator." },
            { "Model", "Model", "MODEL", kindContinuous, 0.0f, 100.0f, 100.0f, skewLinear, "%", "",
              "Which ring modulator: 0% is the analog diode ring, warmer and grittier; 100% is the clean digital one; between, a blend." },
            { "Drive", "Drive", "DRIVE", kindContinuous, 0.0f, 100.0f, 0.0f, skewLinear, "%", "",
              "Pushes the ring modulator harder for a dirtier, more saturated sound." },
        }
    };
    return record;
}
} // namespace trl
