// The panel's menus and dialogs, the notices overlay, and every control of the layout
// moving the parameter it names.
#include "EditorRig.h"

#include <gtest/gtest.h>

using trltest::EditorRig;

namespace
{
// One menu row copied by value, so the list stays usable after the menu it came from is destroyed.
// A depth of 0 is the top level, and each submenu adds one.
struct Item
{
    int id;
    juce::String text;
    bool enabled, ticked;
    int depth;
};

// Walks the menu depth first: a submenu's own row is appended just before its children, which get
// depth + 1. The tests read both the order and the depth from this list.
void flatten (const juce::PopupMenu& menu, std::vector<Item>& out, int depth = 0)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        out.push_back ({ item.itemID, item.text, item.isEnabled, item.isTicked, depth });
        if (item.subMenu != nullptr)
            flatten (*item.subMenu, out, depth + 1);
    }
}

std::vector<Item> itemsOf (const juce::PopupMenu& menu)
{
    std::vector<Item> items;
    flatten (menu, items);
    return items;
}

// Matches the exact text at any depth and returns the first hit, or null. The pointer aims into
// the caller's vector, so it lasts only as long as that vector does.
const Item* find (const std::vector<Item>& items, const juce::String& text)
{
    for (const auto& item : items)
        if (item.text == text)
            return &item;
    return nullptr;
}

/** A preset folder of its own for one test. */
struct PresetFolder
{
    juce::TemporaryFile dir;
    explicit PresetFolder (TrillithAudioProcessor& p)
    {
        // TemporaryFile only picks an unused path; nothing exists there until this call creates
        // the folder.
        dir.getFile().createDirectory();
        // From here on the manager works in this folder, so the tests neither read nor write the
        // user's own presets.
        p.presetManager->userFolderOverride = dir.getFile();
    }
    juce::File folder() const { return dir.getFile(); }
};
} // namespace

TEST (FaceMenus, PresetMenuListsCategoriesAndUserFilesInOrder)
{
    EditorRig rig;
    PresetFolder presets (rig.processor);
    // Taken before any file is saved, which is what makes the placeholder row appear.
    const auto empty = itemsOf (rig.face().buildPresetMenu());
    const auto* none = find (empty, "No presets in the presets folder yet");
    ASSERT_NE (none, nullptr);
    EXPECT_EQ (none->id, -1);
    EXPECT_FALSE (none->enabled);
    const auto updates = juce::String ("Check for updates") + juce::String::charToString (0x2026);
    EXPECT_TRUE (find (empty, updates)->enabled) << "the editor wires the update checker";
    rig.face().onCheckForUpdates = nullptr;
    // Without a callback the entry stays in the menu but is greyed out. The temporary list lives
    // until the end of this statement, so reading through the pointer is valid here, but the
    // pointer must not be kept.
    EXPECT_FALSE (find (itemsOf (rig.face().buildPresetMenu()), updates)->enabled);

    // Categories in order of first appearance.
    juce::StringArray expected;
    for (const auto& preset : trl::factoryPresets())
        expected.addIfNotAlreadyThere (preset.category);
    juce::StringArray categories;
    // The depth test leaves out nested rows whose text happens to equal a category name.
    for (const auto& item : empty)
        if (item.depth == 0 && expected.contains (item.text))
            categories.add (item.text);
    EXPECT_EQ (categories, expected);

    // Saved out of order and with mixed case on purpose. The list must compare digits as numbers
    // and ignore case: a plain text sort would put "Take 10" before "take 2".
    for (const char* name : { "Take 10", "take 2", "Take 1" })
        ASSERT_TRUE (rig.processor.presetManager->saveToFile (presets.folder().getChildFile (juce::String (name) + ".trlpreset")).ok);
    // Neither a file with another extension nor a subfolder may turn up among the user presets
    // checked below.
    presets.folder().getChildFile ("notes.txt").replaceWithText ("x");
    presets.folder().getChildFile ("sub").createDirectory();

    rig.processor.presetManager->loadFactory (2);
    const auto items = itemsOf (rig.face().buildPresetMenu());
    juce::StringArray users;
    // Ids from the base upwards belong to user files, so this picks them out wherever they sit in
    // the menu.
    for (const auto& item : items)
        if (item.id >= TrillithFace::userPresetIdBase)
            users.add (item.text);
    EXPECT_EQ (users, juce::StringArray ({ "Take 1", "take 2", "Take 10" }));
    EXPECT_FALSE (find (items, "Take 1")->ticked);
    EXPECT_TRUE (find (items, trl::factoryPresets()[2].name)->ticked);
    EXPECT_TRUE (find (items, trl::factoryPresets()[2].category)->ticked);
    // The picked id alone tells presetMenuPicked() what to do, so the groups of ids must stay
    // apart. Rows with an id of 0 or below, such as the placeholder's -1, are left out.
    for (const auto& item : items)
        if (item.id > 0)
        {
            EXPECT_TRUE (item.id < 10000 || (item.id >= 20001 && item.id <= 20005) || item.id >= TrillithFace::userPresetIdBase)
                << item.text << " " << item.id;
        }

    // Loading a user file from the menu ticks it and the "User" submenu.
    rig.face().presetMenuPicked (TrillithFace::userPresetIdBase + 1);
    // The offset from the base indexes the sorted list: 0 is "Take 1", 1 is "take 2" and 2 is
    // "Take 10".
    EXPECT_EQ (rig.processor.presetManager->getCurrentName(), "take 2");
    const auto after = itemsOf (rig.face().buildPresetMenu());
    EXPECT_TRUE (find (after, "take 2")->ticked);
    EXPECT_TRUE (find (after, "User")->ticked);

    // Factory ids are one above the preset's index, so id 1 loads index 0.
    rig.face().presetMenuPicked (1);
    EXPECT_EQ (rig.processor.presetManager->getCurrentIndex(), 0);
    // Only three files exist, so offset 99 names none of them and the current preset must stay.
    rig.face().presetMenuPicked (TrillithFace::userPresetIdBase + 99); // beyond the list
    EXPECT_EQ (rig.processor.presetManager->getCurrentIndex(), 0);
}

TEST (FaceMenus, SaveDialogAddsTheExtensionAndLoadDialogLoads)
{
    EditorRig rig;
    PresetFolder presets (rig.processor);
    juce::File handed;
    TrillithFace::ChooserRequest seen;
    // Stands in for the system's file dialog. It answers at once, inside the call, so the effects
    // can be checked on the next line. It reads "handed" by reference, so each step sets the
    // answer before it opens a dialog.
    rig.face().chooserOverride = [&] (const TrillithFace::ChooserRequest& request, std::function<void (const juce::File&)> done) {
        seen = request;
        done (handed);
    };

    handed = presets.folder().getChildFile ("Mine.txt");
    rig.face().savePreset();
    EXPECT_TRUE (seen.save);
    EXPECT_EQ (seen.flags, 134);
    EXPECT_EQ (seen.title, "Save Trillith preset");
    EXPECT_EQ (seen.patterns, "*.trlpreset");
    EXPECT_TRUE (presets.folder().getChildFile ("Mine.trlpreset").existsAsFile());
    EXPECT_FALSE (presets.folder().getChildFile ("Mine.txt").exists());

    handed = presets.folder().getChildFile ("Mine.trlpreset");
    // Moves a parameter away from the saved state, so the load does not start from what the file
    // already holds.
    rig.set ("mix", 12.0f);
    rig.face().loadPreset();
    EXPECT_FALSE (seen.save);
    EXPECT_EQ (seen.flags, 5);
    EXPECT_EQ (seen.initial, presets.folder());
    EXPECT_EQ (rig.processor.presetManager->getCurrentName(), "Mine");

    // An empty File is how the dialog reports a cancel; the current preset must survive it.
    handed = juce::File(); // cancelled
    rig.face().loadPreset();
    EXPECT_EQ (rig.processor.presetManager->getCurrentName(), "Mine");
}

TEST (FaceMenus, SettingsMenuSizesLearnAndVersion)
{
    EditorRig rig;
    std::vector<int> sizes;
    const auto items = itemsOf (rig.face().buildSettingsMenu());
    // The sizes are the only rows at depth 1, so adding another submenu to the settings would
    // break the list compared below.
    for (const auto& item : items)
        if (item.depth == 1)
        {
            sizes.push_back (item.id);
            EXPECT_EQ (item.ticked, item.id == 200) << item.text;
        }
    EXPECT_EQ (sizes, (std::vector<int> { 175, 200, 225, 250, 300 }));
    EXPECT_NE (find (items, juce::String ("Third-party notices") + juce::String::charToString (0x2026)), nullptr);
    EXPECT_FALSE (find (items, "Version 1.0.2")->enabled);

    // Id 225 is the row "125 %". The face is 1050 pixels wide at 100 %, and 1050 * 1.25 = 1312.5
    // gives a window of 1312.
    rig.face().settingsMenuPicked (225);
    EXPECT_EQ (rig.editor->getWidth(), 1312);
    const auto bigger = itemsOf (rig.face().buildSettingsMenu());
    EXPECT_TRUE (find (bigger, "125 %")->ticked);

    // Id 1 works as a switch: the first pick starts listening and the second returns to idle. Id 2
    // in between clears the mappings and must leave the state alone.
    rig.face().settingsMenuPicked (1);
    EXPECT_EQ (rig.processor.midiLearn.getState(), MidiLearnManager::listening);
    EXPECT_TRUE (find (itemsOf (rig.face().buildSettingsMenu()), "MIDI learn")->ticked);
    rig.face().settingsMenuPicked (2);
    EXPECT_EQ (rig.processor.midiLearn.getState(), MidiLearnManager::listening) << "clearing keeps listening";
    rig.face().settingsMenuPicked (1);
    EXPECT_EQ (rig.processor.midiLearn.getState(), MidiLearnManager::idle);
    EXPECT_EQ (rig.face().screen.learnText, "");
    // No expectation follows these two picks; the test only needs the calls to return.
    rig.face().settingsMenuPicked (-1);
    rig.face().settingsMenuPicked (4);
}

TEST (FaceMenus, KeyAndScaleMenusOpenUnderTheirText)
{
    EditorRig rig;
    auto& screen = rig.face().screen;
    rig.paintFace(); // the screen measures its zones as it paints
    for (const float scale : { 1.0f, 1.5f })
    {
        rig.editor->setScale (scale);
        // The braces copy both zones, so the loop keeps its values even if a repaint measures them
        // again.
        for (const auto& zone : { screen.keyZone, screen.scaleZone })
        {
            const auto area = rig.face().zoneMenuOptions (zone).getTargetScreenArea();
            // Zones are in layout units and the face has 2.5 pixels to the unit.
            // localPointToGlobal() then adds the editor's scale and position.
            const auto clicked = rig.face().localPointToGlobal (zone.getCentre() * 2.5f).roundToInt();
            EXPECT_TRUE (area.contains (clicked)) << scale;
            // If the menu were given the whole screen component as its target area, it would open
            // at the left edge, far from the text clicked.
            EXPECT_GT (area.getX(), screen.getScreenX() + 100) << "away from the screen's left edge";
            EXPECT_EQ (rig.face().zoneMenuOptions (zone).getTargetComponent(), &screen);
        }
    }
}

TEST (FaceMenus, HelpSaysWhereTheManualIsWhenNoBrowserOpensIt)
{
    EditorRig rig;
    juce::StringArray asked, shown;
    bool opens = true;
    // Notes each address instead of opening a browser. "opens" is captured by reference, so
    // changing it below makes the second click fail.
    rig.face().pageOpener = [&] (const juce::String& url) {
        asked.add (url);
        return opens;
    };
    rig.face().messageOverride = [&] (const juce::String& title, const juce::String& text) { shown.add (title + ": " + text); };

    EditorRig::click (rig.control ("key:help"));
    ASSERT_EQ (asked.size(), 1);
    EXPECT_TRUE (asked[0].startsWith ("https://"));
    EXPECT_TRUE (shown.isEmpty()) << "an opened manual needs no word";

    opens = false;
    EditorRig::click (rig.control ("key:help"));
    ASSERT_EQ (shown.size(), 1);
    // asked[1] is the address of the second click, so the message has to quote the page that was
    // really tried.
    EXPECT_EQ (shown[0], "Manual not opened: No web browser could open the manual.\n\nIts address is " + asked[1] + ".");
}

TEST (FaceMenus, NoticesOverlayOpensClosesAndKeepsItsCard)
{
    EditorRig rig;
    auto& notices = rig.editor->notices;
    EXPECT_FALSE (notices.isVisible());
    // Centred in the 1050 by 675 face: (1050 - 720) / 2 = 165 and (675 - 560) / 2 = 57.5, cut to
    // 57.
    EXPECT_EQ (notices.card(), juce::Rectangle<int> (165, 57, 720, 560));

    notices.open();
    ASSERT_NE (notices.viewer, nullptr);
    EXPECT_TRUE (notices.isVisible());
    EXPECT_EQ (notices.viewer->getBounds(), juce::Rectangle<int> (181, 101, 688, 460));
    EXPECT_EQ (notices.closeButton->getBounds(), juce::Rectangle<int> (773, 571, 96, 28));
    EXPECT_TRUE (notices.viewer->getText().contains ("Rubber Band Library"));
    EXPECT_TRUE (notices.viewer->isReadOnly());
    // The text field scrolls through a Viewport among its children. If none is found the answer is
    // true, so the expectation fails instead of passing with nothing checked.
    const auto sideways = [&notices] {
        for (auto* child : notices.viewer->getChildren())
            if (auto* view = dynamic_cast<juce::Viewport*> (child))
                return view->canScrollHorizontally() || view->getHorizontalScrollBar().isVisible();
        return true;
    };
    EXPECT_FALSE (sideways()) << "every line of the notices fits the field";

    notices.mouseDown (EditorRig::event (notices, { 200.0f, 70.0f }));
    EXPECT_TRUE (notices.isVisible()) << "a click on the card keeps it";
    // Kept only to compare addresses after reopening, which must not build a second field.
    auto* field = notices.viewer.get();
    notices.mouseDown (EditorRig::event (notices, { 10.0f, 10.0f }));
    EXPECT_FALSE (notices.isVisible());
    notices.open(); // before the clean-up: the same field
    EXPECT_EQ (notices.viewer.get(), field);

    // A key the overlay does not use is reported as unhandled, so it can travel on to other
    // components.
    EXPECT_FALSE (notices.keyPressed (juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0)));
    EXPECT_TRUE (notices.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (notices.isVisible());

    rig.editor->setScale (0.75f);
    // At 75 % the window is about 788 by 506. The card keeps its width of 720, but its height
    // drops from 560 to 466 to leave 20 pixels above and below.
    EXPECT_EQ (notices.card(), juce::Rectangle<int> (34, 20, 720, 466));
}

TEST (FaceMenus, EveryLayoutControlMovesItsParameterAndUndoes)
{
    EditorRig rig;
    auto& face = rig.face();
    auto& history = *rig.processor.editHistory;

    // Dials and encoders: a drag up moves the bound parameter, undo puts it back.
    juce::StringArray dialIds;
    for (auto* knob : face.knobs)
        dialIds.add (knob->getComponentID());
    for (auto* enc : face.encoders)
        dialIds.add (enc->getComponentID());
    // The encoders are bound to the selected module, so the same dials are tried with three
    // different sets of parameters. The refresh below does the rebinding.
    for (const int module : { 0, 11, 23 })
    {
        rig.set ("select", static_cast<float> (module));
        face.refresh();
        for (const auto& id : dialIds)
        {
            auto& dial = rig.control<trl::face::Dial> (id);
            // A module may use fewer parameters than there are encoders; the spare ones are
            // unbound.
            if (dial.param == nullptr)
                continue;
            // Starting low leaves room for the upward drag. The value is read back because a
            // stepped parameter may snap to something other than 0.2.
            dial.param->setValueNotifyingHost (0.2f);
            const float before = dial.param->getValue();
            EditorRig::drag (dial, -60.0f);
            EXPECT_NE (dial.param->getValue(), before) << id << " " << dial.paramId;
            EXPECT_TRUE (history.undo()) << id;
            EXPECT_NEAR (dial.param->getValue(), before, 1e-6f) << id << " " << dial.paramId;
        }
    }

    // Switch keys, toggles and pads flip the parameter they name.
    struct Flip { const char* control; const char* param; };
    std::vector<Flip> flips { { "key:hq", "quality" }, { "key:bypass", "bypass" }, { "key:freeze", "freeze" },
                              { "key:solo", "solo" }, { "toggle:link", "link" }, { "toggle:key_source", "keySource" } };
    // These vectors own the text that the Flip entries point to. Both are filled completely before
    // c_str() is called, because a growing vector moves its strings and would leave earlier
    // pointers dangling.
    std::vector<std::string> padIds, padParams;
    for (auto* pad : face.moduleSwitches)
    {
        padIds.push_back (pad->getComponentID().toStdString());
        padParams.push_back (pad->onId().toStdString());
    }
    for (size_t i = 0; i < padIds.size(); ++i)
        flips.push_back ({ padIds[i].c_str(), padParams[i].c_str() });

    for (const auto& f : flips)
    {
        auto& control = rig.control (f.control);
        auto& param = rig.param (f.param);
        const float before = param.getValue();
        // A plain click on a pad only selects its module; with shift held it flips the module's
        // switch. Keys and toggles take the same click, so one loop covers them all.
        EditorRig::click (control, juce::ModifierKeys::shiftModifier);
        EXPECT_NE (param.getValue(), before) << f.control;
        EXPECT_TRUE (history.undo()) << f.control;
        EXPECT_EQ (param.getValue(), before) << f.control;
    }

    // Mode keys set their mode.
    for (int i = 0; i < face.modeKeys.size(); ++i)
    {
        EditorRig::click (*face.modeKeys[i]);
        EXPECT_EQ (rig.value ("mode"), static_cast<float> (i));
    }
}
