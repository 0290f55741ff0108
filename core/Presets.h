#pragma once

#include "core/EditHistory.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace trl
{
/** One factory preset. `params` maps parameter identifiers to panel values:
    a choice's text, a switch's true or false, a number for the rest. */
struct FactoryPreset
{
    juce::String name;
    juce::String category;
    juce::String notes;
    juce::NamedValueSet params;
};

/** Outcome of saving or loading a user preset file. */
struct PresetFileResult
{
    bool ok = false;
    juce::String message; // a sentence for the user when ok is false
    juce::File file;      // the file written (save) or the file given (load)
};

/** The embedded factory list, parsed on the first call and kept for the process. */
const juce::Array<FactoryPreset>& factoryPresets();

/** Parses a factory document; text without a "presets" array gives an empty list. */
juce::Array<FactoryPreset> parsePresets (const juce::String& jsonText);

/** Sets every parameter except "select" from the preset (unlisted ones to their
    defaults), each inside its own host gesture; returns the problems found. */
juce::StringArray applyPreset (juce::AudioProcessorValueTreeState& state, const FactoryPreset& preset);

/** Appends a "PARAM" child at its default (panel units) for every parameter the tree lacks. */
void addMissingParameters (const juce::AudioProcessorValueTreeState& state, juce::ValueTree& tree);

/** Keeps the current preset identity, loads factory presets and reads and
    writes user preset files. Loads and resets are single undo steps.

    Threads: parameterChanged may come from any thread; restoreFromState runs
    where the host restores state; everything else runs on the message thread.
    The identity can be read from any thread through the getters. Everything
    that changes the identity or the parameters holds the edit history's
    session lock; parameterChanged and the getters never take it (they are
    called under the parameters' own locks). */
class PresetManager : public juce::AudioProcessorValueTreeState::Listener
{
public:
    static constexpr const char* fileExtension = ".trlpreset";
    static constexpr juce::int64 maxFileBytes = 4 * 1024 * 1024;
    static constexpr int formatVersion = 1;

    PresetManager (juce::AudioProcessorValueTreeState& store, EditHistory& editHistory);
    ~PresetManager() override;

    PresetManager (const PresetManager&) = delete;
    PresetManager& operator= (const PresetManager&) = delete;

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    /** Makes the identity (name, index) current and not modified. */
    void markLoaded (const juce::String& name, int index);

    /** Loads a factory preset; the index wraps into the list. */
    void loadFactory (int index);
    void next();
    void previous();
    void resetToDefault();

    EditHistory::PresetMark getMark() const;
    void setMark (const EditHistory::PresetMark& mark);

    /** Takes the identity from the state tree after the host installed a state. */
    void restoreFromState();

    juce::String getCurrentName() const;
    int getCurrentIndex() const noexcept { return currentIndex.load(); }
    bool isModified() const noexcept { return modified.load(); }

    // User preset files
    juce::File getUserFolder() const;
    juce::File ensureUserFolder() const;
    juce::File suggestedSaveFile() const;
    static juce::File withPresetExtension (const juce::File& file);
    PresetFileResult saveToFile (const juce::File& file);
    bool saveUser (const juce::String& name);
    PresetFileResult loadFromFile (const juce::File& file);

    /** When not empty, used as the user preset folder. */
    juce::File userFolderOverride;

private:
    void setIdentity (const juce::String& name, int index, bool isModified);

    juce::AudioProcessorValueTreeState& apvts;
    EditHistory& history;
    juce::String currentName { "Init" };
    std::atomic<int> currentIndex { -1 };
    std::atomic<bool> modified { false };
    std::atomic<bool> loading { false };
    mutable juce::SpinLock nameLock; // guards currentName
    juce::StringArray listenedIds;

    JUCE_LEAK_DETECTOR (PresetManager)
};
} // namespace trl
