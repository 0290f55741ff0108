#pragma once

#include <juce_graphics/juce_graphics.h>

namespace trl::artgen
{
/** Draws the module photos: a still of each module's subject in the panel's style,
    300 x 74 px at scale 1 and 600 x 148 px at scale 2. */
class PhotoArtist
{
public:
    PhotoArtist (juce::Typeface::Ptr regular, juce::Typeface::Ptr bold);

    juce::Image photo (int module, int scale) const;

    static constexpr int width = 300;
    static constexpr int height = 74;

private:
    void paint (juce::Graphics& g, int module) const;
    juce::Font font (float height) const;

    juce::Typeface::Ptr regular, bold;
};
} // namespace trl::artgen
