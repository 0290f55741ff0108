#pragma once

#include "engine/ProcessContext.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>

namespace trl
{
/** Readies a module's dry/wet mixer: two channels, the largest block, no wet latency
    and the linear rule. */
inline void prepareMixer (juce::dsp::DryWetMixer<float>& mixer, const ProcessContext& context)
{
    mixer.prepare ({ context.sampleRate, static_cast<juce::uint32> (std::max (1, context.maxBlockSize)), 2 });
    mixer.setMixingRule (juce::dsp::DryWetMixingRule::linear);
    mixer.reset();
}

/** The module's two buffers as one block for the mixer. */
struct StereoBlock
{
    StereoBlock (float* left, float* right, int numSamples) noexcept
        : channels { left, right }, block (channels, 2, static_cast<size_t> (numSamples))
    {
    }

    StereoBlock (const StereoBlock&) = delete; // the block points into this object
    StereoBlock& operator= (const StereoBlock&) = delete;

    float* channels[2];
    juce::dsp::AudioBlock<float> block;
};
} // namespace trl
