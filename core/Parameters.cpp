/*
 * Turns the static parameter records, one table of globals here and one set of slots per catalogue
 * module, into the host parameter layout, and answers lookups on the same records. Layout creation
 * and the identifier list both go through one visitor, so identifiers and order agree between
 * them; the help lookup walks the tables itself and has to form identifiers the same way.
 * Parameter objects get their range from the record's skew and their display text from the value
 * formatter. Nothing here changes after start-up, so there is no shared state and no required
 * order of calls.
 */
#include "core/Parameters.h"

#include "engine/rack/ModuleCatalogue.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace trl
{
namespace
{
// Row order is layout order. For a choice the default is an index into the "|" list, so scale's
// 1.0 means MAJOR; its number of choices comes from that list, and the maximum has to be kept in
// step by hand (scale: 13 names, maximum 12).
const ParamSpec globals[] = {
    { "mode", "Mode", "MODE", kindChoice, 0.0f, 3.0f, 0.0f, skewLinear, "", "TRANSPOSE|TUNE|ROBOT|MIDI",
      "TRANSPOSE shifts; TUNE snaps to the key; ROBOT holds one note; MIDI takes the note from a keyboard." },
    { "pitch", "Pitch", "PITCH", kindContinuous, -12.0f, 12.0f, 0.0f, skewLinear, "st", "",
      "Transposition in semitones. In ROBOT it picks the note, relative to C5." },
    { "fine", "Fine", "FINE", kindContinuous, -50.0f, 50.0f, 0.0f, skewLinear, "ct", "",
      "Fine transposition in cents." },
    { "glide", "Glide", "GLIDE", kindContinuous, 0.0f, 10.0f, 2.0f, skewLinear, "", "",
      "How fast TUNE, ROBOT and MIDI move to a new note: 0 is the instant hard-tune step, 10 a slow natural slide." },
    { "formant", "Formant", "FORMANT", kindContinuous, -12.0f, 12.0f, 0.0f, skewLinear, "st", "",
      "Moves the voice's formants: down is deeper and bigger, up is smaller and brighter." },
    { "link", "Formant Link", "FORMANT LINK", kindSwitch, 0.0f, 1.0f, 0.0f, skewLinear, "", "",
      "On: formants follow the pitch, the sped-up tape sound. Off: they stay put and the shift sounds natural." },
    { "keySource", "Key From", "KEY FROM", kindChoice, 0.0f, 1.0f, 0.0f, skewLinear, "", "SCALE|MIDI",
      "Where TUNE gets its notes: the key and scale, or whatever is held on a MIDI keyboard." },
    { "key", "Key", "KEY", kindChoice, 0.0f, 11.0f, 0.0f, skewLinear, "", "C|C#|D|D#|E|F|F#|G|G#|A|A#|B",
      "The key's root note." },
    { "scale", "Scale", "SCALE", kindChoice, 0.0f, 12.0f, 1.0f, skewLinear, "",
      "CHROMATIC|MAJOR|MINOR|HARM MINOR|MEL MINOR|DORIAN|PHRYGIAN|LYDIAN|MIXOLYDIAN|LOCRIAN|MAJ PENTA|MIN PENTA|BLUES",
      "The scale TUNE snaps to and HARMONY counts its steps in. CHROMATIC snaps to every semitone." },
    { "drive", "Drive", "DRIVE", kindContinuous, 0.0f, 10.0f, 0.0f, skewLinear, "", "",
      "Gritty overdrive on the shifted voice." },
    { "input", "Input", "INPUT", kindContinuous, -24.0f, 24.0f, 0.0f, skewLinear, "dB", "",
      "Input level into the pitch engine and every module. The INPUT meter reads after it; BYPASS passes the input as it came in." },
    { "mix", "Mix", "MIX", kindContinuous, 0.0f, 100.0f, 100.0f, skewLinear, "%", "",
      "Blend of the original and the shifted voice. Below 100% it is an instant double or harmony." },
    { "output", "Output", "OUTPUT", kindContinuous, -24.0f, 12.0f, 0.0f, skewLinear, "dB", "",
      "Output level after every module." },
    { "quality", "HQ", "HQ", kindSwitch, 0.0f, 1.0f, 1.0f, skewLinear, "", "",
      "On: the finest pitch engine. Off: a lower-latency engine for tracking live. Both keep formants independent." },
    { "bypass", "Bypass", "BYPASS", kindSwitch, 0.0f, 1.0f, 0.0f, skewLinear, "", "",
      "Passes the input through, delayed to match the plugin's latency." },
    { "freeze", "Freeze", "FREEZE", kindSwitch, 0.0f, 1.0f, 0.0f, skewLinear, "", "",
      "Holds the current correction: the voice keeps the shift it has now, wherever the singer goes." },
    { "solo", "Solo Module", "SOLO", kindSwitch, 0.0f, 1.0f, 0.0f, skewLinear, "", "",
      "Bypasses every rack module (FREQ SHIFT to REVERB) except the selected one; the pitch engine and its modules keep playing." },
    // Its choices, the module titles, are filled in by the layout.
    { "select", "Selected Module", "Selected Module", kindChoice, 0.0f, 23.0f, 0.0f, skewLinear, "", "",
      "Which module the screen and the eight encoders are showing." },
};

constexpr int numGlobals = (int) (sizeof (globals) / sizeof (globals[0]));
// Adding or removing a row stops the build until this count is changed too.
static_assert (numGlobals == 18, "the global table holds 18 parameters");

// Every module's on switch; its identifier and host name are formed like a slot's.
constexpr ParamSpec onSwitch { "On", "On", "ON", kindSwitch, 0.0f, 1.0f, 0.0f, skewLinear, "", "", "" };

// Record fields may be null, which becomes an empty string. The bytes are decoded as UTF-8, so a
// unit or title may hold non-ASCII characters.
juce::String text (const char* s)
{
    return s != nullptr ? juce::String (juce::CharPointer_UTF8 (s)) : juce::String();
}

// Compares the characters, since equal literals need not share an address.
bool isSelect (const ParamSpec& spec)
{
    return std::strcmp (spec.id, "select") == 0;
}

/** Title lower-cased, "-" as a blank, first character upper-cased: "DE-ESS" -> "De ess". */
juce::String moduleName (const ModuleInfo& info)
{
    const auto lower = text (info.title).toLowerCase().replaceCharacter ('-', ' ');
    return lower.substring (0, 1).toUpperCase() + lower.substring (1);
}

// Joined with the separator that make() splits on, so a title containing "|" would turn into two
// choices. A choice's index equals the module's index in the catalogue.
juce::String moduleTitles()
{
    juce::StringArray titles;
    for (int m = 0; m < moduleCount; ++m)
        titles.add (text (moduleCatalogue()[m].info().title));
    return titles.joinIntoString ("|");
}

/** Visits every parameter in layout order with its identifier, host name,
    record and the choice texts that replace the record's own (usually empty). */
template <typename Visitor>
void forEachParameter (Visitor&& visit)
{
    // Only the select row gets a replacement list; an empty string tells make() to use the
    // record's own choices.
    for (const auto& g : globals)
        visit (text (g.id), text (g.name), g, isSelect (g) ? moduleTitles() : juce::String());

    for (int m = 0; m < moduleCount; ++m)
    {
        const auto& info = moduleCatalogue()[m].info();
        const auto key = text (info.idPrefix);
        const auto name = moduleName (info);

        visit (key + onSwitch.id, name + " " + onSwitch.name, onSwitch, juce::String());

        // A slot with a null identifier is an unused place in the record: it yields no parameter,
        // and the slots after it are still visited.
        for (const auto& slot : info.params)
            if (slot.id != nullptr)
                visit (key + slot.id, name + " " + text (slot.name), slot, juce::String());
    }
}

// Maps the host's 0..1 to panel units. A skew whose condition on the limits is not met, such as a
// logarithmic one starting at 0, falls through to a plain linear range.
juce::NormalisableRange<float> rangeFor (const ParamSpec& spec)
{
    const float lo = spec.min, hi = spec.max;

    if (spec.skew == skewCentred && lo < 0.0f && std::abs (lo + hi) < 1.0e-6f)
    {
        // Signed square around zero: fine near the middle, coarse at the ends.
        return { lo, hi,
                 [] (float, float end, float proportion)
                 {
                     // With limits of -12 and 12, proportion 0.75 gives s = 0.5 and a value of 12
                     // * 0.25 = 3. The start argument can be ignored because this branch requires
                     // limits symmetrical around zero.
                     const float s = 2.0f * proportion - 1.0f;
                     return end * s * std::abs (s);
                 },
                 [] (float, float end, float value)
                 {
                     // The inverse of the function above: 3 / 12 = 0.25, its root is 0.5, and (1 +
                     // 0.5) * 0.5 returns 0.75. The sign is split off because a root needs a
                     // non-negative argument.
                     const float x = value / end;
                     return x >= 0.0f ? (1.0f + std::sqrt (x)) * 0.5f : (1.0f - std::sqrt (-x)) * 0.5f;
                 } };
    }

    juce::NormalisableRange<float> range (lo, hi);

    // The logarithmic case puts the geometric mean at mid-travel, so 20 to 20000 has about 632 in
    // the middle. A centred skew with unequal limits puts the point 30% up the range there
    // instead: 3 for 0 to 10.
    if (spec.skew == skewLog && lo > 0.0f)
        range.setSkewForCentre (std::sqrt (lo * hi));
    else if (spec.skew == skewCentred)
        range.setSkewForCentre (0.3f * (hi - lo) + lo);

    return range;
}

std::unique_ptr<juce::RangedAudioParameter> make (const juce::String& id, const juce::String& name,
                                                  const ParamSpec& spec, const juce::String& choicesOverride)
{
    // The 1 is JUCE's version hint for the parameter, not part of the identifier.
    const juce::ParameterID paramId (id, 1);

    if (spec.kind == kindChoice)
    {
        const auto joined = choicesOverride.isNotEmpty() ? choicesOverride : text (spec.choices);
        return std::make_unique<juce::AudioParameterChoice> (paramId, name, juce::StringArray::fromTokens (joined, "|", ""),
                                                             static_cast<int> (spec.defaultValue));
    }

    if (spec.kind == kindSwitch)
        return std::make_unique<juce::AudioParameterBool> (paramId, name, spec.defaultValue >= 0.5f);

    // Captured by copy below, because the formatting function lives on in the parameter after this
    // call returns.
    const auto unit = text (spec.unit);
    return std::make_unique<juce::AudioParameterFloat> (
        paramId, name, rangeFor (spec), spec.defaultValue,
        juce::AudioParameterFloatAttributes().withStringFromValueFunction (
            [unit] (float value, int) { return valueText (value, unit); }));
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    forEachParameter ([&layout] (const juce::String& id, const juce::String& name,
                                 const ParamSpec& spec, const juce::String& choices)
                      { layout.add (make (id, name, spec, choices)); });

    return layout;
}

// Searches the globals first, then the modules. The shared on-switch record has no help of its
// own, so its sentence is built from the module's tagline and title.
juce::String blurbFor (const juce::String& id)
{
    for (const auto& g : globals)
        if (id == g.id)
            return text (g.help);

    for (int m = 0; m < moduleCount; ++m)
    {
        const auto& info = moduleCatalogue()[m].info();
        const auto key = text (info.idPrefix);

        // Has to match the identifier formed in forEachParameter(), prefix plus "On"; otherwise
        // the switch would exist without a help text.
        if (id == key + onSwitch.id)
            return text (info.tagline) + ". Switches " + text (info.title) + " on or off.";

        for (const auto& slot : info.params)
            if (slot.id != nullptr && id == key + slot.id)
                return text (slot.help);
    }

    return {};
}

juce::String valueText (float value, const juce::String& unit)
{
    const double v = value;
    const auto roundedTo = [v] (int decimals)
    {
        const double scale = std::pow (10.0, decimals);
        return std::round (v * scale) / scale; // halves away from zero
    };

    // The number of decimals is chosen from the rounded value, not the raw one, so the text never
    // gains a digit by rounding: 9.996 rounds to 10.00 and shows as "10.0", and 999.96 rounds to
    // 1000.0 and shows as "1000".
    int decimals = 0;
    if (std::abs (roundedTo (2)) < 10.0)
        decimals = 2;
    else if (std::abs (roundedTo (1)) < 1000.0)
        decimals = 1;

    double shown = roundedTo (decimals);
    // For example, -0.001 rounds to -0.0, which compares equal to zero and would otherwise print
    // with a minus sign.
    if (shown == 0.0)
        shown = 0.0; // no negative zero

    auto result = decimals > 0 ? juce::String (shown, decimals) : juce::String::formatted ("%.0f", shown);

    if (unit.isNotEmpty())
        result << " " << unit;

    return result;
}

juce::StringArray allParameterIds()
{
    juce::StringArray ids;
    forEachParameter ([&ids] (const juce::String& id, const juce::String&, const ParamSpec&, const juce::String&)
                      { ids.add (id); });
    return ids;
}

// Points at the static table, so the caller must not free it; globalCount() gives its length.
const ParamSpec* globalTable()
{
    return globals;
}

int globalCount()
{
    return numGlobals;
}
float stablePanelValue (const juce::RangedAudioParameter& parameter, float value, int roundTrips)
{
    // Bounds the search. If 16 values pass without a repeat, the last mapped value is returned,
    // with no promise that it is stable.
    constexpr int maxSteps = 16;
    float seen[maxSteps];
    float x = value;

    for (int n = 0; n < maxSteps; ++n)
    {
        // The first repeat closes the cycle, which runs from seen[k] up to but excluding seen[n].
        // For the path A, B, C, B the match is at k = 1, so the smaller of B and C is returned and
        // A, which only leads in, is left out. A value that maps to itself returns at n = 1. The
        // comparison is exact on purpose: a tolerance could accept a value that still changes on
        // the next load.
        for (int k = 0; k < n; ++k)
            if (seen[k] == x)
                return *std::min_element (seen + k, seen + n);

        seen[n] = x;
        for (int r = 0; r < roundTrips; ++r)
            x = parameter.convertFrom0to1 (parameter.convertTo0to1 (x));
    }

    return x;
}
} // namespace trl
