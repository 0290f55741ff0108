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
    // Each pass drops the ellipsis and one more character of the name.
    while (name.length() >= 2 && widthMm (name) > available)
        name = name.dropLastCharacters (2) + juce::String::charToString (0x2026);
    return name;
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

    const float xm = xn + ink.widthMm ("000", "value", 0.07f) + 4.0f;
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
