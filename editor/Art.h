#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <map>
#include <utility>

namespace trl::face
{
class Layout;

/** The panel art: the front image at 5 px/mm with its latched and lit copies, and the
    glows, glass, sprites and latch patches of the art index "sprites.json". */
class Art
{
public:
    /** Loads everything from the embedded resources; true when the art is complete. */
    bool load (const Layout& layout);

    /** Loads from an art index and an image source (file name to image). */
    bool load (const juce::var& index, const std::function<juce::Image (const juce::String&)>& images);

    /** Swaps the cap area inside `cellMm` for its latched render, or back to the base. */
    void latch (const juce::String& patch, juce::Rectangle<float> cellMm, bool latched);

    /** Composites one light into `lit`; an intensity of 0 or less puts it out. */
    void light (const juce::String& glow, juce::Point<float> centreMm, juce::Colour colour, float intensity);

    void drawGlass (juce::Graphics& g, const juce::String& name, juce::Point<float> centreMm,
                    juce::Rectangle<float> areaPx) const;
    void drawSprite (juce::Graphics& g, const juce::String& name, juce::Point<float> centreMm, float opacity) const;
    void drawLedLight (juce::Graphics& g, juce::Point<float> centreMm) const;

    static juce::Image toAdditive (const juce::Image& image);
    static juce::Image tintedLight (const juce::Image& glow, juce::Colour tint);

    juce::Image base, latched, lit, ledLight;
    std::map<juce::String, juce::Image> glows, glass, sprites;
    std::map<juce::String, std::pair<juce::Image, juce::Rectangle<float>>> patches;
    std::map<juce::String, float> frameMm;

private:
    void drawSquare (juce::Graphics& g, const juce::Image& image, juce::Point<float> centreMm, float sideMm) const;
};
} // namespace trl::face
