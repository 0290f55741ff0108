#pragma once

#include "core/UnitCharacter.h"
#include "engine/ProcessContext.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace trl
{
/** The rack of effect modules. Until the modules arrive its slots are empty and
    audio passes unchanged. */
class ModuleRack
{
public:
    void connect (juce::AudioProcessorValueTreeState& state, const kestrun::unit::UnitCharacter* unitCharacter);
    void prepare (const ProcessContext& context);
    void process (float* left, float* right, int numSamples, const ProcessContext& context);

    int computeActiveLatency() const;
    double getTailSeconds() const;

    int maxLatency = 0;
    std::atomic<int> activeLatency { 0 };

private:
    double sampleRate = 44100.0;
};
} // namespace trl
