/*
 * Builds the panel's pop-up menus and dialogs and carries out what is picked in them. The preset
 * and settings menus each have a builder that assigns item ids and a handler that decodes the same
 * ids, so the two must change together. Menus and file choosers return at once and report later,
 * so their callbacks hold a SafeFace and do nothing once the panel has been deleted. Preset work
 * goes through processor.presetManager, and a failed file load or save ends in showMessage().
 */
#include "core/PluginProcessor.h"
#include "editor/ExternalOpen.h"
#include "editor/Ink.h"
#include "editor/TrillithFace.h"
#include "editor/WindowScale.h"

namespace
{
// presetMenuPicked() takes ids below 10000 as factory presets and ids from userPresetIdBase up as
// user files, so these must stay between the two or they would load a preset.
constexpr int saveId = 20001, openFolderId = 20002, resetId = 20003, loadId = 20004, updatesId = 20005;
const juce::String ellipsis = juce::String::charToString (0x2026);
const juce::String version = TRILLITH_VERSION;

using SafeFace = juce::Component::SafePointer<TrillithFace>;
} // namespace

juce::PopupMenu::Options TrillithFace::menuOptions (juce::Component* target) const
{
    return juce::PopupMenu::Options().withTargetComponent (target).withParentComponent (nullptr);
}

void TrillithFace::showMessage (const juce::String& title, const juce::String& text)
{
    if (messageOverride != nullptr)
    {
        messageOverride (title, text);
        return;
    }
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::NoIcon, title, text, "OK", this);
}

// ---------------------------------------------------------------------------
// Preset menu and dialogs

juce::PopupMenu TrillithFace::buildPresetMenu()
{
    juce::PopupMenu menu;
    menu.addSectionHeader ("Factory");

    const auto& factory = trl::factoryPresets();
    const int current = processor.presetManager->getCurrentIndex();
    juce::StringArray categories;
    for (const auto& preset : factory)
        categories.addIfNotAlreadyThere (preset.category);
    for (const auto& category : categories)
    {
        juce::PopupMenu sub;
        bool ticked = false;
        // Ids come from the position in the whole factory list, not in the category: the preset at
        // index 4 gets id 5 in whichever submenu it lands. Id 0 is left out because JUCE reports
        // it for a dismissed menu.
        for (int i = 0; i < factory.size(); ++i)
            if (factory.getReference (i).category == category)
            {
                sub.addItem (i + 1, factory.getReference (i).name, true, i == current);
                ticked = ticked || i == current;
            }
        menu.addSubMenu (category, sub, true, nullptr, ticked);
    }
    menu.addSeparator();

    auto files = processor.presetManager->getUserFolder().findChildFiles (juce::File::findFiles, false, "*.trlpreset",
                                                                          juce::File::FollowSymlinks::yes);
    // Natural order ignores case here and puts "Pad 2" before "Pad 10".
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b) {
        return a.getFileName().compareNatural (b.getFileName(), false) < 0;
    });
    // The pick arrives after this method has returned, and its id is an index into this list, so
    // the list has to match the menu on screen.
    userPresetFiles = files;

    juce::PopupMenu user;
    bool userTicked = false;
    const auto currentName = processor.presetManager->getCurrentName();
    for (int i = 0; i < userPresetFiles.size(); ++i)
    {
        const auto name = userPresetFiles.getReference (i).getFileNameWithoutExtension();
        // Names are compared only when no factory index is current; otherwise a user file sharing
        // a factory preset's name would be ticked as well.
        const bool ticked = current < 0 && name == currentName;
        user.addItem (userPresetIdBase + i, name, true, ticked);
        userTicked = userTicked || ticked;
    }
    if (userPresetFiles.isEmpty())
        user.addItem (-1, "No presets in the presets folder yet", false, false);
    menu.addSubMenu ("User", user, true, nullptr, userTicked);

    menu.addSeparator();
    menu.addItem (resetId, "Reset to default");
    menu.addItem (saveId, "Save preset" + ellipsis);
    menu.addItem (loadId, "Load preset" + ellipsis);
    menu.addItem (openFolderId, "Open presets folder");
    menu.addSeparator();
    menu.addItem (updatesId, "Check for updates" + ellipsis, onCheckForUpdates != nullptr);
    return menu;
}

void TrillithFace::showPresetMenu()
{
    buildPresetMenu().showMenuAsync (menuOptions (&lcd), [safe = SafeFace (this)] (int id) {
        if (safe != nullptr)
            safe->presetMenuPicked (id);
    });
}

// Decodes the ids given out by buildPresetMenu(): 1 loads factory index 0, userPresetIdBase + 2
// loads the third user file, and 0 or less does nothing.
void TrillithFace::presetMenuPicked (int id)
{
    auto& presets = *processor.presetManager;
    if (id <= 0)
        return;
    if (id < 10000)
        presets.loadFactory (id - 1);
    else if (id >= userPresetIdBase)
    {
        const int i = id - userPresetIdBase;
        if (i >= userPresetFiles.size())
            return;
        const auto result = presets.loadFromFile (juce::File (userPresetFiles[i]));
        if (! result.ok)
            showMessage ("Preset not loaded", result.message);
    }
    else if (id == saveId)
        savePreset();
    else if (id == openFolderId)
        trl::face::openFolder (presets.ensureUserFolder());
    else if (id == resetId)
        presets.resetToDefault();
    else if (id == loadId)
        loadPreset();
    else if (id == updatesId && onCheckForUpdates != nullptr)
        onCheckForUpdates();
}

void TrillithFace::launchChooser (const ChooserRequest& request, std::function<void (const juce::File&)> callback)
{
    // Both the real chooser and the override get this guarded callback. It drops the result when
    // the panel is gone or when the file is empty, which is what a cancelled dialog returns, so
    // callbacks may use their plain this and need not test the file.
    const auto guarded = [safe = SafeFace (this), callback] (const juce::File& file) {
        if (safe != nullptr && file != juce::File())
            callback (file);
    };
    if (chooserOverride != nullptr)
    {
        chooserOverride (request, guarded);
        return;
    }
    // The chooser is a member because it must live until the asynchronous dialog has finished; a
    // local one would be destroyed on return.
    chooser = std::make_unique<juce::FileChooser> (request.title, request.initial, request.patterns, true, false, nullptr);
    chooser->launchAsync (request.flags, [guarded] (const juce::FileChooser& fc) { guarded (fc.getResult()); });
}

void TrillithFace::savePreset()
{
    processor.presetManager->ensureUserFolder();
    const ChooserRequest request { true,
                                   juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                       | juce::FileBrowserComponent::warnAboutOverwriting,
                                   "Save Trillith preset", "*.trlpreset", processor.presetManager->suggestedSaveFile() };
    launchChooser (request, [this] (const juce::File& file) { saveChosen (file); });
}

void TrillithFace::loadPreset()
{
    const ChooserRequest request { false, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                   "Load Trillith preset", "*.trlpreset", processor.presetManager->ensureUserFolder() };
    launchChooser (request, [this] (const juce::File& file) {
        const auto result = processor.presetManager->loadFromFile (file);
        if (! result.ok)
            showMessage ("Preset not loaded", result.message);
    });
}

void TrillithFace::saveChosen (const juce::File& chosen)
{
    const auto target = trl::PresetManager::withPresetExtension (chosen);
    const auto save = [this, target] {
        const auto result = processor.presetManager->saveToFile (target);
        if (! result.ok)
            showMessage ("Preset not saved", result.message);
    };
    // Picking "Bass" can turn into "Bass.trlpreset", a file the chooser never asked about, so an
    // existing one is confirmed here. If the name did not change, the chooser's own overwrite
    // warning has already covered it.
    if (target != chosen && target.existsAsFile())
    {
        const auto text = "\"" + target.getFileName() + "\" already exists in " + target.getParentDirectory().getFullPathName()
                          + ". Replace it?";
        juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::NoIcon, "Replace preset?", text, "Replace", "Cancel", this,
                                            juce::ModalCallbackFunction::create ([safe = SafeFace (this), save] (int replace) {
                                                // save() holds a plain this, so it may run only
                                                // while safe is still set; 0 means Cancel.
                                                if (replace != 0 && safe != nullptr)
                                                    save();
                                            }));
        return;
    }
    save();
}

// ---------------------------------------------------------------------------
// Settings, key and scale menus, About and help

juce::PopupMenu TrillithFace::buildSettingsMenu()
{
    // The transform's horizontal scale gives the current size: 1.25 reads as 125 %. The tick below
    // allows a difference of under 1, so float rounding does not lose it.
    const float percent = getTransform().mat00 * 100.0f;
    juce::PopupMenu sizes;
    // The first size is offered even if it does not fit, so the submenu is never empty. Ids are
    // the percentage plus 100, which keeps them clear of 1 to 4: 125 % becomes 225.
    for (const int size : trl::face::menuPercents)
        if (size == trl::face::menuPercents.front() || scaleFits == nullptr || scaleFits (static_cast<float> (size) / 100.0f))
            sizes.addItem (size + 100, juce::String (size) + " %", true, std::abs (percent - static_cast<float> (size)) < 1.0f);

    juce::PopupMenu menu;
    menu.addSubMenu ("Window size", sizes);
    menu.addSeparator();
    menu.addSectionHeader ("MIDI");
    menu.addItem (1, "MIDI learn", true, processor.midiLearn.getState() != MidiLearnManager::idle);
    menu.addItem (2, "Clear all MIDI mappings");
    menu.addSeparator();
    if (extendSettingsMenu != nullptr)
        extendSettingsMenu (menu);
    menu.addSeparator();
    menu.addItem (3, "About Trillith" + ellipsis);
    menu.addItem (4, "Version " + version, false);
    return menu;
}

void TrillithFace::showSettingsMenu()
{
    juce::Component* anchor = nullptr;
    for (auto* key : headerKeys)
        if (key->getComponentID() == "key:settings")
            anchor = key;
    if (anchor == nullptr && ! headerKeys.isEmpty())
        anchor = headerKeys.getLast();
    buildSettingsMenu().showMenuAsync (menuOptions (anchor), [safe = SafeFace (this)] (int id) {
        if (safe != nullptr)
            safe->settingsMenuPicked (id);
    });
}

// The learn item is a switch: it cancels a session in progress and starts one otherwise. Size ids
// turn back into a factor, so 225 calls onScale with 1.25.
void TrillithFace::settingsMenuPicked (int id)
{
    if (id <= 0)
        return;
    if (id == 3)
        showAbout();
    else if (id == 2)
        processor.midiLearn.clearAllMappings();
    else if (id == 1)
    {
        if (processor.midiLearn.getState() != MidiLearnManager::idle)
            processor.midiLearn.cancel();
        else
            processor.midiLearn.startLearn();
        updateLearn();
    }
    else if (id >= 101 && onScale != nullptr)
        onScale (static_cast<float> (id - 100) / 100.0f);
}

void TrillithFace::showAbout()
{
    showMessage ("Trillith", "Version " + version + "\n\nKestrun\n\nThird-party notices: " + juce::String::charToString (0x2699)
                                 + " > Third-party notices" + ellipsis);
}

void TrillithFace::showHelpMenu()
{
    const juce::String address = TRILLITH_MANUAL_URL;
    // Whichever opener is used must return false on failure, since that is what shows the address
    // for the user to open by hand.
    const bool opened = pageOpener != nullptr ? pageOpener (address) : trl::face::openOwnPage (address);
    if (! opened)
        showMessage ("Manual not opened", "No web browser could open the manual.\n\nIts address is " + address + ".");
}

void TrillithFace::showChoiceMenu (const juce::String& paramId)
{
    // The cast yields null for an unknown parameter as well as for one that is not a choice, and
    // then no menu opens.
    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter (paramId));
    if (choice == nullptr)
        return;
    juce::PopupMenu menu;
    // Items are numbered from 1, because 0 means dismissed; the callback subtracts 1 to get the
    // choice index back.
    for (int j = 0; j < choice->choices.size(); ++j)
        menu.addItem (j + 1, choice->choices[j], true, j == choice->getIndex());
    const auto zone = paramId == "key" ? screen.keyZone : screen.scaleZone;
    menu.showMenuAsync (zoneMenuOptions (zone), [safe = SafeFace (this), paramId] (int id) {
        if (id > 0 && safe != nullptr)
            safe->setChoice (paramId, id - 1);
    });
}

juce::PopupMenu::Options TrillithFace::zoneMenuOptions (juce::Rectangle<float> zoneMm)
{
    // Under the text that was clicked, not at the screen's left edge.
    const auto area = localAreaToGlobal (zoneMm * trl::face::Ink::pxPerMm).getSmallestIntegerContainer();
    // The area is set after menuOptions() because withTargetComponent() sets one too, from the
    // component's bounds, and the later call wins.
    return menuOptions (&screen).withTargetScreenArea (area);
}

void TrillithFace::showKeyMenu()
{
    showChoiceMenu ("key");
}

void TrillithFace::showScaleMenu()
{
    showChoiceMenu ("scale");
}
