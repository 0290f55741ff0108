#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace trl
{
/** Appends a "PARAM" child at its default (panel units) for every parameter the tree lacks. */
void addMissingParameters (const juce::AudioProcessorValueTreeState& state, juce::ValueTree& tree);
} // namespace trl
