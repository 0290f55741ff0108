#pragma once

#include "editor/Control.h"

namespace trl::face
{
/** A two-position lever bound to one parameter for life. */
class Toggle : public Control
{
public:
    Toggle (Context& context, const juce::String& componentId, const juce::String& paramId);

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    const juce::String paramId;
    std::unique_ptr<juce::ParameterAttachment> attachment;
    bool on = false;
};
} // namespace trl::face
