/*
 * Puts an update card straight into its states and checks the texts, buttons, layout and pixels
 * that result, without running a check or a download. The tests build a CardRig, which owns a host
 * component and a checker attached to it, and feed release, failure or progress data in through
 * Probe before showing the state that uses it. The rig's accessors then read the card back,
 * finding labels, notes and bar by child index and buttons by ID. The order in which the card adds
 * its children is therefore part of what these tests rely on.
 */
#include "CheckerProbe.h"
#include "UpdateTestKit.h"

using namespace updatetest;
using State = ku::UpdateChecker::CardState;
using Probe = ku::CheckerProbe;

namespace
{
    /** An editor-sized host with a checker whose card is put into states directly. */
    struct CardRig
    {
        explicit CardRig (int w = 1050, int h = 675, const juce::String& version = "1.0.2")
        {
            host.setSize (w, h);
            host.setVisible (true);
            checker = std::make_unique<ku::UpdateChecker> ("Trillith", version, host, &look);
        }

        ku::UpdateChecker::Overlay& show (State s)
        {
            Probe::show (*checker, s);
            return *Probe::card (*checker);
        }

        // Child indices here and below: 0 title, 1 body, 2 notes, 3 bar, 4 status. Inserting or
        // reordering a child in the card shifts them.
        juce::Label& label (int index) { return *dynamic_cast<juce::Label*> (Probe::card (*checker)->getChildComponent (index)); }
        // A hidden label reads as empty, so text left over from an earlier state does not count as
        // shown.
        juce::String title() { return label (0).isVisible() ? label (0).getText() : juce::String(); }
        juce::String body() { return label (1).isVisible() ? label (1).getText() : juce::String(); }
        juce::String status() { return label (4).isVisible() ? label (4).getText() : juce::String(); }
        juce::TextEditor& notes() { return *dynamic_cast<juce::TextEditor*> (Probe::card (*checker)->getChildComponent (2)); }
        juce::Component& bar() { return *Probe::card (*checker)->getChildComponent (3); }

        juce::String button (const char* id)
        {
            // A missing button and a hidden one both read as empty, which lets the tests write ""
            // for "no such button".
            auto* b = dynamic_cast<juce::TextButton*> (Probe::card (*checker)->findChildWithID (id));
            return b != nullptr && b->isVisible() ? b->getButtonText() : juce::String();
        }

        // Members are destroyed in reverse order, so the checker goes before the host and the look
        // it was handed.
        juce::LookAndFeel_V4 look;
        juce::Component host;
        std::unique_ptr<ku::UpdateChecker> checker;
    };

    // Built from its code point, so the comparison does not depend on the encoding of this source
    // file.
    const juce::String ellipsis = juce::String::charToString ((juce::juce_wchar) 0x2026);
}

TEST (UpdateCard, ShowsEachStatesTextsAndButtons)
{
    CardRig rig;
    Probe::setRelease (*rig.checker, "Trillith", "1.3", "Faster tracking.");
    Probe::setFailure (*rig.checker, "Download refused", "The installer's address is not one we trust.");

    const struct { State state; juce::String title, body, primary, secondary; } cases[] = {
        { State::checking, "Checking for updates" + ellipsis, "Asking the Kestrun update server for the latest version.", "", "Cancel" },
        { State::upToDate, "You're up to date (1.0.2)", "There is no newer version of Trillith.", "OK", "" },
        { State::available, "Version 1.3 is available", "You have 1.0.2. What's new:", "Download and install", "Later" },
        { State::downloading, "Downloading Trillith 1.3" + ellipsis, "You can keep working while it downloads.", "", "Cancel" },
        { State::verifying, "Checking the download" + ellipsis, "Making sure it is exactly the signed release.", "", "" },
        { State::readyToInstall, "Close your DAW to finish", "The installer opens next. Save your session and quit your DAW "
          "(and any other app using Trillith) before you click Install -- a plug-in that is in use cannot be replaced.",
          "Open the installer", "Later" },
        { State::installerOpen, "The installer is open", "Save your work, close your DAW, then follow the installer's steps. "
          "Trillith 1.3 is ready the next time you open your DAW.", "OK", "" },
        { State::failed, "Download refused", "The installer's address is not one we trust.", "Open download page", "Close" },
    };

    // One rig runs through all the states, so each show must also undo the one before: the notes
    // shown for available have to be gone again for downloading.
    for (const auto& c : cases)
    {
        auto& card = rig.show (c.state);
        EXPECT_TRUE (card.isVisible());
        EXPECT_EQ (card.getParentComponent(), &rig.host);
        EXPECT_EQ (rig.title(), c.title);
        EXPECT_EQ (rig.body(), c.body);
        EXPECT_EQ (rig.button ("primary"), c.primary);
        EXPECT_EQ (rig.button ("secondary"), c.secondary);
        EXPECT_EQ (rig.notes().isVisible(), c.state == State::available);
        EXPECT_EQ (rig.bar().isVisible(), c.state == State::downloading || c.state == State::verifying);
    }

    EXPECT_FALSE (rig.show (State::hidden).isVisible());
}

TEST (UpdateCard, NamesAnUnnamedReleaseAndShowsMissingNotes)
{
    CardRig rig;
    // An empty name must read as "this plug-in" wherever the texts would name the product.
    Probe::setRelease (*rig.checker, "", "2.0", "");

    rig.show (State::upToDate);
    EXPECT_EQ (rig.body(), "There is no newer version of this plug-in.");
    rig.show (State::downloading);
    EXPECT_EQ (rig.title(), "Downloading this plug-in 2.0" + ellipsis);
    rig.show (State::available);
    EXPECT_EQ (rig.notes().getText(), "(No release notes.)");
}

TEST (UpdateCard, ReportsProgressInDecimalMegabytes)
{
    CardRig rig;
    Probe::setRelease (*rig.checker, "Trillith", "1.3", "");
    // The total tells the units apart: 12345678 / 1000000 gives 12.3, while dividing by 1048576
    // would give 11.8.
    Probe::setProgress (*rig.checker, 1000000, 12345678);

    rig.show (State::downloading);
    EXPECT_EQ (rig.status(), "1.0 of 12.3 MB");

    rig.show (State::verifying);
    EXPECT_EQ (rig.status(), "Checking size and checksum" + ellipsis);
    // The joined text is empty only if both buttons are absent, so verifying offers nothing to
    // click.
    EXPECT_EQ (rig.button ("primary") + rig.button ("secondary"), juce::String());

    // Escape does nothing while verifying.
    Probe::card (*rig.checker)->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_EQ (rig.checker->getState(), State::verifying);

    // Escape elsewhere hides the card; any other key does nothing.
    rig.show (State::upToDate);
    // True means the key was consumed: the card keeps it from travelling on to the host, even
    // though nothing changes.
    EXPECT_TRUE (Probe::card (*rig.checker)->keyPressed (juce::KeyPress ('a')));
    EXPECT_EQ (rig.checker->getState(), State::upToDate);
    Probe::card (*rig.checker)->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_EQ (rig.checker->getState(), State::hidden);
    EXPECT_FALSE (Probe::card (*rig.checker)->isVisible());
}

TEST (UpdateCard, CentresOnTheEditorAndFitsSmallOnes)
{
    {
        CardRig rig;
        Probe::setRelease (*rig.checker, "Trillith", "1.3", "Notes");
        const auto bounds = rig.show (State::available).getCardBounds();
        EXPECT_EQ (bounds.getWidth(), 460);
        // Centred: (1050 - 460) / 2 = 295.
        EXPECT_EQ (bounds.getX(), 295);
        EXPECT_EQ (bounds.getCentreY(), 675 / 2);
        EXPECT_EQ (rig.notes().getHeight(), 140);
    }
    {
        CardRig rig (400, 300);
        const auto bounds = rig.show (State::upToDate).getCardBounds();
        // Too narrow for 460, so a margin of 16 stays on each side: 400 - 2 * 16 = 368.
        EXPECT_EQ (bounds.getWidth(), 368);
        EXPECT_EQ (bounds.getX(), 16);
    }
    {
        // A low editor: the card never exceeds its height - 32; the notes keep at least 48.
        CardRig rig (1050, 200);
        Probe::setRelease (*rig.checker, "Trillith", "1.3", "Notes");
        const auto bounds = rig.show (State::available).getCardBounds();
        // At most 168 here, so the notes give up height, from 140 in the full-sized editor down to
        // 48.
        EXPECT_LE (bounds.getHeight(), 200 - 32);
        EXPECT_EQ (rig.notes().getHeight(), 48);
    }

    // The card follows the editor's size.
    CardRig rig;
    auto& card = rig.show (State::upToDate);
    // There is no second show, so the new layout has to come from the resize alone. At 400 wide
    // the card's left edge is back at the 16 margin.
    rig.host.setSize (400, 600);
    EXPECT_EQ (card.getBounds(), rig.host.getLocalBounds());
    EXPECT_EQ (card.getCardBounds().getX(), 16);
}

TEST (UpdateCard, DrawsADimmedBackdropAndARoundedCardAndSwallowsClicksOutside)
{
    CardRig rig;
    juce::TextButton below;
    // Added after the checker was built but before the card is shown, so the card must still end
    // up above it.
    rig.host.addAndMakeVisible (below);
    below.setBounds (10, 10, 100, 40);
    int clicks = 0;
    below.onClick = [&] { ++clicks; };

    auto& card = rig.show (State::upToDate);
    const auto bounds = card.getCardBounds();

    // Same size as the host, so the card's coordinates can be used directly as pixel positions.
    juce::Image image (juce::Image::ARGB, 1050, 675, true);
    {
        juce::Graphics g (image);
        g.fillAll (juce::Colours::white);
        card.paintEntireComponent (g, false);
    }

    const auto background = rig.look.findColour (juce::ResizableWindow::backgroundColourId);
    // Well outside the card, which starts at x = 295.
    const auto backdrop = image.getPixelAt (5, 5);
    EXPECT_NEAR (backdrop.getBrightness(), 0.45f, 0.02f);      // white under black at 0.55
    // Twelve pixels in from the bottom left corner, to get past the rounding and sample the card's
    // plain fill.
    const auto inside = image.getPixelAt (bounds.getX() + 12, bounds.getBottom() - 12);
    EXPECT_NEAR (inside.getRed(), background.getRed(), 2);
    EXPECT_NEAR (inside.getGreen(), background.getGreen(), 2);
    // Rounded: the card's own corner pixel is still the backdrop.
    EXPECT_NEAR (image.getPixelAt (bounds.getX(), bounds.getY()).getBrightness(), 0.45f, 0.05f);

    // A click on the button under the backdrop reaches the card, not the button.
    EXPECT_EQ (rig.host.getComponentAt (20, 20), &card);
    EXPECT_EQ (clicks, 0);
}
