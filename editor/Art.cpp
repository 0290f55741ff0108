/*
 * Loads the panel images and keeps three copies of the face: `base` as loaded, `latched` with
 * switch patches copied in, and `lit`, which is `latched` plus lamp light. load must succeed
 * first. latch and light then edit small rectangles of these copies in place, from positions in
 * millimetres, and the draw methods paint glass, sprites and LED light onto a Graphics. Call latch
 * before light where they overlap: latch writes unlit pixels into `lit` and so removes the light
 * there, while light starts from `latched`.
 */
#include "editor/Art.h"

#include "editor/Layout.h"

#include <cmath>

namespace trl::face
{
namespace
{
// The art has twice the panel's resolution: 10 mm is 50 pixels in an image and 25 on the panel.
constexpr float artPxPerMm = 5.0f;
constexpr float panelPxPerMm = 2.5f;

juce::Image argb (const juce::Image& image)
{
    return image.isValid() ? image.convertedToFormat (juce::Image::ARGB) : juce::Image();
}

juce::String stemOf (const juce::String& fileName)
{
    return fileName.containsChar ('.') ? fileName.upToLastOccurrenceOf (".", false, false) : fileName;
}

/** Copies the pixels of `area` (in `destination` coordinates) from `source` at `area - origin`. */
void copyPixels (juce::Image& destination, const juce::Image& source, juce::Rectangle<int> sourceArea,
                 juce::Point<int> destinationOrigin)
{
    // Both rectangles must lie inside their images; the callers clip them beforehand.
    const juce::Image::BitmapData from (source, sourceArea.getX(), sourceArea.getY(), sourceArea.getWidth(),
                                        sourceArea.getHeight());
    juce::Image::BitmapData to (destination, destinationOrigin.x, destinationOrigin.y, sourceArea.getWidth(),
                                sourceArea.getHeight(), juce::Image::BitmapData::writeOnly);
    // Alpha is forced to opaque, so pixels replace what was there instead of blending with it.
    for (int y = 0; y < sourceArea.getHeight(); ++y)
        for (int x = 0; x < sourceArea.getWidth(); ++x)
            to.setPixelColour (x, y, from.getPixelColour (x, y).withAlpha ((juce::uint8) 0xff));
}
/** A new ARGB image of the same size, each pixel made by `make` from the source's colour. */
template <typename Make>
juce::Image perPixel (const juce::Image& image, Make make)
{
    // The conversion comes first so that the source may have another format; the cast to PixelARGB
    // in the loop relies on `result` being ARGB.
    const auto source = argb (image);
    juce::Image result (juce::Image::ARGB, source.getWidth(), source.getHeight(), true);
    const juce::Image::BitmapData from (source, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData to (result, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < source.getHeight(); ++y)
        for (int x = 0; x < source.getWidth(); ++x)
            make (from.getPixelColour (x, y), *reinterpret_cast<juce::PixelARGB*> (to.getPixelPointer (x, y)));
    return result;
}
} // namespace

bool Art::load (const Layout&)
{
    juce::var index;
    // A parse failure leaves an empty index, with which the other overload returns false at
    // "frame_mm" at the latest.
    if (! juce::JSON::parse (resourceData ("sprites.json").toString(), index).wasOk())
        index = juce::var();
    return load (index, [] (const juce::String& name) { return imageResource (name); });
}

bool Art::load (const juce::var& index, const std::function<juce::Image (const juce::String&)>& images)
{
    base = argb (images ("face_base.png"));
    if (! base.isValid())
        return false;
    // Assigning a juce::Image shares its pixels; createCopy gives `latched` and `lit` their own,
    // so edits to them leave `base` intact for restoring.
    latched = base.createCopy();
    lit = base.createCopy();

    auto* frames = index["frame_mm"].getDynamicObject();
    if (frames == nullptr)
        return false;

    for (const auto& entry : frames->getProperties())
    {
        const auto file = entry.name.toString();
        auto image = argb (images (file));
        if (! image.isValid())
            return false;
        const auto stem = stemOf (file);
        // Sizes are stored under the full stem and images under the name without its prefix:
        // "glow_led.png" fills frameMm["glow_led"] and glows["led"]. The draw methods put the
        // prefix back to find the size.
        frameMm[stem] = static_cast<float> (entry.value);
        if (stem.startsWith ("glass_"))
            glass[stem.fromFirstOccurrenceOf ("glass_", false, false)] = toAdditive (image);
        else if (stem.startsWith ("glow_"))
            glows[stem.fromFirstOccurrenceOf ("glow_", false, false)] = image;
        else
            sprites[stem.fromFirstOccurrenceOf ("sprite_", false, false)] = image;
    }

    if (auto* patchList = index["patches"].getDynamicObject())
    {
        for (const auto& entry : patchList->getProperties())
        {
            const auto file = entry.name.toString();
            auto image = argb (images (file));
            if (! image.isValid())
                return false;
            const auto* rect = entry.value.getArray();
            if (rect == nullptr || rect->size() != 4)
                return false;
            patches[stemOf (file)] = { image, { static_cast<float> ((*rect)[0]), static_cast<float> ((*rect)[1]),
                                                static_cast<float> ((*rect)[2]), static_cast<float> ((*rect)[3]) } };
        }
    }

    // Tinted once here, so drawing needs no pixel work; without a "led" glow the image stays
    // invalid and drawLedLight paints nothing.
    const auto led = glows.find ("led");
    ledLight = led != glows.end() ? tintedLight (led->second, juce::Colour (0xffff3a1c)) : juce::Image();

    return glows.size() >= 5 && glass.size() >= 3 && sprites.count ("led") > 0
           && patches.count ("latch_switch_module") > 0;
}

void Art::latch (const juce::String& patch, juce::Rectangle<float> cellMm, bool isLatched)
{
    const auto found = patches.find (patch);
    if (found == patches.end() || ! latched.isValid())
        return;

    const auto& [image, rectMm] = found->second;
    const juce::Rectangle<int> target = juce::Rectangle<int> (juce::roundToInt (cellMm.getX() * artPxPerMm),
                                                              juce::roundToInt (cellMm.getY() * artPxPerMm),
                                                              juce::roundToInt (cellMm.getWidth() * artPxPerMm),
                                                              juce::roundToInt (cellMm.getHeight() * artPxPerMm))
                                            .getIntersection (latched.getBounds());
    const juce::Point<int> origin (juce::roundToInt (rectMm.getX() * artPxPerMm),
                                   juce::roundToInt (rectMm.getY() * artPxPerMm));
    // Subtracting the origin turns face pixels into patch pixels. With the patch at 10 mm and the
    // cell at 12 mm, x is 60 - 50 = 10 in the patch, and adding the origin later gives 60 again.
    const auto source = (target - origin).getIntersection (image.getBounds());
    if (source.isEmpty())
        return;

    const auto destination = source.getPosition() + origin;
    if (isLatched)
    {
        copyPixels (latched, image, source, destination);
        copyPixels (lit, image, source, destination);
    }
    else
    {
        // Unlatching copies the same area back from `base`, into `lit` as well, so its lamp light
        // is gone until light is called again.
        const auto area = source + origin;
        copyPixels (latched, base, area, destination);
        copyPixels (lit, base, area, destination);
    }
}

void Art::light (const juce::String& glowName, juce::Point<float> centreMm, juce::Colour colour, float intensity)
{
    const auto found = glows.find (glowName);
    if (found == glows.end() || ! lit.isValid())
        return;

    const auto& glow = found->second;
    const juce::Point<int> corner (juce::roundToInt (artPxPerMm * centreMm.x - glow.getWidth() / 2.0f),
                                   juce::roundToInt (artPxPerMm * centreMm.y - glow.getHeight() / 2.0f));
    const auto area = juce::Rectangle<int> (corner.x, corner.y, glow.getWidth(), glow.getHeight())
                          .getIntersection (lit.getBounds());
    if (area.isEmpty())
        return;

    if (intensity <= 0.0f)
    {
        copyPixels (lit, latched, area, area.getPosition());
        return;
    }

    const float lr = colour.getFloatRed(), lg = colour.getFloatGreen(), lb = colour.getFloatBlue();
    // Reading `latched` and not `lit` keeps repeated calls from adding up. Where the rectangles of
    // two lamps overlap, the later call replaces the earlier one's light.
    const juce::Image::BitmapData from (latched, area.getX(), area.getY(), area.getWidth(), area.getHeight());
    // Offset for a glow cut by the face's edge: with corner.x at -3, the area starts at 0 and the
    // glow is read from its column 3.
    const juce::Image::BitmapData spread (glow, area.getX() - corner.x, area.getY() - corner.y, area.getWidth(),
                                          area.getHeight());
    juce::Image::BitmapData to (lit, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < area.getHeight(); ++y)
    {
        for (int x = 0; x < area.getWidth(); ++x)
        {
            const auto b = from.getPixelColour (x, y);
            // The glow image serves as a brightness map, so just its red channel is read.
            const float g = spread.getPixelColour (x, y).getFloatRed() * intensity;
            // The first term tints the face towards the lamp colour, the second adds lamp colour,
            // and the cubed one whitens the brightest parts. With g = 1 and under = 0.5, a lamp
            // channel of 1 gives 1.25, clamped to 1, and one of 0 gives 0.05 + 0.15 = 0.2.
            const auto mixChannel = [g] (float under, float lampChannel) {
                return juce::jlimit (0.0f, 1.0f,
                                     under * (1.0f - 0.9f * g + 0.9f * g * lampChannel) + 0.6f * g * lampChannel
                                         + 0.15f * g * g * g);
            };
            to.setPixelColour (x, y, juce::Colour::fromFloatRGBA (mixChannel (b.getFloatRed(), lr),
                                                                  mixChannel (b.getFloatGreen(), lg),
                                                                  mixChannel (b.getFloatBlue(), lb), 1.0f));
        }
    }
}

void Art::drawGlass (juce::Graphics& g, const juce::String& name, juce::Point<float> centreMm,
                     juce::Rectangle<float> areaPx) const
{
    const auto found = glass.find (name);
    const auto side = frameMm.find ("glass_" + name);
    if (found == glass.end() || side == frameMm.end())
        return;

    const auto& image = found->second;
    const float s = side->second;
    const juce::Point<float> corner (centreMm.x - s / 2.0f, centreMm.y - s / 2.0f);
    // Panel pixels become millimetres, are taken relative to the glass corner, then become art
    // pixels. For a 40 mm glass centred at 30 mm the corner is 10 mm, so an area at panel x 50 is
    // at 20 mm and reads from art x 50.
    const juce::Rectangle<float> sourceF ((areaPx.getX() / panelPxPerMm - corner.x) * artPxPerMm,
                                          (areaPx.getY() / panelPxPerMm - corner.y) * artPxPerMm,
                                          areaPx.getWidth() / panelPxPerMm * artPxPerMm,
                                          areaPx.getHeight() / panelPxPerMm * artPxPerMm);
    const auto source = sourceF.getSmallestIntegerContainer().getIntersection (image.getBounds());
    if (source.isEmpty())
        return;

    g.drawImage (image.getClippedImage (source), areaPx, juce::RectanglePlacement::stretchToFit);
}

void Art::drawSquare (juce::Graphics& g, const juce::Image& image, juce::Point<float> centreMm, float sideMm) const
{
    const juce::Rectangle<float> square ((centreMm.x - sideMm / 2.0f) * panelPxPerMm,
                                         (centreMm.y - sideMm / 2.0f) * panelPxPerMm, sideMm * panelPxPerMm,
                                         sideMm * panelPxPerMm);
    g.drawImage (image, square, juce::RectanglePlacement::stretchToFit);
}

void Art::drawSprite (juce::Graphics& g, const juce::String& name, juce::Point<float> centreMm, float opacity) const
{
    const auto found = sprites.find (name);
    const auto side = frameMm.find ("sprite_" + name);
    if (found == sprites.end() || side == frameMm.end())
        return;
    g.setOpacity (opacity);
    drawSquare (g, found->second, centreMm, side->second);
    // Opacity stays set in the Graphics, so it goes back to full for later drawing.
    g.setOpacity (1.0f);
}

void Art::drawLedLight (juce::Graphics& g, juce::Point<float> centreMm) const
{
    if (! ledLight.isValid())
        return;
    const auto side = frameMm.find ("glow_led");
    drawSquare (g, ledLight, centreMm, side != frameMm.end() ? side->second : 8.0f);
}

juce::Image Art::toAdditive (const juce::Image& image)
{
    // Stored as premultiplied channels: black vanishes, bright reflections add.
    return perPixel (image, [] (juce::Colour c, juce::PixelARGB& out) {
        const auto r = c.getRed(), g = c.getGreen(), b = c.getBlue();
        // Alpha is the largest channel because a premultiplied channel may not exceed its alpha:
        // (200, 180, 40) is stored with alpha 200.
        out.setARGB (juce::jmax (r, g, b), r, g, b);
    });
}

juce::Image Art::tintedLight (const juce::Image& glow, juce::Colour tint)
{
    if (! glow.isValid())
        return {};
    return perPixel (glow, [tint] (juce::Colour c, juce::PixelARGB& out) {
        const float v = c.getFloatRed();
        // Brighter glow is both whiter and more opaque: v = 1 mixes in 60% white at alpha 0.9, v =
        // 0.5 mixes in 15% at alpha 0.45. getPixelARGB premultiplies, as the ARGB format requires.
        out.set (tint.interpolatedWith (juce::Colours::white, 0.6f * v * v)
                     .withAlpha (juce::jlimit (0.0f, 1.0f, 0.9f * v))
                     .getPixelARGB());
    });
}
} // namespace trl::face
