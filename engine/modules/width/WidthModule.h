#pragma once

#include "engine/AwEffect.h"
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
    double sampleRate = 44100.0;
    AwEffect effect { "Wider", "width" };
    juce::dsp::LinkwitzRileyFilter<float> bassLowPass, bassHighPass;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> balanceLeft, balanceRight;
    Level outputLevel;
};
} // namespace trl
