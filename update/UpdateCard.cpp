/*
 * Shows the update card: a dimmed layer with a centred panel whose content follows the checker's
 * state. configure() turns that state into texts and visibility, then refreshes the progress and
 * lays the card out again; refreshProgress() updates just the bar and its line. Clicks and Escape
 * go back to the checker, so the card makes no update decisions itself. The nested Bar paints the
 * progress and animates itself while the amount is unknown.
 */
#include "UpdateCard.h"

KESTRUN_UPDATE_BEGIN

namespace
{
    const juce::String kEllipsis = juce::String::charToString ((juce::juce_wchar) 0x2026);
}

UpdateChecker::Overlay::Overlay (UpdateChecker& owner)
    : checker (owner), bar (std::make_unique<Bar>())
{
    setWantsKeyboardFocus (true);
    // The layer takes clicks across its whole area, so they don't reach the components under it.
    setInterceptsMouseClicks (true, true);

    title.setFont (juce::Font (19.0f, juce::Font::bold));
    title.setJustificationType (juce::Justification::topLeft);
    body.setFont (juce::Font (14.5f, juce::Font::plain));
    body.setJustificationType (juce::Justification::topLeft);
    status.setFont (juce::Font (13.0f, juce::Font::plain));
    status.setJustificationType (juce::Justification::centredLeft);

    notes.setMultiLine (true, true);
    notes.setReadOnly (true);
    notes.setScrollbarsShown (true);
    notes.setCaretVisible (false);
    notes.setFont (juce::Font (14.0f));

    primary.setComponentID ("primary");
    secondary.setComponentID ("secondary");

    for (auto* b : { &primary, &secondary })
    {
        b->setMouseCursor (juce::MouseCursor::PointingHandCursor);
        b->setWantsKeyboardFocus (true);
    }

    primary.onClick = [this] { checker.primaryClicked(); };
    secondary.onClick = [this] { checker.secondaryClicked(); };

    // The children are added hidden; configure() shows those the current state needs.
    for (auto* c : std::initializer_list<juce::Component*> { &title, &body, &notes, bar.get(), &status, &primary, &secondary })
        addChildComponent (c);
}

UpdateChecker::Overlay::~Overlay()
{
    setLookAndFeel (nullptr);
}

void UpdateChecker::Overlay::configure()
{
    using S = CardState;
    const auto& c = checker;
    const auto name = c.release.name.isNotEmpty() ? c.release.name : juce::String ("this plug-in");
    const auto v = c.release.version.toString();

    // Title, body, primary and secondary button, in that order. A text left empty hides its
    // component further down, so a state shows a button simply by naming it.
    juce::String t, b, p, s;

    switch (c.state)
    {
        case S::hidden:
            break;
        case S::checking:
            t = "Checking for updates" + kEllipsis;
            b = "Asking the Kestrun update server for the latest version.";
            s = "Cancel";
            break;
        case S::upToDate:
            t = "You're up to date (" + c.thisVersion + ")";
            b = "There is no newer version of " + name + ".";
            p = "OK";
            break;
        case S::available:
            t = "Version " + v + " is available";
            b = "You have " + c.thisVersion + ". What's new:";
            p = "Download and install";
            s = "Later";
            break;
        case S::downloading:
            t = "Downloading " + name + " " + v + kEllipsis;
            b = "You can keep working while it downloads.";
            s = "Cancel";
            break;
        // Neither button is named here, so this step can't be cancelled from the card;
        // keyPressed() ignores Escape in this state as well.
        case S::verifying:
            t = "Checking the download" + kEllipsis;
            b = "Making sure it is exactly the signed release.";
            break;
        case S::readyToInstall:
            t = "Close your DAW to finish";
            b = "The installer opens next. Save your session and quit your DAW (and any other app using " + name
              + ") before you click Install -- a plug-in that is in use cannot be replaced.";
            p = "Open the installer";
            s = "Later";
            break;
        case S::installerOpen:
            t = "The installer is open";
            b = "Save your work, close your DAW, then follow the installer's steps. " + name + " " + v
              + " is ready the next time you open your DAW.";
            p = "OK";
            break;
        case S::failed:
            t = c.failureTitle;
            b = c.failureBody;
            p = "Open download page";
            s = "Close";
            break;
    }

    title.setText (t, juce::dontSendNotification);
    body.setText (b, juce::dontSendNotification);
    notes.setText (c.release.notes.isNotEmpty() ? c.release.notes : juce::String ("(No release notes.)"), false);
    primary.setButtonText (p);
    secondary.setButtonText (s);

    const bool progressShown = c.state == S::downloading || c.state == S::verifying;
    title.setVisible (t.isNotEmpty());
    body.setVisible (b.isNotEmpty());
    notes.setVisible (c.state == S::available);
    bar->setVisible (progressShown);
    status.setVisible (progressShown);
    primary.setVisible (p.isNotEmpty());
    secondary.setVisible (s.isNotEmpty());

    refreshProgress();
    // The size has not changed, so JUCE would not call this by itself. It must follow the
    // setVisible() calls, because the layout gives no room to hidden parts.
    resized();
    repaint();

    // Focus can be taken only while the card is on screen. Without a primary button the card
    // itself takes it, so that Escape still arrives in keyPressed().
    if (isShowing())
    {
        if (primary.isVisible())
            primary.grabKeyboardFocus();
        else
            grabKeyboardFocus();
    }
}

void UpdateChecker::Overlay::refreshProgress()
{
    if (checker.state == CardState::verifying)
    {
        // A negative value tells Bar that the amount is unknown.
        bar->setValue (-1.0);
        status.setText ("Checking size and checksum" + kEllipsis, juce::dontSendNotification);
        return;
    }

    bar->setValue (checker.progress);
    // Megabytes are counted as 1,000,000 bytes: 12,340,000 of 50,000,000 bytes reads "12.3 of 50.0
    // MB".
    status.setText (juce::String ((double) checker.received / 1.0e6, 1) + " of "
                        + juce::String ((double) checker.installer.size / 1.0e6, 1) + " MB",
                    juce::dontSendNotification);
}

// Returns the height the label's text needs when wrapped to width, rounded up with 4 pixels to
// spare: 40.2 gives 45. A hidden label gives 0, which resized() takes as no row at all.
int UpdateChecker::Overlay::measure (const juce::Label& label, int width) const
{
    if (! label.isVisible())
        return 0;

    juce::AttributedString text;
    text.setText (label.getText());
    text.setFont (label.getFont());
    juce::TextLayout layout;
    layout.createLayout (text, (float) width);
    return (int) std::ceil (layout.getHeight()) + 4;
}

void UpdateChecker::Overlay::resized()
{
    const int w = getWidth(), h = getHeight();
    // In an 800-pixel window the card is 460 wide and its text 416, which is the card less 22
    // pixels of padding on each side. In a 400-pixel window they shrink to 368 and 324.
    const int cw = std::min (w, 492);
    const int cardWidth = cw - 32;
    const int textWidth = cw - 76;

    const int titleHeight = measure (title, textWidth);
    const int bodyHeight = measure (body, textWidth);
    const bool buttons = primary.isVisible() || secondary.isVisible();

    // These sums repeat the spacing used below and must change with it: 54 is the 34-pixel button
    // row plus a 20-pixel gap, 56 is the bar block (14 + 18 + 6 + 18), and 44 is the padding above
    // and below.
    const int fixed = titleHeight + (bodyHeight > 0 ? bodyHeight + 8 : 0) + (buttons ? 54 : 0)
                    + (bar->isVisible() ? 56 : 0) + 44;
    const int available = h - 32;
    int notesHeight = 0;

    if (notes.isVisible())
    {
        const int spare = available - fixed;
        // The notes take the spare height less their 10-pixel gap, from 48 up to 140: a spare of
        // 100 gives 90, and 400 gives 140. Below 58 they keep 48 and the card is capped at the
        // available height.
        notesHeight = spare >= 58 ? std::min (spare, 150) - 10 : 48;
    }

    const int cardHeight = std::min (fixed + (notesHeight > 0 ? notesHeight + 10 : 0), available);
    cardBounds = { w / 2 - cardWidth / 2, h / 2 - cardHeight / 2, cardWidth, cardHeight };

    auto inner = juce::Rectangle<int> (cardBounds.getX() + 22, cardBounds.getY() + 22,
                                       std::max (0, cardWidth - 44), std::max (0, cardHeight - 44));
    // Rows are cut from the top of this copy. inner stays whole, so the buttons sit at the card's
    // bottom edge even when its height was capped.
    auto stack = inner;

    title.setBounds (stack.removeFromTop (titleHeight));

    if (bodyHeight > 0)
    {
        stack.removeFromTop (8);
        body.setBounds (stack.removeFromTop (bodyHeight));
    }

    if (notesHeight > 0)
    {
        stack.removeFromTop (10);
        notes.setBounds (stack.removeFromTop (notesHeight));
    }

    if (bar->isVisible())
    {
        stack.removeFromTop (14);
        bar->setBounds (stack.removeFromTop (18));
        stack.removeFromTop (6);
        status.setBounds (stack.removeFromTop (18));
    }

    if (buttons)
    {
        auto row = inner.removeFromBottom (34);

        const auto widthFor = [&row] (juce::TextButton& b)
        {
            // A best width of 50 gives 72 + 24 = 96. The cap uses what is left of the row, so
            // after the primary button the secondary can't run past the card's left padding.
            return std::min (std::max (b.getBestWidthForHeight (34), 72) + 24, row.getWidth());
        };

        if (primary.isVisible())
        {
            primary.setBounds (row.removeFromRight (widthFor (primary)));
            row.removeFromRight (10);
        }

        if (secondary.isVisible())
            secondary.setBounds (row.removeFromRight (widthFor (secondary)));
    }
}

void UpdateChecker::Overlay::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.withAlpha (0.55f));

    const auto background = getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
    const auto area = cardBounds.toFloat();
    g.setColour (background);
    g.fillRoundedRectangle (area, 10.0f);

    g.setColour (background.contrasting (0.18f));
    // The half-pixel inset puts the one-pixel outline inside the card's edge.
    g.drawRoundedRectangle (area.getX() + 0.5f, area.getY() + 0.5f, std::max (0.0f, area.getWidth() - 1.0f),
                            std::max (0.0f, area.getHeight() - 1.0f), 10.0f, 1.0f);
}

bool UpdateChecker::Overlay::keyPressed (const juce::KeyPress& key)
{
    // Other keys are reported as used, so they don't travel on to the components behind the card.
    if (key != juce::KeyPress::escapeKey)
        return true;

    // Escape acts as the secondary button wherever one is shown, be it Cancel, Later or Close.
    // Without one, as in upToDate, it just hides the card.
    if (secondary.isVisible())
    {
        checker.secondaryClicked();
        return true;
    }

    const auto st = checker.state;

    if (st == CardState::checking || st == CardState::downloading)
    {
        checker.stopJob();
        checker.hideCard();
    }
    else if (st != CardState::verifying)
    {
        checker.hideCard();
    }

    return true;
}

//==============================================================================
UpdateChecker::Overlay::Bar::Bar()
{
    // This child stays hidden and never paints itself; it is there because drawProgressBar() needs
    // a progress bar to be passed in.
    addChildComponent (drawn);
}

void UpdateChecker::Overlay::Bar::paint (juce::Graphics& g)
{
    // The timer is started from paint(), so the animation resumes by itself whenever an unknown
    // amount is drawn again; timerCallback() stops it once the value is known or the bar is off
    // screen.
    if (value < 0.0 && isShowing() && ! isTimerRunning())
        startTimerHz (30);

    // A value of 0.426 reads "43%"; an unknown amount has no text.
    const auto text = value >= 0.0 ? juce::String (juce::roundToInt (value * 100.0)) + "%" : juce::String();
    getLookAndFeel().drawProgressBar (g, drawn, getWidth(), getHeight(), value, text);
}

void UpdateChecker::Overlay::Bar::resized()
{
    drawn.setBounds (getLocalBounds());
}

void UpdateChecker::Overlay::Bar::timerCallback()
{
    if (value >= 0.0 || ! isShowing())
        stopTimer();

    repaint();
}

KESTRUN_UPDATE_END
