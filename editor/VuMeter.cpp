/*
 * Turns a linear RMS level into a needle position and draws the meter face around it. tick() eases
 * the needle towards targetPosition() and asks for a repaint; paint() only reads the needle.
 * Positions run from 0 at the -20 mark to 1 at +3, with 0.04 of overtravel at either end, and the
 * scale and needle share one mapping from position to angle.
 */
#include "editor/VuMeter.h"

#include "editor/Art.h"
#include "editor/Ink.h"

#include <cmath>

namespace trl::face
{
namespace
{
// A scale mark: its VU value and its place along the sweep.
struct Mark
{
    int db;
    float position;
};

// Must stay in ascending order from -20 to 3, because targetPosition() interpolates between
// neighbours and treats levels outside that range separately.
constexpr Mark marks[11] = { { -20, 0.0f }, { -10, 0.2f }, { -7, 0.32f }, { -5, 0.43f }, { -3, 0.56f }, { -2, 0.64f },
                             { -1, 0.72f },  { 0, 0.8f },   { 1, 0.87f },  { 2, 0.94f },  { 3, 1.0f } };

const juce::Colour scaleInk (0xff2a2018), redInk (0xffb8251c);

// The top of the pivot cover that the panel art draws over the foot of each face, in mm
// below the meter's centre; the wordmark is printed on it.
constexpr float coverTopMm = 8.2f;
} // namespace

VuMeter::VuMeter (Context& c, const juce::String& componentId)
    : Control (c, componentId)
{
    // Nothing behind an opaque component is painted, so paint() has to lay down the background
    // itself.
    setOpaque (true);
    setMouseCursor (juce::MouseCursor::NormalCursor);
}

float VuMeter::targetPosition (float rms)
{
    // Non-finite levels read as silence, so that the needle never sticks.
    const float v = std::isfinite (rms) && rms > 0.0f ? juce::jmax (20.0f * std::log10 (rms), -100.0f) + 18.0f : -82.0f;
    // Below the scale the needle sinks by 0.01 per dB and rests at -0.04 from -24 VU down, which
    // is where silence puts it.
    if (v <= -20.0f)
        return juce::jmax (-0.04f, (v + 20.0f) * 0.01f);
    if (v > 3.0f)
        return juce::jmin (1.04f, 1.0f + (v - 3.0f) * 0.02f);
    // Finds the first mark at or above v and interpolates from the one before. For example, -33
    // dBFS is -15 VU, half way from -20 to -10, which gives 0.1.
    for (int i = 1; i < 11; ++i)
        if (static_cast<float> (marks[i].db) >= v)
        {
            const auto& a = marks[i - 1];
            const auto& b = marks[i];
            return a.position + (b.position - a.position) * (v - static_cast<float> (a.db)) / static_cast<float> (b.db - a.db);
        }
    return 1.0f;
}

void VuMeter::tick (float rms)
{
    // Each tick closes 36% of the remaining gap, so after nine ticks, 0.3 s at 30 Hz, about 2% is
    // left.
    needle += (targetPosition (rms) - needle) * 0.36f;
    // The comparison is with the last drawn position, not the last tick, so slow drift still adds
    // up to a repaint. The initial -1 makes the first tick draw.
    if (std::abs (needle - drawnNeedle) > 0.002f)
    {
        drawnNeedle = needle;
        repaint();
    }
}

void VuMeter::paint (juce::Graphics& g)
{
    toPanelSpace (g);
    const float cx = centre.x, cy = centre.y;
    const juce::Point<float> pivot (cx, cy + 13.02f);
    const auto square = juce::Rectangle<float> ((cx - 26.0f) * Ink::pxPerMm, (cy - 26.0f) * Ink::pxPerMm, 130.0f, 130.0f);

    const auto& lit = context.art->lit;
    if (lit.isValid())
    {
        // The lit art has 5 px per mm, so the 52 mm square spans 260 of its pixels. The edges are
        // rounded outwards to whole pixels and clipped to the image.
        const int x0 = static_cast<int> (std::floor ((cx - 26.0f) * 5.0f)), y0 = static_cast<int> (std::floor ((cy - 26.0f) * 5.0f));
        const int x1 = static_cast<int> (std::ceil ((cx - 26.0f) * 5.0f + 260.0f)), y1 = static_cast<int> (std::ceil ((cy - 26.0f) * 5.0f + 260.0f));
        const auto source = juce::Rectangle<int> (x0, y0, x1 - x0, y1 - y0).getIntersection (lit.getBounds());
        if (! source.isEmpty())
            g.drawImage (lit.getClippedImage (source), square, juce::RectanglePlacement::stretchToFit);
    }
    else
    {
        g.setColour (juce::Colour (0xff141416));
        g.fillRect (square);
    }

    const Ink ink (g, *context.layout, *context.type);
    // Degrees from upright: position 0 is -41, 0.5 is 0 and 1 is +41.
    const auto angleOf = [] (float q) { return 82.0f * q - 41.0f; };
    const auto at = [&] (float q, float radius) { return polarMm (pivot, radius, angleOf (q)); };

    juce::Array<juce::Point<float>> arc, red;
    // The dark arc ends at 48/60 = 0.8, the 0 VU mark, where the red band starts. Moving that mark
    // means changing both loops.
    for (int j = 0; j <= 48; ++j)
        arc.add (at (static_cast<float> (j) / 60.0f, 23.1f));
    for (int k = 80; k <= 100; ++k)
        red.add (at (static_cast<float> (k) / 100.0f, 23.7f));
    ink.polyline (arc, scaleInk, 0.3f);
    ink.polyline (red, redInk, 1.2f);

    for (const auto& mark : marks)
    {
        const bool major = mark.db == -20 || mark.db == -10 || mark.db == -5 || mark.db == -3 || mark.db == 0 || mark.db == 3;
        g.setColour (mark.db > 0 ? redInk : scaleInk);
        g.drawLine (juce::Line<float> (at (mark.position, 23.1f) * Ink::pxPerMm,
                                       at (mark.position, major ? 25.3f : 24.5f) * Ink::pxPerMm),
                    0.875f);
        if (mark.db == -20 || mark.db == -10 || mark.db == -5 || mark.db == 0 || mark.db == 3)
        {
            const auto text = mark.db > 0 ? "+" + juce::String (mark.db)
                              : mark.db == 0 ? juce::String ("0")
                                             : juce::String::charToString (0x2212) + juce::String (-mark.db);
            const auto p = at (mark.position, 19.5f);
            ink.text (text, p.x, p.y, "micro", mark.db > 0 ? redInk : scaleInk, Anchor::centre, 0.07f);
        }
    }
    ink.text ("VU", cx, cy - 0.42f, "label", scaleInk, Anchor::centre, 0.1f);
    ink.text ("TRILLITH", cx, cy + 10.92f, "micro", juce::Colour (0xffd9d6cf), Anchor::centre, 0.12f);

    // The needle comes out from under the cover, so that it never crosses the wordmark.
    const float q = juce::jlimit (-0.04f, 1.04f, needle);
    // The cover's edge is level, so a slanted needle meets it further from the pivot: 4.82 mm when
    // upright, about 6.4 mm at position 0.
    const float fromPivot = (pivot.y - (cy + coverTopMm)) / std::cos (juce::degreesToRadians (angleOf (q)));
    g.setColour (juce::Colour (0xff161310));
    g.drawLine (juce::Line<float> (at (q, fromPivot) * Ink::pxPerMm, at (q, 24.3f) * Ink::pxPerMm), 1.125f);

    context.art->drawGlass (g, "vu_spl", centre, square);
}
} // namespace trl::face
