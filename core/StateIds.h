#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** Node types and property names of the saved state trees: the host session, preset
    files, the A/B and session slots and the MIDI-learn mappings. */
namespace trl::ids
{
inline const juce::Identifier stateType { "Trillith" };
inline const juce::Identifier paramType { "PARAM" };
inline const juce::Identifier abCompareType { "AB_COMPARE" };
inline const juce::Identifier slotType { "SLOT" };
inline const juce::Identifier mappingsType { "MIDI_MAPPINGS" };
inline const juce::Identifier mapType { "MAP" };

inline const juce::Identifier id { "id" };
inline const juce::Identifier value { "value" };
inline const juce::Identifier presetName { "presetName" };
inline const juce::Identifier presetIndex { "presetIndex" };
inline const juce::Identifier presetModified { "presetModified" };
inline const juce::Identifier active { "active" };
inline const juce::Identifier product { "kesProduct" };
inline const juce::Identifier presetFormat { "kesPresetFormat" };
inline const juce::Identifier unit { "kesUnit" };
inline const juce::Identifier unitLink { "kesUnitLink" };
inline const juce::Identifier editorView { "editorView" };
inline const juce::Identifier uiScale { "uiScale" };
inline const juce::Identifier cc { "cc" };
inline const juce::Identifier channel { "ch" };
inline const juce::Identifier param { "param" };
} // namespace trl::ids
