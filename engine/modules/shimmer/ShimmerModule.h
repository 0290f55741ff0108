#pragma once

#include "engine/AtRate.h"
#include "engine/AwEffect.h"
#include "engine/EqualPowerMix.h"
#include "engine/Glide.h"
#include "engine/Module.h"
#include "engine/ModuleRecord.h"
#include "engine/pitch/RbVoice.h"

#include <juce_dsp/juce_dsp.h>

#include <vector>

namespace trl
{
/** The SHIMMER rack module: a pre-delayed hosted reverb whose output is pitch-shifted
    by a live voice and fed back into its input, so that every pass round the loop
    climbs by the chosen interval. */
class ShimmerModule : public Module
{
public:
    /** Parameter slots, in the order of the record. */
    enum Slot : int
    {
        sustain,
        interval,
        shimmer,
        size,
        damp,
        preDelay,
        mod,
        mix,
    };

    /** Semitones of each "Interval" choice. */
    static constexpr float intervals[6] = { 12.0f, 7.0f, 5.0f, -12.0f, 19.0f, 24.0f };

    static const ModuleInfo& info();

    /** The voice's pitch scale for an "Interval" value. */
    static double pitchScaleFor (float intervalChoice) noexcept;

    void prepare (const ProcessContext& context) override;
    void reset() override;
    void process (float* left, float* right, int numSamples, const ProcessContext& context) override;
    double getTailSeconds() const override { return 10.0; }

    /** The feedback gain now and where it is heading. */
    float feedbackGain() const noexcept { return current; }
    float feedbackTarget() const noexcept { return target; }

    /** The hosted reverb, with the values last sent to it. */
    const AwEffect& hosted() const noexcept { return reverb; }

    /** The rate the voice runs at: the sample rate divided by floor(rate / 44100),
        1 to 4, so that at 88.2 kHz and above the shifter, the costly part of the loop,
        works on half (or a quarter) as many samples and keeps up with real time. */
    static double voiceRateFor (double sampleRate) noexcept;

private:
    float wetProportion() const noexcept;
    void sendReverbValues() noexcept;
    void followShimmer() noexcept;
    float nextGain() noexcept;

    double sampleRate = 44100.0;
    int largestBlock = 512;
    AwEffect reverb { "Galactic3", "shimmer" };
    Glide<> dampGlide; // the damping the reverb is given, gliding in steps
    RbVoice voice;
    kesdsp::AtRate voiceRunner; // to and from the voice's rate, when it differs
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> preDelayLine;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::None> feedbackLine;
    std::vector<float> voiceOut[2];

    // Linear ramp of the feedback gain.
    float current = 0.0f;
    float target = 0.0f;
    int stepsLeft = 0;
    float step = 0.0f;
    int rampLength = 0;

    EqualPowerMix mixer { 0 };
};
} // namespace trl
