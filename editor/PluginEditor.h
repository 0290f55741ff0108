#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class TrillithAudioProcessor;

/** The plug-in window: every parameter on JUCE's generic controls. */
class TrillithAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit TrillithAudioProcessorEditor (TrillithAudioProcessor& processor);
    ~TrillithAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    TrillithAudioProcessor& trillith;
    juce::GenericAudioProcessorEditor generic;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrillithAudioProcessorEditor)
};
