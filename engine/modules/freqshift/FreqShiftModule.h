#pragma once

#include "engine/EqualPowerMix.h"
#include "engine/Glide.h"
#include "engine/Module.h"
#include "engine/ModuleRecord.h"
#include "engine/WarpsBridge.h"

#include <juce_dsp/juce_dsp.h>

namespace trl
{
/** The FREQ SHIFT rack module: single-sideband shifter, one cross-modulation
    engine per channel in its frequency-shifter mode. */
class FreqShiftModule : public Module
{
public:
    enum Slot : int
    {
        shift,
        fine,
        spread,
        lowCutHz,
        mix,
        feedback,
    };

    static const ModuleInfo& info();

    /** The engine's shift amount for a shift in Hz: 0.5 none, 1 at +2048 Hz, 0 at -2048 Hz. */
    static float shiftAmountFor (float hz) noexcept;

    void prepare (const ProcessContext& context) override;
    void reset() override;
    void process (float* left, float* right, int numSamples, const ProcessContext& context) override;
    int getLatencySamples() const override { return latencySamples; }
    double getTailSeconds() const override { return 0.5; }

private:
    double sampleRate = 44100.0;
    int maxBlockSize = 512;
    int latencySamples = 0;
    WarpsBridge bridge;
    juce::dsp::StateVariableTPTFilter<float> lowCut;
    FrequencyGlide lowCutGlide;
    Glide<> feedbackGlide; // the engines' feedback, gliding in steps
    EqualPowerMix mixer { 4096 };
};
} // namespace trl
