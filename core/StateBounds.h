#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>

namespace trl
{
/** The most characters a restored preset name keeps. */
constexpr int maxRestoredNameLength = 256;

/** The most MIDI-learn mappings a restore keeps: one for each controller of each channel. */
constexpr int maxRestoredMappings = 16 * 128;

/** The most characters a restored mapping's parameter identifier keeps. */
constexpr int maxRestoredMappedIdLength = 64;

/** What a host state read from outside keeps: the parts that this program writes,
    bounded, in the order the data has them.

    Root: "presetName" (cut to maxRestoredNameLength), "presetIndex", "uiScale",
    "kesUnit", "kesUnitLink"; the first "PARAM" child of each parameter of the store
    with its "id" and "value"; the first "MIDI_MAPPINGS" with at most
    maxRestoredMappings entries, each a "MAP" with its "cc", "ch" and "param"; the
    first "AB_COMPARE" with "active" and its first "SLOT" ("presetName" cut,
    "presetIndex", "presetModified" and "PARAM" children as at the root). Numbers
    are read as the program reads them (an int that does not fit is its fallback);
    every other property, child and attribute is dropped. */
juce::ValueTree boundRestoredState (const juce::ValueTree& loaded, const juce::AudioProcessorValueTreeState& store);
} // namespace trl
