#pragma once

#include "engine/EqualPowerMix.h"
#include "engine/Glide.h"
#include "engine/Module.h"
#include "engine/ModuleRecord.h"
#include "engine/modules/reverb/HallReverb.h"

#include <juce_dsp/juce_dsp.h>

#include <memory>

namespace trl
{
/** The REVERB rack module: a pre-delay, the hall, a width control on the reverb
    and an equal-power mix whose dry path waits for the hall's latency. */
class ReverbModule : public Module
{
public:
    /** Parameter slots, in the order of the record. */
    enum Slot : int
    {
        sustain,
        size,
        preDelay,
        damp,
        lowCut,
        width,
        mix,
        highCut,
    };

    static constexpr int maxLatency = 8192;

    static const ModuleInfo& info();

    ReverbModule();

    void prepare (const ProcessContext& context) override;
    void reset() override;
    void process (float* left, float* right, int numSamples, const ProcessContext& context) override;
    int getLatencySamples() const override { return latency; }
    double getTailSeconds() const override { return 10.0; }

private:
    /** Maps the controls, voiced, onto the hall, with the high cut as given; the hall
        applies only what changed. */
    void applyControls (double highCutHz) noexcept;
    /** The high cut the panel asks for, voiced. */
    double voicedHighCut() const noexcept;
    float mixProportion() const noexcept;

    double sampleRate = 44100.0;
    int latency = 0;
    std::unique_ptr<kesdsp::HallReverb> hall;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> preDelayLine;
    EqualPowerMix mixer { maxLatency };
    // The hall takes its high cut at once, and the width acts at once: both glide here.
    Glide<double, juce::ValueSmoothingTypes::Multiplicative> highCutGlide;
    Glide<> widthGlide;
    float sizeNow = 0.6f; // the size the hall has, following the control at a limited speed
};
} // namespace trl
