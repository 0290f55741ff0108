#pragma once

#include "editor/Control.h"

namespace trl::face
{
/** A momentary key: lit while held, its action runs on a release inside it. */
class Key : public Control
{
public:
    Key (Context& context, const juce::String& componentId, const juce::String& learnId);

    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    std::function<void (const juce::MouseEvent&)> onClick;
    juce::String learnId;
    bool pressed = false;
};
} // namespace trl::face
