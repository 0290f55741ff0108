#pragma once

#include "engine/AwEffect.h"
#include "engine/EqualPowerMix.h"
#include "engine/Glide.h"
#include "engine/Module.h"
#include "engine/ModuleRecord.h"

#include <juce_dsp/juce_dsp.h>

namespace trl
{
/** The DELAY rack module: pitch-climbing tape echo, free or locked to the host tempo. */
class DelayModule : public Module
{
public:
    /** Parameter slots, in the order of the record. */
    enum Slot : int
    {
        time,
        sync,
        feedback,
        pitch,
        tone,
        reso,
        mix,
    };

    /** Built on first call; safe to call from several threads at once. */
    static const ModuleInfo& info();

    /** "OFF" and the tempo divisions, joined by "|"; built on first call. */
    static const juce::String& syncChoices();

    /** The repeat time in ms that Sync (0 = OFF) and Time ask for at the tempo. */
    static double requestedMs (float syncValue, float timeMs, double bpm) noexcept;

    /** The echo's ring holds repeats from 1/21 of its length up to its length:
        the range in ms at a rate and undersampling factor. */
    static double longestMs (double sampleRate, int cycleLength) noexcept;
    static double shortestMs (double sampleRate, int cycleLength) noexcept { return longestMs (sampleRate, cycleLength) / 21.0; }

    void prepare (const ProcessContext& context) override;
    void reset() override;
    void process (float* left, float* right, int numSamples, const ProcessContext& context) override;
    double getTailSeconds() const override { return 8.0; }

    /** The hosted effect, with the values last sent to it. */
    const AwEffect& hosted() const noexcept { return effect; }

private:
    float wetProportion() const noexcept;

    double sampleRate = 44100.0;
    int cycleLength = 1;
    AwEffect effect { "PitchDelay", "delay" };
    Glide<> pitchGlide, feedbackGlide; // what the effect is given, gliding in steps
    double writeSpeed = 0.0;           // ring slots written per processed frame; 0 until the first block
    EqualPowerMix mixer { 0 };
};
} // namespace trl
