/*
 * Paints the editor's buttons, text editors, alerts, menus and tooltips from one palette and one
 * Type member. JUCE calls the overrides: sizing methods run first to reserve room, then the
 * drawing methods fill it, so the margins in each pair have to match. The constructor also
 * registers the palette under JUCE's colour ids, for stock drawing and for the methods here that
 * ask a component for its colour. Alerts are the only state that changes: the look remembers the
 * ones it made and deletes those still open when it is destroyed.
 */
#include "editor/Look.h"

#include <cmath>

namespace trl::face
{
const juce::Colour Look::card { 0xff17181b };
const juce::Colour Look::cardLift { 0xff24262b };
const juce::Colour Look::edge { 0xff34363d };
const juce::Colour Look::text { 0xffeef1f4 };
const juce::Colour Look::dim { 0xff8f9aa6 };
const juce::Colour Look::faint { 0xff5a616b };
const juce::Colour Look::accent { 0xffff4b3a };
const juce::Colour Look::field { 0xff0b0d10 };

// Much of the drawing below reads the palette constants directly, so changing only a colour id
// here does not restyle menus or tooltips; change the constant to keep both in step.
Look::Look()
    : juce::LookAndFeel_V4 (juce::LookAndFeel_V4::getDarkColourScheme())
{
    const juce::Colour white (0xffffffff);
    setColour (juce::PopupMenu::backgroundColourId, card);
    setColour (juce::PopupMenu::textColourId, text);
    setColour (juce::PopupMenu::headerTextColourId, dim);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, cardLift);
    setColour (juce::PopupMenu::highlightedTextColourId, white);
    setColour (juce::AlertWindow::backgroundColourId, card);
    setColour (juce::AlertWindow::textColourId, text);
    setColour (juce::AlertWindow::outlineColourId, edge);
    setColour (juce::TextButton::buttonColourId, cardLift);
    setColour (juce::TextButton::buttonOnColourId, accent);
    setColour (juce::TextButton::textColourOffId, text);
    setColour (juce::TextButton::textColourOnId, white);
    setColour (juce::TextEditor::backgroundColourId, field);
    setColour (juce::TextEditor::textColourId, text);
    setColour (juce::TextEditor::outlineColourId, edge);
    setColour (juce::TextEditor::focusedOutlineColourId, accent);
    setColour (juce::TextEditor::highlightColourId, accent.withAlpha (0.35f));
    setColour (juce::TextEditor::highlightedTextColourId, text);
    setColour (juce::CaretComponent::caretColourId, accent);
    setColour (juce::TooltipWindow::backgroundColourId, card);
    setColour (juce::TooltipWindow::textColourId, text);
    setColour (juce::TooltipWindow::outlineColourId, edge);
    setColour (juce::ScrollBar::thumbColourId, faint);
    setColour (juce::ResizableWindow::backgroundColourId, card);
}

Look::~Look()
{
    // The open alerts still point to this look, so they have to go before it does. Entries for
    // alerts already deleted have become null, and deleting null does nothing.
    for (auto& alert : alerts)
        delete alert.getComponent();
}

juce::AlertWindow* Look::createAlertWindow (const juce::String& title, const juce::String& message, const juce::String& button1,
                                            const juce::String& button2, const juce::String& button3,
                                            juce::MessageBoxIconType iconType, int numButtons,
                                            juce::Component* associatedComponent)
{
    auto* alert = new juce::AlertWindow (title, message, iconType, associatedComponent);
    // Set before the buttons are added, so that their height and font come from the overrides in
    // this class.
    alert->setLookAndFeel (this);

    // The buttons and their keys as JUCE's own alerts have them.
    using Key = juce::KeyPress;
    // The second argument of addButton is the result the alert returns: a lone button gives 0, by
    // Escape or Return.
    if (numButtons == 1)
        alert->addButton (button1, 0, Key (Key::escapeKey), Key (Key::returnKey));
    else
    {
        // The shortcut is the button's first letter in lower case. With "Save" and "Skip" both
        // would be "s", so the first button keeps it and the second gets no letter.
        const Key first (static_cast<int> (juce::CharacterFunctions::toLowerCase (button1[0])), 0, 0);
        Key second (static_cast<int> (juce::CharacterFunctions::toLowerCase (button2[0])), 0, 0);
        if (first == second)
            second = Key();
        // The last button is the way out, with result 0 and the Escape key. Return confirms only
        // in the two-button form; with three buttons it is not bound here.
        if (numButtons == 2)
        {
            alert->addButton (button1, 1, Key (Key::returnKey), first);
            alert->addButton (button2, 0, Key (Key::escapeKey), second);
        }
        else
        {
            alert->addButton (button1, 1, first);
            alert->addButton (button2, 2, second);
            alert->addButton (button3, 0, Key (Key::escapeKey));
        }
    }

    // JUCE sizes the alert for a title band above the text although the title is the
    // text's first line: take the band off and set the buttons at the new foot.
    constexpr int titleBand = 24;
    const int height = alert->getHeight() - titleBand;
    alert->centreAroundComponent (associatedComponent, alert->getWidth(), height);
    // Has to follow the resize, because proportionOfHeight reads the new height. An alert cut from
    // 224 to 200 px puts the buttons' lower edge at 190, so a 30 px button starts at 160.
    for (auto* child : alert->getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            button->setTopLeftPosition (button->getX(), alert->proportionOfHeight (0.95f) - button->getHeight());

    // Drops the entries of alerts that have since been deleted, so the list does not grow with
    // every alert shown. The list holds safe pointers, so a caller may delete the returned alert
    // itself.
    alerts.removeIf ([] (const juce::Component::SafePointer<juce::AlertWindow>& a) { return a == nullptr; });
    alerts.add (alert);
    return alert;
}

void Look::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                 bool highlighted, bool down)
{
    const auto b = button.getLocalBounds().toFloat();
    // The half-pixel inset centres the 1 px outline on whole pixels, keeping it crisp and inside
    // the button: 80 by 30 gives an area of 79 by 29 at (0.5, 0.5).
    const juce::Rectangle<float> area (b.getX() + 0.5f, b.getY() + 0.5f, juce::jmax (0.0f, b.getWidth() - 1.0f),
                                       juce::jmax (0.0f, b.getHeight() - 1.0f));
    auto fill = backgroundColour;
    // Pressed wins over highlighted, since a pressed button usually has the mouse over it as well.
    if (down)
        fill = fill.darker (0.3f);
    else if (highlighted)
        fill = fill.brighter (0.12f);

    g.setColour (fill);
    g.fillRoundedRectangle (area, 3.0f);
    g.setColour (highlighted || down ? accent : edge);
    g.drawRoundedRectangle (area, 3.0f, 1.0f);
}

juce::Font Look::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // Half the button's height, capped at 14 px: a 24 px button gets 12, and from 28 px upwards
    // the size stays at 14.
    return type.font (juce::jmin (static_cast<float> (buttonHeight) * 0.5f, 14.0f), true, 0.04f);
}

void Look::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                         juce::TextLayout& textLayout)
{
    const int w = alert.getWidth();
    g.fillAll (card);
    g.setColour (edge);
    g.drawRect (alert.getLocalBounds(), 1);
    g.setColour (accent);
    // Starts at 1 and is 2 px narrower than the window, so the accent bar lies inside the outline.
    g.fillRect (1, 1, w - 2, 3);
    g.setColour (alert.findColour (juce::AlertWindow::textColourId));
    // The text moves 6 px down to clear the accent bar, and its area loses the same 6 px so that
    // the bottom edge stays where it was.
    textLayout.draw (g, juce::Rectangle<int> (textArea.getX(), textArea.getY() + 6, textArea.getWidth(),
                                              juce::jmax (0, textArea.getHeight() - 6))
                            .toFloat());
}

juce::Font Look::getAlertWindowTitleFont() { return type.font (17.0f, true, 0.02f); }
juce::Font Look::getAlertWindowMessageFont() { return type.font (14.0f, false); }
juce::Font Look::getAlertWindowFont() { return type.font (14.0f, false); }
juce::Font Look::getPopupMenuFont() { return type.font (14.0f, false); }

void Look::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    g.setColour (editor.findColour (juce::TextEditor::backgroundColourId));
    g.fillRoundedRectangle (0.0f, 0.0f, static_cast<float> (width), static_cast<float> (height), 3.0f);
}

void Look::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    if (! editor.isEnabled())
        return;

    // A read-only editor keeps the plain outline even with focus, as it takes no typing.
    const bool focused = editor.hasKeyboardFocus (true) && ! editor.isReadOnly();
    g.setColour (editor.findColour (focused ? juce::TextEditor::focusedOutlineColourId
                                            : juce::TextEditor::outlineColourId));
    g.drawRoundedRectangle (0.5f, 0.5f, static_cast<float> (juce::jmax (0, width - 1)),
                            static_cast<float> (juce::jmax (0, height - 1)), 3.0f, focused ? 1.6f : 1.0f);
}

void Look::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.fillAll (card);
    // A faint sheen that fades out at y = 28, so only those rows need filling. The outline comes
    // last to stay on top of it.
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.035f), 0.0f, 0.0f,
                                             juce::Colours::white.withAlpha (0.0f), 0.0f, 28.0f, false));
    g.fillRect (0, 0, width, 28);
    g.setColour (edge);
    g.drawRect (0, 0, width, height, 1);
}

void Look::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                              bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& itemText,
                              const juce::String& shortcutKeyText, const juce::Drawable*,
                              const juce::Colour* textColour)
{
    const int x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    if (isSeparator)
    {
        g.setColour (edge);
        g.fillRect (juce::Rectangle<float> (static_cast<float> (x + 10), static_cast<float> (y + h / 2) - 0.5f,
                                            static_cast<float> (w - 20), 1.0f));
        return;
    }

    // An inactive item never lights up, even under the mouse.
    const bool lit = isHighlighted && isActive;
    if (lit)
    {
        g.setColour (cardLift);
        g.fillRoundedRectangle (juce::Rectangle<int> (x + 2, y + 1, juce::jmax (0, w - 4), juce::jmax (0, h - 2))
                                    .toFloat(),
                                3.0f);
        // The glow is 7 px wide behind a 3 px bar, so it shows 2 px on either side; it must be
        // painted first.
        g.setColour (accent.withAlpha (0.25f));
        g.fillRoundedRectangle (juce::Rectangle<int> (x + 1, y + 3, 7, juce::jmax (0, h - 6)).toFloat(), 2.5f);
        g.setColour (accent);
        g.fillRoundedRectangle (juce::Rectangle<int> (x + 3, y + 4, 3, h - 8).toFloat(), 1.5f);
    }

    if (isTicked)
    {
        // The tick sits in the square column left of the text: in a 26 px row its centre is at x +
        // 16 and the text begins at x + 30.
        const juce::Point<float> c (static_cast<float> (x + h / 2 + 3), static_cast<float> (y + h / 2));
        const auto circle = [&g] (juce::Point<float> centre, float diameter) {
            g.fillEllipse (centre.x - diameter / 2.0f, centre.y - diameter / 2.0f, diameter, diameter);
        };
        g.setColour (accent.withAlpha (0.28f));
        circle (c, 11.0f);
        g.setColour (accent.brighter (0.2f));
        circle (c, 6.5f);
        g.setColour (juce::Colours::white.withAlpha (0.8f));
        // A small pale spot, shifted up and left, makes the dot look like a lit lamp.
        circle (c - juce::Point<float> (0.8f, 0.8f), 2.4f);
    }

    // Order matters: inactive beats everything, then the lit white, and an item's own colour shows
    // only while it is not lit.
    juce::Colour colour = ! isActive            ? faint
                          : lit                 ? juce::Colours::white
                          : textColour != nullptr ? *textColour
                                                  : text;
    const int left = x + h + 4;
    // Room kept free on the right, a square for the submenu arrow or else a 12 px margin. A 200 px
    // wide, 26 px high item leaves 144 or 158 px for the text.
    const int reserve = hasSubMenu ? h : 12;
    const juce::Rectangle<int> textArea (left, y, juce::jmax (0, juce::jmax (0, x + w - left) - reserve), h);
    g.setColour (colour);
    g.setFont (getPopupMenuFont());
    g.drawFittedText (itemText, textArea, juce::Justification::centredLeft, 1);

    if (shortcutKeyText.isNotEmpty())
    {
        g.setColour (dim);
        g.setFont (type.font (12.0f, false));
        g.drawText (shortcutKeyText, textArea, juce::Justification::centredRight, true);
    }

    if (hasSubMenu)
    {
        // Centres the arrow in the square that reserve kept free.
        const float cx = static_cast<float> (x + w) - static_cast<float> (h) / 2.0f;
        const float cy = static_cast<float> (y) + static_cast<float> (h) / 2.0f;
        juce::Path chevron;
        chevron.startNewSubPath (cx - 1.75f, cy - 3.5f);
        chevron.lineTo (cx + 1.75f, cy);
        chevron.lineTo (cx - 1.75f, cy + 3.5f);
        g.setColour (lit ? juce::Colours::white : dim);
        g.strokePath (chevron, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved,
                                                     juce::PathStrokeType::rounded));
    }
}

void Look::drawPopupMenuSectionHeader (juce::Graphics& g, const juce::Rectangle<int>& area,
                                       const juce::String& sectionName)
{
    g.setColour (dim);
    g.setFont (sectionFont());
    // Capitals and font have to match the header case of getIdealPopupMenuItemSize, whose extra 24
    // px are the 12 px margins on both sides here.
    g.drawFittedText (sectionName.toUpperCase(),
                      juce::Rectangle<int> (area.getX() + 12, area.getY() + 4, juce::jmax (0, area.getWidth() - 24),
                                            juce::jmax (0, area.getHeight() - 4)),
                      juce::Justification::bottomLeft, 1);
}

void Look::drawPopupMenuUpDownArrow (juce::Graphics& g, int width, int height, bool isScrollUpArrow)
{
    g.fillAll (card);
    const float cx = static_cast<float> (width) / 2.0f, cy = static_cast<float> (height) / 2.0f;
    juce::Path p;
    if (isScrollUpArrow)
        p.addTriangle (cx - 4.0f, cy + 2.0f, cx + 4.0f, cy + 2.0f, cx, cy - 2.0f);
    else
        p.addTriangle (cx - 4.0f, cy - 2.0f, cx + 4.0f, cy - 2.0f, cx, cy + 2.0f);
    g.setColour (dim);
    g.fillPath (p);
}

void Look::getIdealPopupMenuItemSize (const juce::String& itemText, bool isSeparator, int standardMenuItemHeight,
                                      int& idealWidth, int& idealHeight)
{
    if (isSeparator)
    {
        idealWidth = 50;
        idealHeight = 9;
        return;
    }
    // A negative standard height is taken to mean a section header, so the text is measured in
    // capitals and in the header font.
    if (standardMenuItemHeight < 0)
    {
        idealHeight = 16;
        idealWidth = juce::roundToInt (sectionFont().getStringWidthFloat (itemText.toUpperCase())) + 24;
        return;
    }
    // No standard height gives 26, 1 to 24 give 24, and larger values pass unchanged.
    idealHeight = standardMenuItemHeight == 0 ? 26 : standardMenuItemHeight <= 24 ? 24 : standardMenuItemHeight;
    // Covers what drawPopupMenuItem takes from the width: height + 4 on the left and up to one
    // height on the right, with 14 px to spare. At 26 px high that adds 70 to the text. The
    // shortcut text is not counted.
    idealWidth = juce::roundToInt (getPopupMenuFont().getStringWidthFloat (itemText)) + 2 * idealHeight + 18;
}

// Shared by getTooltipBounds and drawTooltip, so the lines measured are the lines painted.
juce::TextLayout Look::tipLayout (const juce::String& tip) const
{
    juce::AttributedString s;
    s.setJustification (juce::Justification::centredLeft);
    s.setWordWrap (juce::AttributedString::byWord);
    s.append (tip, type.font (13.0f, false), text);
    juce::TextLayout layout;
    layout.createLayoutWithBalancedLineLengths (s, 320.0f);
    return layout;
}

juce::Rectangle<int> Look::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                             juce::Rectangle<int> parentArea)
{
    const auto layout = tipLayout (tipText);
    // Rounded up, so that a fractional width or height does not lose its last pixel.
    const int tw = static_cast<int> (std::ceil (layout.getWidth()));
    const int th = static_cast<int> (std::ceil (layout.getHeight()));
    // The tip opens towards the roomier side. In the left half it starts 24 px right of the
    // pointer; in the right half its right edge ends 12 px before it, since tw + 32 is taken off
    // and the box is tw + 20 wide.
    const int x = screenPos.x <= parentArea.getX() + parentArea.getWidth() / 2 ? screenPos.x + 24
                                                                               : screenPos.x - (tw + 32);
    const int y = screenPos.y <= parentArea.getY() + parentArea.getHeight() / 2 ? screenPos.y + 6
                                                                                : screenPos.y - (th + 20);
    // The extra 20 and 14 px are the margins of 10 and 7 px that drawTooltip leaves on both sides;
    // change them together. The final clamp keeps the tip within the parent area.
    return juce::Rectangle<int> (x, y, tw + 20, th + 14).constrainedWithin (parentArea);
}

void Look::drawTooltip (juce::Graphics& g, const juce::String& tip, int width, int height)
{
    g.setColour (card);
    g.fillRect (0, 0, width, height);
    g.setColour (edge);
    g.drawRect (0, 0, width, height, 1);
    g.setColour (accent);
    g.fillRect (1, 1, 2, juce::jmax (0, height - 2));
    tipLayout (tip).draw (g, juce::Rectangle<int> (10, 7, juce::jmax (0, width - 20), juce::jmax (0, height - 14))
                                 .toFloat());
}
} // namespace trl::face
