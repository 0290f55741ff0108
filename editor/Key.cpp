/*
 * Turns a press and a release inside the key into one onClick; a press that offerToLearn takes
 * leaves pressed false, so its release does nothing.
 */
#include "editor/Key.h"

namespace trl::face
{
Key::Key (Context& c, const juce::String& componentId, const juce::String& learn)
    : Control (c, componentId), learnId (learn)
{
}

void Key::mouseDown (const juce::MouseEvent&)
{
    if (offerToLearn (learnId))
        return;
    pressed = true;
    if (context.changed != nullptr)
        context.changed();
}

void Key::mouseUp (const juce::MouseEvent& e)
{
    if (! pressed)
        return;
    // Cleared and announced before onClick, even when the release falls outside.
    pressed = false;
    if (context.changed != nullptr)
        context.changed();
    if (getLocalBounds().contains (e.getPosition()) && onClick != nullptr)
        onClick (e);
}
} // namespace trl::face
