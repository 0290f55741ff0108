/*
 * Paints the panel background and prints its text, scales and frames over it. `paint` draws the
 * lit art first and then hands an `Ink` to `printPanel`, which walks the layout document section
 * by section. Positions in the layout are in mm and become pixels through the factor 2.5, except
 * where a field is already in pixels. Legend colours follow live state: `keyOn`, the intensities
 * in `lights`, and the selected module.
 */
#include "core/PluginProcessor.h"
#include "editor/Ink.h"
#include "editor/TrillithFace.h"

#include <cmath>

using trl::face::Anchor;

namespace
{
float num (const juce::var& v, float fallback = 0.0f)
{
    // A property missing from the layout reads as void, so optional offsets fall back instead of
    // needing a test at each use.
    return v.isVoid() ? fallback : static_cast<float> (v);
}

void groupRule (const trl::face::Ink& ink, const juce::var& group)
{
    if (! group.isObject())
        return;
    const float y = num (group["y"]), from = num (group["from"]), to = num (group["to"]);
    ink.g->setColour (ink.layout->ink ("panel"));
    // The rule runs 2.6 mm above `y` and the label sits 1.1 mm below it: with `y` at 50, the line
    // is at 47.4 mm, or 118.5 pixels.
    ink.g->drawLine (from * 2.5f, (y - 2.6f) * 2.5f, to * 2.5f, (y - 2.6f) * 2.5f, 0.75f);
    ink.text (group["label"].toString(), (from + to) / 2.0f, y + 1.1f, "label", ink.layout->ink ("panel_dim"), Anchor::centre, 0.07f);
}
} // namespace

juce::String TrillithFace::scaleNumber (float n, bool signedScale)
{
    const int v = juce::roundToInt (n);
    if (! signedScale || v == 0)
        return juce::String (v);
    // A signed scale prints 3 as "+3" and -3 with a true minus sign (U+2212) before the absolute
    // value, so no hyphen appears. Zero has no sign.
    return (v > 0 ? juce::String ("+") : juce::String::charToString (0x2212)) + juce::String (std::abs (v));
}

void TrillithFace::paint (juce::Graphics& g)
{
    // Without complete art the message replaces the whole panel, and the return keeps the code
    // below from using the images.
    if (! context.artLoaded)
    {
        g.fillAll (juce::Colour (0xff141416));
        g.setColour (juce::Colours::white);
        g.setFont (16.0f);
        g.drawFittedText ("Trillith's face art is missing.\nFetch the panel art with the project's asset command "
                          "(tools/artgen) and rebuild.",
                          getLocalBounds(), juce::Justification::centred, 3);
        return;
    }
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImage (art.lit, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
    printPanel (trl::face::Ink (g, layout, type));
}

// Sections that are absent from the layout are skipped, as `getArray` returns null for them. Where
// prints overlap, the later section lies on top.
void TrillithFace::printPanel (const trl::face::Ink& ink) const
{
    const auto& root = layout.root;
    auto& g = *ink.g;
    const auto header = root["header"];
    const auto lampParts = root["lamp_keys"];
    const auto legendOn = layout.ink (lampParts["legend_on"].toString());
    const auto legendOff = layout.ink (lampParts["legend_off"].toString());

    // 1-2. Maker's wordmark image and the product wordmark.
    const auto logoSpec = header["logo"];
    if (logo.isValid() && logoSpec.isObject())
    {
        // `cap_px` is a height in pixels, and the width follows from the image's proportions: a
        // 400 by 100 image at height 20 becomes 80 wide. The image is centred vertically on its
        // `at` point.
        const float h = num (logoSpec["cap_px"]);
        const float w = h * static_cast<float> (logo.getWidth()) / static_cast<float> (logo.getHeight());
        // Images are drawn with the graphics context's current opacity, so one left by earlier
        // drawing must be reset.
        g.setOpacity (1.0f);
        g.drawImage (logo, { num (logoSpec["at"][0]) * 2.5f, num (logoSpec["at"][1]) * 2.5f - h / 2.0f, w, h },
                     juce::RectanglePlacement::stretchToFit);
    }
    const auto mark = header["wordmark"];
    if (mark.isObject())
    {
        const float x = num (mark["at"][0]), y = num (mark["at"][1]);
        const auto text = mark["text"].toString();
        ink.text (text, x, y, "hero", layout.ink ("header"), Anchor::left, 0.02f);
        // The measurement needs the same size and tracking as the text just printed, or the accent
        // would drift. A width of 100 pixels is 40 mm, so the accent starts 42.2 mm after `x`.
        const float w = ink.font ("hero", 0.02f, true).getStringWidthFloat (text);
        ink.text (mark["accent"].toString(), x + w / 2.5f + 2.2f, y, "hero", layout.ink ("accent"), Anchor::left, 0.02f);
    }

    // 3. Header group labels.
    if (const auto* groups = header["groups"].getArray())
        for (const auto& grp : *groups)
        {
            const float from = num (grp["from"]), to = num (grp["to"]);
            // Wide groups carry their label at the left edge, narrow ones in the middle. A group
            // from 10 to 40 is exactly 30 mm wide and so is centred at 25.
            if (to - from > 30.0f)
                ink.text (grp["label"].toString(), from, 10.1f, "micro", layout.ink ("header_dim"), Anchor::left, 0.1f);
            else
                ink.text (grp["label"].toString(), (from + to) / 2.0f, 10.1f, "micro", layout.ink ("header_dim"), Anchor::centre, 0.1f);
        }

    // 4. Header key legends; the first lights belong to these keys, in this order.
    int k = 0;
    if (const auto* items = header["items"].getArray())
        for (const auto& item : *items)
        {
            if (! item.hasProperty ("cap"))
                continue;
            const auto cap = item["cap"].toString();
            const float x = num (item["at"][0]), y = num (item["at"][1]);
            const auto part = item["part"].toString();
            // The empty test comes first because a `juce::Identifier` must not be made from an
            // empty string.
            if (part.isNotEmpty() && lampParts[juce::Identifier (part)].isObject())
                ink.capLegend (cap, x, y + num (lampParts[juce::Identifier (part)]["legend_dy"]),
                               keyOn (item["id"].toString()) ? legendOn : legendOff, true);
            else
            {
                // The size test covers a `lights` list that is still shorter than the row of keys;
                // such a key counts as dark. A glowing cap takes near-black ink to stay readable.
                const bool glowing = static_cast<size_t> (k) < lights.size() && lights[static_cast<size_t> (k)].intensity > 0.0f;
                ink.capLegend (cap, x, y, glowing ? juce::Colour (0xff101012) : layout.ink ("cap_on_dark"), false);
            }
            // Counts keys with a lamp part as well, but not items without a cap. Moving this into
            // one branch would pair later keys with the wrong lights.
            ++k;
        }

    // 5. Meter labels.
    if (const auto* meters = root["meters"].getArray())
        for (const auto& m : *meters)
            ink.text (m["label"].toString(), num (m["at"][0]), num (m["at"][1]) + 30.2f, "label", layout.ink ("panel"),
                      Anchor::centre, 0.07f);

    // 6-7. Mode keys and their group.
    const auto modes = root["mode_keys"];
    if (const auto* keys = modes["keys"].getArray())
        for (const auto& key : *keys)
            ink.text (key["label"].toString(), num (key["x"]), num (modes["y"]) + num (modes["label_dy"]), "label",
                      layout.ink ("panel"), Anchor::centre, 0.07f);
    groupRule (ink, modes["group"]);

    // 8. Toggles.
    if (const auto* list = root["toggles"].getArray())
        for (const auto& t : *list)
        {
            const float x = num (t["at"][0]), y = num (t["at"][1]);
            ink.text (t["title"].toString(), x, y - 8.6f, "label", layout.ink ("panel"), Anchor::centre, 0.07f);
            // The left name ends 8.5 mm before the centre and the right one starts 8.5 mm after
            // it, so longer words grow away from the switch.
            ink.text (t["left"].toString(), x - 8.5f, y, "micro", layout.ink ("panel_dim"), Anchor::right, 0.07f);
            ink.text (t["right"].toString(), x + 8.5f, y, "micro", layout.ink ("panel_dim"), Anchor::left, 0.07f);
        }

    // 9. Knob scales and labels.
    if (const auto* list = root["knobs"].getArray())
        for (const auto& knob : *list)
        {
            const juce::Point<float> c (num (knob["at"][0]), num (knob["at"][1]));
            const float R = knob["part"].toString() == "knob_spl_big" ? 27.5f : 12.5f;
            const float lo = num (knob["range"][0]), hi = num (knob["range"][1]), span = hi - lo;
            // An empty range would divide by zero in the angles below; such a knob gets no scale
            // and no label.
            if (span == 0.0f)
                continue;
            const auto* numbers = knob["numbers"].getArray();
            const int ticks = static_cast<int> (knob["ticks"]);
            const auto panelInk = layout.ink ("panel");
            g.setColour (panelInk);
            for (int j = 0; j < ticks; ++j)
            {
                // Ticks include both ends: 5 ticks on -12 to 12 fall at -12, -6, 0, 6 and 12. The
                // `jmax` lets a single tick sit at `lo` without dividing by zero.
                const float v = lo + static_cast<float> (j) * span / static_cast<float> (juce::jmax (1, ticks - 1));
                bool numbered = false;
                // The tolerance absorbs rounding in the computed tick value, so a tick meant to
                // fall on a printed number still gets the larger dot.
                if (numbers != nullptr)
                    for (const auto& n : *numbers)
                        numbered = numbered || std::abs (v - num (n)) <= 0.0001f;
                const float radius = numbered ? 0.55f : 0.32f;
                // This must stay the same 300 degree sweep as `Dial::angleFor`, or the pointer
                // would miss its marks: 5 on 0 to 10 lies at 0 degrees.
                const auto p = trl::face::polarMm (c, R + 1.9f, (v - lo) * 300.0f / span - 150.0f);
                g.fillEllipse ((p.x - radius) * 2.5f, (p.y - radius) * 2.5f, radius * 5.0f, radius * 5.0f);
            }
            if (numbers != nullptr)
                for (const auto& n : *numbers)
                {
                    const auto p = trl::face::polarMm (c, R + 5.4f, (num (n) - lo) * 300.0f / span - 150.0f);
                    ink.text (scaleNumber (num (n), lo < 0.0f), p.x, p.y, "micro", panelInk, Anchor::centre, 0.0f);
                }
            const auto labelType = knob.hasProperty ("label_size") ? knob["label_size"].toString() : juce::String ("label");
            ink.text (knob["label"].toString(), c.x, c.y + R + 9.4f, labelType, panelInk, Anchor::centre, 0.07f);
        }

    // 10. Module switches: the selected one framed, every one labelled.
    const auto pads = root["pads"];
    for (const auto* pad : moduleSwitches)
    {
        const float cx = pad->centre.x, cy = pad->centre.y;
        if (pad->module == selectedModule)
        {
            // The frame is 24.5 by 15.5 mm around the pad's centre, written as 61.25 by 38.75
            // pixels.
            const juce::Rectangle<float> body ((cx - 12.25f) * 2.5f, (cy - 7.75f) * 2.5f, 61.25f, 38.75f);
            // Three strokes go from wide and faint to narrow and bright; the bright one comes last
            // so that the halo does not dull it.
            g.setColour (juce::Colours::white.withAlpha (0.12f));
            g.drawRoundedRectangle (body.expanded (1.125f), 4.0f, 2.75f);
            g.setColour (juce::Colours::white.withAlpha (0.25f));
            g.drawRoundedRectangle (body.expanded (0.5f), 3.375f, 1.75f);
            g.setColour (juce::Colours::white.withAlpha (0.95f));
            g.drawRoundedRectangle (body, 2.875f, 0.875f);
        }
        ink.text (pad->legend, cx, cy + num (pads["legend_dy"]), "micro", layout.ink ("cap_on_dark"), Anchor::centre, 0.03f);
    }

    // 11. Family names read upwards beside their rows, with a tint bar.
    if (auto* families = root["families"].getDynamicObject())
    {
        const float fx = num (pads["family_x"]);
        const float len = num (pads["family_len"], 28.0f);
        for (const auto& family : families->getProperties())
        {
            const float y = num (pads["y"][static_cast<int> (family.value["row"])]);
            {
                juce::Graphics::ScopedSaveState save (g);
                // Turning about the text's own anchor, in pixels, keeps the name centred on its
                // row. The saved state is restored before the bar is drawn, which must stay
                // unrotated.
                g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, fx * 2.5f, y * 2.5f));
                ink.text (family.name.toString(), fx, y, "micro", layout.ink ("panel_dim"), Anchor::centre, 0.14f);
            }
            g.setColour (juce::Colour::fromString (trl::face::hex (family.value["tint"])));
            // The bar is 1 pixel wide and centred on the row: the default length of 28 mm gives 70
            // pixels, 35 on each side of `y`.
            g.fillRect (juce::Rectangle<float> ((fx + 2.2f) * 2.5f, (y - len / 2.0f) * 2.5f, 1.0f, len * 2.5f));
        }
    }

    // 12. Utility key legends.
    const auto util = root["utility_keys"];
    const auto utilPart = util["part"].toString();
    // All utility keys share one part, so this is settled once: lamp keys get a shifted legend
    // coloured by state, others a fixed ink on the cap's centre.
    const bool utilLamps = utilPart.isNotEmpty() && lampParts[juce::Identifier (utilPart)].isObject();
    if (const auto* keys = util["keys"].getArray())
        for (const auto& key : *keys)
        {
            const auto cap = key["cap"].toString();
            const float x = num (key["x"]), y = num (util["y"]);
            if (utilLamps)
                ink.capLegend (cap, x, y + num (lampParts[juce::Identifier (utilPart)]["legend_dy"]),
                               keyOn (key["id"].toString()) ? legendOn : legendOff, false);
            else
                ink.capLegend (cap, x, y, layout.ink ("cap"), false);
        }

    // 13. Analog unit keys and their group.
    const auto units = root["unit_keys"];
    if (units.isObject())
    {
        const float dy = num (lampParts[juce::Identifier (units["part"].toString().isEmpty() ? "none" : units["part"].toString())]["legend_dy"]);
        if (const auto* keys = units["keys"].getArray())
            for (const auto& key : *keys)
                ink.capLegend (key["cap"].toString(), num (key["x"]), num (units["y"]) + dy,
                               keyOn (key["id"].toString()) ? legendOn : legendOff, true);
        groupRule (ink, units["group"]);
    }

    // 14. Extra prints.
    if (const auto* prints = root["prints"].getArray())
        for (const auto& p : *prints)
            ink.text (p["text"].toString(), num (p["at"][0]), num (p["at"][1]), p["size"].toString(),
                      layout.ink (p["ink"].toString()), Anchor::centre, 0.2f);
}
