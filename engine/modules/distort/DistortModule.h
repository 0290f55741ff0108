#pragma once

#include "engine/AwEffect.h"
#include "engine/Glide.h"
#include "engine/Level.h"
#include "engine/Module.h"
#include "engine/ModuleRecord.h"

#include <juce_dsp/juce_dsp.h>

namespace trl
{
/** The DISTORT rack module: five analog-style drives by the hosted "Distortion",
    with a low cut in front, a tone low-pass behind, gain staging around the effect
    and a dry/wet mix. */
class DistortModule : public Module
{
public:
    /** Parameter slots, in the order of the record. */
    struct Slot
    {
        enum : int
        {
            drive,
            mode,
            tone,
            lowCut,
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
    AwEffect effect { "Distortion", "distort" };
    juce::dsp::StateVariableTPTFilter<float> lowCut, tone;
    Level preGain, outputLevel;
    juce::dsp::DryWetMixer<float> mixer;
    Glide<double> driveGlide; // the drive the effect is given, gliding in steps
    FrequencyGlide toneGlide, lowCutGlide;
};
} // namespace trl
