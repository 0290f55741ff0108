#pragma once

#include "engine/ModuleRecord.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace trl
{
/** Every host parameter: the globals, then per module its on switch and slots. */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

/** Help sentence of a parameter identifier; empty for an unknown one. */
juce::String blurbFor (const juce::String& id);

/** Display text of a value: two decimals below 10, one below 1000, none above,
    followed by a blank and the unit when there is one. */
juce::String valueText (float value, const juce::String& unit);

/** All parameter identifiers in layout order. */
juce::StringArray allParameterIds();

const ParamSpec* globalTable();
int globalCount();

/** The panel value that a parameter saves for value so that the value loads and saves as
    itself. A load takes a value panel units -> normalised -> panel units in float,
    roundTrips times (the parameter store does it twice, a stored slot once), which need
    not give the value back; this follows that map until it repeats and takes the smallest
    value of the repeating cycle, which every value on the way leads to as well. */
float stablePanelValue (const juce::RangedAudioParameter& parameter, float value, int roundTrips);
} // namespace trl
