/*
 * Renders a small still picture for a module number, wholly from vector shapes with coordinates
 * fixed on a 300 x 74 scene. A call to photo() makes the image, puts a scale transform on its
 * graphics context and hands that to paint(), which lays down the backdrop, draws one subject
 * chosen by number, then darkens the edges. The subjects are put together from the free helper
 * functions, which share nothing but the graphics context they are given. Later shapes cover
 * earlier ones, so the order of calls is part of each drawing. Helpers leave their last colour or
 * gradient set in the context, so code after them must set its own unless it means to inherit it.
 */
#include "PhotoArtist.h"

#include <cmath>

namespace trl::artgen
{
namespace
{
using Rect = juce::Rectangle<float>;
using Pt = juce::Point<float>;

const juce::Colour tints[4] = { juce::Colour (0xff35c6ff), juce::Colour (0xffffb040), juce::Colour (0xff6cf08c),
                                juce::Colour (0xffb77cff) };

// Numbers go in runs of six: 0 to 5 take the first tint, 6 to 11 the second, 12 to 17 the third,
// and 18 upwards the last. So 11 gives index 1 and 12 gives index 2. No number can index outside
// the array, as a negative one falls into the first run.
juce::Colour tintOf (int module)
{
    return tints[module < 6 ? 0 : module < 12 ? 1 : module < 18 ? 2 : 3];
}

// Only sets the fill and draws nothing, so the caller must fill a shape straight afterwards. The
// gradient is tied to the top and bottom of `r`, not to the shape, and whatever lies above or
// below `r` takes the nearer end colour.
void vertical (juce::Graphics& g, Rect r, juce::Colour top, juce::Colour bottom)
{
    g.setGradientFill (juce::ColourGradient (top, 0.0f, r.getY(), bottom, 0.0f, r.getBottom(), false));
}

void shadowUnder (juce::Graphics& g, Rect r)
{
    // The radius runs from the middle of the foot to 6 past the right side, which is half the
    // width plus 6 and matches the half width of the ellipse below. The shadow therefore reaches
    // zero just at its tips: a box 60 wide has a radius of 36.
    juce::ColourGradient s (juce::Colours::black.withAlpha (0.6f), r.getCentreX(), r.getBottom(),
                            juce::Colours::black.withAlpha (0.0f), r.getRight() + 6.0f, r.getBottom(), true);
    g.setGradientFill (s);
    // The ellipse starts 3 above the foot and ends 4 below it, so the box drawn next must cover
    // its upper part.
    g.fillEllipse (r.getX() - 6.0f, r.getBottom() - 3.0f, r.getWidth() + 12.0f, 7.0f);
}

/** A box with a lit top edge and a darker foot: the basic body of every unit. */
void body (juce::Graphics& g, Rect r, juce::Colour colour, float corner = 1.5f)
{
    // The shadow comes first because the opaque face has to hide the part of it that lies inside
    // the box.
    shadowUnder (g, r);
    vertical (g, r, colour.brighter (0.3f), colour.darker (0.45f));
    g.fillRoundedRectangle (r, corner);
    g.setColour (juce::Colours::white.withAlpha (0.18f));
    // The highlight is shortened by the corner radius at both ends, so it stays on the straight
    // part of the top edge and does not poke out past the rounding.
    g.drawLine (r.getX() + corner, r.getY() + 0.4f, r.getRight() - corner, r.getY() + 0.4f, 0.6f);
    g.setColour (juce::Colours::black.withAlpha (0.5f));
    g.drawRoundedRectangle (r, corner, 0.5f);
}

// The angle is in degrees clockwise from straight up, so 0 points up, 90 right and the default of
// -30 up and to the left. `c` is the centre and `d` the diameter; every offset but the shadow's is
// a share of `d`, so the knob keeps its look at any size.
void knob (juce::Graphics& g, Pt c, float d, juce::Colour colour, float angleDeg = -30.0f)
{
    g.setColour (juce::Colours::black.withAlpha (0.5f));
    g.fillEllipse (c.x - d / 2.0f + 0.6f, c.y - d / 2.0f + 0.9f, d, d);
    // The light centre sits up and to the left, and the radius of about 0.99 d reaches just beyond
    // the farthest point of the rim, so the face darkens steadily all the way across.
    juce::ColourGradient face (colour.brighter (0.6f), c.x - d * 0.3f, c.y - d * 0.3f, colour.darker (0.5f),
                               c.x + d * 0.4f, c.y + d * 0.4f, true);
    g.setGradientFill (face);
    g.fillEllipse (c.x - d / 2.0f, c.y - d / 2.0f, d, d);
    const float a = juce::degreesToRadians (angleDeg);
    g.setColour (juce::Colour (0xfff2efe8));
    // With y growing downwards, up is minus the cosine. The pointer runs from 0.1 d to 0.42 d,
    // inside the rim at 0.5 d. Its thickness has a floor of 0.6, which matters for small knobs: 7
    // across would give 0.56, while 30 across gives 2.4.
    g.drawLine (c.x + d * 0.1f * std::sin (a), c.y - d * 0.1f * std::cos (a), c.x + d * 0.42f * std::sin (a),
                c.y - d * 0.42f * std::cos (a), juce::jmax (0.6f, d * 0.08f));
}

void led (juce::Graphics& g, Pt c, juce::Colour colour, bool on = true)
{
    if (on)
    {
        // The halo fades to nothing at radius 5, the radius of the circle it fills, so no edge
        // shows. It goes under the core, and an unlit lamp gets a dark core alone.
        juce::ColourGradient halo (colour.withAlpha (0.55f), c.x, c.y, colour.withAlpha (0.0f), c.x + 5.0f, c.y, true);
        g.setGradientFill (halo);
        g.fillEllipse (c.x - 5.0f, c.y - 5.0f, 10.0f, 10.0f);
    }
    g.setColour (on ? colour.brighter (0.5f) : colour.darker (0.8f));
    g.fillEllipse (c.x - 1.1f, c.y - 1.1f, 2.2f, 2.2f);
}

void jack (juce::Graphics& g, Pt c, float d = 4.0f)
{
    g.setColour (juce::Colour (0xffa9a9ae));
    g.fillEllipse (c.x - d / 2.0f, c.y - d / 2.0f, d, d);
    g.setColour (juce::Colour (0xff0b0b0c));
    g.fillEllipse (c.x - d * 0.28f, c.y - d * 0.28f, d * 0.56f, d * 0.56f);
}

/** A cable leaving a plug at `from` and curling away to `to`. */
void cable (juce::Graphics& g, Pt from, Pt to, juce::Colour colour = juce::Colour (0xff1d1d20))
{
    juce::Path p;
    p.startNewSubPath (from);
    // The first control point hangs 14 below the plug and the second 6 below the far end, which
    // makes the cable sag. From (182, 22) to (290, 62) they are (203.6, 36) and (257.6, 68).
    p.cubicTo (from.x + (to.x - from.x) * 0.2f, from.y + 14.0f, to.x - (to.x - from.x) * 0.3f, to.y + 6.0f, to.x, to.y);
    g.setColour (juce::Colours::black.withAlpha (0.5f));
    // One path is stroked three times: a wide shadow shifted down, the jacket, then a thin
    // highlight shifted up and to the left. The shifts are what make the flat line look round.
    g.strokePath (p, juce::PathStrokeType (3.2f), juce::AffineTransform::translation (0.5f, 1.5f));
    g.setColour (colour);
    g.strokePath (p, juce::PathStrokeType (2.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.setColour (juce::Colours::white.withAlpha (0.12f));
    g.strokePath (p, juce::PathStrokeType (0.6f), juce::AffineTransform::translation (-0.4f, -0.6f));
    g.setColour (juce::Colour (0xff8d8d93));
    // The plug is centred on `from` and drawn last to hide the start of the cable. Giving a point
    // on a unit's side as `from` therefore puts half the plug over the unit, provided the unit has
    // been drawn before.
    g.fillRoundedRectangle (from.x - 2.0f, from.y - 1.6f, 4.0f, 3.2f, 0.8f);
}

// A faint wash of the text colour over near black imitates a lit panel. Text too wide for the box
// is cut off without dots, so the caller has to match the font height to the string. The text
// colour is still set on return, and one subject relies on that.
void display (juce::Graphics& g, Rect r, const juce::String& text, juce::Colour colour, const juce::Font& f)
{
    g.setColour (juce::Colour (0xff050607));
    g.fillRoundedRectangle (r, 0.8f);
    g.setColour (colour.withAlpha (0.18f));
    g.fillRoundedRectangle (r.reduced (0.6f), 0.6f);
    g.setColour (colour);
    g.setFont (f);
    g.drawText (text, r.reduced (1.0f, 0.0f), juce::Justification::centred, false);
}

// The outer 7 units on either side are the mounting ears, with a slot near each corner centred
// across the ear at 3.5. Controls placed on the unit should stay inside the two ear lines.
void rackUnit (juce::Graphics& g, Rect r, juce::Colour face)
{
    body (g, r, face, 0.8f);
    g.setColour (juce::Colour (0xff0c0c0d));
    for (const float x : { r.getX() + 3.5f, r.getRight() - 3.5f })
        for (const float y : { r.getY() + 3.0f, r.getBottom() - 3.0f })
            g.fillRoundedRectangle (x - 1.4f, y - 0.8f, 2.8f, 1.6f, 0.8f);
    g.setColour (juce::Colours::black.withAlpha (0.35f));
    g.drawLine (r.getX() + 7.0f, r.getY() + 1.0f, r.getX() + 7.0f, r.getBottom() - 1.0f, 0.5f);
    g.drawLine (r.getRight() - 7.0f, r.getY() + 1.0f, r.getRight() - 7.0f, r.getBottom() - 1.0f, 0.5f);
}

void pedal (juce::Graphics& g, Rect r, juce::Colour colour, int knobs, juce::Colour ledColour)
{
    body (g, r, colour, 2.5f);
    // Dividing by one more than the number of knobs leaves the same space at the ends as between
    // them, and keeps the division valid for 0 knobs, when the loop draws nothing. A pedal 64 wide
    // with 3 knobs has a step of 16 and knobs 9 across, as 0.6 of the step is 9.6 and the cap is
    // 9.
    const float step = r.getWidth() / static_cast<float> (knobs + 1);
    for (int i = 0; i < knobs; ++i)
        knob (g, { r.getX() + step * static_cast<float> (i + 1), r.getY() + r.getHeight() * 0.25f },
              juce::jmin (9.0f, step * 0.6f), juce::Colour (0xff1a1a1c), -60.0f + 45.0f * static_cast<float> (i));
    led (g, { r.getCentreX(), r.getY() + r.getHeight() * 0.5f }, ledColour);
    const Pt foot (r.getCentreX(), r.getBottom() - r.getHeight() * 0.24f);
    g.setColour (juce::Colour (0xffc9c9cf));
    g.fillEllipse (foot.x - 4.0f, foot.y - 4.0f, 8.0f, 8.0f);
    g.setColour (juce::Colour (0xff707076));
    g.drawEllipse (foot.x - 4.0f, foot.y - 4.0f, 8.0f, 8.0f, 0.8f);
}

// Draws a level base from the lower 45 percent of `r` and a ribbed plate above it, which turns
// about its own lower right corner. A positive tilt raises the left end and a negative one lowers
// it: 8 degrees on a plate 120 wide lifts that end by about 16.7.
void treadle (juce::Graphics& g, Rect r, float tiltDeg, juce::Colour colour)
{
    body (g, r.withTrimmedTop (r.getHeight() * 0.55f), colour.darker (0.3f), 1.5f);
    juce::Path top;
    top.addRoundedRectangle (r.getX(), r.getY() + r.getHeight() * 0.25f, r.getWidth(), r.getHeight() * 0.35f, 2.0f);
    const auto rot = juce::AffineTransform::rotation (juce::degreesToRadians (tiltDeg), r.getRight(), r.getBottom() - r.getHeight() * 0.4f);
    // The path transform does not turn the gradient, so the shading stays upright over the whole
    // of `r` however far the plate tilts.
    vertical (g, r, colour.brighter (0.3f), colour.darker (0.5f));
    g.fillPath (top, rot);
    g.setColour (juce::Colour (0xff101012));
    for (int i = 1; i < 7; ++i)
    {
        juce::Path rib;
        const float x = r.getX() + r.getWidth() * static_cast<float> (i) / 7.0f;
        rib.addRectangle (x, r.getY() + r.getHeight() * 0.29f, 1.0f, r.getHeight() * 0.27f);
        // The ribs are laid out on the level plate and given the same rotation, which keeps them
        // fixed to it; they span 0.29 to 0.56 of the height, inside the plate's 0.25 to 0.60.
        g.fillPath (rib, rot);
    }
}

// Works from the outside in: flange, wound tape of radius 0.35 d, three openings, hub.
// tapeMachine() repeats that 0.35 to find where the tape leaves the reel, so the two must change
// together.
void reel (juce::Graphics& g, Pt c, float d)
{
    g.setColour (juce::Colour (0xff9b9ca3));
    g.fillEllipse (c.x - d / 2.0f, c.y - d / 2.0f, d, d);
    g.setColour (juce::Colour (0xff2b2018));
    g.fillEllipse (c.x - d * 0.35f, c.y - d * 0.35f, d * 0.7f, d * 0.7f);
    g.setColour (juce::Colour (0xff15151a));
    for (int i = 0; i < 3; ++i)
    {
        juce::Path hole;
        hole.addEllipse (c.x - d * 0.12f, c.y - d * 0.42f, d * 0.24f, d * 0.2f);
        // Each opening is built at the top of the reel and swung about the centre by 0, 120 or 240
        // degrees.
        g.fillPath (hole, juce::AffineTransform::rotation (juce::MathConstants<float>::twoPi * static_cast<float> (i) / 3.0f, c.x, c.y));
    }
    g.setColour (juce::Colour (0xffd2d2d8));
    g.fillEllipse (c.x - d * 0.08f, c.y - d * 0.08f, d * 0.16f, d * 0.16f);
}

void tapeMachine (juce::Graphics& g, Rect r)
{
    body (g, r, juce::Colour (0xff3a3a3f), 1.5f);
    // The reels' centres are 0.46 of the width apart and the diameter is held to 0.38 of it, so
    // they cannot touch. For a machine 100 x 50 the height decides: 27.5 against 38.
    const float d = juce::jmin (r.getHeight() * 0.55f, r.getWidth() * 0.38f);
    reel (g, { r.getX() + r.getWidth() * 0.27f, r.getY() + r.getHeight() * 0.36f }, d);
    reel (g, { r.getRight() - r.getWidth() * 0.27f, r.getY() + r.getHeight() * 0.36f }, d);
    g.setColour (juce::Colour (0xff6b5a48));
    g.drawLine (r.getX() + r.getWidth() * 0.27f, r.getY() + r.getHeight() * 0.36f + d * 0.35f, r.getCentreX(),
                r.getY() + r.getHeight() * 0.8f, 0.8f);
    g.drawLine (r.getCentreX(), r.getY() + r.getHeight() * 0.8f, r.getRight() - r.getWidth() * 0.27f,
                r.getY() + r.getHeight() * 0.36f + d * 0.35f, 0.8f);
    g.setColour (juce::Colour (0xffb8b8be));
    // The block goes on after the two tape runs to cover the point where they meet. At a height of
    // 50 it spans 37 to 41 from the top, and the tapes join at 40.
    g.fillRoundedRectangle (r.getCentreX() - 4.0f, r.getY() + r.getHeight() * 0.74f, 8.0f, 4.0f, 0.8f);
}

// Lays the same parts out along the longer side: a box wider than it is high has its dial on the
// left and jacks to the right, any other has the dial on top and jacks below. The dial is 0.55 of
// the shorter side across, so it fits either way.
void module (juce::Graphics& g, Rect r, juce::Colour colour, int jacks, juce::Colour ledColour, float dialAngle)
{
    body (g, r, colour, 0.6f);
    const bool wide = r.getWidth() > r.getHeight();
    const float big = juce::jmin (r.getWidth(), r.getHeight()) * 0.55f;
    const Pt dial = wide ? Pt (r.getX() + r.getWidth() * 0.25f, r.getCentreY())
                         : Pt (r.getCentreX(), r.getY() + r.getHeight() * 0.3f);
    knob (g, dial, big, juce::Colour (0xff202024), dialAngle);
    for (int i = 0; i < jacks; ++i)
    {
        // Takes the middle of each of `jacks` equal shares, so the row is evenly spaced and keeps
        // clear of its limits. Six jacks on a box 200 wide from x = 50 run from 157.5 to 232.5 in
        // steps of 15, alternately 3 above and 3 below the centre line.
        const float t = (static_cast<float> (i) + 0.5f) / static_cast<float> (jacks);
        jack (g, wide ? Pt (r.getX() + r.getWidth() * (0.5f + 0.45f * t), r.getCentreY() + (i % 2 == 0 ? -3.0f : 3.0f))
                      : Pt (r.getCentreX() + (i % 2 == 0 ? -3.0f : 3.0f), r.getY() + r.getHeight() * (0.55f + 0.4f * t)));
    }
    led (g, wide ? Pt (r.getX() + r.getWidth() * 0.48f, r.getY() + 3.0f) : Pt (r.getRight() - 3.0f, r.getY() + 4.0f), ledColour);
}

// `start` is the centre of the first segment; the row grows to the right, or upwards when not
// horizontal. The last two segments are red whether lit or not. With a count of 12 and 8 lit,
// segments 0 to 7 glow, 8 and 9 are dim in `colour`, and 10 and 11 are dim red.
void ladder (juce::Graphics& g, Pt start, int count, float step, bool horizontal, int lit, juce::Colour colour)
{
    for (int i = 0; i < count; ++i)
    {
        const auto c = horizontal ? start.translated (step * static_cast<float> (i), 0.0f)
                                  : start.translated (0.0f, -step * static_cast<float> (i));
        const auto ledColour = i >= count - 2 ? juce::Colour (0xffff4b3a) : colour;
        g.setColour (i < lit ? ledColour : ledColour.darker (0.85f));
        g.fillRoundedRectangle (horizontal ? Rect (c.x - step * 0.35f, c.y - 1.0f, step * 0.7f, 2.0f)
                                           : Rect (c.x - 1.6f, c.y - step * 0.35f, 3.2f, step * 0.7f),
                                0.4f);
    }
}

void needleMeter (juce::Graphics& g, Rect r, float position)
{
    g.setColour (juce::Colour (0xff0a0a0a));
    g.fillRoundedRectangle (r.expanded (0.8f), 1.2f);
    juce::ColourGradient face (juce::Colour (0xfff4deaa), r.getCentreX(), r.getCentreY(), juce::Colour (0xffc9a864),
                               r.getX(), r.getY(), true);
    g.setGradientFill (face);
    g.fillRoundedRectangle (r, 1.0f);
    // The pivot lies a fifth of the height below the window, which flattens the swing of the
    // needle and the curve of the scale.
    const Pt pivot (r.getCentreX(), r.getBottom() + r.getHeight() * 0.2f);
    juce::Path arc;
    arc.addCentredArc (pivot.x, pivot.y, r.getHeight() * 0.9f, r.getHeight() * 0.9f, 0.0f, -0.8f, 0.8f, true);
    g.setColour (juce::Colour (0xff2a2018));
    g.strokePath (arc, juce::PathStrokeType (0.5f));
    // Maps 0 to 1 onto -0.75 to 0.75 radians from upright, just inside the scale's ends at 0.8. A
    // position of 0.35 gives -0.225, about 13 degrees to the left. The value is not clamped, so
    // callers must keep to 0 to 1.
    const float a = -0.75f + 1.5f * position;
    g.setColour (juce::Colour (0xff161310));
    g.drawLine (pivot.x, pivot.y, pivot.x + r.getHeight() * std::sin (a), pivot.y - r.getHeight() * std::cos (a), 0.6f);
}

void keyboard (juce::Graphics& g, Rect r)
{
    body (g, r, juce::Colour (0xff2d2d31), 1.0f);
    const Rect keys (r.getX() + 2.0f, r.getY() + r.getHeight() * 0.55f, r.getWidth() - 4.0f, r.getHeight() * 0.4f);
    // Three octaves of seven white keys and one more to close them.
    const int whites = 22;
    const float kw = keys.getWidth() / static_cast<float> (whites);
    for (int i = 0; i < whites; ++i)
    {
        vertical (g, keys, juce::Colour (0xfff1efe9), juce::Colour (0xffc9c6bd));
        // Each key is 0.4 narrower than its share, and the dark body showing through the gaps
        // makes the dividing lines.
        g.fillRect (keys.getX() + kw * static_cast<float> (i) + 0.2f, keys.getY(), kw - 0.4f, keys.getHeight());
    }
    g.setColour (juce::Colour (0xff121214));
    for (int i = 0; i < whites - 1; ++i)
        if (i % 7 != 2 && i % 7 != 6)
            g.fillRect (keys.getX() + kw * (static_cast<float> (i) + 0.68f), keys.getY(), kw * 0.64f, keys.getHeight() * 0.6f);
}
} // namespace

PhotoArtist::PhotoArtist (juce::Typeface::Ptr regularFace, juce::Typeface::Ptr boldFace)
    : regular (std::move (regularFace)), bold (std::move (boldFace))
{
}

// The height is in scene units, so text grows with the photo's scale like everything else. A null
// bold typeface falls back to the library's default font.
juce::Font PhotoArtist::font (float h) const
{
    return (bold != nullptr ? juce::Font (bold) : juce::Font()).withHeight (h);
}

juce::Image PhotoArtist::photo (int module, int scale) const
{
    // The image has no alpha channel, which suits a scene whose backdrop fills the whole frame.
    // `scale` must be at least 1 for the image to have a size.
    juce::Image image (juce::Image::RGB, width * scale, height * scale, true);
    juce::Graphics g (image);
    // Must come before paint(), which knows only scene units. The shapes are drawn anew at the
    // larger size, not stretched, so scale 2 gives 600 x 148 pixels with real detail.
    g.addTransform (juce::AffineTransform::scale (static_cast<float> (scale)));
    paint (g, module);
    return image;
}

// Any number without a case of its own, negative ones included, gets the plate at the end of the
// switch. The cases place their parts by plain numbers, so moving a unit means moving its knobs,
// lamps and cables as well.
void PhotoArtist::paint (juce::Graphics& g, int m) const
{
    const auto tint = tintOf (m);
    const Rect all (0.0f, 0.0f, static_cast<float> (width), static_cast<float> (height));

    // A dark bench under a soft light in the module's family colour.
    vertical (g, all, juce::Colour (0xff1d1e22), juce::Colour (0xff0d0e10));
    g.fillRect (all);
    // The light is centred at (150, 20) with a radius of 140, so it dies out 10 short of either
    // side of the picture.
    juce::ColourGradient spot (tint.withAlpha (0.16f), 150.0f, 20.0f, tint.withAlpha (0.0f), 290.0f, 20.0f, true);
    g.setGradientFill (spot);
    g.fillRect (all);
    vertical (g, Rect (0.0f, 58.0f, 300.0f, 16.0f), juce::Colour (0xff16171a), juce::Colour (0xff08090a));
    // The front strip starts at 58 and fills the remaining 16 down to the lower edge. Units whose
    // foot is at 58 appear to stand on its line.
    g.fillRect (0.0f, 58.0f, 300.0f, 16.0f);
    g.setColour (juce::Colours::white.withAlpha (0.05f));
    g.drawLine (0.0f, 58.0f, 300.0f, 58.0f, 0.6f);

    const juce::Colour black (0xff1b1b1e), steel (0xff8a8c92), cream (0xffd9cfb8);
    switch (m)
    {
        case 0: // harmony rack, ratio readout
            rackUnit (g, { 40.0f, 22.0f, 220.0f, 30.0f }, black);
            display (g, { 60.0f, 28.0f, 58.0f, 18.0f }, "3:2", tint, font (14.0f));
            for (int i = 0; i < 5; ++i)
                knob (g, { 140.0f + 22.0f * static_cast<float> (i), 37.0f }, 11.0f, juce::Colour (0xff2a2a2e), -80.0f + 35.0f * static_cast<float> (i));
            break;
        case 1: // octave pedal
            pedal (g, { 118.0f, 12.0f, 64.0f, 46.0f }, juce::Colour (0xff2f5fa8), 3, tint);
            // Both cables start on the pedal's sides, x = 182 and 118, and follow it so that their
            // plugs overlap the casing.
            cable (g, { 182.0f, 22.0f }, { 290.0f, 62.0f });
            cable (g, { 118.0f, 22.0f }, { 10.0f, 64.0f });
            break;
        case 2: // two tape machines, an oscillator on the second
            tapeMachine (g, { 35.0f, 8.0f, 100.0f, 50.0f });
            tapeMachine (g, { 150.0f, 8.0f, 100.0f, 50.0f });
            body (g, { 255.0f, 36.0f, 34.0f, 22.0f }, juce::Colour (0xff6e6656));
            knob (g, { 268.0f, 47.0f }, 11.0f, black, 40.0f);
            led (g, { 283.0f, 42.0f }, tint);
            cable (g, { 257.0f, 50.0f }, { 235.0f, 52.0f }, juce::Colour (0xff8a2a22));
            break;
        case 3: // photocell vibe and its treadle
            body (g, { 40.0f, 20.0f, 110.0f, 38.0f }, juce::Colour (0xff5a3d2a), 2.0f);
            knob (g, { 70.0f, 36.0f }, 13.0f, black, -40.0f);
            knob (g, { 100.0f, 36.0f }, 13.0f, black, 30.0f);
            led (g, { 128.0f, 30.0f }, juce::Colour (0xffffb040));
            treadle (g, { 175.0f, 24.0f, 80.0f, 34.0f }, -6.0f, juce::Colour (0xff303034));
            cable (g, { 175.0f, 50.0f }, { 150.0f, 52.0f });
            break;
        case 4: // treadle pitch pedal, heel down
            treadle (g, { 95.0f, 18.0f, 120.0f, 40.0f }, 8.0f, juce::Colour (0xffa0202a));
            cable (g, { 215.0f, 48.0f }, { 292.0f, 60.0f });
            cable (g, { 95.0f, 48.0f }, { 8.0f, 62.0f });
            break;
        case 5: // modular frequency shifter on its side, shift dial turning
        {
            juce::Graphics::ScopedSaveState s (g);
            module (g, { 50.0f, 24.0f, 200.0f, 30.0f }, juce::Colour (0xff2b2c31), 6, tint, 55.0f);
            g.setColour (tint.withAlpha (0.35f));
            juce::Path blur;
            // The centre is the dial that module() places a quarter of the way along: 50 + 200 / 4
            // = 100, and 39 is mid-height. The radius of 11 clears the dial's 8.25, and the arc
            // runs from about 23 to 92 degrees, around the pointer at 55.
            blur.addCentredArc (100.0f, 39.0f, 11.0f, 11.0f, 0.0f, 0.4f, 1.6f, true);
            g.strokePath (blur, juce::PathStrokeType (1.0f));
            break;
        }
        case 6: // keyboard vocoder with gooseneck mic, meter lit
        {
            keyboard (g, { 30.0f, 24.0f, 230.0f, 34.0f });
            ladder (g, { 50.0f, 31.0f }, 12, 5.0f, true, 8, tint);
            for (int i = 0; i < 6; ++i)
                knob (g, { 130.0f + 14.0f * static_cast<float> (i), 31.0f }, 7.0f, black, -60.0f + 20.0f * static_cast<float> (i));
            juce::Path neck;
            neck.startNewSubPath (240.0f, 26.0f);
            neck.cubicTo (240.0f, 8.0f, 258.0f, 4.0f, 270.0f, 10.0f);
            g.setColour (steel);
            g.strokePath (neck, juce::PathStrokeType (1.6f));
            g.setColour (black);
            // The capsule goes over the end of the neck at (270, 10) to hide where the stroke
            // stops.
            g.fillRoundedRectangle (266.0f, 6.0f, 12.0f, 7.0f, 3.0f);
            break;
        }
        case 7: // talk box on the floor with its tube
        {
            body (g, { 90.0f, 30.0f, 70.0f, 28.0f }, juce::Colour (0xff2c2c30), 2.0f);
            g.setColour (juce::Colour (0xffc9c9cf));
            g.fillEllipse (118.0f, 42.0f, 12.0f, 12.0f);
            juce::Path tube;
            tube.startNewSubPath (125.0f, 30.0f);
            tube.cubicTo (130.0f, 4.0f, 200.0f, 2.0f, 240.0f, 14.0f);
            g.setColour (juce::Colours::white.withAlpha (0.18f));
            // A wide translucent stroke lets the backdrop show through the tube, and the thin
            // brighter one above it reads as a reflection.
            g.strokePath (tube, juce::PathStrokeType (4.0f));
            g.setColour (juce::Colours::white.withAlpha (0.45f));
            g.strokePath (tube, juce::PathStrokeType (0.6f), juce::AffineTransform::translation (0.0f, -1.2f));
            cable (g, { 160.0f, 44.0f }, { 290.0f, 62.0f });
            led (g, { 150.0f, 36.0f }, tint);
            break;
        }
        case 8: // ring modulator pedal, carrier frequency knob
            pedal (g, { 110.0f, 10.0f, 80.0f, 48.0f }, juce::Colour (0xff2d6b4a), 2, tint);
            // Drawn over the pedal's face between its two small knobs, whose facing edges are at
            // about 141.2 and 158.8. This one spans 142 to 158, so a larger size would overlap
            // them.
            knob (g, { 150.0f, 26.0f }, 16.0f, juce::Colour (0xffcfc8b5), 75.0f);
            cable (g, { 190.0f, 22.0f }, { 292.0f, 60.0f });
            break;
        case 9: // distortion stompbox
            pedal (g, { 120.0f, 12.0f, 60.0f, 46.0f }, juce::Colour (0xffc46a1a), 3, juce::Colour (0xffff3a1c));
            cable (g, { 180.0f, 22.0f }, { 292.0f, 62.0f });
            cable (g, { 120.0f, 22.0f }, { 8.0f, 62.0f });
            break;
        case 10: // 80s rack sampler, display showing rate and resolution
            rackUnit (g, { 30.0f, 16.0f, 240.0f, 38.0f }, juce::Colour (0xff4a4a50));
            display (g, { 50.0f, 23.0f, 96.0f, 16.0f }, "26.0k  12BIT", tint, font (11.0f));
            for (int i = 0; i < 8; ++i)
                g.fillRoundedRectangle (160.0f + 11.0f * static_cast<float> (i), 42.0f, 8.0f, 6.0f, 0.8f);
            g.setColour (juce::Colour (0xff1a1a1c));
            g.fillRoundedRectangle (165.0f, 22.0f, 60.0f, 10.0f, 1.0f);
            break;
        case 11: // synth filter section, cutoff turning
        {
            body (g, { 20.0f, 14.0f, 260.0f, 44.0f }, juce::Colour (0xff232326), 1.0f);
            for (int i = 0; i < 5; ++i)
                knob (g, { 55.0f + 48.0f * static_cast<float> (i), 32.0f }, i == 0 ? 22.0f : 15.0f, black,
                      -100.0f + 50.0f * static_cast<float> (i));
            g.setColour (tint.withAlpha (0.4f));
            juce::Path blur;
            // The arc circles the first, larger knob, with radius 14 against the knob's 11. It
            // runs from about -103 to -52 degrees, starting by the pointer at -100 and sweeping
            // the way it would turn.
            blur.addCentredArc (55.0f, 32.0f, 14.0f, 14.0f, 0.0f, -1.8f, -0.9f, true);
            g.strokePath (blur, juce::PathStrokeType (1.0f));
            break;
        }
        case 12: // optical levelling amplifier, from the front
            rackUnit (g, { 30.0f, 8.0f, 240.0f, 50.0f }, juce::Colour (0xff8f8d86));
            needleMeter (g, { 120.0f, 16.0f, 60.0f, 30.0f }, 0.35f);
            knob (g, { 70.0f, 33.0f }, 20.0f, black, -20.0f);
            knob (g, { 230.0f, 33.0f }, 20.0f, black, 40.0f);
            break;
        case 13: // rack de-esser module in its frame, meter lit
            rackUnit (g, { 30.0f, 8.0f, 240.0f, 50.0f }, juce::Colour (0xff26262a));
            for (int i = 0; i < 5; ++i)
            {
                const Rect slot (70.0f + 34.0f * static_cast<float> (i), 11.0f, 28.0f, 44.0f);
                // Only the middle slot gets the lighter face, the meter and the knob; the others
                // are plain neighbours that fill the frame.
                body (g, slot, i == 2 ? juce::Colour (0xff5a6a7a) : juce::Colour (0xff3a3b40), 0.6f);
                if (i == 2)
                {
                    ladder (g, { slot.getCentreX(), 48.0f }, 9, 3.6f, false, 6, tint);
                    knob (g, { slot.getCentreX(), 18.0f }, 9.0f, black, 20.0f);
                }
            }
            break;
        case 14: // gate module on its side, attenuation ladder lit
            module (g, { 40.0f, 26.0f, 220.0f, 28.0f }, juce::Colour (0xff3b3d43), 4, tint, -30.0f);
            ladder (g, { 130.0f, 34.0f }, 12, 5.0f, true, 7, tint);
            break;
        case 15: // passive tube program EQ, from a little to the left
        {
            // Puts the context back at the end of the case. Without it the slant would carry over
            // into the vignette.
            juce::Graphics::ScopedSaveState s (g);
            // Shifts each point left by 0.18 of its y, then right by 8 to bring the unit back near
            // the middle. Its top at y = 6 moves about 6.9 right and its foot at 58 about 2.4
            // left, a lean of 9.4.
            g.addTransform (juce::AffineTransform::shear (-0.18f, 0.0f).translated (8.0f, 0.0f));
            rackUnit (g, { 30.0f, 6.0f, 240.0f, 52.0f }, juce::Colour (0xff3c5568));
            for (int i = 0; i < 6; ++i)
                knob (g, { 65.0f + 35.0f * static_cast<float> (i), 30.0f }, 15.0f, black, -60.0f + 25.0f * static_cast<float> (i));
            led (g, { 255.0f, 16.0f }, juce::Colour (0xffffb040));
            break;
        }
        case 16: // air-band EQ module on its side
            module (g, { 45.0f, 27.0f, 210.0f, 26.0f }, juce::Colour (0xff5b5e66), 3, tint, 70.0f);
            for (int i = 0; i < 3; ++i)
                knob (g, { 125.0f + 20.0f * static_cast<float> (i), 40.0f }, 9.0f, juce::Colour (0xff2a2c30), 10.0f * static_cast<float> (i));
            break;
        case 17: // stereo pair of pencil mics on a bar, splayed
        {
            g.setColour (steel);
            g.fillRoundedRectangle (100.0f, 40.0f, 100.0f, 4.0f, 2.0f);
            g.drawLine (150.0f, 44.0f, 150.0f, 60.0f, 3.0f);
            for (const float dir : { -1.0f, 1.0f })
            {
                juce::Path mic;
                mic.addRoundedRectangle (-3.0f, -34.0f, 6.0f, 36.0f, 2.5f);
                // Each mic is built upright about the origin, so it turns near its tail before it
                // is moved to the bar at x = 120 or 180. The sign of `dir` sets both side and
                // lean, which points the two outwards at about 52 degrees.
                const auto t = juce::AffineTransform::rotation (dir * 0.9f).translated (150.0f + dir * 30.0f, 40.0f);
                // Spans the full height of the scene, because the gradient does not follow the
                // path's transform; both mics are thus lit from above alike.
                vertical (g, { 0.0f, 0.0f, 1.0f, 74.0f }, juce::Colour (0xffbfc1c7), juce::Colour (0xff5c5e64));
                g.fillPath (mic, t);
                juce::Path grille;
                grille.addRoundedRectangle (-3.2f, -34.0f, 6.4f, 9.0f, 2.5f);
                g.setColour (juce::Colour (0xff3a3c42));
                g.fillPath (grille, t);
            }
            break;
        }
        case 18: // tape splicing block, razor blade and fragments
        {
            body (g, { 50.0f, 32.0f, 200.0f, 18.0f }, juce::Colour (0xff9a9ca2), 1.0f);
            g.setColour (juce::Colour (0xff3a3b40));
            // The groove is 5 high and the tape in it 3, which leaves a dark edge of 1 along both
            // sides.
            g.fillRect (50.0f, 38.0f, 200.0f, 5.0f);
            g.setColour (juce::Colour (0xff5a3e28));
            g.fillRect (50.0f, 39.0f, 200.0f, 3.0f);
            juce::Path blade;
            blade.addRoundedRectangle (0.0f, 0.0f, 34.0f, 14.0f, 1.0f);
            g.setColour (juce::Colour (0xffd8dade));
            // Turning comes before moving, so the blade pivots on its own top left corner and its
            // right end rises by about 8.4. In the other order it would swing about the corner of
            // the picture.
            g.fillPath (blade, juce::AffineTransform::rotation (-0.25f).translated (205.0f, 14.0f));
            for (int i = 0; i < 7; ++i)
            {
                juce::Path bit;
                bit.addRectangle (0.0f, 0.0f, 7.0f, 3.0f);
                g.setColour (juce::Colour (0xff6a4a30));
                // Each scrap turns half a radian further than the one before, and its y cycles
                // through 56, 59 and 62, which scatters them the same way on every run.
                g.fillPath (bit, juce::AffineTransform::rotation (0.5f * static_cast<float> (i))
                                     .translated (70.0f + 16.0f * static_cast<float> (i), 56.0f + static_cast<float> (i % 3) * 3.0f));
            }
            break;
        }
        case 19: // phase pedal's SPEED knob, plugged in
        {
            // The pedal is larger than the frame, from y = -10 to 80, for a close-up. It asks for
            // no knobs, and the big one drawn next covers its lamp at (150, 35).
            pedal (g, { 60.0f, -10.0f, 180.0f, 90.0f }, juce::Colour (0xffd0741e), 0, tint);
            knob (g, { 150.0f, 26.0f }, 30.0f, juce::Colour (0xff1c1c1e), 20.0f);
            g.setColour (juce::Colour (0xff1c1c1e));
            g.setFont (font (7.0f));
            g.drawText ("SPEED", Rect (120.0f, 44.0f, 60.0f, 9.0f), juce::Justification::centred);
            cable (g, { 240.0f, 20.0f }, { 295.0f, 60.0f });
            break;
        }
        case 20: // stereo chorus floor unit
            body (g, { 60.0f, 16.0f, 180.0f, 42.0f }, juce::Colour (0xff3d6f8f), 2.0f);
            for (int i = 0; i < 4; ++i)
                knob (g, { 90.0f + 26.0f * static_cast<float> (i), 28.0f }, 11.0f, black, -50.0f + 30.0f * static_cast<float> (i));
            for (const float x : { 205.0f, 225.0f })
            {
                g.setColour (juce::Colour (0xffc9c9cf));
                g.fillEllipse (x - 4.0f, 44.0f, 8.0f, 8.0f);
            }
            led (g, { 215.0f, 26.0f }, tint);
            cable (g, { 240.0f, 24.0f }, { 295.0f, 60.0f });
            cable (g, { 240.0f, 32.0f }, { 290.0f, 66.0f });
            cable (g, { 60.0f, 26.0f }, { 6.0f, 62.0f });
            break;
        case 21: // tape echo, lid open, deck cover off
        {
            body (g, { 50.0f, 28.0f, 200.0f, 30.0f }, juce::Colour (0xff6b6f5e), 2.0f);
            juce::Path lid;
            // The lid is as wide as the body at the hinge, y = 28, and 10 narrower on each side at
            // the top, so it seems to lean back.
            lid.addQuadrilateral (50.0f, 28.0f, 250.0f, 28.0f, 240.0f, 6.0f, 60.0f, 6.0f);
            vertical (g, { 50.0f, 6.0f, 200.0f, 22.0f }, juce::Colour (0xff4c4f43), juce::Colour (0xff6b6f5e));
            g.fillPath (lid);
            g.setColour (juce::Colour (0xff2b2018));
            // The corner radius is half the height, which turns the ends of the tape loop into
            // half circles. The heads that follow lie over its lower run.
            g.drawRoundedRectangle (80.0f, 31.0f, 90.0f, 12.0f, 6.0f, 1.4f);
            for (int i = 0; i < 4; ++i)
            {
                g.setColour (juce::Colour (0xffb8b8be));
                g.fillRoundedRectangle (92.0f + 18.0f * static_cast<float> (i), 40.0f, 6.0f, 5.0f, 1.0f);
            }
            for (int i = 0; i < 3; ++i)
                knob (g, { 195.0f + 18.0f * static_cast<float> (i), 46.0f }, 10.0f, cream, -40.0f + 40.0f * static_cast<float> (i));
            break;
        }
        case 22: // rack pitch shifter, display reading interval and decay
            rackUnit (g, { 30.0f, 20.0f, 240.0f, 32.0f }, black);
            display (g, { 55.0f, 26.0f, 90.0f, 20.0f }, "+12  4.2s", tint, font (13.0f));
            for (int i = 0; i < 4; ++i)
                knob (g, { 170.0f + 22.0f * static_cast<float> (i), 36.0f }, 11.0f, juce::Colour (0xff2a2a2e), -30.0f + 30.0f * static_cast<float> (i));
            break;
        default: // steel reverb plate in its frame, lid off
        {
            body (g, { 20.0f, 8.0f, 260.0f, 50.0f }, juce::Colour (0xff3a2c22), 1.0f);
            const Rect plate (34.0f, 16.0f, 232.0f, 34.0f);
            juce::ColourGradient steelFace (juce::Colour (0xffd8dbe0), plate.getX(), plate.getY(), juce::Colour (0xff7d8188),
                                            plate.getRight(), plate.getBottom(), false);
            g.setGradientFill (steelFace);
            g.fillRect (plate);
            g.setColour (juce::Colours::white.withAlpha (0.25f));
            g.drawLine (plate.getX() + 40.0f, plate.getY(), plate.getX() + 20.0f, plate.getBottom(), 5.0f);
            g.setColour (steel.darker (0.4f));
            for (const auto& corner : { Pt (24.0f, 12.0f), Pt (276.0f, 12.0f), Pt (24.0f, 54.0f), Pt (276.0f, 54.0f) })
                g.drawLine (corner.x, corner.y, juce::jlimit (plate.getX(), plate.getRight(), corner.x),
                            juce::jlimit (plate.getY(), plate.getBottom(), corner.y), 1.2f);
            break;
        }
    }

    // Lens vignette.
    juce::ColourGradient vignette (juce::Colours::black.withAlpha (0.0f), 150.0f, 37.0f, juce::Colours::black.withAlpha (0.45f),
                                   0.0f, 0.0f, true);
    // Runs from clear at the centre (150, 37) to 45 percent black at the corners, about 154.5
    // away. The middle of the top edge, 37 away, gets only about 11 percent. It comes last so that
    // it darkens subject and backdrop alike.
    g.setGradientFill (vignette);
    g.fillRect (all);
}
} // namespace trl::artgen
