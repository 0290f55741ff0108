#pragma once

#include "engine/AwEffect.h"
#include "engine/Glide.h"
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

    /** A gain in dB that glides linearly in dB over 20 ms to each new value. The drive
        and its compensation glide alike from the same block on, so their product is
        the output level throughout a change of drive, never a swell between the two. */
    struct DbGlide
    {
        float currentDb = 0.0f;
        float targetDb = 0.0f;
        float stepDb = 0.0f;
        int countdown = 0;
        int rampLength = 0;

        /** 0 dB, no glide pending, 20 ms glides. */
        void prepare (double sampleRate) noexcept;

        /** Applies the gain to both channels in place, gliding to dB when it is new. */
        void apply (float* left, float* right, int numSamples, float dB) noexcept;
    };

private:
    /** Gives the rate and depth glides the panel's values; `sendReduction` sends them
        as they stand after n more samples. */
    void setReduction() noexcept;
    void sendReduction (int n) noexcept;

    double sampleRate = 44100.0;
    AwEffect effect { "DeRez3", "crush" };
    DbGlide driveLevel, outputLevel;
    Glide<> rateGlide, rezGlide;
    juce::dsp::DryWetMixer<float> mixer;
};
} // namespace trl
