// The plug-in window: its size and stored scale, the undo and redo keys, and the
// panel painted at 1x and 2x.
#include "EditorRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using trltest::EditorRig;

namespace
{
std::unique_ptr<TrillithAudioProcessorEditor> openWith (TrillithAudioProcessor& p, double storedScale)
{
    // The editor takes its opening size from the stored scale, so the store has to come before
    // createEditor.
    p.uiScale.store (storedScale);
    return std::unique_ptr<TrillithAudioProcessorEditor> (static_cast<TrillithAudioProcessorEditor*> (p.createEditor()));
}
} // namespace

TEST (EditorWindow, OpensAtTheStoredScaleAndStoresTheScaleUsed)
{
    TrillithAudioProcessor p;
    struct Case { double stored; int w, h; float kept; };
    // A NaN falls back to 1.0, and 0.5 and 3.0 are held to the range 0.75 to 2.0. For 0.5 the
    // width is 1050 * 0.75 = 787.5, rounded to 788, and the scale kept is 788 / 1050 = 0.7504762,
    // taken from the whole-pixel width.
    for (const auto& c : { Case { std::numeric_limits<double>::quiet_NaN(), 1050, 675, 1.0f },
                           Case { 0.5, 788, 506, 0.7504762f }, Case { 3.0, 2100, 1350, 2.0f },
                           Case { 1.25, 1312, 844, 1.2495238f } })
    {
        auto editor = openWith (p, c.stored);
        EXPECT_EQ (editor->getWidth(), c.w) << c.stored;
        EXPECT_EQ (editor->getHeight(), c.h) << c.stored;
        EXPECT_FLOAT_EQ (static_cast<float> (p.uiScale.load()), c.kept) << c.stored;
        // The panel keeps its 1050 by 675 layout in each case; only its transform changes, while
        // the notices cover the real window size.
        EXPECT_EQ (editor->face.getBounds(), juce::Rectangle<int> (0, 0, 1050, 675));
        EXPECT_FLOAT_EQ (editor->face.getTransform().mat00, static_cast<float> (c.w) / 1050.0f);
        EXPECT_EQ (editor->notices.getBounds(), editor->getLocalBounds());
    }
}

TEST (EditorWindow, ScaleTravelsInTheHostStateButNotItsNaN)
{
    TrillithAudioProcessor p;
    {
        auto editor = openWith (p, 1.5);
        // Replaces the opening scale of 1.5, so the state must carry the later value. The editor
        // closes before the state is written, so the scale has to live in the processor.
        editor->setScale (0.75f);
    }
    juce::MemoryBlock state;
    p.getStateInformation (state);

    TrillithAudioProcessor restored;
    restored.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    EXPECT_NEAR (restored.uiScale.load(), 788.0 / 1050.0, 1e-6);
    auto editor = std::unique_ptr<TrillithAudioProcessorEditor> (
        static_cast<TrillithAudioProcessorEditor*> (restored.createEditor()));
    EXPECT_EQ (editor->getWidth(), 788);

    // A state whose stored scale is not finite opens at 1.0.
    auto xml = restored.apvts.copyState().createXml();
    // Starting from a valid state leaves the scale as the only bad value in it.
    xml->setAttribute ("uiScale", "nan");
    juce::MemoryBlock bad;
    juce::AudioProcessor::copyXmlToBinary (*xml, bad);
    TrillithAudioProcessor fresh;
    fresh.setStateInformation (bad.getData(), static_cast<int> (bad.getSize()));
    auto other = std::unique_ptr<TrillithAudioProcessorEditor> (static_cast<TrillithAudioProcessorEditor*> (fresh.createEditor()));
    EXPECT_EQ (other->getWidth(), 1050);
}

TEST (EditorWindow, WindowSizeItemsRoundTiesToEven)
{
    EditorRig rig;
    struct Case { float scale; int w, h; };
    // Halves go to the even neighbour: 787.5 gives 788, but 1312.5 gives 1312 and 1012.5 gives
    // 1012.
    for (const auto& c : { Case { 0.75f, 788, 506 }, Case { 1.0f, 1050, 675 }, Case { 1.25f, 1312, 844 },
                           Case { 1.5f, 1575, 1012 }, Case { 2.0f, 2100, 1350 } })
    {
        rig.face().onScale (c.scale);
        EXPECT_EQ (rig.editor->getWidth(), c.w);
        EXPECT_EQ (rig.editor->getHeight(), c.h);
    }
}

TEST (EditorWindow, OffersAndKeepsOnlyScalesThatFitTheScreen)
{
    TrillithAudioProcessor p;
    struct Case { int screenW, screenH; double stored; std::vector<int> offered; int width; };
    // The item IDs are 100 plus the size in percent. On 1280 by 800 a stored 1.3 drops to 1.0,
    // because even 1.25 needs 1312 px; on 1920 by 1200 a stored 2.0 needs 2100 px and drops to
    // 1.5.
    for (const auto& c : { Case { 1920, 1200, 2.0, { 175, 200, 225, 250 }, 1575 }, Case { 1920, 1200, 1.25, { 175, 200, 225, 250 }, 1312 },
                           Case { 1280, 800, 1.5, { 175, 200 }, 1050 }, Case { 1280, 800, 1.3, { 175, 200 }, 1050 },
                           Case { 800, 600, 1.0, { 175 }, 788 }, Case { 2560, 1440, 2.0, { 175, 200, 225, 250, 300 }, 2100 } })
    {
        auto editor = openWith (p, c.stored);
        // The case is captured by copy, so the function does not depend on the loop's reference.
        // It must be set before fitToScreen asks for the room.
        editor->screenRoomOverride = [c] { return juce::Rectangle<int> (0, 0, c.screenW, c.screenH); };
        editor->fitToScreen();
        EXPECT_EQ (editor->getWidth(), c.width) << c.screenW << " " << c.stored;
        EXPECT_NEAR (p.uiScale.load(), c.width / 1050.0, 1e-6) << "the scale used is stored";

        std::vector<int> offered;
        const auto menu = editor->face.buildSettingsMenu();
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (it.getItem().text == "Window size")
                for (juce::PopupMenu::MenuItemIterator size (*it.getItem().subMenu); size.next();)
                    offered.push_back (size.getItem().itemID);
        EXPECT_EQ (offered, c.offered) << c.screenW << "x" << c.screenH;
    }

    // Off screen nothing is known, and the stored scale stands.
    auto editor = openWith (p, 2.0);
    editor->fitToScreen();
    EXPECT_EQ (editor->getWidth(), 2100);
}

TEST (EditorWindow, UndoAndRedoKeys)
{
    EditorRig rig;
    const auto command = juce::ModifierKeys::commandModifier;
    EXPECT_TRUE (rig.editor->keyPressed (juce::KeyPress ('z', command, 0))) << "nothing to undo, still used";

    auto& mix = rig.param ("mix");
    // The value changes inside one gesture, as a control would do it, and a single undo then
    // brings back the default.
    mix.beginChangeGesture();
    mix.setValueNotifyingHost (0.25f);
    mix.endChangeGesture();
    ASSERT_NEAR (mix.getValue(), 0.25f, 1e-6f);

    EXPECT_TRUE (rig.editor->keyPressed (juce::KeyPress ('z', command, 0)));
    EXPECT_NEAR (mix.getValue(), mix.getDefaultValue(), 1e-6f);
    EXPECT_TRUE (rig.editor->keyPressed (juce::KeyPress ('z', command | juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_NEAR (mix.getValue(), 0.25f, 1e-6f);
    // Undoes again so that the next key has something to redo; without this the value would
    // already be 0.25.
    rig.editor->keyPressed (juce::KeyPress ('z', command, 0));
    EXPECT_TRUE (rig.editor->keyPressed (juce::KeyPress ('y', command, 0)));
    EXPECT_NEAR (mix.getValue(), 0.25f, 1e-6f);

    // With an extra modifier, or with none, the key is reported as unused, so other handlers can
    // still take it.
    EXPECT_FALSE (rig.editor->keyPressed (juce::KeyPress ('y', command | juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_FALSE (rig.editor->keyPressed (juce::KeyPress ('z', command | juce::ModifierKeys::altModifier, 0)));
    EXPECT_FALSE (rig.editor->keyPressed (juce::KeyPress ('z', {}, 0)));
}

TEST (EditorWindow, PaintsThePanelAtBothScales)
{
    EditorRig rig;
    for (const float scale : { 1.0f, 2.0f })
    {
        const auto image = rig.paintFace (scale);
        // The front, a lit pad lamp and the wordmark's accent word.
        const auto at = [&] (float xMm, float yMm) {
            // One mm is 2.5 logical px, so (60, 50) reads pixel (150, 125) at 1x and (300, 250) at
            // 2x: the same spot of the panel.
            return image.getPixelAt (juce::roundToInt (xMm * 2.5f * scale), juce::roundToInt (yMm * 2.5f * scale));
        };
        EXPECT_LT (at (5.0f, 60.0f).getBrightness(), 0.25f) << "a dark front";
        EXPECT_GT (at (60.0f, 50.0f).getBrightness(), 0.6f) << "the meter face";
        // The image starts out transparent, so full alpha proves that something opaque was painted
        // here.
        EXPECT_EQ (at (210.0f, 64.0f).getAlpha(), 255);
    }
}
