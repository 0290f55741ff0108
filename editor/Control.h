#pragma once

#include "editor/Context.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace trl::face
{
/** The base of every panel widget: the panel context, a component id, a centre on
    the panel in mm and the pointing-hand cursor. */
class Control : public juce::Component, public juce::SettableTooltipClient
{
public:
    Control (Context& context, const juce::String& componentId);

    /** Offers a press to MIDI learn first; true when learn used it. */
    bool offerToLearn (const juce::String& learnId) const;

    /** Moves the graphics into panel coordinates (the control paints about its centre). */
    void toPanelSpace (juce::Graphics& g) const;

    Context& context;
    juce::Point<float> centre;
};

/** Begins a gesture, sets `param` to `normalised` notifying the host, ends the gesture. */
void setAsGesture (juce::RangedAudioParameter& param, float normalised);

/** Flips a switch parameter (normalised 0.5 or more goes to 0, else to 1) as one gesture. */
void flipAsGesture (juce::RangedAudioParameter& param);
} // namespace trl::face
