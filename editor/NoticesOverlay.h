#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kesnotices
{
/** The third-party notices over the whole editor: a dimmed backdrop and a card with a
    title, the scrollable notices text and a Close button. */
class Overlay : public juce::Component
{
public:
    Overlay();
    ~Overlay() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    /** Builds the children on first use, shows the overlay and takes the focus. */
    void open();

    /** Hides the overlay; its children are freed later unless it is shown again. */
    void dismiss();

    /** The card in local coordinates. */
    juce::Rectangle<int> card() const;

    std::unique_ptr<juce::TextEditor> viewer;
    std::unique_ptr<juce::TextButton> closeButton;
    juce::Colour cardColour { 0xff1c1e22 };
    juce::Colour textColour { 0xffe8e8e8 };
    juce::Colour buttonColour { 0xff3a78f2 };
    juce::Colour fieldColour { 0xff121417 };
};

/** Appends "Third-party notices…" to a menu; choosing it opens the overlay if it still exists. */
void addMenuItem (juce::PopupMenu& menu, Overlay& overlay);

/** The notices text, found by its file name in the notices table; empty when missing. */
juce::String noticesText();
} // namespace kesnotices
