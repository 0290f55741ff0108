#pragma once

#include "editor/Look.h"
#include "editor/NoticesOverlay.h"
#include "editor/TrillithFace.h"
#include "update/UpdateChecker.h"

#include <juce_audio_processors/juce_audio_processors.h>

class TrillithAudioProcessor;

/** The plug-in window: the front panel scaled to the window, the notices overlay and
    the tooltips; remembers its scale in the processor's state and handles undo/redo. */
class TrillithAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit TrillithAudioProcessorEditor (TrillithAudioProcessor& processor);
    ~TrillithAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;

    /** Sizes the window to 1050 s x 675 s, rounded; no clamping. */
    void setScale (float s);

    TrillithAudioProcessor& trillith;
    trl::face::Look look;
    TrillithFace face;
    kesnotices::Overlay notices;
    juce::TooltipWindow tooltipWindow { this, 700 };
    kestrun::update::UpdateChecker updateChecker { TRILLITH_PRODUCT_ID, TRILLITH_VERSION, *this, &look };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrillithAudioProcessorEditor)
};
