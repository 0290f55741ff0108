// The panel's foundations: layout document, typefaces, art, ink, encoder table,
// photo store and the stored window scale.
#include "editor/Art.h"
#include "editor/EncoderTable.h"
#include "editor/Ink.h"
#include "editor/Layout.h"
#include "editor/ModeArt.h"
#include "editor/Type.h"
#include "editor/WindowScale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace trl::face;

namespace
{
// The image is created without clearing its memory, so the fill below is what defines its pixels.
juce::Image solid (int w, int h, juce::Colour c)
{
    juce::Image image (juce::Image::ARGB, w, h, false);
    image.clear (image.getBounds(), c);
    return image;
}

/** The bounds of the pixels that differ from the background. */
juce::Rectangle<int> inkedArea (const juce::Image& image, juce::Colour background)
{
    // Stays empty when nothing was drawn, which the tests use as their sign of no ink. The first
    // differing pixel replaces the empty rectangle, and later ones only enlarge it.
    juce::Rectangle<int> area;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y) != background)
                area = area.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : area.getUnion ({ x, y, 1, 1 });
    return area;
}

/** A small art index with images of the right sizes made on the fly. */
struct TinyArt
{
    juce::var index;
    std::map<juce::String, juce::Image> images;

    // The glow count includes the LED glow, so the default of 5 makes four numbered glows and one
    // for the LED. The index and the images stay open to change, so that a test can break one
    // thing before loading.
    TinyArt (int glowCount = 5, bool withLedGlow = true)
    {
        auto* frames = new juce::DynamicObject();
        // Enters the size in the index and makes the image to match at 5 pixels per millimetre: 4
        // mm becomes 20 by 20 pixels.
        const auto add = [&] (const juce::String& file, float mm, juce::Colour c) {
            frames->setProperty (file, mm);
            const int px = juce::roundToInt (mm * 5);
            images[file] = solid (px, px, c);
        };
        for (int i = 0; i < glowCount - (withLedGlow ? 1 : 0); ++i)
            add ("glow_g" + juce::String (i) + ".png", 4.0f, juce::Colours::white);
        if (withLedGlow)
            add ("glow_led.png", 8.0f, juce::Colours::white);
        for (const char* glass : { "glass_screen.png", "glass_lcd_preset.png", "glass_vu_spl.png" })
            add (glass, 10.0f, juce::Colour (0xff202020));
        add ("sprite_led.png", 8.0f, juce::Colours::red);
        index = juce::var (new juce::DynamicObject());
        index.getDynamicObject()->setProperty ("frame_mm", juce::var (frames));
        auto* patches = new juce::DynamicObject();
        // Left, top, width and height in millimetres. At 5 pixels per millimetre, 162 by 120 gives
        // the 810 by 600 image below.
        patches->setProperty ("latch_switch_module.png", juce::Array<juce::var> { 129, 129, 162, 120 });
        index.getDynamicObject()->setProperty ("patches", juce::var (patches));
        images["latch_switch_module.png"] = solid (810, 600, juce::Colours::blue);
        images["face_base.png"] = solid (2100, 1350, juce::Colours::black);
    }

    // A name without an image yields a null image, so erasing an entry from the map stands for a
    // file that cannot be found.
    bool load (Art& art) const
    {
        return art.load (index, [this] (const juce::String& name) {
            const auto found = images.find (name);
            return found != images.end() ? found->second : juce::Image();
        });
    }
};
} // namespace

TEST (Layout, AnswersTypeInkAndFamilyLookups)
{
    const Layout layout;
    ASSERT_TRUE (layout.root.isObject());
    // A size is looked up by name or read from a number given as text. An unknown or empty name
    // gives 0.
    EXPECT_EQ (layout.typePx ("hero"), 22.0f);
    EXPECT_EQ (layout.typePx ("micro"), 9.0f);
    EXPECT_EQ (layout.typePx ("14"), 14.0f);
    EXPECT_EQ (layout.typePx ("huge"), 0.0f);
    EXPECT_EQ (layout.typePx (""), 0.0f);

    EXPECT_EQ (layout.ink ("panel"), juce::Colour (0xfff7efe9));
    EXPECT_EQ (layout.ink ("accent"), juce::Colour (0xffff4b3a));
    // A colour written as hex digits is accepted next to the named ones, and extra leading hash
    // signs make no difference.
    EXPECT_EQ (layout.ink ("#7fe3ff"), juce::Colour (0xff7fe3ff));
    EXPECT_EQ (layout.ink ("##7fe3ff"), juce::Colour (0xff7fe3ff));

    EXPECT_EQ (layout.familyTint ("SPACE"), juce::Colour (0xffb77cff));
    EXPECT_EQ (layout.familyTint ("PITCH"), juce::Colour (0xff35c6ff));
    EXPECT_EQ (layout.familyTint (""), juce::Colours::grey);
    EXPECT_EQ (layout.familyTint ("BASS"), juce::Colours::grey);
    EXPECT_EQ (juce::Colour::fromString (hex ("#ff3a1c")), juce::Colour (0xffff3a1c));

    // A document passed in replaces the built-in one entirely: a size it lacks reads 0 and is not
    // taken from the shipped layout.
    const Layout lacksMicro (R"({"type_px": {"label": 10}})");
    EXPECT_EQ (lacksMicro.typePx ("micro"), 0.0f);
    // Text that does not parse leaves the root void, yet lookups still answer. The unknown ink
    // name is then itself read as colour text behind an "ff" alpha prefix.
    const Layout broken ("{ not json");
    EXPECT_TRUE (broken.root.isVoid());
    EXPECT_EQ (broken.ink ("panel"), juce::Colour::fromString ("ffpanel"));
    EXPECT_EQ (broken.familyTint ("SPACE"), juce::Colours::grey);
}

// Pins selected entries of the built-in document, so moving or renaming one of them fails here. A
// missing property reads as a void var, which has size 0 and converts to an empty string.
TEST (Layout, ShippedDocumentHoldsThePanelGeometry)
{
    const Layout layout;
    const auto& root = layout.root;
    EXPECT_EQ (root["header"]["wordmark"]["text"].toString(), "TRILLITH");
    EXPECT_EQ (root["header"]["wordmark"]["accent"].toString(), "VOICE");
    EXPECT_EQ (root["header"]["logo"]["image"].toString(), "kestrun-wordmark-white.png");
    EXPECT_EQ (root["header"]["items"].size(), 13);
    EXPECT_EQ (root["meters"][0]["at"][0], juce::var (60));
    EXPECT_EQ (root["screen"]["at"][1], juce::var (64));
    EXPECT_EQ (root["encoders"]["x"].size(), 8);
    // Fractional values are stored as doubles in the var and are narrowed to float before
    // comparing with float literals.
    EXPECT_EQ (static_cast<float> (root["encoders"]["x"][7]), 290.5f);
    EXPECT_EQ (root["mode_keys"]["keys"].size(), 4);
    EXPECT_EQ (root["knobs"].size(), 8);
    EXPECT_EQ (root["knobs"][0]["ticks"], juce::var (25));
    EXPECT_EQ (root["utility_keys"]["keys"].size(), 3);
    EXPECT_EQ (root["unit_keys"]["patch"].toString(), "latch_key_lamp_unit");
    EXPECT_EQ (root["pads"]["rows"][3][3].toString(), "DELAY");
    EXPECT_EQ (static_cast<float> (root["lamp_keys"]["key_lamp_util"]["legend_dy"]), 1.3f);
    EXPECT_EQ (root["lamp_keys"]["legend_off"].toString(), "#7c7c84");
    EXPECT_EQ (static_cast<float> (root["pads"]["family_len"]), 21.0f);
}

TEST (Layout, FindsImagesByFileNameOnly)
{
    // The lookup wants the original file name with its dot. The underscore form, as used for the
    // symbols of JUCE binary data, is refused.
    EXPECT_TRUE (imageResource ("face_base.png").isValid());
    EXPECT_FALSE (imageResource ("face_base_png").isValid());
    EXPECT_FALSE (imageResource ("no-such.png").isValid());
    EXPECT_TRUE (resourceData ("nothing.json").isEmpty());
}

TEST (Type, CoversEveryCharacterThePanelPrints)
{
    const Type type;
    ASSERT_NE (type.regular, nullptr);
    ASSERT_NE (type.bold, nullptr);

    juce::String chars ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-.,:;/()>?*%'\"#&_|");
    // Minus sign, ellipsis, middle dot, em dash and e with acute accent, given as code points so
    // that the source file's encoding has no influence.
    for (const juce::juce_wchar c : { 0x2212, 0x2026, 0x00b7, 0x2014, 0x00e9 })
        chars += juce::String::charToString (c);

    // Gives an empty path unless the character maps to exactly one glyph.
    const auto outline = [] (const juce::Typeface::Ptr& face, juce::juce_wchar c) {
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        face->getGlyphPositions (juce::String::charToString (c), glyphs, offsets);
        juce::Path path;
        if (glyphs.size() == 1)
            face->getOutlineForGlyph (glyphs[0], path);
        return path;
    };

    for (const auto& face : { type.regular, type.bold })
    {
        // A character the typeface lacks gets its stand-in glyph.
        const auto standIn = outline (face, 0xe123).toString();
        // U+E123 lies in the private use area, where Unicode assigns no character. A printed
        // character with that same outline is therefore taken as missing.
        for (auto p = chars.getCharPointer(); ! p.isEmpty(); ++p)
            EXPECT_NE (outline (face, *p).toString(), standIn)
                << "missing glyph U+" << juce::String::toHexString ((int) *p) << " in " << face->getName();
    }
}

TEST (Type, FontsFallBackWhenATypefaceIsMissing)
{
    // The typefaces are removed one after the other on the same object: bold falls back to
    // regular, and with both gone the default JUCE font is used.
    Type type;
    const auto bold = type.font (12.0f, true);
    EXPECT_EQ (bold.getTypefacePtr(), type.bold);

    type.bold = nullptr;
    EXPECT_EQ (type.font (12.0f, true).getTypefacePtr(), type.regular);

    type.regular = nullptr;
    const auto fallback = type.font (12.0f, true, 0.1f);
    EXPECT_EQ (fallback.getTypefaceName(), juce::Font().getTypefaceName());
    // Applying 12 points again must leave the height as it is, which shows that the size is taken
    // in points and not as JUCE's own font height.
    EXPECT_NEAR (fallback.withPointHeight (12.0f).getHeight(), fallback.getHeight(), 1e-4f);
    EXPECT_FLOAT_EQ (fallback.getExtraKerningFactor(), 0.1f);
}

TEST (Art, ShippedArtLoadsComplete)
{
    Art art;
    ASSERT_TRUE (art.load (Layout()));
    EXPECT_EQ (art.base.getBounds(), juce::Rectangle<int> (0, 0, 2100, 1350));
    EXPECT_EQ (art.glows.size(), 7u);
    EXPECT_EQ (art.glass.size(), 3u);
    EXPECT_EQ (art.sprites.size(), 3u);
    EXPECT_EQ (art.patches.size(), 4u);
    EXPECT_TRUE (art.ledLight.isValid());
    // The maps are keyed by file name without its extension.
    EXPECT_FLOAT_EQ (art.frameMm["glass_screen"], 198.0f);
    EXPECT_EQ (art.patches["latch_key_lamp"].second, juce::Rectangle<float> (257.5f, 13.5f, 119.0f, 11.0f));
    // JUCE images share their pixels when copied. The three layers need separate storage, or
    // drawing a light or a latched key would also alter the base it has to be restored from.
    EXPECT_NE (art.base.getPixelData(), art.lit.getPixelData());
    EXPECT_NE (art.latched.getPixelData(), art.lit.getPixelData());
}

TEST (Art, LoadNeedsTheSmallestCompleteSet)
{
    {
        TinyArt tiny;
        Art art;
        EXPECT_TRUE (tiny.load (art));
    }
    {
        // Three numbered glows and the LED glow: one short of the smallest set that loads.
        TinyArt tiny (4);
        Art art;
        EXPECT_FALSE (tiny.load (art)) << "four glows";
    }
    {
        TinyArt tiny;
        // The index still lists this file, so the loader asks for it and gets a null image.
        tiny.images.erase ("glass_vu_spl.png");
        Art art;
        EXPECT_FALSE (tiny.load (art)) << "an indexed image that is not there";
    }
    {
        TinyArt tiny;
        // The var refers to a shared object, so this changes the patch inside the fixture's index.
        // Without the fourth number the rectangle has no height.
        tiny.index["patches"].getDynamicObject()->setProperty ("latch_switch_module.png",
                                                              juce::Array<juce::var> { 129, 129, 162 });
        Art art;
        EXPECT_FALSE (tiny.load (art)) << "a patch of three numbers";
    }
    {
        TinyArt tiny;
        tiny.index.getDynamicObject()->removeProperty ("patches");
        Art art;
        EXPECT_FALSE (tiny.load (art)) << "no patches";
    }
    {
        TinyArt tiny;
        // The base image is not named in the index, but loading fails without it all the same.
        tiny.images.erase ("face_base.png");
        Art art;
        EXPECT_FALSE (tiny.load (art));
    }
}

TEST (Art, LatchSwapsTheCellAndBack)
{
    Art art;
    ASSERT_TRUE (art.load (Layout()));
    const auto& patch = art.patches["latch_switch_module"].first;
    // The cell starts at the patch's own corner and covers 27 by 30 mm, or 135 by 150 pixels.
    // Pixel (134, 149) is thus the last one inside.
    const juce::Rectangle<float> cell (129.0f, 129.0f, 27.0f, 30.0f);

    art.latch ("latch_switch_module", cell, true);
    // The patch lies at 129 mm, so its pixel (0, 0) falls on panel pixel 645 in both directions.
    // The first corner, the last corner and an inner point are probed.
    for (const auto p : { juce::Point<int> (0, 0), juce::Point<int> (134, 149), juce::Point<int> (70, 40) })
    {
        EXPECT_EQ (art.latched.getPixelAt (645 + p.x, 645 + p.y), patch.getPixelAt (p.x, p.y).withAlpha (1.0f));
        // The lit image has to follow the latched one at once, without waiting for a light to be
        // drawn.
        EXPECT_EQ (art.lit.getPixelAt (645 + p.x, 645 + p.y), patch.getPixelAt (p.x, p.y).withAlpha (1.0f));
    }
    // Column 135 is the first to the right of the cell and must still show the base, although the
    // patch image extends there.
    EXPECT_EQ (art.latched.getPixelAt (645 + 135, 645 + 70), art.base.getPixelAt (645 + 135, 645 + 70));

    // Unlatching copies from the base again, so no trace of the patch may stay in the cell.
    art.latch ("latch_switch_module", cell, false);
    for (const auto p : { juce::Point<int> (0, 0), juce::Point<int> (134, 149), juce::Point<int> (70, 40) })
        EXPECT_EQ (art.latched.getPixelAt (645 + p.x, 645 + p.y), art.base.getPixelAt (645 + p.x, 645 + p.y));

    // An unknown patch and a cell outside the patch must both change nothing. Pixel (10, 10) is 2
    // mm from the corner and so inside both rectangles that are passed.
    const auto before = art.latched.getPixelAt (10, 10);
    art.latch ("no_such_patch", { 0.0f, 0.0f, 10.0f, 10.0f }, true);
    art.latch ("latch_switch_module", { 0.0f, 0.0f, 10.0f, 10.0f }, true); // outside the patch
    EXPECT_EQ (art.latched.getPixelAt (10, 10), before);
}

TEST (Art, LightsCompositeOverTheLatchedImage)
{
    TinyArt tiny;
    tiny.images["face_base.png"] = solid (2100, 1350, juce::Colours::black);
    Art art;
    ASSERT_TRUE (tiny.load (art));

    // A white glow pixel of red 1.0 over a black base, in white light: 0.6 + 0.15.
    art.light ("led", { 100.0f, 100.0f }, juce::Colours::white, 1.0f);
    // The light's centre at 100 mm is pixel 500. Its 8 mm square is 40 pixels wide and covers 480
    // to 519, which is why 480 is lit and 479 is not.
    const auto lit = art.lit.getPixelAt (500, 500);
    EXPECT_NEAR (lit.getFloatRed(), 0.75f, 0.005f);
    EXPECT_NEAR (lit.getFloatBlue(), 0.75f, 0.005f);
    EXPECT_EQ (lit.getAlpha(), 255);
    EXPECT_EQ (art.lit.getPixelAt (500 - 20, 500 - 20), lit) << "the glow square's corner";
    EXPECT_EQ (art.lit.getPixelAt (500 - 21, 500), juce::Colours::black) << "outside the square";

    // Setting a light again starts from the latched image and does not add to the earlier light,
    // so zero strength brings the black back, out to the far corner.
    art.light ("led", { 100.0f, 100.0f }, juce::Colours::white, 0.0f);
    EXPECT_EQ (art.lit.getPixelAt (500, 500), juce::Colours::black);
    EXPECT_EQ (art.lit.getPixelAt (519, 519), juce::Colours::black);

    // The changed base only takes effect through a new load. Over white, the added light has to
    // stop at full white and not wrap round.
    tiny.images["face_base.png"] = solid (2100, 1350, juce::Colours::white);
    Art white;
    ASSERT_TRUE (tiny.load (white));
    white.light ("led", { 100.0f, 100.0f }, juce::Colours::white, 1.0f);
    EXPECT_EQ (white.lit.getPixelAt (500, 500), juce::Colours::white);
}

TEST (Art, ConvertsGlassAndTintsLights)
{
    auto source = solid (2, 1, juce::Colours::black);
    source.setPixelAt (1, 0, juce::Colour (0xff402010));
    // Black turns fully transparent. For other pixels the largest channel becomes the alpha, so 40
    // 20 10 gets alpha 40 (hex) and keeps its channel values as premultiplied ones.
    const auto glass = Art::toAdditive (source);
    EXPECT_EQ (glass.getPixelAt (0, 0).getAlpha(), 0);
    // Read as raw premultiplied data, because getPixelAt divides by the alpha and would report
    // about ff 80 40 for this pixel.
    const juce::Image::BitmapData data (glass, juce::Image::BitmapData::readOnly);
    const auto* pixel = reinterpret_cast<const juce::PixelARGB*> (data.getPixelPointer (1, 0));
    EXPECT_EQ (pixel->getAlpha(), 0x40);
    EXPECT_EQ (pixel->getRed(), 0x40);
    EXPECT_EQ (pixel->getGreen(), 0x20);
    EXPECT_EQ (pixel->getBlue(), 0x10);

    // A null glow gives a null result, so callers can pass on an image they do not have.
    EXPECT_FALSE (Art::tintedLight ({}, juce::Colours::red).isValid());
    auto glow = solid (2, 1, juce::Colours::black);
    glow.setPixelAt (1, 0, juce::Colours::white);
    const auto tinted = Art::tintedLight (glow, juce::Colour (0xffff3a1c));
    EXPECT_EQ (tinted.getPixelAt (0, 0).getAlpha(), 0);
    const auto full = tinted.getPixelAt (1, 0);
    // Full glow reaches an alpha of 0.9, and its colour moves 60 percent of the way to white.
    // Green goes from 58 to about 176 of 255.
    EXPECT_NEAR (full.getFloatAlpha(), 0.9f, 0.01f);
    const auto expected = juce::Colour (0xffff3a1c).interpolatedWith (juce::Colours::white, 0.6f);
    EXPECT_NEAR (full.getFloatGreen(), expected.getFloatGreen(), 0.02f);
}

TEST (Art, DrawsGlassOnlyWhereItLies)
{
    TinyArt tiny;
    tiny.images["glass_screen.png"] = solid (50, 50, juce::Colours::white);
    Art art;
    ASSERT_TRUE (tiny.load (art));

    // The canvas is drawn at 2.5 pixels per millimetre: the 10 mm glass centred on 20 mm covers
    // 37.5 to 62.5. The last argument limits what is drawn, and 150 to 170 misses that square.
    juce::Image canvas = solid (200, 200, juce::Colours::black);
    {
        juce::Graphics g (canvas);
        art.drawGlass (g, "screen", { 20.0f, 20.0f }, { 150.0f, 150.0f, 20.0f, 20.0f }); // beyond the square
    }
    EXPECT_TRUE (inkedArea (canvas, juce::Colours::black).isEmpty());
    {
        juce::Graphics g (canvas);
        art.drawGlass (g, "screen", { 20.0f, 20.0f }, { 37.5f, 37.5f, 25.0f, 25.0f }); // the exact square
    }
    // The edges fall in the middle of pixels 37 and 62. Both are partly covered and count as
    // inked, hence 26 pixels and not 25.
    EXPECT_EQ (inkedArea (canvas, juce::Colours::black), juce::Rectangle<int> (37, 37, 26, 26));
}

TEST (Art, LedLightIsEightMillimetresWithoutAnIndexEntry)
{
    TinyArt tiny;
    Art art;
    ASSERT_TRUE (tiny.load (art));
    // Removed after loading, so that drawing has to use its own size: 8 mm at 2.5 pixels per
    // millimetre is 20 pixels, centred on pixel 50.
    art.frameMm.erase ("glow_led");
    juce::Image canvas = solid (100, 100, juce::Colours::black);
    {
        juce::Graphics g (canvas);
        art.drawLedLight (g, { 20.0f, 20.0f });
    }
    EXPECT_EQ (inkedArea (canvas, juce::Colours::black), juce::Rectangle<int> (40, 40, 20, 20));
}

TEST (Ink, AnchorsTextAndDrawsCapGlyphs)
{
    const Layout layout;
    const Type type;
    const auto background = juce::Colours::black;

    // Each call prints on a fresh canvas and returns the inked bounds. Positions are in
    // millimetres at 2.5 pixels each, so (40, 20) is pixel (100, 50).
    const auto draw = [&] (const std::function<void (const Ink&)>& print) {
        juce::Image canvas = solid (300, 100, background);
        juce::Graphics g (canvas);
        print (Ink (g, layout, type));
        return inkedArea (canvas, background);
    };

    const auto left = draw ([] (const Ink& ink) { ink.text ("SAVE", 40.0f, 20.0f, "title", juce::Colours::white, Anchor::left); });
    const auto right = draw ([] (const Ink& ink) { ink.text ("SAVE", 40.0f, 20.0f, "title", juce::Colours::white, Anchor::right); });
    // The same anchor point is the left edge of one text and the right edge of the other. The 3
    // pixels of slack allow for the space around the glyphs.
    EXPECT_NEAR (left.getX(), 100, 3);
    EXPECT_NEAR (right.getRight(), 100, 3);
    EXPECT_NEAR (left.getCentreY(), 50, 3);

    const auto small = draw ([] (const Ink& ink) { ink.capLegend ("power", 40.0f, 20.0f, juce::Colours::white, true); });
    const auto large = draw ([] (const Ink& ink) { ink.capLegend ("power", 40.0f, 20.0f, juce::Colours::white, false); });
    // The small symbol is 3.12 mm wide, or 7.8 pixels, and the large one 4.3 mm, or 10.75 pixels.
    EXPECT_NEAR (small.getWidth(), (1.35f * 2 + 0.42f) * 2.5f, 2.0f);
    EXPECT_NEAR (large.getWidth(), (1.9f * 2 + 0.5f) * 2.5f, 2.0f);

    const auto gear = draw ([] (const Ink& ink) { ink.capLegend ("gear", 40.0f, 20.0f, juce::Colours::white, false); });
    EXPECT_NEAR (gear.getWidth(), 11, 2);
    const auto tri = draw ([] (const Ink& ink) { ink.capLegend ("tri_left", 40.0f, 20.0f, juce::Colours::white, false); });
    EXPECT_NEAR (tri.getX(), (40.0f - 1.5f) * 2.5f, 1.0f);

    // One point makes no segment, so nothing may be drawn; two points are the least that leave
    // ink.
    EXPECT_TRUE (draw ([] (const Ink& ink) { ink.polyline ({ juce::Point<float> (10.0f, 10.0f) }, juce::Colours::white, 1.0f); }).isEmpty());
    EXPECT_FALSE (draw ([] (const Ink& ink) { ink.polyline ({ juce::Point<float> (10.0f, 10.0f), juce::Point<float> (20.0f, 10.0f) }, juce::Colours::white, 1.0f); }).isEmpty());

    // A text cap prints bold "micro" 0.1 mm below the centre.
    const auto save = draw ([] (const Ink& ink) { ink.capLegend ("SAVE", 40.0f, 20.0f, juce::Colours::white, false); });
    const auto same = draw ([] (const Ink& ink) {
        ink.text ("SAVE", 40.0f, 20.1f, "micro", juce::Colours::white, Anchor::centre, 0.04f, true);
    });
    EXPECT_EQ (save, same);
}

TEST (EncoderTable, BindsTheSelectedModulesParameters)
{
    using trl::ModuleId;
    // The lookup gives the slot index within the module, or -1 for an encoder without a function.
    // Here just the first four encoders are bound.
    for (int j = 0; j < 8; ++j)
        EXPECT_EQ (trl::encoderSlot (ModuleId::whammy, j) >= 0, j < 4) << "DIVE encoder " << j;
    for (int j = 0; j < 8; ++j)
        EXPECT_GE (trl::encoderSlot (ModuleId::reverb, j), 0);
    EXPECT_EQ (trl::moduleParamId (ModuleId::reverb, trl::encoderSlot (ModuleId::reverb, 3)), "revMix");
    // Encoder and slot numbers are separate: the fourth encoder reaches slot 6 here. Code must
    // therefore go through the table and not use the encoder number as a slot.
    EXPECT_EQ (trl::encoderSlot (ModuleId::harmony, 3), 6);
    EXPECT_EQ (trl::encoderSlot (ModuleId::chorus, 3), -1);
    // Encoder numbers outside 0 to 7 and a module value past the last one are answered with -1 and
    // not used as an index.
    EXPECT_EQ (trl::encoderSlot (ModuleId::freqShift, 8), -1);
    EXPECT_EQ (trl::encoderSlot (ModuleId::freqShift, -1), -1);
    EXPECT_EQ (trl::encoderSlot (static_cast<ModuleId> (24), 0), -1);

    // Every entry of the table names a slot of its own module.
    for (const auto& row : trl::encoders::table().t)
        for (int j = 0; j < 8; ++j)
        {
            // A null suffix marks an unbound encoder and is passed over. A suffix that matches no
            // slot of its module would give -1 and fail below.
            if (row.suffix[static_cast<size_t> (j)] != nullptr)
            {
                EXPECT_GE (trl::encoderSlot (row.module, j), 0)
                    << trl::moduleInfo (row.module).title << " " << row.suffix[static_cast<size_t> (j)];
            }
        }
}

TEST (ModeArt, NamesStripsAndCutsStills)
{
    using namespace modeart;
    EXPECT_EQ (photoFor (-1), nullptr);
    EXPECT_EQ (photoFor (24), nullptr);
    EXPECT_STREQ (photoFor (21)->slug, "delay");
    // Only two sizes exist, so scales below 1 take the 1x file and scales above 2 the 2x file.
    for (const int scale : { -1, 0, 1 })
        EXPECT_EQ (resourceName (*photoFor (0), scale), "mode-harmony@1x.jpg");
    for (const int scale : { 2, 3 })
        EXPECT_EQ (resourceName (*photoFor (0), scale), "mode-harmony@2x.jpg");

    // Frames are stacked downwards. At a width of 300 each is 74 pixels high, so 222 rows hold
    // three, and the still is the top one. An image shorter than a frame is returned whole.
    EXPECT_EQ (firstFrame (solid (300, 74, juce::Colours::red)).getBounds(), juce::Rectangle<int> (0, 0, 300, 74));
    EXPECT_EQ (firstFrame (solid (300, 222, juce::Colours::red)).getBounds(), juce::Rectangle<int> (0, 0, 300, 74));
    EXPECT_EQ (framesIn (solid (300, 222, juce::Colours::red)), 3);
    EXPECT_EQ (firstFrame (solid (300, 40, juce::Colours::red)).getHeight(), 40);
    // A strip too narrow to give a usable frame height, like a null image, counts as having no
    // frames.
    EXPECT_EQ (framesIn (solid (2, 40, juce::Colours::red)), 0);
    EXPECT_EQ (framesIn ({}), 0);

    const Photo missing { "nosuch" };
    EXPECT_FALSE (photoStill (missing, 1).isValid());
    // Asked twice, so that a failed first lookup is not answered differently the second time.
    EXPECT_FALSE (photoStill (missing, 1).isValid());
    // Equal pixel data pointers show that both calls hand out the same image in memory and do not
    // decode the strip again.
    EXPECT_EQ (photoStrip (*photoFor (3), 2).getPixelData(), photoStrip (*photoFor (3), 2).getPixelData());
}

TEST (WindowScale, StoredScaleIsClampedAndNeverNonFinite)
{
    // Finite values are held to 0.75 to 2. Text without a number converts to 0 and so ends at
    // 0.75, while a void or non-finite value gives 1. Infinity must be caught before the clamp,
    // which would otherwise turn it into 2.
    struct Case { juce::var stored; float scale; };
    for (const auto& c : { Case { {}, 1.0f }, Case { 1.25, 1.25f }, Case { 0.5, 0.75f }, Case { 3.0, 2.0f },
                           Case { "wide", 0.75f }, Case { std::numeric_limits<double>::quiet_NaN(), 1.0f },
                           Case { std::numeric_limits<double>::infinity(), 1.0f },
                           Case { -std::numeric_limits<double>::infinity(), 1.0f } })
        EXPECT_EQ (scaleFromState (c.stored), c.scale) << c.stored.toString();
}
