// The embedded resource table, the notices table and the art's sizes.
#include "editor/Layout.h"
#include "editor/ModeArt.h"

#include "BinaryData.h"
#include "KesNoticesData.h"

#include <gtest/gtest.h>

namespace
{
// Folds the name into a 32-bit value, one character at a time: "ab" gives 31 * 97 + 98 = 3105. The
// arithmetic is unsigned, so long names wrap round instead of overflowing. The cast through signed
// char gives bytes above 127 the same value whether or not the platform's plain char is signed.
juce::uint32 nameHash (const char* name)
{
    juce::uint32 h = 0;
    for (const char* c = name; *c != 0; ++c)
        h = 31 * h + static_cast<juce::uint32> (static_cast<signed char> (*c));
    return h;
}

// Gives an empty string when the lookup fails, so a caller's search for a heading fails as an
// ordinary expectation and no null pointer is read.
juce::String noticesText()
{
    int size = 0;
    const char* data = KesNoticesData::getNamedResource ("THIRDPARTYNOTICES_txt", size);
    return data != nullptr ? juce::String::fromUTF8 (data, size) : juce::String();
}
} // namespace

TEST (ResourceTable, HoldsEveryResourceInOrderUnderItsName)
{
    // Stops the test on a wrong count, since the lines below read fixed places up to 72, the last
    // of 73.
    ASSERT_EQ (BinaryData::namedResourceListSize, 73);
    EXPECT_STREQ (BinaryData::namedResourceList[0], "factory_json");
    EXPECT_STREQ (BinaryData::namedResourceList[1], "DMSansBold_ttf");
    EXPECT_STREQ (BinaryData::namedResourceList[2], "DMSansRegular_ttf");
    EXPECT_STREQ (BinaryData::originalFilenames[4], "kestrun-wordmark-white.png");
    EXPECT_STREQ (BinaryData::originalFilenames[5], "mode-air@1x.jpg");
    EXPECT_STREQ (BinaryData::namedResourceList[5], "modeair1x_jpg");
    EXPECT_STREQ (BinaryData::originalFilenames[52], "mode-width@2x.jpg");
    EXPECT_STREQ (BinaryData::originalFilenames[53], "face_base.png");
    EXPECT_STREQ (BinaryData::namedResourceList[71], "sprites_json");
    EXPECT_STREQ (BinaryData::namedResourceList[72], "Layout_json");

    // A set keeps equal values once, so a size of 73 at the end means that no two identifiers
    // share a hash.
    std::set<juce::uint32> hashes;
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        int size = 0;
        EXPECT_NE (BinaryData::getNamedResource (BinaryData::namedResourceList[i], size), nullptr)
            << BinaryData::namedResourceList[i];
        EXPECT_GT (size, 0);
        // The same entry must also be reachable by its original filename, the key that the face
        // code uses.
        EXPECT_GT (trl::face::resourceData (BinaryData::originalFilenames[i]).getSize(), 0u);
        hashes.insert (nameHash (BinaryData::namedResourceList[i]));
    }
    EXPECT_EQ (hashes.size(), 73u);

    for (const char* unknown : { "factory.json", "", "nothing_here" })
    {
        // Starts at a value other than zero, so the check below shows that a failed lookup writes
        // the size itself.
        int size = 99;
        EXPECT_EQ (BinaryData::getNamedResource (unknown, size), nullptr) << unknown;
        EXPECT_EQ (size, 0);
    }
}

TEST (ResourceTable, ArtImagesHaveTheSizesOfTheArtIndex)
{
    juce::var index;
    ASSERT_TRUE (juce::JSON::parse (trl::face::resourceData ("sprites.json").toString(), index).wasOk());

    const auto face = trl::face::imageResource ("face_base.png");
    EXPECT_EQ (face.getWidth(), 2100);
    EXPECT_EQ (face.getHeight(), 1350);

    // Edge of each square image in pixels. The art is drawn at 5 pixels per millimetre, so an 80
    // pixel image must be listed as 16 mm in the index.
    const std::map<juce::String, int> frames { { "glow_key_header.png", 80 },  { "glow_key_lamp.png", 80 },
                                               { "glow_key_lamp_util.png", 120 }, { "glow_key_mk2.png", 120 },
                                               { "glow_key_spl.png", 100 },     { "glass_lcd_preset.png", 520 },
                                               { "glow_led.png", 40 },          { "glass_screen.png", 990 },
                                               { "glow_switch_module.png", 150 }, { "glass_vu_spl.png", 290 },
                                               { "sprite_toggle_right.png", 100 }, { "sprite_toggle_left.png", 100 },
                                               { "sprite_led.png", 40 } };
    auto* frameIndex = index["frame_mm"].getDynamicObject();
    ASSERT_NE (frameIndex, nullptr);
    // With the lookups in the loop, the equal count means that the index lists these 13 files and
    // no others.
    EXPECT_EQ (frameIndex->getProperties().size(), 13);
    for (const auto& [file, px] : frames)
    {
        const auto image = trl::face::imageResource (file);
        EXPECT_EQ (image.getWidth(), px) << file;
        EXPECT_EQ (image.getHeight(), px) << file;
        EXPECT_FLOAT_EQ (static_cast<float> (index["frame_mm"][juce::Identifier (file)]) * 5.0f, static_cast<float> (px));
    }

    // Position and size in millimetres; the image's pixels are five times w and h, so 119 by 11
    // becomes 595 by 55.
    struct Patch { const char* file; float x, y, w, h; };
    for (const auto& p : { Patch { "latch_switch_module.png", 129, 129, 162, 120 },
                           Patch { "latch_key_lamp.png", 257.5f, 13.5f, 119, 11 },
                           Patch { "latch_key_lamp_util.png", 310.5f, 240.5f, 73, 13 },
                           Patch { "latch_key_lamp_unit.png", 177.5f, 246, 65, 11 } })
    {
        const auto rect = index["patches"][p.file];
        ASSERT_EQ (rect.size(), 4) << p.file;
        EXPECT_FLOAT_EQ (static_cast<float> (rect[0]), p.x);
        EXPECT_FLOAT_EQ (static_cast<float> (rect[1]), p.y);
        const auto image = trl::face::imageResource (p.file);
        EXPECT_EQ (image.getWidth(), juce::roundToInt (p.w * 5)) << p.file;
        EXPECT_EQ (image.getHeight(), juce::roundToInt (p.h * 5)) << p.file;
    }

    const auto mark = trl::face::imageResource ("kestrun-wordmark-white.png");
    EXPECT_EQ (mark.getWidth(), 987);
    EXPECT_EQ (mark.getHeight(), 101);
    EXPECT_TRUE (mark.hasAlphaChannel());
}

TEST (ResourceTable, EveryModuleHasItsPhotoAtBothSizes)
{
    using namespace trl::face::modeart;
    for (int m = 0; m < 24; ++m)
    {
        const auto* photo = photoFor (m);
        ASSERT_NE (photo, nullptr);
        const auto one = photoStill (*photo, 1), two = photoStill (*photo, 2);
        EXPECT_EQ (one.getBounds(), juce::Rectangle<int> (0, 0, 300, 74)) << photo->slug;
        EXPECT_EQ (two.getBounds(), juce::Rectangle<int> (0, 0, 600, 148)) << photo->slug;
        EXPECT_EQ (frameCount (*photo, 2), 1);
        EXPECT_STRNE (subjectOf (m), "");
    }
    // Modules run from 0 to 23, so 24 is the first number past the end and must give empty text,
    // not a null pointer.
    EXPECT_STREQ (subjectOf (24), "");
}

TEST (NoticesTable, FindsTheTextByItsIdentifierOnly)
{
    // Pins the hash to a fixed result on a name long enough to wrap past 32 bits many times.
    EXPECT_EQ (nameHash ("THIRDPARTYNOTICES_txt"), 0x40fbb16du);
    ASSERT_EQ (KesNoticesData::namedResourceListSize, 1);
    EXPECT_STREQ (KesNoticesData::originalFilenames[0], "THIRD-PARTY-NOTICES.txt");

    int size = 0;
    const char* data = KesNoticesData::getNamedResource ("THIRDPARTYNOTICES_txt", size);
    ASSERT_NE (data, nullptr);
    EXPECT_GT (size, 20000);
    // Reads the byte just after the counted text: a terminating zero must follow it, and the size
    // must not include it.
    EXPECT_EQ (data[size], 0);

    for (const char* wrong : { "", "THIRD-PARTY-NOTICES.txt" })
    {
        int other = 7;
        EXPECT_EQ (KesNoticesData::getNamedResource (wrong, other), nullptr);
        EXPECT_EQ (other, 0);
    }
    // A null name must be refused like an unknown one, with the size set to zero.
    int none = 7;
    EXPECT_EQ (KesNoticesData::getNamedResource (nullptr, none), nullptr);
    EXPECT_EQ (none, 0);
}

TEST (NoticesTable, NamesWhatThisBuildShipsWithFullTerms)
{
    const auto text = noticesText();
    // The newline on both sides makes each entry match a whole line, so "8. JUCE" is not found
    // inside "18. JUCE" or a longer heading.
    for (const char* entry : { "1. Airwindows", "2. cycfi Q", "3. cycfi infra", "4. Eurorack engines", "5. mda TalkBox",
                               "6. libsodium", "7. Rubber Band Library", "8. JUCE", "9. DM Sans" })
        EXPECT_TRUE (text.contains (juce::String ("\n") + entry + "\n")) << entry;

    // These absences would also hold for an empty text; the headings required above rule that out.
    EXPECT_FALSE (text.contains ("Monocypher"));
    EXPECT_FALSE (text.containsIgnoreCase ("FLAC"));
    EXPECT_FALSE (text.containsIgnoreCase ("Vorbis"));
    // A carriage return before a newline would also break the whole-line matches above.
    EXPECT_FALSE (text.contains ("\r"));
    // The match spans two lines and counts the spaces that centre the second, so reflowing the
    // licence text fails here.
    EXPECT_TRUE (text.contains ("GNU GENERAL PUBLIC LICENSE\n                       Version 3"));
    EXPECT_TRUE (text.contains ("Version 2, June 1991"));
    EXPECT_TRUE (text.contains ("SIL OPEN FONT LICENSE Version 1.1"));
    EXPECT_TRUE (text.contains ("Independent JPEG Group"));
}
