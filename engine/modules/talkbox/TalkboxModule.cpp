#include "engine/modules/talkbox/TalkboxModule.h"

namespace trl
{
const ModuleInfo& TalkboxModule::info()
{
    static const ModuleInfo record {
        ModuleId::talkbox, "TALKBOX", "tbx", 1, "Synth that talks",
        {
            { "Carrier", "Carrier", "CARRIER", kindChoice, 0.0f, 2.0f, 0.0f, skewLinear, "", "SAW|PULSE|SUPERSAW",
              "The synth sound that the voice shapes." },
            { "Quality", "Quality", "QUALITY", kindChoice, 0.0f, 2.0f, 1.0f, skewLinear, "", "LOW|MID|HIGH",
              "How finely the synth follows the shape of the mouth: LOW is coarse and lo-fi, HIGH the most detailed." },
            { "Octave", "Octave", "OCTAVE", kindChoice, 0.0f, 4.0f, 2.0f, skewLinear, "", "-2|-1|0|+1|+2",
              "Moves the synth up or down by whole octaves." },
            { "Detune", "Detune", "DETUNE", kindContinuous, 0.0f, 50.0f, 0.0f, skewLinear, "ct", "",
              "Detunes the synth's oscillators against each other for a thicker sound, in cents." },
            { "Glide", "Glide", "GLIDE", kindContinuous, 0.0f, 1000.0f, 0.0f, skewCentred, "ms", "",
              "How long the synth slides from one note to the next." },
            { "Level", "Level", "LEVEL", kindContinuous, -24.0f, 12.0f, 0.0f, skewLinear, "dB", "",
              "Output level of the talkbox." },
            { "Mix", "Mix", "MIX", kindContinuous, 0.0f, 100.0f, 100.0f, skewLinear, "%", "",
              "Blend of the dry voice and the talkbox." },
        }
    };
    return record;
}
} // namespace trl
