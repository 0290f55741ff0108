/*
 * Supplies the shared groundwork of the panel controls: a press can be offered to MIDI learn,
 * painting is moved into panel coordinates, and parameter writes reach the host as whole gestures.
 */
#include "editor/Control.h"

namespace trl::face
{
Control::Control (Context& c, const juce::String& componentId)
    : context (c)
{
    setComponentID (componentId);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

bool Control::offerToLearn (const juce::String& learnId) const
{
    return context.learnClick != nullptr && learnId.isNotEmpty() && context.learnClick (learnId);
}

void Control::toPanelSpace (juce::Graphics& g) const
{
    // Subtracting the control's own position lets drawing code use `centre` and other panel
    // positions directly.
    g.addTransform (juce::AffineTransform::translation (static_cast<float> (-getX()), static_cast<float> (-getY())));
}

void setAsGesture (juce::RangedAudioParameter& param, float normalised)
{
    param.beginChangeGesture();
    param.setValueNotifyingHost (normalised);
    param.endChangeGesture();
}

void flipAsGesture (juce::RangedAudioParameter& param)
{
    setAsGesture (param, param.getValue() >= 0.5f ? 0.0f : 1.0f);
}
} // namespace trl::face
