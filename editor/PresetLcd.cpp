/*
 * Draws the bank, number and name of the loaded preset on one line and hands presses to a
 * callback. refresh() condenses the preset state into a text key and repaints only when that key
 * changes, while paint() reads the preset manager afresh. Positions build up from the left by
 * measured widths, and the name gets the room that remains.
 */
#include "editor/PresetLcd.h"

#include "core/PluginProcessor.h"
#include "editor/Art.h"
#include "editor/Ink.h"
#include "editor/Layout.h"

namespace trl::face
{
namespace
{
const juce::Colour dimInk (0xff7f8a96);

} // namespace

juce::String PresetLcd::bankText (int index)
{
    return index < 0 ? "USER" : "FACTORY";
}

juce::String PresetLcd::numberText (int index)
{
    // Indices count from 0 and the display from 1, so index 6 reads 007.
    return index >= 0 ? juce::String (index + 1).paddedLeft ('0', 3) : juce::String ("---");
}

PresetLcd::PresetLcd (Context& c)
    : Control (c, "lcd")
{
    setOpaque (true);
    setTooltip ("The loaded preset. Click for the preset menu.");
}

void PresetLcd::refresh()
{
    const auto& presets = *context.processor->presetManager;
    const int index = presets.getCurrentIndex();
    // Whatever paint() shows of the preset has to be part of this key, or a change of it would not
    // cause a repaint.
    const auto key = bankText (index) + "|" + juce::String (index) + "|" + presets.getCurrentName() + "|"
                     + (presets.isModified() ? "*" : "");
    if (key != displayKey)
    {
        displayKey = key;
        repaint();
    }
}

void PresetLcd::mouseDown (const juce::MouseEvent&)
{
    if (onClick != nullptr)
        onClick();
}

juce::String PresetLcd::fitted (juce::String name, float available, const std::function<float (const juce::String&)>& widthMm)
{
    const int length = name.length();
    if (length < 2)
        return name;

    // Doubling prefixes until one is too wide bounds the search, so a long name is never
    // measured whole.
    int bound = 16;
    // With 100 characters of which 50 fit, 16 and 32 pass and 64 fails, so the bound stops at 64.
    while (bound < length && widthMm (name.substring (0, bound)) <= available)
        bound *= 2;
    if (bound >= length && widthMm (name) <= available)
        return name;

    // The longest prefix that fits with the ellipsis; none leaves the ellipsis alone.
    const auto ellipsis = juce::String::charToString (0x2026);
    int lo = 0, hi = juce::jmin (bound, length - 1);
    while (lo < hi)
    {
        // Rounding up is what ends the loop: with lo 4 and hi 5 a mid rounded down would be 4, and
        // lo = mid would change nothing.
        const int mid = (lo + hi + 1) / 2;
        if (widthMm (name.substring (0, mid) + ellipsis) <= available)
            lo = mid;
        else
            hi = mid - 1;
    }
    return name.substring (0, lo) + ellipsis;
}

void PresetLcd::paint (juce::Graphics& g)
{
    toPanelSpace (g);
    const Ink ink (g, *context.layout, *context.type);
    const auto& presets = *context.processor->presetManager;
    const float cx = centre.x, cy = centre.y, left = cx - 48.0f, right = cx + 48.0f;
    const auto area = juce::Rectangle<float> ((cx - 48.0f) * Ink::pxPerMm, (cy - 5.0f) * Ink::pxPerMm, 240.0f, 25.0f);

    g.setColour (juce::Colour (0xff090b0e));
    g.fillRect (area);

    const int index = presets.getCurrentIndex();
    const auto bank = bankText (index);
    ink.text (bank, left + 2.2f, cy, "micro", dimInk, Anchor::left, 0.06f);
    const float xn = left + 2.2f + ink.widthMm (bank, "micro", 0.06f) + 3.0f;
    ink.text (numberText (index), xn, cy, "value", juce::Colour (0xffff7a55), Anchor::left, 0.07f);

    // Measured on "000" instead of the shown number, so the name starts at the same place for each
    // number of a bank.
    const float xm = xn + ink.widthMm ("000", "value", 0.07f) + 4.0f;
    // The 8 mm kept free hold the changed dot, which starts 1.5 mm after the name, and the arrow,
    // which starts 4.2 mm before the right edge.
    const auto name = fitted (presets.getCurrentName(), right - 8.0f - xm,
                              [&ink] (const juce::String& s) { return ink.widthMm (s, "value", 0.0f); });
    ink.text (name, xm, cy, "value", juce::Colour (0xffeef1f4), Anchor::left, 0.0f);

    if (presets.isModified())
    {
        g.setColour (context.layout->ink ("accent"));
        g.fillEllipse ((xm + ink.widthMm (name, "value", 0.0f) + 1.5f) * Ink::pxPerMm, (cy - 0.7f) * Ink::pxPerMm, 3.5f, 3.5f);
    }

    ink.polygon ({ juce::Point<float> (right - 4.2f, cy - 0.9f), juce::Point<float> (right - 1.8f, cy - 0.9f),
                   juce::Point<float> (right - 3.0f, cy + 0.7f) },
                 dimInk);
    context.art->drawGlass (g, "lcd_preset", centre, area);
}
} // namespace trl::face
