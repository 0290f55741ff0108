#pragma once

#include "engine/AwEffect.h"
#include "engine/Level.h"
#include "engine/Module.h"
#include "engine/ModuleRecord.h"

#include <juce_dsp/juce_dsp.h>

namespace trl
{
/** The CRUSH rack module: bit-depth and sample-rate reduction by the hosted "DeRez3",
    with a drive gain in front, the same gain taken back out behind and a dry/wet mix. */
class CrushModule : public Module
{
public:
    /** Parameter slots, in the order of the record. */
    struct Slot
    {
        enum : int
        {
            bits,
            rate,
            drive,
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
    void sendReduction() noexcept;

    double sampleRate = 44100.0;
    AwEffect effect { "DeRez3", "crush" };
    Level driveLevel, outputLevel;
    juce::dsp::DryWetMixer<float> mixer;
};
} // namespace trl
