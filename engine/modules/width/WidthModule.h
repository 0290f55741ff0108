#pragma once

#include "engine/AwEffect.h"
#include "engine/Glide.h"
#include "engine/Level.h"
#include "engine/Module.h"
#include "engine/ModuleRecord.h"

#include <juce_dsp/juce_dsp.h>

namespace trl
{
/** The WIDTH rack module: stereo width and centre level by the hosted "Wider",
    then a mono-bass split, a balance control and an output level. */
class WidthModule : public Module
{
public:
    /** Parameter slots, in the order of the record. */
    struct Slot
    {
        enum : int
        {
            width,
            center,
            bassMono,
            balance,
            output,
        };
    };

    static const ModuleInfo& info();

    void prepare (const ProcessContext& context) override;
    void reset() override;
    void process (float* left, float* right, int numSamples, const ProcessContext& context) override;
    int getDrainSamples (double sampleRate) const override;

    const AwEffect& hostedEffect() const noexcept { return effect; }

private:
    /** The mono-bass split, faded in and out at its lowest setting. */
    void monoBass (float* left, float* right, int numSamples) noexcept;

    double sampleRate = 44100.0;
    AwEffect effect { "Wider", "width" };
    Glide<> width, center; // the values the effect is given, gliding in steps
    juce::dsp::LinkwitzRileyFilter<float> bassLowPass, bassHighPass;
    FrequencyGlide bassCutoff;
    Glide<> bassAmount; // the mono-bass stage fades in and out over a glide
    bool bassRunning = false;
    bool afterReset = true; // a stage on from the start is on at once
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> balanceLeft, balanceRight;
    Level outputLevel;
};
} // namespace trl
