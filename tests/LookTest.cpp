// The editor's look-and-feel, checked on painted components.
#include "editor/Look.h"

#include <gtest/gtest.h>

using trl::face::Look;

namespace
{
// Paints only a button's background into a clear 80 by 30 image and returns the pixel at `at`. The
// label is never drawn, so the middle pixel shows the fill and no lettering; its colour is looked
// up instead and handed back through `text`.
juce::Colour paintedButton (Look& look, bool toggled, bool over, bool down, juce::Point<int> at, juce::Colour& text)
{
    juce::TextButton button ("OK");
    button.setLookAndFeel (&look);
    button.setBounds (0, 0, 80, 30);
    // drawButtonBackground takes no toggle argument, so the button itself has to carry that state;
    // hover and press are passed in, and no mouse is needed.
    button.setToggleState (toggled, juce::dontSendNotification);
    juce::Image image (juce::Image::ARGB, 80, 30, true);
    juce::Graphics g (image);
    look.drawButtonBackground (g, button, button.findColour (toggled ? juce::TextButton::buttonOnColourId
                                                                     : juce::TextButton::buttonColourId),
                               over, down);
    text = button.findColour (toggled ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId);
    const auto colour = image.getPixelAt (at.x, at.y);
    // Detaching has to follow the findColour calls above, which find their colours through the
    // button's look.
    button.setLookAndFeel (nullptr);
    return colour;
}

// Allows each 8-bit channel to be off by 2, for rounding while painting: 100 matches 102 but not
// 103. Alpha is not compared.
bool near (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) <= 2 && std::abs (a.getGreen() - b.getGreen()) <= 2
           && std::abs (a.getBlue() - b.getBlue()) <= 2;
}
} // namespace

TEST (Look, PaintsButtonsInTheirStateColours)
{
    Look look;
    juce::Colour text;
    // The centre of the button, and the top row halfway along, clear of the corners.
    const juce::Point<int> inside (40, 15), edge (40, 0);

    EXPECT_TRUE (near (paintedButton (look, false, false, false, inside, text), Look::cardLift));
    // `text` holds what the latest paintedButton call left there, so this check must directly
    // follow the call it belongs to.
    EXPECT_EQ (text, Look::text);
    EXPECT_TRUE (near (paintedButton (look, false, false, false, edge, text), Look::edge));

    EXPECT_TRUE (near (paintedButton (look, true, false, false, inside, text), Look::accent));
    EXPECT_EQ (text, juce::Colours::white);

    EXPECT_TRUE (near (paintedButton (look, false, true, false, inside, text), Look::cardLift.brighter (0.12f)));
    EXPECT_TRUE (near (paintedButton (look, false, true, false, edge, text), Look::accent));
    // A pressed button is also under the pointer: the press decides the fill, darker instead of
    // brighter, while the edge keeps the hover accent.
    EXPECT_TRUE (near (paintedButton (look, false, true, true, inside, text), Look::cardLift.darker (0.3f)));
    EXPECT_TRUE (near (paintedButton (look, false, true, true, edge, text), Look::accent));
}

// These colours are looked up, not painted, so they must match exactly.
TEST (Look, SetsThePaletteAndFonts)
{
    Look look;
    EXPECT_EQ (look.findColour (juce::PopupMenu::backgroundColourId), juce::Colour (0xff17181b));
    EXPECT_EQ (look.findColour (juce::TextEditor::highlightColourId), Look::accent.withAlpha (0.35f));
    EXPECT_EQ (look.findColour (juce::ScrollBar::thumbColourId), juce::Colour (0xff5a616b));
    EXPECT_EQ (look.findColour (juce::ResizableWindow::backgroundColourId), Look::card);
    EXPECT_EQ (Look::field, juce::Colour (0xff0b0d10));

    juce::TextButton button;
    const auto small = look.getTextButtonFont (button, 20), big = look.getTextButtonFont (button, 40);
    EXPECT_EQ (small.getTypefacePtr(), look.type.bold);
    EXPECT_NEAR (small.getHeight(), look.type.font (10.0f, true).getHeight(), 1e-4f);
    // Twice the button height does not give twice the font: 20 gives size 10, 40 gives 14.
    EXPECT_NEAR (big.getHeight(), look.type.font (14.0f, true).getHeight(), 1e-4f);
    EXPECT_EQ (look.getAlertWindowButtonHeight(), 30);
    EXPECT_EQ (look.getPopupMenuBorderSize(), 5);

    // With no standard height (0) an item is 26 high; 20 is raised to 24, and 30 is kept. The
    // width grows with the height: at 24 it is the text plus 2 * 24 + 18 = 66.
    struct Case { int standard, height; };
    for (const auto& c : { Case { 0, 26 }, Case { 20, 24 }, Case { 30, 30 } })
    {
        int w = 0, h = 0;
        look.getIdealPopupMenuItemSize ("Item", false, c.standard, w, h);
        EXPECT_EQ (h, c.height);
        EXPECT_EQ (w, juce::roundToInt (look.getPopupMenuFont().getStringWidthFloat ("Item")) + 2 * h + 18);
    }
    int w = 0, h = 0;
    // A separator ignores both its text and the standard height of 20.
    look.getIdealPopupMenuItemSize ("x", true, 20, w, h);
    EXPECT_EQ (w, 50);
    EXPECT_EQ (h, 9);
    look.getIdealPopupMenuItemSize ("Section", false, -1, w, h);
    EXPECT_EQ (h, 16);
}

TEST (Look, DrawsMenuItemsByState)
{
    Look look;
    // The card colour goes down first, so that a pixel the item leaves unpainted reads as card,
    // which the inactive cases rely on.
    const auto item = [&look] (bool active, bool highlighted, bool ticked) {
        juce::Image image (juce::Image::ARGB, 200, 24, true);
        juce::Graphics g (image);
        g.fillAll (Look::card);
        look.drawPopupMenuItem (g, { 0, 0, 200, 24 }, false, active, highlighted, ticked, false, "Item", {}, nullptr, nullptr);
        return image;
    };

    // x = 4 lies on the bar at the left end, x = 150 well to the right of the short label.
    EXPECT_TRUE (near (item (true, true, false).getPixelAt (4, 12), Look::accent)) << "the accent bar";
    EXPECT_TRUE (near (item (true, true, false).getPixelAt (150, 12), Look::cardLift)) << "the plate";
    EXPECT_TRUE (near (item (false, true, false).getPixelAt (150, 12), Look::card)) << "no plate when inactive";
    EXPECT_TRUE (near (item (false, true, false).getPixelAt (4, 12), Look::card));
    for (const bool highlighted : { false, true })
        EXPECT_TRUE (near (item (true, highlighted, true).getPixelAt (15, 12), Look::accent.brighter (0.2f)))
            << "the tick";
}

TEST (Look, PlacesTooltipsAwayFromThePointer)
{
    Look look;
    const juce::Rectangle<int> area (0, 0, 1000, 800);
    const auto layout = look.tipLayout ("Undo the last change.");
    // Text sizes are fractional while tooltip bounds are whole pixels, hence the rounding up.
    const int tw = static_cast<int> (std::ceil (layout.getWidth())), th = static_cast<int> (std::ceil (layout.getHeight()));

    // Left of and above the area's centre (500, 400), the tip opens 24 right of the pointer and 6
    // below it.
    const auto upperLeft = look.getTooltipBounds ("Undo the last change.", { 100, 100 }, area);
    EXPECT_EQ (upperLeft, juce::Rectangle<int> (124, 106, tw + 20, th + 14));
    // Beyond the centre it opens to the other side, ending at 888 and 694, so it neither covers
    // the pointer nor leaves the area.
    const auto lowerRight = look.getTooltipBounds ("Undo the last change.", { 900, 700 }, area);
    EXPECT_EQ (lowerRight.getRight(), 900 - 12);
    EXPECT_EQ (lowerRight.getBottom(), 700 - 6);

    // Opening at 10 + 24 = 34 would leave only 26 of the 60 pixels, so the tip moves to the left
    // border and is cut to the area's width.
    const auto narrow = look.getTooltipBounds ("Undo the last change.", { 10, 10 }, { 0, 0, 60, 400 });
    EXPECT_EQ (narrow.getX(), 0);
    EXPECT_EQ (narrow.getWidth(), 60);

    const auto wrapped = look.tipLayout (juce::String::repeatedString ("A long help sentence that goes on. ", 6));
    // Without a second line the width check below would say nothing about wrapping.
    EXPECT_GT (wrapped.getNumLines(), 1);
    for (int i = 0; i < wrapped.getNumLines(); ++i)
        EXPECT_LE (wrapped.getLine (i).getLineBoundsX().getLength(), 320.0f);
}
