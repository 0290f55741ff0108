#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>

namespace trl
{
/** Kind of a parameter record. */
enum ParamKind : int
{
    kindContinuous = 0,
    kindChoice = 1,
    kindSwitch = 2
};

/** Mapping of a continuous parameter's control travel. */
enum ParamSkew : int
{
    skewLinear = 0,
    skewLog = 1,     // middle of the travel at the geometric mean
    skewCentred = 2  // signed square for a range centred on zero, else middle at 30 % of the range
};

/** Static description of one parameter. For a module slot, id and name are
    the parts that follow the module key and the module name; a null id marks
    an empty slot. */
struct ParamSpec
{
    const char* id;
    const char* name;
    const char* shortLabel;
    int kind;
    float min;
    float max;
    float defaultValue;
    int skew;
    const char* unit;
    const char* choices; // choice texts joined by "|"
    const char* help;
};

/** The processing modules in signal order: 0 to 4 are pitch-engine stages,
    5 to 23 the rack modules. */
enum class ModuleId : int
{
    harmony = 0,
    octaver,
    doubler,
    vibrato,
    whammy,
    freqShift,
    vocoder,
    talkbox,
    ringMod,
    distort,
    crush,
    filter,
    comp,
    deEss,
    gate,
    eq,
    air,
    width,
    granular,
    phaser,
    chorus,
    delay,
    shimmer,
    reverb
};

constexpr int moduleCount = 24;
constexpr int moduleSlotCount = 8;

/** Static description of one processing module. Filled slots come first. */
struct ModuleInfo
{
    ModuleId id;
    const char* title;
    const char* idPrefix;
    int group;
    const char* tagline;
    ParamSpec params[moduleSlotCount];
};

/** The record of a module; ids outside the table give HARMONY's record. */
const ModuleInfo& moduleInfo (ModuleId id);

/** Identifier of slot 0 to 7 of a module, or an empty string for an empty slot. */
juce::String moduleParamId (ModuleId id, int slot);

/** Whether slot `slot` of the record has the identifier `id`: modules check their
    slot enums against their records with it at compile time. */
constexpr bool slotIs (const ModuleInfo& info, int slot, const char* id)
{
    const char* a = info.params[slot].id;
    if (a == nullptr)
        return false;
    for (; *a != '\0' && *a == *id; ++a, ++id) {}
    return *a == *id;
}

/** A value held to the record's range; NaN stays NaN. */
constexpr double clampToRange (const ParamSpec& spec, double value)
{
    return std::clamp<double> (value, spec.min, spec.max);
}
} // namespace trl
