/*
 * Shows one boolean parameter as a lever and flips it on a click. A click only writes to the
 * parameter; the attachment's callback then sets the drawn state, so host automation and clicks
 * take the same path.
 */
#include "editor/Toggle.h"

#include "core/Parameters.h"
#include "core/PluginProcessor.h"
#include "editor/Art.h"

namespace trl::face
{
Toggle::Toggle (Context& c, const juce::String& componentId, const juce::String& id)
    : Control (c, componentId), paramId (id)
{
    if (auto* param = context.processor->apvts.getParameter (paramId))
    {
        attachment = std::make_unique<juce::ParameterAttachment> (
            *param,
            [this] (float value) {
                on = value >= 0.5f;
                repaint();
            },
            nullptr);
        attachment->sendInitialUpdate();
    }
    setTooltip (trl::blurbFor (paramId));
}

void Toggle::mouseDown (const juce::MouseEvent&)
{
    // MIDI learn gets the click first. Without a parameter there is no attachment, and the lever
    // stays put.
    if (offerToLearn (paramId) || attachment == nullptr)
        return;
    attachment->setValueAsCompleteGesture (on ? 0.0f : 1.0f);
}

void Toggle::paint (juce::Graphics& g)
{
    toPanelSpace (g);
    context.art->drawSprite (g, on ? "toggle_right" : "toggle_left", centre, 1.0f);
}
} // namespace trl::face
