/*
 * Fits a face of fixed logical size into a resizable window with one factor, the window width over
 * the logical width. A request from the face, the stored state or a drag changes the window size;
 * resized() then derives the factor, transforms the face and writes the factor back to the
 * processor. Fitting to the screen waits until the editor has a native window, since its display
 * is unknown before that.
 */
#include "editor/PluginEditor.h"

#include "core/PluginProcessor.h"
#include "editor/WindowScale.h"

#include <cmath>

TrillithAudioProcessorEditor::TrillithAudioProcessorEditor (TrillithAudioProcessor& p)
    : juce::AudioProcessorEditor (p), trillith (p), face (p)
{
    setLookAndFeel (&look);
    addAndMakeVisible (face);
    face.onScale = [this] (float s) {
        setScale (s);
        // The new size has to be set first, because the check works on the bounds the window has
        // after growing.
        keepWindowOnScreen();
    };
    face.onCheckForUpdates = [this] { updateChecker.checkNow(); };
    face.scaleFits = [this] (float s) { return trl::face::scaleFits (s, screenRoom()); };

    // Added after the face so that it lies above it, and left invisible until its menu item opens
    // it.
    addChildComponent (notices);
    notices.cardColour = juce::Colour (0xff1c1c1f);
    notices.textColour = juce::Colour (0xffececef);
    notices.buttonColour = juce::Colour (0xffff4b3a);
    notices.fieldColour = juce::Colour (0xff0f1115);
    notices.repaint();
    face.extendSettingsMenu = [this] (juce::PopupMenu& menu) { kesnotices::addMenuItem (menu, notices); };

    setResizable (true, true);
    if (auto* limits = getConstrainer())
    {
        limits->setFixedAspectRatio (trl::face::aspectRatio);
        limits->setSizeLimits (trl::face::minWidth, trl::face::minHeight, trl::face::maxWidth, trl::face::maxHeight);
    }

    // NaN stands for no stored scale and is passed on as a void var. The value is read before
    // setScale(), whose resize overwrites uiScale.
    const double stored = trillith.uiScale.load();
    setScale (trl::face::scaleFromState (std::isnan (stored) ? juce::var() : juce::var (stored)));
    setWantsKeyboardFocus (true);
}

TrillithAudioProcessorEditor::~TrillithAudioProcessorEditor()
{
    // The look is a member and is destroyed before the base class, so the component has to let go
    // of it here.
    setLookAndFeel (nullptr);
}

void TrillithAudioProcessorEditor::setScale (float s)
{
    const auto size = trl::face::windowAt (s);
    setSize (size.getWidth(), size.getHeight());
}

juce::Rectangle<int> TrillithAudioProcessorEditor::screenRoom() const
{
    if (screenRoomOverride != nullptr)
        return screenRoomOverride();
    if (getPeer() == nullptr)
        return {};
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (getScreenBounds());
    if (display == nullptr)
        return {};
    const auto* window = getTopLevelComponent();
    // The frame is whatever the window has beyond the editor: a window 705 high around an editor
    // 675 high takes 30 off the usable height.
    const int frameW = juce::jmax (0, window->getWidth() - getWidth());
    const int frameH = juce::jmax (0, window->getHeight() - getHeight());
    const auto area = display->userArea;
    return area.withSizeKeepingCentre (juce::jmax (0, area.getWidth() - frameW), juce::jmax (0, area.getHeight() - frameH));
}

void TrillithAudioProcessorEditor::fitToScreen()
{
    const float s = static_cast<float> (getWidth()) / static_cast<float> (trl::face::logicalWidth);
    const auto room = screenRoom();
    if (! trl::face::scaleFits (s, room))
        setScale (trl::face::fittingScale (s, room));
}

void TrillithAudioProcessorEditor::keepWindowOnScreen()
{
    // Only a top-level window of its own around the editor moves (the Standalone's); an
    // editor embedded in a host's window is the host's to place.
    auto* window = dynamic_cast<juce::TopLevelWindow*> (getTopLevelComponent());
    if (window == nullptr || ! window->isOnDesktop())
        return;
    const auto bounds = window->getBounds();
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (bounds);
    if (display == nullptr)
        return;
    // constrainedWithin() may also shrink a rectangle larger than the area, so only its position
    // is used and the window keeps its size.
    const auto kept = bounds.constrainedWithin (display->userArea).getPosition();
    if (kept != bounds.getPosition())
        window->setTopLeftPosition (kept);
}

void TrillithAudioProcessorEditor::parentHierarchyChanged()
{
    // Once on a screen, a stored scale too large for it comes down to one that fits.
    if (getPeer() != nullptr)
        fitToScreen();
}

void TrillithAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff141416));
}

void TrillithAudioProcessorEditor::resized()
{
    const float s = static_cast<float> (getWidth()) / static_cast<float> (trl::face::logicalWidth);
    // The face keeps its logical bounds at every window size and only the transform grows: a width
    // of 1575 over a logical 1050 gives 1.5. The notices are laid out in real window pixels
    // instead.
    face.setTransform (juce::AffineTransform::scale (s));
    face.setBounds (0, 0, trl::face::logicalWidth, trl::face::logicalHeight);
    notices.setBounds (getLocalBounds());
    trillith.uiScale.store (static_cast<double> (s));
}

bool TrillithAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Command means Ctrl on Windows and Linux. Combinations with Alt are passed on, which includes
    // AltGr where it is reported as Ctrl with Alt.
    if (! mods.isCommandDown() || mods.isAltDown())
        return false;

    const auto code = juce::CharacterFunctions::toLowerCase (static_cast<juce::juce_wchar> (key.getKeyCode()));
    const bool shift = mods.isShiftDown();
    if (code == 'z')
    {
        if (shift)
            trillith.editHistory->redo();
        else
            trillith.editHistory->undo();
    }
    else if (code == 'y' && ! shift)
        trillith.editHistory->redo();
    else
        return false;

    // Reached only after an undo or redo key, so the face shows the restored values at once.
    face.refresh();
    return true;
}
