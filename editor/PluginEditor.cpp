#include "editor/PluginEditor.h"

#include "core/PluginProcessor.h"

TrillithAudioProcessorEditor::TrillithAudioProcessorEditor (TrillithAudioProcessor& processor)
    : juce::AudioProcessorEditor (processor), trillith (processor), generic (processor)
{
    addAndMakeVisible (generic);
    setSize (1050, 675);
}

TrillithAudioProcessorEditor::~TrillithAudioProcessorEditor() = default;

void TrillithAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void TrillithAudioProcessorEditor::resized()
{
    generic.setBounds (getLocalBounds());
}
