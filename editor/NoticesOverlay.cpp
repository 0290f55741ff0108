/*
 * Shows the bundled notices text in a card over a dimmed backdrop. The viewer and the button are
 * built by open() and freed some time after dismiss(), so null pointers mean "not built" and
 * resized() has nothing to place. The button, Escape and a press outside the card all end in
 * dismiss(), which hides at once and leaves the freeing to a later message.
 */
#include "editor/NoticesOverlay.h"

#include "KesNoticesData.h"

namespace kesnotices
{
Overlay::Overlay()
{
    // Escape reaches keyPressed() only while the overlay or one of its children has the keyboard
    // focus.
    setWantsKeyboardFocus (true);
    setInterceptsMouseClicks (true, true);
}

Overlay::~Overlay()
{
    closeButton.reset();
    viewer.reset();
}

juce::String noticesText()
{
    for (int i = 0; i < KesNoticesData::namedResourceListSize; ++i)
    {
        if (juce::String (KesNoticesData::originalFilenames[i]) != "THIRD-PARTY-NOTICES.txt")
            continue;
        int size = 0;
        if (const char* data = KesNoticesData::getNamedResource (KesNoticesData::namedResourceList[i], size); data != nullptr)
            return juce::String::fromUTF8 (data, size);
    }
    return {};
}

juce::Rectangle<int> Overlay::card() const
{
    const auto b = getLocalBounds();
    // The clamp comes before the 40 pixels are taken off: a width of 1050 gives 760 - 40 = 720 and
    // an x of 165, while a width of 200 still gives 240 - 40 = 200.
    const int cw = juce::jlimit (240, 760, b.getWidth()) - 40;
    const int ch = juce::jlimit (200, 600, b.getHeight()) - 40;
    return { b.getX() + (b.getWidth() - cw) / 2, b.getY() + (b.getHeight() - ch) / 2, cw, ch };
}

void Overlay::open()
{
    // Reopening before the delayed cleanup has run finds the children still here and reuses them.
    if (viewer == nullptr)
    {
        viewer = std::make_unique<juce::TextEditor>();
        viewer->setMultiLine (true, false);
        viewer->setReadOnly (true);
        viewer->setCaretVisible (false);
        viewer->setScrollbarsShown (true);
        viewer->setColour (juce::TextEditor::backgroundColourId, fieldColour);
        viewer->setColour (juce::TextEditor::textColourId, textColour);
        viewer->setColour (juce::TextEditor::outlineColourId, textColour.withAlpha (0.2f));
        viewer->setColour (juce::TextEditor::focusedOutlineColourId, textColour.withAlpha (0.2f));
        viewer->setFont (juce::Font (juce::Font::getDefaultMonospacedFontName(), 12.0f, juce::Font::plain));
        // A TextEditor applies its font and text colour to text added afterwards, so both have to
        // be set before this call.
        viewer->setText (noticesText(), false);
        viewer->setCaretPosition (0);
        addAndMakeVisible (*viewer);

        closeButton = std::make_unique<juce::TextButton> ("Close");
        closeButton->setColour (juce::TextButton::buttonColourId, buttonColour);
        closeButton->setColour (juce::TextButton::textColourOffId, juce::Colours::white);
        closeButton->onClick = [this] { dismiss(); };
        closeButton->setMouseCursor (juce::MouseCursor::PointingHandCursor);
        addAndMakeVisible (*closeButton);
    }
    // An earlier resize found no children to place, so the layout is run by hand for the new ones.
    resized();
    setVisible (true);
    toFront (true);
    grabKeyboardFocus();
}

void Overlay::dismiss()
{
    setVisible (false);
    // The button's own onClick can be the caller, and deleting the button there would destroy the
    // lambda while it runs. The SafePointer covers an overlay deleted in the meantime, the
    // visibility test one that was opened again.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<Overlay> (this)] {
        if (safe == nullptr || safe->isVisible())
            return;
        safe->viewer.reset();
        safe->closeButton.reset();
    });
}

void Overlay::mouseDown (const juce::MouseEvent& e)
{
    if (! card().contains (e.getPosition()))
        dismiss();
}

bool Overlay::keyPressed (const juce::KeyPress& key)
{
    if (key != juce::KeyPress::escapeKey)
        return false;
    dismiss();
    return true;
}

void Overlay::resized()
{
    if (viewer == nullptr || closeButton == nullptr)
        return;
    const auto c = card();
    viewer->setBounds (c.getX() + 16, c.getY() + 44, c.getWidth() - 32, c.getHeight() - 100);
    closeButton->setBounds (c.getRight() - 112, c.getBottom() - 46, 96, 28);
}

void Overlay::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.withAlpha (0.55f));
    const auto c = card();
    g.setColour (cardColour);
    g.fillRoundedRectangle (c.toFloat(), 8.0f);
    g.setColour (textColour);
    g.setFont (juce::Font (15.0f, juce::Font::bold));
    g.drawText ("Third-party notices", juce::Rectangle<int> (c.getX() + 16, c.getY(), juce::jmax (0, c.getWidth() - 32),
                                                             juce::jmin (c.getHeight(), 40)),
                juce::Justification::centredLeft, true);
}

void addMenuItem (juce::PopupMenu& menu, Overlay& overlay)
{
    menu.addItem (juce::String ("Third-party notices") + juce::String::charToString (0x2026),
                  [safe = juce::Component::SafePointer<Overlay> (&overlay)] {
                      if (safe != nullptr)
                          safe->open();
                  });
}
} // namespace kesnotices
