// The front panel driven through its controls: placement, dials, keys, toggles,
// pads, MIDI learn, the screen, the meters, the preset display and the lights.
#include "EditorRig.h"
#include "core/Parameters.h"
#include "editor/EncoderTable.h"
#include "editor/ExternalOpen.h"
#include "editor/Ink.h"
#include "update/InstallerLaunch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#if JUCE_LINUX
 #include <unistd.h>
#endif

using trltest::EditorRig;
using namespace trl::face;

namespace
{
/** Counts the host gestures of one parameter. */
struct GestureCount : juce::AudioProcessorParameter::Listener
{
    // Registers here and deregisters in the destructor, so a counter must be destroyed before its
    // parameter. The tests get this by declaring it after the rig.
    explicit GestureCount (juce::AudioProcessorParameter& p) : param (p) { param.addListener (this); }
    ~GestureCount() override { param.removeListener (this); }
    void parameterValueChanged (int, float) override {}
    // The conditional yields the member itself, not a copy, so the increment lands in begun or
    // ended.
    void parameterGestureChanged (int, bool starting) override { (starting ? begun : ended)++; }

    juce::AudioProcessorParameter& param;
    int begun = 0, ended = 0;
};

// Runs a whole capture without a controller or a message loop: starts listening, feeds one block
// holding the controller event, then calls the timer by hand so the manager picks up what the
// block brought. Afterwards the manager waits for a control to be clicked.
void captureController (TrillithAudioProcessor& p, int cc, int channel)
{
    p.midiLearn.startLearn();
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (channel, cc, 64), 0);
    p.midiLearn.processMidi (midi);
    p.midiLearn.timerCallback();
}
} // namespace

TEST (FacePanel, PlacesEveryControlOfTheLayout)
{
    EditorRig rig;
    int controls = 0;
    // Counts only direct children that are Controls; other components on the face do not matter.
    // Adding a control to the layout or removing one means changing the number below.
    for (auto* child : rig.face().getChildren())
        controls += dynamic_cast<Control*> (child) != nullptr ? 1 : 0;
    EXPECT_EQ (controls, 69);

    EXPECT_EQ (rig.control ("meter:in").getBounds(), juce::Rectangle<int> (85, 90, 130, 130));
    EXPECT_EQ (rig.control ("enc:0").getBounds(), juce::Rectangle<int> (302, 256, 43, 43));
    EXPECT_EQ (rig.control ("screen").getBounds(), juce::Rectangle<int> (295, 85, 460, 150));
    EXPECT_EQ (rig.control ("lcd").getBounds().getWidth(), 240);
    EXPECT_EQ (rig.control<ModuleSwitch> ("pad:DELAY").module, 21);
    // The centre is in layout units while getBounds() is in pixels, 2.5 to the unit.
    EXPECT_EQ (rig.control<ModuleSwitch> ("pad:DELAY").centre, juce::Point<float> (223.5f, 234.0f));
    EXPECT_EQ (rig.control<Dial> ("knob:pitch").style, Dial::ledRing);
    EXPECT_EQ (rig.control<Dial> ("knob:output").rangeStart, -24.0f);
    EXPECT_EQ (rig.control<Toggle> ("toggle:key_source").paramId, "keySource");
    EXPECT_EQ (rig.control<Key> ("key:hq").learnId, "quality");
    EXPECT_EQ (rig.face().lampKeys.size(), 11u);
    EXPECT_EQ (rig.face().computeLights().size(), 47u);
}

TEST (FacePanel, DialsDragInsideOneGestureAndOneUndoStep)
{
    EditorRig rig;
    auto& mix = rig.control<Dial> ("knob:mix");
    auto& param = rig.param ("mix");
    param.setValueNotifyingHost (0.3f);
    GestureCount gestures (param);
    // Read after the starting value is set, so only the drag's own step is counted.
    const int steps = rig.processor.editHistory->getCursor();

    // Upwards is negative y. 100 pixels are worth half the range, so 0.3 becomes 0.8, and the
    // whole drag must reach the host as one gesture and the history as one step.
    EditorRig::drag (mix, -100.0f);
    EXPECT_NEAR (param.getValue(), 0.8f, 1e-5f);
    EXPECT_EQ (gestures.begun, 1);
    EXPECT_EQ (gestures.ended, 1);
    EXPECT_EQ (rig.processor.editHistory->getCursor(), steps + 1);
    EXPECT_TRUE (rig.processor.editHistory->undo());
    EXPECT_NEAR (param.getValue(), 0.3f, 1e-5f);

    // Shift makes the drag ten times finer: the same 100 pixels add 0.05 to the 0.3 that undo
    // restored.
    EditorRig::drag (mix, -100.0f, juce::ModifierKeys::shiftModifier);
    EXPECT_NEAR (param.getValue(), 0.35f, 1e-5f);
    // 1000 pixels would add 5.0 to 0.35, so the value stops at the top of the range.
    EditorRig::drag (mix, -1000.0f);
    EXPECT_EQ (param.getValue(), 1.0f);

    mix.mouseDoubleClick (EditorRig::event (mix, {}));
    EXPECT_NEAR (param.getValue(), param.getDefaultValue(), 1e-6f);

    // The count is compared with itself, since the drags and the double click above have already
    // opened gestures.
    const int begun = gestures.begun;
    mix.mouseDown (EditorRig::event (mix, {}, juce::ModifierKeys::rightButtonModifier));
    mix.mouseUp (EditorRig::event (mix, {}));
    EXPECT_EQ (gestures.begun, begun) << "a right-button press opens no gesture";

    const float before = param.getValue();
    // A purely sideways wheel movement must change nothing. The vertical one below moves the value
    // by 0.12 per unit of delta, so -0.5 takes off 0.06.
    mix.mouseWheelMove (EditorRig::event (mix, {}), juce::MouseWheelDetails { 0.3f, 0.0f, false, false, false });
    EXPECT_EQ (param.getValue(), before);
    mix.mouseWheelMove (EditorRig::event (mix, {}), juce::MouseWheelDetails { 0.0f, -0.5f, false, false, false });
    EXPECT_NEAR (param.getValue(), before - 0.06f, 1e-5f);
}

TEST (FacePanel, ChoiceDialsStepEveryFourteenPixels)
{
    EditorRig rig;
    rig.set ("select", 11); // FILTER: enc:0 shows its type, a choice
    rig.face().refresh();
    auto& enc = rig.control<Dial> ("enc:0");
    ASSERT_EQ (enc.paramId, "fltType");
    const auto start = rig.value ("fltType");
    const auto at = enc.getLocalBounds().getCentre().toFloat();
    const auto held = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);

    // Steps are whole multiples of 14 pixels counted from the press: 13 gives none and 14 gives
    // one.
    enc.mouseDown (EditorRig::event (enc, at, held));
    enc.mouseDrag (EditorRig::event (enc, at.translated (0, -13), held));
    EXPECT_EQ (rig.value ("fltType"), start);
    enc.mouseDrag (EditorRig::event (enc, at.translated (0, -14), held));
    EXPECT_EQ (rig.value ("fltType"), start + 1);
    // Out to 24 pixels and back to 14 still gives one step. Small movements between two steps must
    // not add up, as they would if each event counted from the one before.
    enc.mouseDrag (EditorRig::event (enc, at.translated (0, -24), held));
    enc.mouseDrag (EditorRig::event (enc, at.translated (0, -14), held));
    EXPECT_EQ (rig.value ("fltType"), start + 1);
    // Far more downward steps than there are choices, so the value must stop at the first one.
    enc.mouseDrag (EditorRig::event (enc, at.translated (0, 2000), held));
    EXPECT_EQ (rig.value ("fltType"), rig.param ("fltType").getNormalisableRange().start);
    enc.mouseUp (EditorRig::event (enc, at, {}));
}

TEST (FacePanel, EncodersFollowTheSelectedModule)
{
    EditorRig rig;
    rig.set ("select", 4);
    rig.face().refresh();
    // Module 4 binds only the first four encoders; the rest have a null parameter and, as checked
    // below, an empty tooltip.
    for (int j = 0; j < 8; ++j)
        EXPECT_EQ (rig.control<Dial> ("enc:" + juce::String (j)).param != nullptr, j < 4) << j;
    EXPECT_EQ (rig.control<Dial> ("enc:7").getTooltip(), "");

    rig.set ("select", 23);
    rig.face().refresh();
    EXPECT_EQ (rig.control<Dial> ("enc:3").paramId, "revMix");

    // Rebinding in the middle of a drag ends the gesture; further drags change nothing.
    auto& enc = rig.control<Dial> ("enc:3");
    GestureCount gestures (rig.param ("revMix"));
    const auto held = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    // The press opens a gesture on revMix. Selecting another module then takes that parameter away
    // from the dial, so the rebinding has to close the gesture itself, or the host would go on
    // waiting for its end.
    enc.mouseDown (EditorRig::event (enc, {}, held));
    enc.mouseDrag (EditorRig::event (enc, { 0, -10 }, held));
    rig.set ("select", 0);
    rig.face().refresh();
    EXPECT_EQ (gestures.ended, 1);
    // Read after the rebinding, because the first 10 pixels of the drag were allowed to move the
    // value.
    const float after = rig.param ("revMix").getValue();
    enc.mouseDrag (EditorRig::event (enc, { 0, -50 }, held));
    EXPECT_EQ (rig.param ("revMix").getValue(), after);
    EXPECT_EQ (enc.paramId, "harmLevel");
}

TEST (FacePanel, KeysActOnReleaseInside)
{
    EditorRig rig;
    auto& bypass = rig.control<Key> ("key:bypass");
    EditorRig::click (bypass);
    EXPECT_TRUE (rig.face().paramOn ("bypass"));
    EXPECT_TRUE (rig.face().keyOn ("bypass"));

    // Press and release are sent separately to see the state in between. The release at x = 500
    // lies outside the key, so the key comes up without acting.
    bypass.mouseDown (EditorRig::event (bypass, { 5, 5 }, juce::ModifierKeys::leftButtonModifier));
    EXPECT_TRUE (bypass.pressed);
    bypass.mouseUp (EditorRig::event (bypass, { 500, 5 }));
    EXPECT_FALSE (bypass.pressed);
    // The click at the start switched bypass on, so a second action would have switched it off.
    EXPECT_TRUE (rig.face().paramOn ("bypass")) << "released outside: no action";

    auto& tune = rig.control<Key> ("mode:TUNE");
    EditorRig::click (tune);
    EXPECT_EQ (rig.value ("mode"), 1.0f);

    EditorRig::click (rig.control<Key> ("key:unit_2"));
    // The unit and its link are kept in the processor's own atomics, not in a parameter, so they
    // are read from there.
    EXPECT_EQ (rig.processor.unitCharacter.unit.load(), 2);
    EXPECT_TRUE (rig.face().keyOn ("unit_2"));
    EXPECT_FALSE (rig.face().keyOn ("unit_1"));
    // Remembered instead of assumed, so the check holds whichever way the link starts.
    const bool linked = rig.processor.unitCharacter.linked.load();
    EditorRig::click (rig.control<Key> ("key:unit_link"));
    EXPECT_NE (rig.processor.unitCharacter.linked.load(), linked);

    EditorRig::click (rig.control<Key> ("key:ab_b"));
    EXPECT_EQ (rig.processor.editHistory->slot.load(), 1);
}

TEST (FacePanel, TogglesAndPadsChangeTheirParameters)
{
    EditorRig rig;
    auto& source = rig.control<Toggle> ("toggle:key_source");
    // A toggle acts on the press, so no release is sent. Keys, in contrast, wait for the release.
    source.mouseDown (EditorRig::event (source, {}));
    EXPECT_EQ (rig.value ("keySource"), 1.0f);
    EXPECT_TRUE (source.on);
    source.mouseDown (EditorRig::event (source, {}));
    EXPECT_EQ (rig.value ("keySource"), 0.0f);

    auto& delay = rig.control<ModuleSwitch> ("pad:DELAY");
    GestureCount selects (rig.param ("select"));
    EditorRig::click (delay);
    EXPECT_EQ (rig.value ("select"), 21.0f);
    EditorRig::click (delay);
    // The second click leaves the value at 21, so counting gestures is the only way to see that it
    // reached the host.
    EXPECT_EQ (selects.begun, 2) << "selecting the selected module still sends a gesture";

    const bool was = rig.face().paramOn ("dlyOn");
    // Shift-click and double click are two ways to flip the same switch, so one after the other
    // brings back the first state.
    EditorRig::click (delay, juce::ModifierKeys::shiftModifier);
    EXPECT_NE (rig.face().paramOn ("dlyOn"), was);
    delay.mouseDoubleClick (EditorRig::event (delay, {}));
    EXPECT_EQ (rig.face().paramOn ("dlyOn"), was);
}

TEST (FacePanel, MidiLearnTakesTheNextClick)
{
    EditorRig rig;
    auto& face = rig.face();
    auto& mix = rig.control<Dial> ("knob:mix");
    const float mixBefore = rig.param ("mix").getValue();

    EditorRig::click (rig.control<Key> ("key:learn"));
    EXPECT_EQ (face.screen.learnText, "Move a knob or fader on your MIDI controller");
    // No controller has moved yet, so there is nothing to map. The click must neither change the
    // mix nor count as the choice of a control.
    EditorRig::drag (mix, -50.0f);
    EXPECT_EQ (rig.param ("mix").getValue(), mixBefore) << "listening swallows the click";

    // Ends the listening started by the key, since captureController() starts its own.
    rig.processor.midiLearn.cancel();
    captureController (rig.processor, 7, 1);
    face.refresh();
    EXPECT_EQ (face.screen.learnText, "CC 7, channel 1: now click the control it should move");
    // With a controller captured, the same drag now picks the mix as its target. The value still
    // must not move, although the mapping is made.
    EditorRig::drag (mix, -50.0f);
    EXPECT_EQ (rig.param ("mix").getValue(), mixBefore);
    EXPECT_EQ (rig.processor.midiLearn.getState(), MidiLearnManager::learned);
    EXPECT_EQ (rig.processor.midiLearn.getLastLearnedParam(), "mix");
    EXPECT_TRUE (face.screen.learnText.endsWith (" follows CC 7, channel 1"));

    // The learned message stays up for a fixed number of refreshes. Checking both sides of the
    // limit catches a count that is off by one.
    for (int i = 0; i < 75; ++i)
        face.refresh();
    EXPECT_EQ (rig.processor.midiLearn.getState(), MidiLearnManager::learned);
    face.refresh(); // the 76th refresh that sees the learned state
    EXPECT_EQ (rig.processor.midiLearn.getState(), MidiLearnManager::idle);
    EXPECT_EQ (face.screen.learnText, "");
    // Going back to idle clears the message but must keep the mapping.
    EXPECT_EQ (rig.processor.midiLearn.getMappings().size(), 1u);

    // Closing the editor while listening returns to idle.
    rig.processor.midiLearn.startLearn();
    // Destroys the editor with its face and controls, so "face" and "mix" must not be used after
    // this. The processor lives on and can still be asked.
    rig.editor.reset();
    EXPECT_EQ (rig.processor.midiLearn.getState(), MidiLearnManager::idle);
}

TEST (FacePanel, ScreenReadsThePitchAndTheNotes)
{
    EditorRig rig;
    auto& screen = rig.face().screen;
    const auto minus = juce::String::charToString (0x2212);

    rig.set ("pitch", 7.0f);
    EXPECT_EQ (screen.shiftText(), "+7.00 st");
    rig.set ("pitch", 0.0f);
    // The fine control is in hundredths of a semitone, so -35 reads as 0.35 with a true minus
    // sign, U+2212, not a hyphen.
    rig.set ("fine", -35.0f);
    EXPECT_EQ (screen.shiftText(), minus + "0.35 st");
    rig.set ("fine", 0.0f);
    // Zero takes the plus sign, so the text keeps the same length as other small shifts.
    EXPECT_EQ (screen.shiftText(), "+0.00 st");

    rig.set ("mode", 1.0f);
    // In this mode the screen names the output note instead of the shift. 69.2 is nearest to note
    // 69, which is A4; a note of 0 counts as unvoiced and shows a dash.
    rig.processor.engine.displayOutputNote.store (69.2f);
    EXPECT_EQ (screen.shiftText(), "A4");
    rig.processor.engine.displayOutputNote.store (0.0f);
    EXPECT_EQ (screen.shiftText(), juce::String::charToString (0x2014));
    rig.processor.engine.displayOutputNote.store (std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ (screen.shiftText(), juce::String::charToString (0x2014)) << "a non-finite note is unvoiced";

    // Non-finite notes are stored as 0. Left as they are, a NaN would stay in the running centre,
    // as each later value is worked out from the one before.
    screen.tick (std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity());
    EXPECT_EQ (screen.inputTrace[0], 0.0f);
    EXPECT_EQ (screen.outputTrace[0], 0.0f);
    EXPECT_EQ (screen.centreNote, 0.0f);
    // The centre is still 0, meaning that no note has been seen, so the first real note sets it
    // directly instead of being approached slowly.
    screen.tick (69.6f, 70.0f);
    EXPECT_EQ (screen.centreNote, 69.6f);
    screen.tick (70.6f, 70.0f);
    // After that the centre moves 4 % of the distance per tick: 69.6 + 0.04 * (70.6 - 69.6) =
    // 69.64.
    EXPECT_NEAR (screen.centreNote, 69.64f, 1e-4f);
}

TEST (FacePanel, ScreenSoftColumnsAndBadge)
{
    EditorRig rig;
    auto& screen = rig.face().screen;
    for (int j = 0; j < 8; ++j)
    {
        const auto [from, to] = screen.column (j);
        EXPECT_NEAR (to - from, 23.0f, 1e-4f) << j;
    }
    rig.set ("select", 23);
    rig.face().refresh();
    (void) rig.paintFace(); // lays out the zones
    // Encoder 3 is not necessarily parameter 3 of the module; encoderSlot() gives the parameter
    // whose unit belongs to the text.
    EXPECT_EQ (screen.valueText (23, 3, 35.0f), trl::valueText (35.0f, trl::moduleInfo (trl::ModuleId::reverb).params[trl::encoderSlot (trl::ModuleId::reverb, 3)].unit));
    EXPECT_GE (screen.valuePx (23), 4.0f);
    EXPECT_LE (screen.valuePx (23), 12.0f);

    // The zone is empty until the screen has been painted, and the centre of an empty zone would
    // send the clicks below to the wrong place.
    ASSERT_FALSE (screen.moduleZone.isEmpty());
    const bool on = rig.face().paramOn ("revOn");
    // From layout units to the face's pixels, then to the screen's own coordinates, which is what
    // its mouse events carry.
    const auto badge = screen.moduleZone.getCentre() * 2.5f - screen.getPosition().toFloat();
    screen.mouseDown (EditorRig::event (screen, badge));
    EXPECT_NE (rig.face().paramOn ("revOn"), on);
    screen.mouseDown (EditorRig::event (screen, badge));
    EXPECT_EQ (rig.face().paramOn ("revOn"), on);

    int keyMenus = 0;
    // Replaces the callback that would open the real menu, so the click can be counted without a
    // popup.
    screen.onKeyMenu = [&keyMenus] { ++keyMenus; };
    screen.mouseDown (EditorRig::event (screen, screen.keyZone.getCentre() * 2.5f - screen.getPosition().toFloat()));
    EXPECT_EQ (keyMenus, 1);
}

TEST (FacePanel, MetersFollowTheLevelAndIgnoreNonFiniteOnes)
{
    EditorRig rig;
    auto& meter = rig.control<VuMeter> ("meter:in");
    // The level 0.1259 is -18 dB and belongs at 0.80. One tick reaches 0.2624, which is 36 % of
    // the way from the silent position, -0.04.
    meter.tick (0.1259f);
    EXPECT_NEAR (meter.needle, 0.2624f, 1e-3f);
    for (int i = 0; i < 60; ++i)
        meter.tick (0.1259f);
    EXPECT_NEAR (meter.needle, 0.80f, 1e-3f);

    struct Case { float db; float position; };
    // The scale runs from 0 to 1 with 0.04 to spare at both ends: -38 dB is exactly 0, while -60
    // dB and -3.01 dB rest on the stops at -0.04 and 1.04.
    for (const auto& c : { Case { -28.0f, 0.2f }, Case { -38.0f, 0.0f }, Case { -60.0f, -0.04f }, Case { -3.01f, 1.04f } })
        EXPECT_NEAR (VuMeter::targetPosition (juce::Decibels::decibelsToGain (c.db)), c.position, 2e-3f) << c.db;

    // The needle's next position depends on its last one, so a single NaN that got in would never
    // leave.
    meter.tick (std::numeric_limits<float>::quiet_NaN());
    EXPECT_TRUE (std::isfinite (meter.needle));
    // A level that stays non-finite is treated as silence, so the needle falls back to its lower
    // stop.
    for (int i = 0; i < 60; ++i)
        meter.tick (std::numeric_limits<float>::quiet_NaN());
    EXPECT_NEAR (meter.needle, -0.04f, 1e-3f);
}

TEST (FacePanel, MeterNeedleRisesFromUnderTheCoverAndLeavesTheWordmarkClear)
{
    EditorRig rig;
    auto& meter = rig.control<VuMeter> ("meter:in");
    // Sixty ticks let the needle settle, so each picture shows its level and not where the
    // previous call left the needle. Each call paints into a new image, which makes the results
    // comparable.
    const auto paintAt = [&meter] (float rms) {
        for (int i = 0; i < 60; ++i)
            meter.tick (rms);
        juce::Image image (juce::Image::RGB, meter.getWidth(), meter.getHeight(), true);
        juce::Graphics g (image);
        meter.paint (g);
        return image;
    };
    // Rows in the meter's pixels: the face above the cover, and the cover with the wordmark.
    const auto row = [&meter] (float mmBelowCentre) {
        return juce::roundToInt ((meter.centre.y + mmBelowCentre) * 2.5f) - meter.getY();
    };
    // Counts the pixels that differ in rows y0 up to but not including y1, over the full width.
    const auto differing = [] (const juce::Image& a, const juce::Image& b, int y0, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                n += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
        return n;
    };

    const auto rest = paintAt (0.0f), zeroVu = paintAt (0.1259f), pinned = paintAt (10.0f);
    // Both levels are compared with the resting needle. The strip between 7.0 and 8.8 units,
    // around the edge of the cover, is deliberately in neither band, so antialiasing there does
    // not decide the test.
    for (const auto* other : { &zeroVu, &pinned })
    {
        EXPECT_GT (differing (rest, *other, row (-10.0f), row (7.0f)), 20) << "the needle moves over the face";
        EXPECT_EQ (differing (rest, *other, row (8.8f), row (14.0f)), 0) << "and never over the cover";
    }
}

TEST (FacePanel, PresetDisplayShowsTheIdentity)
{
    EditorRig rig;
    rig.processor.presetManager->loadFactory (6);
    rig.face().refresh();
    // The key joins bank, index and further fields with bars. The index in it counts from 0, while
    // the number on the display counts from 1 in three digits, so preset 6 shows as 007.
    EXPECT_TRUE (rig.face().lcd.displayKey.startsWith ("FACTORY|6|"));
    EXPECT_EQ (PresetLcd::bankText (6), "FACTORY");
    EXPECT_EQ (PresetLcd::numberText (6), "007");
    EXPECT_EQ (PresetLcd::numberText (299), "300");
    // An index of -1 means that no factory preset is loaded, so there is no number to show and the
    // bank is USER.
    EXPECT_EQ (PresetLcd::numberText (-1), "---");
    EXPECT_EQ (PresetLcd::bankText (-1), "USER");

    // Any edit after loading marks the preset as changed, which adds a star to the end of the key
    // at the next refresh.
    rig.set ("mix", 10.0f);
    rig.face().refresh();
    EXPECT_TRUE (rig.face().lcd.displayKey.endsWith ("|*"));

    const auto ellipsis = juce::String::charToString (0x2026);
    // Makes every character one unit wide, so the cuts below can be worked out by counting.
    const auto width = [] (const juce::String& s) { return static_cast<float> (s.length()); };
    // The ellipsis takes up room too: three letters and the ellipsis fill a width of 4.
    EXPECT_EQ (PresetLcd::fitted ("Hello", 4.0f, width), "Hel" + ellipsis);
    EXPECT_EQ (PresetLcd::fitted ("Hello", 3.0f, width), "He" + ellipsis);
    // A single character is returned even when it does not fit, since an ellipsis would save
    // nothing. A longer text shrinks to the bare ellipsis at worst, even where that is too wide,
    // so the result is not empty.
    EXPECT_EQ (PresetLcd::fitted ("A", 0.0f, width), "A");
    EXPECT_EQ (PresetLcd::fitted ("Hello", 0.5f, width), ellipsis);
    EXPECT_EQ (PresetLcd::fitted ("Hello", 5.0f, width), "Hello");

    // A name of 100,000 characters takes a few measurements, none of them long.
    const auto longName = juce::String::repeatedString ("Lead ", 20000);
    int measurements = 0, longest = 0;
    // Measures like "width" but also records the number of calls and the longest text passed in.
    const auto counted = [&] (const juce::String& s) {
        ++measurements;
        longest = juce::jmax (longest, s.length());
        return static_cast<float> (s.length());
    };
    // 39 characters and the ellipsis make 40. Halving the full length would fail both limits: its
    // first try alone would measure 50,000 characters, so the search has to grow from short
    // pieces.
    EXPECT_EQ (PresetLcd::fitted (longName, 40.0f, counted), longName.substring (0, 39) + ellipsis);
    EXPECT_LE (measurements, 16);
    EXPECT_LE (longest, 64);
    measurements = 0;
    // Here the whole name fits and has to be measured, so only the number of calls is limited.
    EXPECT_EQ (PresetLcd::fitted (longName, 1.0e6f, counted), longName);
    EXPECT_LE (measurements, 16);
}

TEST (FacePanel, DialsDrawNonFiniteValuesAtTheStartOfTheirArc)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case { float value, start, end, angle; };
    // The arc runs from -150 to 150 degrees. For -6 in the reversed range 12 to -12 the share is
    // (-6 - 12) / (-12 - 12) = 0.75, and -150 + 0.75 * 300 = 75. The value 2 in 0 to 1 stops at
    // the end of the arc.
    for (const auto& c : { Case { 0.5f, 0.0f, 1.0f, 0.0f }, Case { 2.0f, 0.0f, 1.0f, 150.0f }, Case { -6.0f, 12.0f, -12.0f, 75.0f },
                           Case { nan, 0.0f, 1.0f, -150.0f }, Case { inf, 0.0f, 1.0f, -150.0f }, Case { -inf, -24.0f, 12.0f, -150.0f },
                           Case { 0.5f, nan, 1.0f, -150.0f }, Case { 0.5f, 0.0f, inf, -150.0f }, Case { 1.0f, 1.0f, 1.0f, -150.0f },
                           Case { 0.0f, -3.0e38f, 3.0e38f, -150.0f } })
        EXPECT_FLOAT_EQ (Dial::angleFor (c.value, c.start, c.end), c.angle) << c.value << " in " << c.start << ".." << c.end;

    // Every style paints a non-finite value without harm.
    EditorRig rig;
    for (const auto* id : { "knob:mix", "knob:pitch", "enc:0" })
    {
        auto& dial = rig.control<Dial> (id);
        for (const float v : { nan, inf, -inf })
        {
            // Written straight into the dial, past the parameter, so the bad number is sure to
            // reach paint().
            dial.value = v;
            // An image needs at least one pixel each way, hence the lower limit of 1.
            juce::Image image (juce::Image::ARGB, juce::jmax (1, dial.getWidth()), juce::jmax (1, dial.getHeight()), true);
            juce::Graphics g (image);
            dial.paint (g);
        }
    }
}

TEST (FacePanel, LightsFollowTheStateWhateverTheOrder)
{
    EditorRig first, second;
    const auto lights = [] (EditorRig& rig) { return rig.face().computeLights(); };

    // Finds the light by its exact centre in layout units. It is returned by value because the
    // list from computeLights() is gone once the loop ends.
    const auto bypassLight = [&] (EditorRig& rig) {
        for (const auto& l : lights (rig))
            if (l.centre == juce::Point<float> (370.0f, 19.0f))
                return l;
        return TrillithFace::Light();
    };
    first.set ("bypass", 1.0f);
    EXPECT_EQ (bypassLight (first).intensity, 1.0f);
    EXPECT_EQ (bypassLight (first).colour, juce::Colour (0xffff3a1c));

    // Neighbouring pads overlap: switching them on in either order lights the same pixels.
    first.set ("harmOn", 1.0f);
    // The refresh between the two switches matters: it makes each face draw the lights one after
    // the other. With a single refresh at the end both would be drawn together and the order would
    // not be tested.
    first.face().refresh();
    first.set ("octOn", 1.0f);
    first.face().refresh();
    second.set ("octOn", 1.0f);
    second.face().refresh();
    second.set ("harmOn", 1.0f);
    second.face().refresh();
    // The second rig never had bypass on, so it is switched off here to give both the same state.
    first.set ("bypass", 0.0f);
    first.face().refresh();

    // The lit image has 5 pixels to the layout unit, so this covers 162 by 30 units around the
    // pads, starting at (129, 129).
    const juce::Rectangle<int> pads (129 * 5, 129 * 5, 162 * 5, 30 * 5);
    const auto a = first.face().art.lit.getClippedImage (pads), b = second.face().art.lit.getClippedImage (pads);
    int differing = 0;
    for (int y = 0; y < pads.getHeight(); ++y)
        for (int x = 0; x < pads.getWidth(); ++x)
            differing += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    EXPECT_EQ (differing, 0);

    // And the same as drawing every light again.
    const auto before = first.face().art.lit.createCopy();
    first.face().relight (true);
    differing = 0;
    // Looks at every third pixel both ways, a ninth of the 2100 by 1350 image, to keep the
    // comparison quick.
    for (int y = 0; y < 1350; y += 3)
        for (int x = 0; x < 2100; x += 3)
            differing += before.getPixelAt (x, y) != first.face().art.lit.getPixelAt (x, y) ? 1 : 0;
    EXPECT_EQ (differing, 0);
}

TEST (FacePanel, FallbackFaceWhenTheArtIsMissing)
{
    EditorRig rig;
    // Must be set before painting, because the choice between the art and the plain face is made
    // from it.
    rig.face().context.artLoaded = false;
    const auto image = rig.paintFace();
    EXPECT_EQ (image.getPixelAt (3, 3), juce::Colour (0xff141416));
    bool lettering = false;
    // Looks for any bright pixel along two rows, so the test does not depend on the exact shape of
    // the letters. The background's brightness is below 0.1, far under the limit of 0.5.
    for (int x = 300; x < 750 && ! lettering; ++x)
        lettering = image.getPixelAt (x, 337).getBrightness() > 0.5f || image.getPixelAt (x, 330).getBrightness() > 0.5f;
    EXPECT_TRUE (lettering);
}

TEST (FacePanel, KnobScalesPrintSignedNumbers)
{
    const auto minus = juce::String::charToString (0x2212);
    EXPECT_EQ (TrillithFace::scaleNumber (-12.0f, true), minus + "12");
    EXPECT_EQ (TrillithFace::scaleNumber (12.0f, true), "+12");
    // Zero has no sign even on a signed scale. An unsigned scale prints its numbers without a
    // plus.
    EXPECT_EQ (TrillithFace::scaleNumber (0.0f, true), "0");
    EXPECT_EQ (TrillithFace::scaleNumber (50.0f, false), "50");

    EditorRig rig;
    const auto pitch = rig.face().layout.root["knobs"][0];
    EXPECT_EQ (static_cast<int> (pitch["ticks"]), 25);
}

TEST (FacePanel, OpensOnlyTheBuildsOwnPages)
{
    EXPECT_TRUE (isOwnPage (TRILLITH_MANUAL_URL));
    EXPECT_TRUE (isOwnPage (TRILLITH_WEBSITE_URL));
    // An address must match the build's own pages, so a plain http one is refused, as are another
    // host and another scheme below.
    EXPECT_FALSE (isOwnPage ("http://kestrun.com"));
    EXPECT_FALSE (isOwnPage ("https://example.org/; rm -rf ~"));
    EXPECT_FALSE (openOwnPage ("file:///etc/passwd"));
}

#if JUCE_LINUX
namespace
{
/** The processes whose parent is this one, as "pid state" texts, from /proc. */
juce::StringArray ownChildren()
{
    juce::StringArray children;
    const auto self = juce::String ((int) getpid());
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        // In /proc the folders named only with digits are the processes.
        if (! entry.getFile().getFileName().containsOnly ("0123456789"))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces, so read after its last ')'.
        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        // After the bracket the first field is the state and the second the parent: "12 (my app) S
        // 7" gives "S" and "7".
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");
        // A process can end between the listing and the read. Its text is then empty, and the size
        // check skips it.
        if (fields.size() > 1 && fields[1] == self)
            children.add (entry.getFile().getFileName() + " " + fields[0]);
    }
    // Sorted so that two listings can be compared as text, whatever order the folders came in.
    children.sort (false);
    return children;
}
} // namespace

/** Help, "Open presets folder" and the download page start the system's opener (here a
    stand-in on the PATH that notes what it was given) without waiting for it, and leave
    no child of this process behind, running or finished. */
TEST (FacePanel, OpenersLeaveNoChildBehind)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("trillith-open", "");
    // These steps assert before PATH is changed, so a failure here leaves the environment of the
    // other tests as it was.
    ASSERT_TRUE (folder.createDirectory());
    const auto noted = folder.getChildFile ("opened.txt");
    const auto opener = folder.getChildFile ("xdg-open");
    // Appends its first argument to the notes as one line. The last arguments matter: no byte
    // order mark may come before "#!", and JUCE's default of carriage return and line feed would
    // become part of the interpreter's name.
    ASSERT_TRUE (opener.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + noted.getFullPathName() + "'\n", false, false, "\n"));
    ASSERT_TRUE (opener.setExecutePermission (true));
    // Copied into a string at once, since setenv() below may invalidate what getenv() points to.
    const juce::String path (std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "");
    setenv ("PATH", (folder.getFullPathName() + ":" + path).toRawUTF8(), 1);

    // The process may already have children of its own, so the test compares before and after
    // instead of expecting none.
    const auto before = ownChildren();
    EXPECT_TRUE (openOwnPage (TRILLITH_MANUAL_URL));
    EXPECT_TRUE (openFolder (folder));
    kestrun::update::openWebPage ("https://kestrun.com/trillith/releases/1.0.3");
    // The openers do not wait for the program, so the test polls until three lines have arrived,
    // for at most 500 * 10 ms = 5 seconds.
    for (int wait = 0; wait < 500 && juce::StringArray::fromLines (noted.loadFileAsString().trim()).size() < 3; ++wait)
        juce::Thread::sleep (10);

    auto opened = juce::StringArray::fromLines (noted.loadFileAsString().trim());
    // Three separate processes write the lines, so their order is not fixed; both lists are sorted
    // before they are compared.
    opened.sort (false);
    juce::StringArray wanted { TRILLITH_MANUAL_URL, folder.getFullPathName(), "https://kestrun.com/trillith/releases/1.0.3" };
    wanted.sort (false);
    EXPECT_EQ (opened.joinIntoString ("\n").toStdString(), wanted.joinIntoString ("\n").toStdString());
    // A child that has finished but was not waited for still has an entry in /proc, in state Z, so
    // it would show up here as well as a running one.
    EXPECT_EQ (ownChildren().joinIntoString (", ").toStdString(), before.joinIntoString (", ").toStdString());

    // PATH belongs to the whole process, so it is put back for the tests that run later, before
    // the folder it names is deleted.
    setenv ("PATH", path.toRawUTF8(), 1);
    folder.deleteRecursively();
}
#endif
