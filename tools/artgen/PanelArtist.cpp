/*
 * Paints the front panel and its loose parts in code, from positions read out of the layout
 * document. Coordinates are millimetres with y growing downwards, and a transform turns them into
 * pixels at the end. The panel is painted once whole with raised caps, then again with pressed
 * caps for a few cropped patches, so a patch lines up with the base picture. Glows, glass and
 * sprites are square images centred on the part they belong to, so sizes and offsets in them
 * repeat those of the panel painting. Two static tables drive both the pictures and the index that
 * describes them.
 */
#include "PanelArtist.h"

#include <cmath>

namespace trl::artgen
{
namespace
{
using Rect = juce::Rectangle<float>;
using Pt = juce::Point<float>;

const juce::Colour frontTop { 0xff26211f };
const juce::Colour frontBottom { 0xff1a1615 };
// Shows in the corners outside the rounded panel, because the front is an RGB image and has no
// alpha to leave them clear.
const juce::Colour outside { 0xff141416 };

// The fallback applies to a void value, such as a property the layout leaves out. A value of 0 is
// kept as 0.
float num (const juce::var& v, float fallback = 0.0f)
{
    return v.isVoid() ? fallback : static_cast<float> (v);
}

Pt at (const juce::var& v)
{
    return { num (v[0]), num (v[1]) };
}

// Puts an opaque alpha in front of the six digits, as fromString reads ARGB: "#e0a040" becomes
// "ffe0a040". Anything that isn't a string gives the fallback.
juce::Colour colourOf (const juce::var& text, juce::Colour fallback)
{
    return text.isString() ? juce::Colour::fromString ("ff" + text.toString().trimCharactersAtStart ("#")) : fallback;
}

Rect centred (Pt c, float w, float h)
{
    return { c.x - w / 2.0f, c.y - h / 2.0f, w, h };
}

// Sets the fill and draws nothing, so the caller must fill a shape next, before another setColour
// or gradient replaces it. Beyond the rectangle's top and bottom the end colours carry on.
void vertical (juce::Graphics& g, Rect r, juce::Colour top, juce::Colour bottom)
{
    g.setGradientFill (juce::ColourGradient (top, 0.0f, r.getY(), bottom, 0.0f, r.getBottom(), false));
}

/** A recess with a soft dark lip: the hole a cap or display sits in. */
void well (juce::Graphics& g, Rect r, float corner)
{
    // The hole is 0.35 mm larger than the cap on each side, so a rim stays visible once the cap is
    // painted over it. It has to be drawn before the cap.
    g.setColour (juce::Colour (0xff0b0a0a));
    g.fillRoundedRectangle (r.expanded (0.35f), corner + 0.35f);
    g.setColour (juce::Colours::white.withAlpha (0.06f));
    g.drawRoundedRectangle (r.expanded (0.45f).translated (0.0f, 0.25f), corner + 0.45f, 0.25f);
}

/** A rounded cap with a top sheen; pressed caps sit lower and darker. */
void cap (juce::Graphics& g, Rect r, float corner, juce::Colour colour, bool pressed)
{
    // A pressed cap loses 0.25 mm on each side and drops 0.3 mm: an 11 by 7 cap becomes 10.5 by
    // 6.5. Lamps on a cap add the same 0.3 to their own offset to stay in place on it.
    auto body = pressed ? r.reduced (0.25f).translated (0.0f, 0.3f) : r;
    const auto c = pressed ? colour.darker (0.35f) : colour;
    g.setColour (juce::Colours::black.withAlpha (pressed ? 0.3f : 0.55f));
    // The shadow goes down first and its offset shrinks from 0.6 to 0.2 mm when pressed, which
    // makes the cap look closer to the panel.
    g.fillRoundedRectangle (body.translated (0.0f, pressed ? 0.2f : 0.6f).expanded (0.2f), corner);
    vertical (g, body, c.brighter (0.25f), c.darker (0.3f));
    g.fillRoundedRectangle (body, corner);
    const auto top = body.reduced (0.5f).withHeight (body.getHeight() * 0.45f);
    vertical (g, top, juce::Colours::white.withAlpha (pressed ? 0.03f : 0.08f), juce::Colours::white.withAlpha (0.0f));
    g.fillRoundedRectangle (top, corner * 0.8f);
    g.setColour (juce::Colours::black.withAlpha (0.5f));
    g.drawRoundedRectangle (body, corner, 0.2f);
}

/** A smoked lamp window across a cap. */
void lampWindow (juce::Graphics& g, Rect r, juce::Colour tint)
{
    g.setColour (juce::Colour (0xff060607));
    g.fillRoundedRectangle (r.expanded (0.15f), r.getHeight() * 0.5f);
    // The tint is cut to 35 % brightness at the top and 18 % at the bottom, so the window looks
    // unlit; the lit shapes are separate pictures made by glow.
    vertical (g, r, tint.withMultipliedBrightness (0.35f), tint.withMultipliedBrightness (0.18f));
    g.fillRoundedRectangle (r, r.getHeight() * 0.5f);
    g.setColour (juce::Colours::white.withAlpha (0.12f));
    g.fillRoundedRectangle (r.reduced (r.getHeight() * 0.2f).withHeight (r.getHeight() * 0.25f), 0.2f);
}

/** A black lamp-key cap filling its cell, with the lamp window across its top. */
void lampKey (juce::Graphics& g, Pt c, const juce::var& entry, const juce::var& lamp, bool pressed)
{
    const auto cell = entry["cell"];
    // The 1.6 mm taken off leaves a 0.8 mm gap to the cell's edge on each side. A cell of 13 by 11
    // mm gives a body of 11.4 by 9.4, whose halves, 5.7 and 4.7, are the ones the "key_lamp" glow
    // uses.
    const auto body = centred (c, num (cell[0], 13.0f) - 1.6f, num (cell[1], 11.0f) - 1.6f);
    well (g, body, 1.2f);
    cap (g, body, 1.2f, juce::Colour (0xff1c1c1f), pressed);
    // A negative offset lies above the cap's centre. The default of -1.85 matches the shift in the
    // "key_lamp" glow, so the two must change together.
    const float dy = num (entry["lamp_dy"], -1.85f) + (pressed ? 0.3f : 0.0f);
    lampWindow (g, centred (c.translated (0.0f, dy), body.getWidth() - 3.6f, 1.6f), colourOf (lamp, juce::Colours::white));
}

void knurledKnob (juce::Graphics& g, Pt c, float diameter, juce::Colour body)
{
    const float r = diameter / 2.0f;
    g.setColour (juce::Colours::black.withAlpha (0.55f));
    g.fillEllipse (centred (c.translated (0.0f, 0.8f), diameter + 1.4f, diameter + 1.4f));
    juce::ColourGradient skirt (body.brighter (0.4f), c.x - r, c.y - r, body.darker (0.6f), c.x + r, c.y + r, false);
    g.setGradientFill (skirt);
    g.fillEllipse (centred (c, diameter, diameter));
    g.setColour (juce::Colours::black.withAlpha (0.35f));
    // Strokes the outer 0.9 mm of the skirt at 48 steps of 7.5 degrees. With sine for x and minus
    // cosine for y, step 0 points straight up and the rest follow clockwise.
    for (int i = 0; i < 48; ++i)
    {
        const float a = juce::MathConstants<float>::twoPi * static_cast<float> (i) / 48.0f;
        g.drawLine (c.x + (r - 0.9f) * std::sin (a), c.y - (r - 0.9f) * std::cos (a), c.x + r * std::sin (a),
                    c.y - r * std::cos (a), 0.22f);
    }
    // The cap face covers 72 % of the diameter, 10.8 mm on a 15 mm knob, and leaves the knurled
    // ring showing round it. Its radial gradient starts up and left of the centre, in keeping with
    // the skirt's highlight.
    const float top = diameter * 0.72f;
    juce::ColourGradient face (body.brighter (0.55f), c.x - top * 0.3f, c.y - top * 0.45f, body.darker (0.2f),
                               c.x + top * 0.4f, c.y + top * 0.5f, true);
    g.setGradientFill (face);
    g.fillEllipse (centred (c, top, top));
    g.setColour (juce::Colours::white.withAlpha (0.08f));
    g.drawEllipse (centred (c, top, top), 0.2f);
}

void screw (juce::Graphics& g, Pt c)
{
    juce::ColourGradient metal (juce::Colour (0xffb9b9bd), c.x - 2.0f, c.y - 2.0f, juce::Colour (0xff4a4a50),
                                c.x + 2.0f, c.y + 2.0f, false);
    g.setColour (juce::Colours::black.withAlpha (0.6f));
    g.fillEllipse (centred (c.translated (0.0f, 0.3f), 5.6f, 5.6f));
    g.setGradientFill (metal);
    g.fillEllipse (centred (c, 5.0f, 5.0f));
    g.setColour (juce::Colour (0xff2a2a2e));
    // Two crossed bars make the slot of a cross-head screw.
    g.fillRect (centred (c, 3.6f, 0.6f));
    g.fillRect (centred (c, 0.6f, 3.6f));
}

// Eases from 0 at e0 to 1 at e1 and is flat beyond both ends. The edges must differ, since their
// difference is the divisor. A quarter of the way along, t = 0.25 gives 0.0625 * 2.5, about 0.16.
float smoothstep (float e0, float e1, float x)
{
    const float t = juce::jlimit (0.0f, 1.0f, (x - e0) / (e1 - e0));
    return t * t * (3.0f - 2.0f * t);
}

/** Distance from a point to a rounded rectangle centred on the origin (0 inside). */
float boxDistance (float x, float y, float halfW, float halfH, float corner)
{
    // Measures from the inner box that the corner radius is swept around, then takes the radius
    // off again. For halves 5.5 and 3.5 with corner 1.1, the point (8, 0) gives qx = 3.6 and qy =
    // -2.4, so the distance is 3.6 - 1.1 = 2.5, which is 8 - 5.5. The corner must not exceed
    // either half.
    const float qx = std::abs (x) - (halfW - corner), qy = std::abs (y) - (halfH - corner);
    const float ox = juce::jmax (qx, 0.0f), oy = juce::jmax (qy, 0.0f);
    return juce::jmax (0.0f, std::sqrt (ox * ox + oy * oy) - corner);
}

// Samples value at the centre of each pixel, in millimetres from the middle of the image. The 5 is
// the px_per_mm of the index. An 80 pixel image runs from (0.5 - 40) / 5 = -7.9 to 7.9 mm. Results
// are clamped to 0..1, so the callers may add up terms that go past 1.
juce::Image greyImage (int size, const std::function<float (float xMm, float yMm)>& value)
{
    juce::Image image (juce::Image::RGB, size, size, true);
    juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
    const float half = static_cast<float> (size) / 2.0f;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
        {
            const float v = juce::jlimit (0.0f, 1.0f, value ((static_cast<float> (x) + 0.5f - half) / 5.0f,
                                                             (static_cast<float> (y) + 0.5f - half) / 5.0f));
            const auto level = static_cast<juce::uint8> (juce::roundToInt (v * 255.0f));
            data.setPixelColour (x, y, juce::Colour (level, level, level));
        }
    return image;
}
} // namespace

PanelArtist::PanelArtist (const juce::var& layoutRoot, juce::Typeface::Ptr regularFace, juce::Typeface::Ptr boldFace)
    : layout (layoutRoot), regular (std::move (regularFace)), bold (std::move (boldFace))
{
}

// Areas of the panel, as x, y, width and height in millimetres, that are also saved with pressed
// caps. The index publishes the same numbers, so a patch can be placed back over the base at its
// own position.
const std::vector<std::pair<juce::String, juce::Rectangle<float>>>& PanelArtist::patchRects()
{
    static const std::vector<std::pair<juce::String, juce::Rectangle<float>>> rects {
        { "latch_switch_module.png", { 129.0f, 129.0f, 162.0f, 120.0f } },
        { "latch_key_lamp.png", { 257.5f, 13.5f, 119.0f, 11.0f } },
        { "latch_key_lamp_util.png", { 310.5f, 240.5f, 73.0f, 13.0f } },
        { "latch_key_lamp_unit.png", { 177.5f, 246.0f, 65.0f, 11.0f } },
    };
    return rects;
}

// Side lengths in millimetres of the square pictures. The prefix of a name selects its painter in
// squareImage and the rest selects the shape. A new entry needs a branch of its own there, since
// an unknown glow comes out as the LED, an unknown glass as the meter window and an unknown sprite
// as the left toggle.
const std::vector<std::pair<juce::String, float>>& PanelArtist::frameSizes()
{
    static const std::vector<std::pair<juce::String, float>> sizes {
        { "glow_key_header.png", 16.0f },   { "glow_key_lamp.png", 16.0f },  { "glow_key_lamp_util.png", 24.0f },
        { "glow_key_mk2.png", 24.0f },      { "glow_key_spl.png", 20.0f },   { "glass_lcd_preset.png", 104.0f },
        { "glow_led.png", 8.0f },           { "glass_screen.png", 198.0f },  { "glow_switch_module.png", 30.0f },
        { "glass_vu_spl.png", 58.0f },      { "sprite_toggle_right.png", 20.0f },
        { "sprite_toggle_left.png", 20.0f }, { "sprite_led.png", 8.0f },
    };
    return sizes;
}

juce::var PanelArtist::index() const
{
    // DynamicObject is reference counted, so the raw pointers made here are owned by the var
    // values that wrap them, and nothing is deleted by hand.
    auto* root = new juce::DynamicObject();
    // Has to state the scale the pictures are really drawn at; greyImage divides by the same 5.
    root->setProperty ("px_per_mm", 5.0);
    auto* frames = new juce::DynamicObject();
    for (const auto& [file, mm] : frameSizes())
        frames->setProperty (file, mm);
    root->setProperty ("frame_mm", juce::var (frames));
    root->setProperty ("face_base.png", juce::Array<juce::var> { 420, 270 });
    auto* patches = new juce::DynamicObject();
    for (const auto& [file, r] : patchRects())
        patches->setProperty (file, juce::Array<juce::var> { r.getX(), r.getY(), r.getWidth(), r.getHeight() });
    root->setProperty ("patches", juce::var (patches));
    return juce::var (root);
}

// Returns 19 pictures: the base, 4 patches, 13 square frames and the wordmark. The file names come
// from the tables that index walks, which keeps pictures and index in step.
std::vector<ArtImage> PanelArtist::allImages() const
{
    std::vector<ArtImage> images;
    images.push_back ({ "face_base.png", front ({ 0.0f, 0.0f, 420.0f, 270.0f }, false) });
    for (const auto& [file, r] : patchRects())
        images.push_back ({ file, front (r, true) });
    for (const auto& [file, mm] : frameSizes())
        images.push_back ({ file, squareImage (file) });
    images.push_back ({ "kestrun-wordmark-white.png", wordmark() });
    return images;
}

juce::Image PanelArtist::front (juce::Rectangle<float> areaMm, bool pressed) const
{
    const int w = juce::roundToInt (areaMm.getWidth() * pxPerMm);
    const int h = juce::roundToInt (areaMm.getHeight() * pxPerMm);
    juce::Image image (juce::Image::RGB, w, h, true);
    juce::Graphics g (image);
    // The area's corner is moved to the origin first and the result is scaled afterwards; in the
    // other order the shift would count as pixels. Painting for a patch still covers the whole
    // panel, and what falls outside the image is clipped.
    g.addTransform (juce::AffineTransform::translation (-areaMm.getX(), -areaMm.getY()).scaled (pxPerMm));
    paintFront (g, pressed);
    return image;
}

// Paints from back to front, so each step may cover what earlier ones left. Just the header,
// controls and pads look at pressed; the plates, bezel, meters and screws come out the same either
// way.
void PanelArtist::paintFront (juce::Graphics& g, bool pressed) const
{
    const Rect panel (0.0f, 0.0f, 420.0f, 270.0f);
    const float corner = num (layout["corner_mm"], 9.0f);
    g.fillAll (outside);

    vertical (g, panel, frontTop, frontBottom);
    g.fillRoundedRectangle (panel, corner);

    // Three raised plates group the controls; the family tints run along the pad rows.
    for (const auto& plate : { Rect (6.0f, 96.0f, 106.0f, 168.0f), Rect (302.0f, 96.0f, 112.0f, 168.0f),
                               Rect (117.0f, 127.0f, 178.0f, 137.0f) })
    {
        vertical (g, plate, juce::Colour (0xff2b2523), juce::Colour (0xff1f1a19));
        g.fillRoundedRectangle (plate, 3.0f);
        // A light line shifted up and a dark one shifted down give the plate its raised edge.
        g.setColour (juce::Colours::white.withAlpha (0.05f));
        g.drawRoundedRectangle (plate.translated (0.0f, -0.2f), 3.0f, 0.3f);
        g.setColour (juce::Colours::black.withAlpha (0.35f));
        g.drawRoundedRectangle (plate.translated (0.0f, 0.3f), 3.0f, 0.3f);
    }

    g.setColour (juce::Colours::white.withAlpha (0.07f));
    g.drawRoundedRectangle (panel.reduced (0.4f), corner, 0.4f);

    // The header follows the panel's outline because its band is opaque and runs over the top
    // edge.
    paintHeader (g, pressed);
    paintScreenBezel (g);
    paintMeters (g);
    paintControls (g, pressed);
    paintPads (g, pressed);

    if (const auto* screws = layout["screws"].getArray())
        for (const auto& s : *screws)
            screw (g, at (s));
}

void PanelArtist::paintHeader (juce::Graphics& g, bool pressed) const
{
    const Rect band (0.0f, 0.0f, 420.0f, 28.0f);
    // Restores the clip on return. Without it the screen, pads and everything painted later would
    // be cut to the header band.
    juce::Graphics::ScopedSaveState save (g);
    juce::Path clip;
    // Rounds the two top corners alone, as the band ends in a straight line at 28 mm. The radius
    // is the 9 mm that paintFront falls back to for corner_mm.
    clip.addRoundedRectangle (0.0f, 0.0f, 420.0f, 28.0f, 9.0f, 9.0f, true, true, false, false);
    g.reduceClipRegion (clip);
    vertical (g, band, juce::Colour (0xff1a1a1e), juce::Colour (0xff111114));
    g.fillRect (band);
    g.setColour (juce::Colours::black);
    g.fillRect (Rect (0.0f, 27.6f, 420.0f, 0.4f));
    g.setColour (juce::Colours::white.withAlpha (0.06f));
    g.fillRect (Rect (0.0f, 27.2f, 420.0f, 0.3f));

    const auto header = layout["header"];
    const auto lampKeys = layout["lamp_keys"];
    if (const auto* items = header["items"].getArray())
    {
        for (const auto& item : *items)
        {
            // The part name decides the shape: the preset display, a lamp key if lamp_keys has an
            // entry of that name, or else a plain 11 by 7 cap. The plain cap is drawn raised in
            // the pressed picture as well.
            const auto part = item["part"].toString();
            const auto c = at (item["at"]);
            if (part == "lcd_preset")
            {
                well (g, centred (c, 97.0f, 11.0f), 1.2f);
                g.setColour (juce::Colour (0xff07080a));
                g.fillRoundedRectangle (centred (c, 96.0f, 10.0f), 0.8f);
            }
            else if (lampKeys[juce::Identifier (part)].isObject())
                lampKey (g, c, lampKeys[juce::Identifier (part)], item["lamp"], pressed);
            else
            {
                const auto body = centred (c, 11.0f, 7.0f);
                well (g, body, 1.1f);
                cap (g, body, 1.1f, juce::Colour (0xff2c2d32), false);
            }
        }
    }
}

void PanelArtist::paintScreenBezel (juce::Graphics& g) const
{
    const auto c = at (layout["screen"]["at"]);
    // Three nested boxes leave a 3 mm frame (192 to 186) and a 1 mm dark gap (186 to 184). The
    // innermost, 184 by 60, is the same size as the "screen" glass in glassImage.
    const auto outer = centred (c, 192.0f, 68.0f);
    vertical (g, outer, juce::Colour (0xff2e2f34), juce::Colour (0xff141518));
    g.fillRoundedRectangle (outer, 3.0f);
    g.setColour (juce::Colours::white.withAlpha (0.1f));
    g.drawRoundedRectangle (outer.reduced (0.2f), 3.0f, 0.3f);
    const auto inner = centred (c, 186.0f, 62.0f);
    g.setColour (juce::Colour (0xff050607));
    g.fillRoundedRectangle (inner, 1.5f);
    g.setColour (juce::Colour (0xff090b0e));
    g.fillRect (centred (c, 184.0f, 60.0f));
}

void PanelArtist::paintMeters (juce::Graphics& g) const
{
    const auto* meters = layout["meters"].getArray();
    if (meters == nullptr)
        return;
    for (const auto& m : *meters)
    {
        const auto c = at (m["at"]);
        const auto bezel = centred (c, 52.0f, 52.0f);
        g.setColour (juce::Colours::black.withAlpha (0.6f));
        g.fillRoundedRectangle (bezel.translated (0.0f, 0.8f), 4.0f);
        vertical (g, bezel, juce::Colour (0xff34353a), juce::Colour (0xff141518));
        g.fillRoundedRectangle (bezel, 4.0f);
        g.setColour (juce::Colours::white.withAlpha (0.12f));
        g.drawRoundedRectangle (bezel.reduced (0.3f), 3.7f, 0.3f);

        // The window isn't centred: it reaches 23 mm up but 21 mm down, which leaves 3 mm of bezel
        // above and 5 mm below. glassImage uses the same rectangle for the meter glass.
        const Rect window (c.x - 23.0f, c.y - 23.0f, 46.0f, 44.0f);
        g.setColour (juce::Colour (0xff070707));
        g.fillRoundedRectangle (window.expanded (0.6f), 2.4f);
        juce::ColourGradient face (juce::Colour (0xfff2e9d2), c.x, c.y - 8.0f, juce::Colour (0xffcbbf9f), c.x,
                                   c.y + 28.0f, true);
        g.setGradientFill (face);
        g.fillRoundedRectangle (window, 2.0f);

        // The pivot cover at the foot of the face, where the maker's name is printed.
        juce::Path cover;
        // Starting at 8.2 and 12.8 high, the cover ends at 21, flush with the window's lower edge,
        // and its rounded lower corners share the window's 2 mm radius.
        cover.addRoundedRectangle (c.x - 23.0f, c.y + 8.2f, 46.0f, 12.8f, 2.0f, 2.0f, false, false, true, true);
        vertical (g, Rect (c.x - 23.0f, c.y + 8.2f, 46.0f, 12.8f), juce::Colour (0xff2a2724), juce::Colour (0xff161412));
        g.fillPath (cover);
        g.setColour (juce::Colours::white.withAlpha (0.08f));
        g.fillRect (Rect (c.x - 23.0f, c.y + 8.2f, 46.0f, 0.3f));

        // Darkens towards the corners, from clear at the centre to 25 % black at a radius of about
        // 36.8 mm. The far corners lie about 32.5 mm out and so reach roughly 22 %. It comes after
        // the cover so that the cover is shaded too.
        juce::ColourGradient shade (juce::Colours::black.withAlpha (0.0f), c.x, c.y, juce::Colours::black.withAlpha (0.25f),
                                    c.x - 26.0f, c.y - 26.0f, true);
        g.setGradientFill (shade);
        g.fillRoundedRectangle (window, 2.0f);
    }
}

void PanelArtist::paintControls (juce::Graphics& g, bool pressed) const
{
    // Soft encoders under the screen.
    const auto enc = layout["encoders"];
    if (const auto* xs = enc["x"].getArray())
        for (const auto& x : *xs)
        {
            // The encoders share one y and the layout lists their x positions as bare numbers.
            const Pt c (num (x), num (enc["y"]));
            g.setColour (juce::Colour (0xff0e0d0d));
            g.fillEllipse (centred (c, 18.0f, 18.0f));
            knurledKnob (g, c, 15.0f, juce::Colour (0xff2a2b30));
        }

    // Mode keys: square smoked caps that light from within.
    const auto modes = layout["mode_keys"];
    if (const auto* keys = modes["keys"].getArray())
        for (const auto& k : *keys)
        {
            const Pt c (num (k["x"]), num (modes["y"]));
            const auto body = centred (c, 12.0f, 12.0f);
            well (g, body, 1.6f);
            // Mode keys are drawn raised even when pressed is set, so a patch that overlapped them
            // would show no change there.
            cap (g, body, 1.6f, juce::Colour (0xff393c43), false);
            g.setColour (juce::Colours::white.withAlpha (0.05f));
            g.fillRoundedRectangle (body.reduced (2.5f), 1.0f);
        }

    // Toggle mounts: a plate with a slot and a nut; the lever is a sprite.
    if (const auto* toggles = layout["toggles"].getArray())
        for (const auto& t : *toggles)
        {
            const auto c = at (t["at"]);
            const auto plate = centred (c, 14.0f, 8.0f);
            vertical (g, plate, juce::Colour (0xff222226), juce::Colour (0xff121214));
            g.fillRoundedRectangle (plate, 1.5f);
            g.setColour (juce::Colours::white.withAlpha (0.08f));
            g.drawRoundedRectangle (plate, 1.5f, 0.25f);
            g.setColour (juce::Colour (0xff050505));
            g.fillRoundedRectangle (centred (c, 10.0f, 1.8f), 0.9f);
        }

    // Knobs: the pitch knob carries an LED in a groove round its cap.
    if (const auto* knobs = layout["knobs"].getArray())
        for (const auto& k : *knobs)
        {
            const auto c = at (k["at"]);
            // The big knob gets a wide rim and a groove; any other part name is drawn as the
            // standard 17 mm knob.
            if (k["part"].toString() == "knob_spl_big")
            {
                g.setColour (juce::Colours::black.withAlpha (0.55f));
                g.fillEllipse (centred (c.translated (0.0f, 1.2f), 48.0f, 48.0f));
                juce::ColourGradient rim (juce::Colour (0xff3c3d42), c.x - 20.0f, c.y - 20.0f, juce::Colour (0xff111113),
                                          c.x + 20.0f, c.y + 20.0f, false);
                g.setGradientFill (rim);
                g.fillEllipse (centred (c, 45.0f, 45.0f));
                g.setColour (juce::Colour (0xff0a0a0b));
                // The stroke is centred on the 32.8 mm circle, so the groove spans diameters from
                // 29.6 to 36. The 28 mm knob then sits inside it with 0.8 mm to spare all round.
                g.drawEllipse (centred (c, 32.8f, 32.8f), 3.2f);
                knurledKnob (g, c, 28.0f, juce::Colour (0xff2e2f35));
            }
            else
            {
                g.setColour (juce::Colour (0xff100e0e));
                g.fillEllipse (centred (c, 20.0f, 20.0f));
                knurledKnob (g, c, 17.0f, juce::Colour (0xff2b2c31));
            }
        }

    // Utility and unit keys share the lamp-key cap.
    const auto lampKeys = layout["lamp_keys"];
    // Shared by the utility and unit keys. A part without an entry in lamp_keys becomes a light 17
    // by 8 cap with no lamp, which stays raised whatever pressed says.
    const auto lampCap = [&] (Pt c, const juce::String& part, const juce::var& lamp) {
        const auto entry = lampKeys[juce::Identifier (part)];
        if (! entry.isObject())
        {
            const auto body = centred (c, 17.0f, 8.0f);
            well (g, body, 1.2f);
            cap (g, body, 1.2f, juce::Colour (0xffd8d6d0), false);
            return;
        }
        lampKey (g, c, entry, lamp, pressed);
    };

    // The row's y and part apply to all its keys; a key adds its own x and lamp colour. The unit
    // keys are laid out the same way.
    const auto util = layout["utility_keys"];
    if (const auto* keys = util["keys"].getArray())
        for (const auto& k : *keys)
            lampCap ({ num (k["x"]), num (util["y"]) }, util["part"].toString(), k["lamp"]);

    const auto units = layout["unit_keys"];
    if (const auto* keys = units["keys"].getArray())
        for (const auto& k : *keys)
            lampCap ({ num (k["x"]), num (units["y"]) }, units["part"].toString(), k["lamp"]);
}

void PanelArtist::paintPads (juce::Graphics& g, bool pressed) const
{
    const auto pads = layout["pads"];
    const auto* xs = pads["x"].getArray();
    const auto* ys = pads["y"].getArray();
    if (xs == nullptr || ys == nullptr)
        return;

    // Rows take their family, and through it their tint, in this order from the top of the y list.
    // Rows beyond the fourth reuse the last family, and a tint that isn't a string turns grey.
    const juce::StringArray families { "PITCH", "CHARACTER", "DYNAMICS", "SPACE" };
    const float lampDy = num (pads["lamp_dy"], -4.6f);
    for (int r = 0; r < ys->size(); ++r)
    {
        const auto tint = colourOf (layout["families"][juce::Identifier (families[juce::jmin (r, 3)])]["tint"],
                                    juce::Colours::grey);
        for (int col = 0; col < xs->size(); ++col)
        {
            const Pt c (num ((*xs)[col]), num ((*ys)[r]));
            const auto body = centred (c, 23.0f, 14.0f);
            well (g, body, 1.6f);
            cap (g, body, 1.6f, juce::Colour (0xff26272c), pressed);
            // With the default offset the lamp lies from 5.4 to 3.8 mm above the pad's centre,
            // inside the cap's 7 mm half height. The "switch_module" glow repeats the -4.6 offset
            // and the 17 mm width.
            lampWindow (g, centred (c.translated (0.0f, lampDy + (pressed ? 0.3f : 0.0f)), 17.0f, 1.6f), tint);
        }
    }
}

juce::Image PanelArtist::squareImage (const juce::String& file) const
{
    // Expects a name from frameSizes; any other leaves the side at 0 and so asks for an empty
    // image. A side of 16 mm gives 80 pixels at the index's 5 per millimetre.
    float mm = 0.0f;
    for (const auto& [name, side] : frameSizes())
        if (name == file)
            mm = side;
    const int size = juce::roundToInt (mm * pxPerMm);
    const auto stem = file.upToLastOccurrenceOf (".", false, false);
    if (stem.startsWith ("glow_"))
        return glow (stem.fromFirstOccurrenceOf ("glow_", false, false), size);
    if (stem.startsWith ("glass_"))
        return glassImage (stem.fromFirstOccurrenceOf ("glass_", false, false), size);
    return sprite (stem.fromFirstOccurrenceOf ("sprite_", false, false), size);
}

juce::Image PanelArtist::glow (const juce::String& name, int size) const
{
    // A pill of full brightness that fades to 0 over spread. The half height doubles as the corner
    // radius, so the ends are round and halfW must be at least halfH.
    const auto band = [] (float x, float y, float halfW, float halfH, float spread) {
        return 1.0f - smoothstep (0.0f, spread, boxDistance (x, y, halfW, halfH, halfH));
    };
    if (name == "key_header")
        return greyImage (size, [] (float x, float y) {
            return 0.85f * (1.0f - smoothstep (0.0f, 2.6f, boxDistance (x, y, 5.5f, 3.5f, 1.1f)));
        });
    // Adds a bright lamp bar to a faint wash over the cap. Adding 1.85 to y moves the bar above
    // the centre. On the bar the sum is 1.12 and clamps to white; 3 mm below the centre the wash
    // alone remains, 0.12 or level 31.
    if (name == "key_lamp")
        return greyImage (size, [band] (float x, float y) {
            return band (x, y + 1.85f, 3.7f, 0.75f, 2.2f) + 0.12f * band (x, y, 5.7f, 4.7f, 1.2f);
        });
    // The same bar and wash for a larger key, with the bar 2.4 mm above the centre.
    if (name == "key_lamp_util")
        return greyImage (size, [band] (float x, float y) {
            return band (x, y + 2.4f, 8.0f, 0.8f, 2.6f) + 0.12f * band (x, y, 10.7f, 5.7f, 1.4f);
        });
    if (name == "switch_module")
        return greyImage (size, [band] (float x, float y) {
            return band (x, y + 4.6f, 8.5f, 0.8f, 3.0f) + 0.1f * band (x, y, 11.5f, 7.0f, 1.6f);
        });
    // A square key with a dimmer middle: 0.9 - 0.25 = 0.65 at the centre, rising to 0.9 from 3 mm
    // out, then fading to 0 within 3 mm of the key's edge.
    if (name == "key_spl")
        return greyImage (size, [] (float x, float y) {
            return 0.9f * (1.0f - smoothstep (0.0f, 3.0f, boxDistance (x, y, 5.2f, 5.2f, 1.6f)))
                   - 0.25f * (1.0f - smoothstep (0.0f, 3.0f, std::hypot (x, y)));
        });
    // Full within a radius of 6 mm and dark from 11.5, just inside the 12 mm half side, so no cut
    // edge shows.
    if (name == "key_mk2")
        return greyImage (size, [] (float x, float y) {
            return 1.0f - smoothstep (6.0f, 11.5f, std::hypot (x, y));
        });
    // Reached by any name not matched above. The bell curve falls to about 0.61 at 1.1 mm and
    // rounds to level 0 at the middle of each side.
    return greyImage (size, [] (float x, float y) { // led
        const float d = std::hypot (x, y);
        return std::exp (-d * d / (2.0f * 1.1f * 1.1f));
    });
}

juce::Image PanelArtist::glassImage (const juce::String& name, int size) const
{
    juce::Image image (juce::Image::RGB, size, size, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::black);
    const float half = static_cast<float> (size) / pxPerMm / 2.0f;
    // Moves the origin to the middle of the image, so shapes are given relative to the part's
    // centre as they are on the panel. The shift is in millimetres and must come before the
    // scaling.
    g.addTransform (juce::AffineTransform::translation (half, half).scaled (pxPerMm));

    Rect area;
    if (name == "screen")
        area = centred ({}, 184.0f, 60.0f);
    else if (name == "lcd_preset")
        area = centred ({}, 96.0f, 10.0f);
    else
        area = Rect (-23.0f, -23.0f, 46.0f, 44.0f);

    // A sheen over the top of the glass and a soft diagonal reflection.
    vertical (g, area.withHeight (area.getHeight() * 0.45f), juce::Colour (0xff1e1f22), juce::Colours::black);
    g.fillRect (area.withHeight (area.getHeight() * 0.45f));
    juce::Path streak;
    const float w = area.getWidth();
    // A band 16 % of the glass wide that leans to the left: its edges are at 18 % and 34 % along
    // the top and at 8 % and 24 % along the bottom.
    streak.addQuadrilateral (area.getX() + w * 0.18f, area.getY(), area.getX() + w * 0.34f, area.getY(),
                             area.getX() + w * 0.24f, area.getBottom(), area.getX() + w * 0.08f, area.getBottom());
    g.setColour (juce::Colour (0xff101114));
    g.fillPath (streak);
    g.setColour (juce::Colour (0xff2a2b2f));
    g.fillRect (area.withHeight (0.3f));
    return image;
}

juce::Image PanelArtist::sprite (const juce::String& name, int size) const
{
    // Needs ARGB, unlike the glow and glass images, so that the area round the part stays
    // transparent.
    juce::Image image (juce::Image::ARGB, size, size, true);
    juce::Graphics g (image);
    const float half = static_cast<float> (size) / pxPerMm / 2.0f;
    g.addTransform (juce::AffineTransform::translation (half, half).scaled (pxPerMm));

    if (name == "led")
    {
        // The lens gradient starts at the same off-centre point where the white highlight is
        // placed, so both suggest light from the upper left.
        juce::ColourGradient lens (juce::Colour (0xffff8a70), -0.6f, -0.7f, juce::Colour (0xff7a0d06), 1.2f, 1.4f, true);
        g.setColour (juce::Colours::black.withAlpha (0.7f));
        g.fillEllipse (centred ({}, 4.2f, 4.2f));
        g.setGradientFill (lens);
        g.fillEllipse (centred ({}, 3.3f, 3.3f));
        g.setColour (juce::Colours::white.withAlpha (0.7f));
        g.fillEllipse (centred ({ -0.6f, -0.7f }, 0.9f, 0.7f));
        return image;
    }

    // A bat lever from the nut towards one side.
    const float dir = name == "toggle_right" ? 1.0f : -1.0f;
    juce::Path shadow, lever;
    // A rectangle needs a positive width, so the left lever's shadow starts at -8.2 instead of
    // being mirrored by dir as the lever's points are.
    shadow.addRoundedRectangle (dir > 0 ? 0.0f : -8.2f, -0.2f, 8.2f, 2.6f, 1.3f);
    g.setColour (juce::Colours::black.withAlpha (0.45f));
    g.fillPath (shadow, juce::AffineTransform::translation (0.4f, 0.9f));
    lever.startNewSubPath (0.0f, -1.0f);
    lever.lineTo (dir * 7.0f, -1.35f);
    // The curve's control point at 8.4 is not on the outline; the rounded tip reaches halfway to
    // it, 7.7 mm from the centre.
    lever.quadraticTo (dir * 8.4f, 0.0f, dir * 7.0f, 1.35f);
    lever.lineTo (0.0f, 1.0f);
    lever.closeSubPath();
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xffe9e9ec), 0.0f, -1.4f, juce::Colour (0xff6a6a70), 0.0f, 1.4f, false));
    g.fillPath (lever);
    g.setColour (juce::Colours::white.withAlpha (0.6f));
    g.fillRect (Rect (dir > 0 ? 0.8f : -6.8f, -0.8f, 6.0f, 0.3f));
    // The nut is painted after the lever and hides its square root at the origin.
    juce::ColourGradient nut (juce::Colour (0xffd0d0d4), -1.5f, -1.5f, juce::Colour (0xff505056), 1.5f, 1.5f, false);
    g.setGradientFill (nut);
    juce::Path hex;
    hex.addPolygon ({}, 6, 2.6f, 0.0f);
    g.fillPath (hex);
    g.setColour (juce::Colour (0xff2a2a2e));
    g.fillEllipse (centred ({}, 2.0f, 2.0f));
    return image;
}

juce::Image PanelArtist::wordmark() const
{
    const int w = 987, h = 101;
    juce::Image image (juce::Image::ARGB, w, h, true);
    // Without a bold face the result is a fully transparent image of the right size.
    if (bold == nullptr)
        return image;

    // Wide-tracked capitals, cap height equal to the image height.
    const juce::String text ("KESTRUN");
    // Outlines the text at a given tracking. The height of 100 is arbitrary, because aspect uses a
    // ratio and the final path is scaled to fit.
    const auto pathFor = [&] (float kerning) {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (juce::Font (bold).withHeight (100.0f).withExtraKerningFactor (kerning), text, 0.0f, 0.0f);
        juce::Path p;
        glyphs.createPath (p);
        return p;
    };
    const auto aspect = [&] (float kerning) {
        const auto b = pathFor (kerning).getBounds();
        return b.getWidth() / b.getHeight();
    };
    // Searches for the tracking at which the text is as wide in proportion as the image, 987 / 101
    // or about 9.77. More tracking widens the text and leaves its height alone, so halving the
    // range works.
    float lo = 0.0f, hi = 2.0f;
    for (int i = 0; i < 40; ++i)
    {
        // A text still too narrow raises lo, otherwise hi comes down. If the target lies outside
        // the range, lo ends at 0 or close to 2.
        const float mid = (lo + hi) / 2.0f;
        (aspect (mid) < static_cast<float> (w) / static_cast<float> (h) ? lo : hi) = mid;
    }
    auto p = pathFor (lo);
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);
    // Fits the outline into the image with its proportions kept, so a remaining mismatch in aspect
    // leaves a margin and doesn't stretch the letters.
    g.fillPath (p, p.getTransformToScaleToFit (juce::Rectangle<float> (0.0f, 0.0f, static_cast<float> (w),
                                                                       static_cast<float> (h)),
                                               true));
    return image;
}
} // namespace trl::artgen
