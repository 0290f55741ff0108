#include "engine/modules/delay/DelayModule.h"

#include "engine/DspBasics.h"
#include "engine/TempoSync.h"

#include <algorithm>
#include <cmath>

namespace trl
{
namespace
{
/** Slots of the echo's ring, and the most slots it writes per processed frame. */
constexpr double ringSlots = 88200.0;
constexpr double fastestWrite = 21.0;
/** How far the write speed may move in one turn of the ring, in octaves: the repeats a turn
    later are heard at most this far from their own pitch. */
constexpr double octavesPerTurn = 0.5;
} // namespace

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

double DelayModule::requestedMs (float syncValue, float timeMs, double bpm) noexcept
{
    const double s = std::round (static_cast<double> (syncValue)); // halves away from zero
    if (s >= 1.0)
    {
        const double quarterMs = bpm > 1.0 ? 60000.0 / bpm : 500.0;
        return sync::table[static_cast<int> (std::min (s - 1.0, 19.0))].quarterNotes * quarterMs;
    }
    return timeMs;
}

double DelayModule::longestMs (double rate, int cycles) noexcept
{
    return 1000.0 * cycles * ringSlots / rate;
}

void DelayModule::prepare (const ProcessContext& context)
{
    sampleRate = context.sampleRate;
    cycleLength = std::clamp (static_cast<int> (std::floor (sampleRate / 44100.0)), 1, 4);
    mixer.prepare (sampleRate, context.maxBlockSize, 0);
    mixer.reset();
    pitchGlide.prepare (sampleRate);
    feedbackGlide.prepare (sampleRate);
    reset();
}

void DelayModule::reset()
{
    effect.prepare (sampleRate);
    effect.send (5, 1.0f);
    pitchGlide.reset();
    feedbackGlide.reset();
    writeSpeed = 0.0;
    mixer.setWetProportion (wetProportion());
    mixer.reset();
}

float DelayModule::wetProportion() const noexcept
{
    return static_cast<float> (limitToUnit (param (mix) * 0.01));
}

void DelayModule::process (float* left, float* right, int numSamples, const ProcessContext& context)
{
    using namespace kestrun::unit;

    if (numSamples <= 0)
        return;

    mixer.pushDry (left, right, numSamples);

    // Kept within 100-1800 ms, and within what the ring holds at this rate: the
    // longest repeat is one turn of the ring at one slot per processed frame,
    // the shortest at 21 slots.
    const double t = requestedMs (param (sync), param (time), context.bpm);
    const double asked = t >= 100.0 ? std::min (t, 1800.0) : 100.0;
    const double heldMs = std::clamp (asked, shortestMs (sampleRate, cycleLength), longestMs (sampleRate, cycleLength));
    const double askedSpeed = std::clamp (cycleLength * ringSlots / (heldMs * 0.001 * sampleRate), 1.0, fastestWrite);
    // The repeat time is the ring's speed, as on tape: a new time bends the repeats' pitch
    // while the speed moves, so it moves no faster than half an octave a turn (a sweep once a
    // second used to pitch the repeats up many times over, into a burst above 8 kHz).
    if (writeSpeed <= 0.0)
        writeSpeed = askedSpeed;
    const double most = octavesPerTurn * (numSamples / (double) cycleLength) * writeSpeed / ringSlots;
    writeSpeed = std::exp2 (std::clamp (std::log2 (askedSpeed), std::log2 (writeSpeed) - most, std::log2 (writeSpeed) + most));
    const double k = writeSpeed;
    effect.send (0, static_cast<float> (limitToUnit (std::pow ((k - 1.0) / 20.0, 0.25))));

    const float f = limitTo (param (feedback) * 0.01f, 0.0f, 0.95f);
    const double voicedFeedback = applyToControl (character, entry::delayFeedback, f, 0.0, 0.95);
    feedbackGlide.set (static_cast<float> (limitToUnit (voicedFeedback / 3.0)));

    const double st = limitTo<double> (param (pitch), -12.0, 12.0);
    const double r = std::exp2 (st / 12.0) - 1.0;
    const double j = 0.0001 / k;
    double p = (std::sqrt (std::abs (r) * 0.008 + j * j) - j) / 0.004;
    if (r < 0.0)
        p = -p;
    pitchGlide.set (static_cast<float> (limitToUnit (p / 61.8 + 0.5)));

    const double h = applyToControl (character, entry::delayTone, param (tone), 500.0, 20000.0);
    const double n = h / (sampleRate / cycleLength);
    const double band = limitTo (n, 0.0002, 0.4) - 0.0001;
    effect.send (2, static_cast<float> (limitToUnit (std::cbrt (band / 0.4))));

    effect.send (3, static_cast<float> (std::min (std::sqrt (limitToUnit (param (reso) * 0.01)), 1.0)));

    inGlideSteps (numSamples, [this, left, right] (int start, int length)
    {
        effect.send (1, feedbackGlide.skip (length));
        effect.send (4, pitchGlide.skip (length));
        effect.process (left + start, right + start, length);
    }, pitchGlide, feedbackGlide);

    mixer.setWetProportion (wetProportion());
    mixer.mixWet (left, right, numSamples);
}
} // namespace trl
