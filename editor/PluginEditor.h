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
    void parentHierarchyChanged() override;

    /** Sizes the window to 1050 s x 675 s, rounded; no clamping. */
    void setScale (float s);

    /** The area the window may fill: the user area of the display it is on, less the
        frame of the window around it; empty while that is unknown. */
    juce::Rectangle<int> screenRoom() const;

    /** Brings a window that does not fit its screen down to a scale that does. */
    void fitToScreen();

    /** Moves the window that holds the editor back onto its screen after a resize. */
    void keepWindowOnScreen();

    /** Stands in for the display lookup of screenRoom when set (tests give a screen size). */
    std::function<juce::Rectangle<int>()> screenRoomOverride;

    TrillithAudioProcessor& trillith;
    trl::face::Look look;
    TrillithFace face;
    kesnotices::Overlay notices;
    juce::TooltipWindow tooltipWindow { this, 700 };
    kestrun::update::UpdateChecker updateChecker { TRILLITH_PRODUCT_ID, TRILLITH_VERSION, *this, &look };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrillithAudioProcessorEditor)
};
