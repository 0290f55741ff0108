#pragma once

#include <juce_dsp/juce_dsp.h>

#include <algorithm>

namespace trl
{
/** The dry/wet blend of a rack module: JUCE's mixer under the sin3dB rule, its dry
    path delayed by the module's wet latency (at most maxLatency samples). */
class EqualPowerMix
{
public:
    explicit EqualPowerMix (int maxLatency) : mixer (maxLatency), maxWetLatency (maxLatency) {}

    /** The latency clamped to what the mixer can delay. */
    int clampLatency (int latency) const noexcept { return std::clamp (latency, 0, maxWetLatency); }

    void prepare (double sampleRate, int maxBlockSize, int wetLatency)
    {
        mixer.prepare ({ sampleRate, static_cast<juce::uint32> (std::max (1, maxBlockSize)), 2 });
        mixer.setMixingRule (juce::dsp::DryWetMixingRule::sin3dB);
        setWetLatency (wetLatency);
    }

    /** The dry path's delay, clamped to what the mixer can delay. */
    void setWetLatency (int wetLatency) noexcept { mixer.setWetLatency (static_cast<float> (clampLatency (wetLatency))); }

    /** Wet proportion, clamped to 0..1. */
    void setWetProportion (float proportion) noexcept { mixer.setWetMixProportion (std::clamp (proportion, 0.0f, 1.0f)); }

    /** Wet proportion from a percentage, clamped to 0..1. */
    void setMixPercent (float percent) noexcept { setWetProportion (percent * 0.01f); }
    void reset() noexcept { mixer.reset(); }

    void pushDry (float* left, float* right, int n) noexcept
    {
        float* channels[] = { left, right };
        mixer.pushDrySamples (juce::dsp::AudioBlock<const float> (channels, 2, static_cast<size_t> (n)));
    }

    /** Mixes the wet block in place with the dry one at the wet proportion set last. */
    void mixWet (float* left, float* right, int n) noexcept
    {
        float* channels[] = { left, right };
        mixer.mixWetSamples (juce::dsp::AudioBlock<float> (channels, 2, static_cast<size_t> (n)));
    }

    void mixWet (float* left, float* right, int n, float mixPercent) noexcept
    {
        setMixPercent (mixPercent);
        mixWet (left, right, n);
    }

private:
    juce::dsp::DryWetMixer<float> mixer;
    int maxWetLatency;
};
} // namespace trl
