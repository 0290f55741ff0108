#pragma once

#include <juce_graphics/juce_graphics.h>

namespace trl::face
{
/** The panel's two embedded typefaces, DM Sans Regular and Bold; either may be null. */
class Type
{
public:
    Type();

    /** A font on the bold (when asked for and present) or regular typeface, else
        JUCE's default font, at point height `px` with the extra kerning factor. */
    juce::Font font (float px, bool bold, float kerning = 0.0f) const;

    juce::Typeface::Ptr regular;
    juce::Typeface::Ptr bold;
};
} // namespace trl::face
