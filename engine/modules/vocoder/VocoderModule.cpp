#include "engine/modules/vocoder/VocoderModule.h"

namespace trl
{
const ModuleInfo& VocoderModule::info()
{
    static const ModuleInfo record {
        ModuleId::vocoder, "VOCODER", "voc", 1, "Vocoder on MIDI or pitch",
        {
            { "Carrier", "Carrier", "CARRIER", kindChoice, 0.0f, 4.0f, 0.0f, skewLinear, "", "SAW|PULSE|NOISE|SUPERSAW|CHORD",
              "The sound the voice shapes: SAW, PULSE or NOISE from the internal oscillator, or SUPERSAW and CHORD from a synth that plays the held notes." },
            { "Octave", "Octave", "OCTAVE", kindChoice, 0.0f, 4.0f, 2.0f, skewLinear, "", "-2|-1|0|+1|+2",
              "Moves the carrier up or down by whole octaves." },
            { "Release", "Release", "RELEASE", kindContinuous, 25.0f, 1500.0f, 50.0f, skewLog, "ms", "",
              "How fast the bands fall back when the voice stops: short is crisp and clear, long is smooth and smeared." },
            { "Formant", "Formant", "FORMANT", kindContinuous, -100.0f, 100.0f, 0.0f, skewLinear, "%", "",
              "Shifts the vocoder's formants: down for a bigger voice, up for a smaller one." },
            { "Sibilance", "Sibilance", "SIBILANT", kindContinuous, 0.0f, 100.0f, 30.0f, skewLinear, "%", "",
              "Adds back the voice's own top end, so that S and T sounds stay clear." },
            { "Mix", "Mix", "MIX", kindContinuous, 0.0f, 100.0f, 100.0f, skewLinear, "%", "",
              "Blend of the dry voice and the vocoder." },
            { "Freeze", "Freeze", "FREEZE", kindSwitch, 0.0f, 1.0f, 0.0f, skewLinear, "", "",
              "Holds the current vowel in every band while the carrier goes on playing." },
        }
    };
    return record;
}
} // namespace trl
