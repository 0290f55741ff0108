/*
 * Converts millimetre positions into logical pixels and draws lettering and shapes on a borrowed
 * juce::Graphics. Coordinates are multiplied by pxPerMm at the last step, so callers stay in
 * millimetres throughout. capLegend sits on top, picking a glyph built from the simpler shapes or
 * falling back to text. Measuring and printing take their font from the same method, so widths
 * agree with what is drawn. The graphics, layout and type must outlive the Ink, which keeps only
 * pointers to them.
 */
#include "editor/Ink.h"

#include "editor/Layout.h"
#include "editor/Type.h"

#include <cmath>

namespace trl::face
{
// Screen y grows downwards, so the cosine is subtracted to put 0 degrees at the top; radius 2 at
// 90 degrees gives (x + 2, y).
juce::Point<float> polarMm (juce::Point<float> centre, float radius, float degrees)
{
    const float a = juce::degreesToRadians (degrees);
    return { centre.x + radius * std::sin (a), centre.y - radius * std::cos (a) };
}

juce::Font Ink::font (const juce::String& typeName, float kerning, bool bold) const
{
    return type->font (layout->typePx (typeName), bold, kerning);
}

float Ink::widthMm (const juce::String& s, const juce::String& typeName, float kerning, bool bold) const
{
    return font (typeName, kerning, bold).getStringWidthFloat (s) / pxPerMm;
}

void Ink::text (const juce::String& s, float xMm, float yMm, const juce::String& typeName, juce::Colour colour,
                Anchor anchor, float kerning, bool bold) const
{
    const auto f = font (typeName, kerning, bold);
    // Two spare pixels give the text some slack, as the box would otherwise be exactly the
    // measured width.
    const float w = f.getStringWidthFloat (s) + 2.0f;
    const float h = f.getHeight();
    const float x = xMm * pxPerMm;
    // x marks the box's left edge, right edge or middle: at 10 mm (25 px) with w = 20, the box
    // starts at 25, 5 or 15.
    const float left = anchor == Anchor::left ? x : anchor == Anchor::right ? x - w : x - w / 2.0f;
    const auto justification = anchor == Anchor::left    ? juce::Justification::centredLeft
                               : anchor == Anchor::right ? juce::Justification::centredRight
                                                         : juce::Justification::centred;
    g->setColour (colour);
    g->setFont (f);
    g->drawText (s, juce::Rectangle<float> (left, yMm * pxPerMm - h / 2.0f, w, h), justification, false);
}

void Ink::polygon (const juce::Array<juce::Point<float>>& pointsMm, juce::Colour colour) const
{
    if (pointsMm.isEmpty())
        return;
    juce::Path p;
    p.startNewSubPath (pointsMm.getFirst() * pxPerMm);
    for (int i = 1; i < pointsMm.size(); ++i)
        p.lineTo (pointsMm[i] * pxPerMm);
    p.closeSubPath();
    g->setColour (colour);
    g->fillPath (p);
}

void Ink::polyline (const juce::Array<juce::Point<float>>& pointsMm, juce::Colour colour, float widthMm) const
{
    if (pointsMm.size() < 2)
        return;
    juce::Path p;
    p.startNewSubPath (pointsMm.getFirst() * pxPerMm);
    for (int i = 1; i < pointsMm.size(); ++i)
        p.lineTo (pointsMm[i] * pxPerMm);
    g->setColour (colour);
    g->strokePath (p, juce::PathStrokeType (widthMm * pxPerMm, juce::PathStrokeType::curved,
                                            juce::PathStrokeType::rounded));
}

void Ink::line (juce::Point<float> fromMm, juce::Point<float> toMm, float thicknessPx, juce::Colour colour) const
{
    g->setColour (colour);
    g->drawLine (juce::Line<float> (fromMm * pxPerMm, toMm * pxPerMm), thicknessPx);
}

void Ink::powerGlyph (float x, float y, float radius, float strokeMm, float top, float bottom, float thicknessPx,
                      juce::Colour colour) const
{
    juce::Array<juce::Point<float>> arc;
    // Runs clockwise from 40 to 320 degrees, leaving an 80 degree gap centred on the top for the
    // stem.
    for (int a = 40; a <= 320; a += 8)
        arc.add (polarMm ({ x, y }, radius, static_cast<float> (a)));
    polyline (arc, colour, strokeMm);
    line ({ x, y - top }, { x, y - bottom }, thicknessPx, colour);
}

void Ink::capLegend (const juce::String& cap, float x, float y, juce::Colour colour, bool compact) const
{
    // Tested before the plain "power" branch, which would otherwise take compact caps too.
    if (cap == "power" && compact)
        powerGlyph (x, y, 1.35f, 0.42f, 1.8f, 0.3f, 1.05f, colour);
    else if (cap == "tri_left")
        polygon ({ juce::Point<float> (x + 1.3f, y - 1.6f), juce::Point<float> (x + 1.3f, y + 1.6f), juce::Point<float> (x - 1.5f, y) }, colour);
    else if (cap == "tri_right")
        polygon ({ juce::Point<float> (x - 1.3f, y - 1.6f), juce::Point<float> (x - 1.3f, y + 1.6f), juce::Point<float> (x + 1.5f, y) }, colour);
    else if (cap == "power")
        powerGlyph (x, y, 1.9f, 0.5f, 2.5f, 0.4f, 1.25f, colour);
    else if (cap == "gear")
    {
        juce::Path p;
        for (int j = 0; j < 16; ++j)
        {
            // Sixteen flats 22.5 degrees apart alternate between the two radii, making eight
            // teeth; each flat spans 14 degrees and leaves 8.5 for the flank.
            const float r = j % 2 == 0 ? 2.2f : 1.6f;
            const auto a = polarMm ({ x, y }, r, 22.5f * j - 7.0f) * pxPerMm;
            const auto b = polarMm ({ x, y }, r, 22.5f * j + 7.0f) * pxPerMm;
            if (j == 0)
                p.startNewSubPath (a);
            else
                p.lineTo (a);
            p.lineTo (b);
        }
        p.closeSubPath();
        p.addEllipse ((x - 0.8f) * pxPerMm, (y - 0.8f) * pxPerMm, 1.6f * pxPerMm, 1.6f * pxPerMm);
        // Even-odd filling makes the ellipse a hole in the gear, whichever way its outline runs.
        p.setUsingNonZeroWinding (false);
        g->setColour (colour);
        g->fillPath (p);
    }
    else
        text (cap, x, y + 0.1f, "micro", colour, Anchor::centre, 0.04f, true);
}
} // namespace trl::face
