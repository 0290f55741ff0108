#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace trl::artgen
{
/** One image of the panel art with its file name. */
struct ArtImage
{
    juce::String file;
    juce::Image image;
};

/** Draws the panel art from the layout document's geometry at 5 px/mm: the front,
    its latch patches (caps pressed in), the glows, glass, sprites and the wordmark. */
class PanelArtist
{
public:
    PanelArtist (const juce::var& layoutRoot, juce::Typeface::Ptr regular, juce::Typeface::Ptr bold);

    /** The front, or the part of it inside `areaMm`, with every cap up or pressed in. */
    juce::Image front (juce::Rectangle<float> areaMm, bool pressed) const;

    /** A square glow, glass or sprite image by file name ("glow_led.png"). */
    juce::Image squareImage (const juce::String& file) const;

    /** The maker's wordmark, white on transparency, 987 x 101. */
    juce::Image wordmark() const;

    /** The art index ("sprites.json") and every image it and the layout name. */
    juce::var index() const;
    std::vector<ArtImage> allImages() const;

    /** Patch file name to its rectangle in mm. */
    static const std::vector<std::pair<juce::String, juce::Rectangle<float>>>& patchRects();
    static const std::vector<std::pair<juce::String, float>>& frameSizes();

    static constexpr float pxPerMm = 5.0f;

private:
    void paintFront (juce::Graphics& g, bool pressed) const;
    void paintHeader (juce::Graphics& g, bool pressed) const;
    void paintMeters (juce::Graphics& g) const;
    void paintScreenBezel (juce::Graphics& g) const;
    void paintControls (juce::Graphics& g, bool pressed) const;
    void paintPads (juce::Graphics& g, bool pressed) const;

    juce::Image glow (const juce::String& name, int sizePx) const;
    juce::Image glassImage (const juce::String& name, int sizePx) const;
    juce::Image sprite (const juce::String& name, int sizePx) const;

    juce::var layout;
    juce::Typeface::Ptr regular, bold;
};
} // namespace trl::artgen
