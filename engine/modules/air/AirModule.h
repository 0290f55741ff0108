#pragma once

#include "engine/AwEffect.h"
#include "engine/Glide.h"
#include "engine/Level.h"
#include "engine/Module.h"
#include "engine/ModuleRecord.h"

#include <juce_dsp/juce_dsp.h>

namespace trl
{
/** The AIR rack module: air-band lift and ground tilt by the hosted "Air3", with an
    output level and a dry/wet mix. */
class AirModule : public Module
{
public:
    /** Parameter slots, in the order of the record. */
    struct Slot
    {
        enum : int
        {
            amount,
            ground,
            output,
            mix,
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
    AwEffect effect { "Air3", "air" };
    Glide<> air, ground; // the values the effect is given, gliding in steps
    Level outputLevel;
    juce::dsp::DryWetMixer<float> mixer;
};
} // namespace trl
