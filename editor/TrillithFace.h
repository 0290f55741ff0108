#pragma once

#include "editor/Art.h"
#include "editor/Context.h"
#include "editor/Dial.h"
#include "editor/Key.h"
#include "editor/Layout.h"
#include "editor/ModuleSwitch.h"
#include "editor/PresetLcd.h"
#include "editor/Screen.h"
#include "editor/Toggle.h"
#include "editor/Type.h"
#include "editor/VuMeter.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class TrillithAudioProcessor;

namespace trl::face
{
class Ink;
}

/** The front panel: 1050 x 675 logical px, drawn from the panel art and the layout
    document, kept in step with the processor by a 30 Hz refresh. */
class TrillithFace : public juce::Component, public juce::Timer
{
public:
    explicit TrillithFace (TrillithAudioProcessor& processor);
    ~TrillithFace() override;

    void paint (juce::Graphics&) override;
    void timerCallback() override;

    /** One panel tick: encoders, meters, screen, preset display, learn text and lights. */
    void refresh();
    bool paramOn (const juce::String& paramId) const;
    void updateLearn();
    void setChoice (const juce::String& paramId, int index);

    /** A lamp key: its key, layout part, lamp colour, last applied state and latch patch. */
    struct LampKey
    {
        trl::face::Key* key = nullptr;
        juce::String part;
        juce::Colour lamp;
        bool lastOn = false;
        juce::String patch;
    };

    /** One light composited into the art. */
    struct Light
    {
        juce::String glow;
        juce::Point<float> centre;
        juce::Colour colour;
        float intensity = 0.0f;
    };

    bool keyOn (const juce::String& id) const;
    const LampKey* lampFor (const trl::face::Key* key) const;
    std::vector<Light> computeLights() const;
    void relight (bool force);
    void printPanel (const trl::face::Ink& ink) const;

    /** A knob's scale number: signed, with a true minus, when the scale reaches below zero. */
    static juce::String scaleNumber (float n, bool signedScale);

    // Preset menu and dialogs.
    /** One file dialog: save or open, its flags, title, patterns and initial file. */
    struct ChooserRequest
    {
        bool save = false;
        int flags = 0;
        juce::String title;
        juce::String patterns;
        juce::File initial;
    };

    /** Menu ids of the user preset files start here, clear of every other item. */
    static constexpr int userPresetIdBase = 1000000;

    void showPresetMenu();
    juce::PopupMenu buildPresetMenu();
    juce::PopupMenu::Options menuOptions (juce::Component* target) const;
    /** Options for a menu that opens from a zone of the screen (mm on the panel). */
    juce::PopupMenu::Options zoneMenuOptions (juce::Rectangle<float> zoneMm);
    void presetMenuPicked (int id);
    void showMessage (const juce::String& title, const juce::String& text);
    void savePreset();
    void loadPreset();
    void launchChooser (const ChooserRequest& request, std::function<void (const juce::File&)> callback);
    void saveChosen (const juce::File& chosen);

    /** Stands in for the message box when set (tests read the message). */
    std::function<void (const juce::String& title, const juce::String& text)> messageOverride;

    /** Stands in for the native file dialog when set (tests hand it a file). */
    std::function<void (const ChooserRequest&, std::function<void (const juce::File&)>)> chooserOverride;

    /** Stands in for the browser that opens the manual when set (tests make it fail). */
    std::function<bool (const juce::String&)> pageOpener;

    // Settings, key and scale menus, About and help.
    void showSettingsMenu();
    juce::PopupMenu buildSettingsMenu();
    void settingsMenuPicked (int id);
    void showAbout();
    void showHelpMenu();
    void showKeyMenu();
    void showScaleMenu();

    std::function<void (float)> onScale;
    /** Whether the window at a scale fits its screen; the size menu offers only those. */
    std::function<bool (float)> scaleFits;
    std::function<void (juce::PopupMenu&)> extendSettingsMenu;
    std::function<void()> onCheckForUpdates;

    std::vector<LampKey> lampKeys;
    TrillithAudioProcessor& processor;
    trl::face::Layout layout;
    trl::face::Type type;
    trl::face::Art art;
    trl::face::Context context;
    trl::face::Screen screen;
    trl::face::PresetLcd lcd;
    trl::face::VuMeter inputMeter;
    trl::face::VuMeter outputMeter;
    juce::OwnedArray<trl::face::Dial> knobs;
    juce::OwnedArray<trl::face::Dial> encoders;
    juce::OwnedArray<trl::face::Key> headerKeys;
    juce::OwnedArray<trl::face::Key> modeKeys;
    juce::OwnedArray<trl::face::Key> utilityKeys;
    juce::OwnedArray<trl::face::Key> unitKeys;
    juce::OwnedArray<trl::face::Toggle> toggles;
    juce::OwnedArray<trl::face::ModuleSwitch> moduleSwitches;
    std::unique_ptr<juce::FileChooser> chooser;
    juce::Array<juce::File> userPresetFiles;
    std::vector<Light> lights;
    int selectedModule = -1;
    juce::Image logo;
    int learnStateSeen = 0;
    int learnTicks = 0;

private:
    void place();
    void placeControl (juce::Component& control, juce::Point<float> centreMm, float wMm, float hMm);
    juce::RangedAudioParameter* parameter (const juce::String& id) const;
    void flip (const juce::String& id);
    void showChoiceMenu (const juce::String& paramId);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrillithFace)
};
