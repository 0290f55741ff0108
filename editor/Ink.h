#pragma once

#include <juce_graphics/juce_graphics.h>

namespace trl::face
{
class Layout;
class Type;

/** How a printed text stands about its x; texts are always centred vertically on y. */
enum class Anchor : int
{
    centre = 0,
    left = 1,
    right = 2
};

/** The panel's printer: lettering and simple shapes in millimetres of the panel
    (2.5 logical px per mm), in the panel's typefaces. Made on the stack for one paint. */
class Ink
{
public:
    Ink (juce::Graphics& graphics, const Layout& layoutToUse, const Type& typeToUse)
        : g (&graphics), layout (&layoutToUse), type (&typeToUse)
    {
    }

    void text (const juce::String& text, float xMm, float yMm, const juce::String& typeName, juce::Colour colour,
               Anchor anchor = Anchor::centre, float kerning = 0.0f, bool bold = true) const;
    void polygon (const juce::Array<juce::Point<float>>& pointsMm, juce::Colour colour) const;
    void polyline (const juce::Array<juce::Point<float>>& pointsMm, juce::Colour colour, float widthMm) const;

    /** A key cap's legend centred on (x, y): a glyph for "power", "tri_left",
        "tri_right" and "gear", otherwise the text. */
    void capLegend (const juce::String& cap, float xMm, float yMm, juce::Colour colour, bool compact) const;

    /** Width in mm of a text in the font `text` would print it in. */
    float widthMm (const juce::String& text, const juce::String& typeName, float kerning = 0.0f,
                   bool bold = true) const;

    juce::Font font (const juce::String& typeName, float kerning, bool bold) const;

    static constexpr float pxPerMm = 2.5f;

    juce::Graphics* g;
    const Layout* layout;
    const Type* type;

private:
    void line (juce::Point<float> fromMm, juce::Point<float> toMm, float thicknessPx, juce::Colour colour) const;
    void powerGlyph (float x, float y, float radius, float strokeMm, float top, float bottom, float thicknessPx,
                     juce::Colour colour) const;
};

/** The point at `radius` mm and `degrees` clockwise from straight up about `centre`. */
juce::Point<float> polarMm (juce::Point<float> centre, float radius, float degrees);
} // namespace trl::face
