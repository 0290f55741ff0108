#pragma once

#include "engine/EqualPowerMix.h"
#include "engine/Glide.h"
#include "engine/Module.h"
#include "engine/ModuleRecord.h"
#include "engine/WarpsBridge.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace trl
{
/** The RING MOD rack module: one cross-modulation engine per channel multiplies the
    voice with its internal carrier, set in Hz or following the sung pitch. */
class RingModModule : public Module
{
public:
    enum Slot : int
    {
        freq,
        track,
        ratio,
        wave,
        spread,
        mix,
        model,
        drive,
    };

    /** Multiples of the detected pitch that Track follows, by the Ratio choice. */
    static constexpr float ratios[6] = { 0.5f, 1.0f, 1.5f, 2.0f, 3.0f, 4.0f };

    static const ModuleInfo& info();

    void prepare (const ProcessContext& context) override;
    void reset() override;
    void process (float* left, float* right, int numSamples, const ProcessContext& context) override;
    int getLatencySamples() const override { return latencySamples; }
    int getDrainSamples (double sampleRate) const override;

    /** The carrier frequency after the last block, in Hz. */
    float carrierFrequency() const noexcept { return carrierHz.getCurrentValue(); }

private:
    double sampleRate = 44100.0;
    int maxBlockSize = 512;
    int latencySamples = 0;
    WarpsBridge bridge;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> carrierHz { 220.0f };
    // The engines take their values per block: what the panel sets glides here, in steps.
    FrequencyGlide freqGlide;
    Glide<> modelAmount, driveAmount;
    EqualPowerMix mixer { 4096 };
};
} // namespace trl
