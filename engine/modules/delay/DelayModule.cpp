#include "engine/modules/delay/DelayModule.h"

#include "engine/TempoSync.h"

namespace trl
{
const juce::String& DelayModule::syncChoices()
{
    static const juce::String choices = []
    {
        juce::StringArray texts { "OFF" };
        for (const auto& division : sync::table)
            texts.add (division.label);
        return texts.joinIntoString ("|");
    }();
    return choices;
}

const ModuleInfo& DelayModule::info()
{
    static const ModuleInfo record = []
    {
        ModuleInfo built {
            ModuleId::delay, "DELAY", "dly", 3, "Pitch-climbing tape echo",
            {
                { "Time", "Time", "TIME", kindContinuous, 100.0f, 1800.0f, 375.0f, skewLog, "ms", "",
                  "Repeat time in milliseconds, used while Sync is OFF." },
                { "Sync", "Sync", "SYNC", kindChoice, 0.0f, 20.0f, 0.0f, skewLinear, "", nullptr,
                  "Lock the repeat time to a note length at the host tempo; OFF uses TIME. Kept within 100-1800 ms." },
                { "Feedback", "Feedback", "FEEDBACK", kindContinuous, 0.0f, 95.0f, 35.0f, skewLinear, "%", "",
                  "How much of each echo comes back again: more gives more, longer-lasting repeats." },
                { "Pitch", "Pitch", "PITCH", kindContinuous, -12.0f, 12.0f, 0.0f, skewLinear, "st", "",
                  "Pitch shift of the echoes, in semitones: every repeat climbs or falls further than the one before." },
                { "Tone", "Tone", "TONE", kindContinuous, 500.0f, 20000.0f, 8000.0f, skewLog, "Hz", "",
                  "Tone of the echoes: lower is darker, higher is brighter." },
                { "Reso", "Resonance", "RESO", kindContinuous, 0.0f, 100.0f, 0.0f, skewLinear, "%", "",
                  "Resonance of the echoes' tone, for a narrower, more nasal repeat." },
                { "Mix", "Mix", "MIX", kindContinuous, 0.0f, 100.0f, 30.0f, skewLinear, "%", "",
                  "Blend of the dry voice and the echoes." },
            }
        };
        built.params[1].choices = syncChoices().toRawUTF8();
        return built;
    }();
    return record;
}
} // namespace trl
