/*
 * Pins down the parameter layout that a host sees: ids and their order, names, ranges, defaults,
 * value texts and help sentences. ParamHost builds a real parameter store from the layout, and the
 * fixture's helpers look parameters up in it. The tests then compare the store with the module
 * records and with tables of literal expectations, so a change to an id, a position or a default
 * has to be made here as well. The last test sends raw values to the switches and reads back what
 * they hold.
 */
#include "core/Parameters.h"
#include "engine/modules/delay/DelayModule.h"

#include "BareProcessor.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <stdexcept>
#include <tuple>

namespace
{
/** The smallest processor that owns a parameter store built from the layout. */
class ParamHost : public trltest::BareProcessor
{
public:
    // Building the store registers the parameters with this processor, which is why getParameters
    // lists them in layout order. There is no undo manager.
    ParamHost() : state (*this, nullptr, "PARAMS", trl::createParameterLayout()) {}

    juce::AudioProcessorValueTreeState state;
};

// GoogleTest makes a new fixture for each test, so each starts with a fresh host at its defaults
// and values set in one test do not reach another.
class ParametersTest : public ::testing::Test
{
protected:
    // Throws on an unknown id, so that a mistyped or removed id fails the test with its name
    // instead of dereferencing null.
    juce::RangedAudioParameter& param (const juce::String& id)
    {
        auto* p = host.state.getParameter (id);
        if (p == nullptr)
            throw std::runtime_error (("no parameter " + id).toStdString());
        return *p;
    }

    juce::StringArray hostIds()
    {
        juce::StringArray ids;
        // The cast is to a reference, so a parameter without an id throws std::bad_cast rather
        // than being left out of the list.
        for (auto* p : host.getParameters())
            ids.add (dynamic_cast<juce::AudioProcessorParameterWithID&> (*p).paramID);
        return ids;
    }

    ParamHost host;
};

TEST_F (ParametersTest, LayoutHoldsEveryParameterOnceInOrder)
{
    const auto ids = hostIds();
    // 187 is 18 globals, 24 on switches and 145 module slots. The assertion stops the test before
    // the fixed indices below are used.
    ASSERT_EQ (ids.size(), 187);
    EXPECT_EQ (ids, trl::allParameterIds());
    // A set drops duplicates, so an equal size means that no id occurs twice.
    EXPECT_EQ (std::set<juce::String> (ids.begin(), ids.end()).size(), 187u);

    const juce::StringArray globals { "mode", "pitch", "fine", "glide", "formant", "link", "keySource", "key", "scale",
                                      "drive", "input", "mix", "output", "quality", "bypass", "freeze", "solo", "select" };
    ASSERT_EQ (trl::globalCount(), 18);
    for (int i = 0; i < 18; ++i)
    {
        EXPECT_EQ (ids[i], globals[i]);
        EXPECT_EQ (juce::String (trl::globalTable()[i].id), globals[i]);
    }
    // The modules follow the globals, each as its on switch and then its slots, so index 18 is the
    // first switch and 19 the first slot.
    EXPECT_EQ (ids[18], "harmOn");
    EXPECT_EQ (ids[19], "harmVoice1");
    EXPECT_EQ (ids[186], "revHighCut");

    // JUCE uses the version hint when it orders parameters for Audio Units, so a changed hint can
    // move parameters in saved sessions there.
    for (auto* p : host.getParameters())
        EXPECT_EQ (p->getVersionHint(), 1) << p->getName (100);
}

TEST_F (ParametersTest, ModuleRecordsMatchTheirIdsAndSlotCounts)
{
    // Filled slots per module, in id order; they add up to 145.
    const int filled[trl::moduleCount] = { 8, 6, 5, 6, 4, 6, 7, 7, 8, 6, 5, 8, 5, 4, 4, 8, 4, 5, 8, 5, 3, 7, 8, 8 };
    int slots = 0;

    for (int m = 0; m < trl::moduleCount; ++m)
    {
        const auto& info = trl::moduleInfo (static_cast<trl::ModuleId> (m));
        EXPECT_EQ (static_cast<int> (info.id), m);
        // Groups are runs of six ids: 0 to 5 are group 0, and 18 to 23 are group 3.
        EXPECT_EQ (info.group, m / 6) << info.title;

        int n = 0;
        // Counts the filled slots up to the first empty one. The loop after it checks that the
        // rest are empty too, so filled slots have no gaps between them.
        while (n < trl::moduleSlotCount && info.params[n].id != nullptr)
            ++n;
        for (int s = n; s < trl::moduleSlotCount; ++s)
            EXPECT_EQ (info.params[s].id, nullptr) << info.title << " slot " << s << " follows an empty slot";
        EXPECT_EQ (n, filled[m]) << info.title;
        slots += n;

        // The on switch precedes the module's slots and starts off.
        auto& on = param (juce::String (info.idPrefix) + "On");
        EXPECT_EQ (on.getValue(), 0.0f) << info.title;
        EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (&on), nullptr);
    }
    EXPECT_EQ (18 + trl::moduleCount + slots, 187);

    // Ids outside the table fall back to HARMONY.
    EXPECT_STREQ (trl::moduleInfo (static_cast<trl::ModuleId> (24)).title, "HARMONY");
    // Covers both sides of the table: 24 is one past the last id and -1 lies before the first.
    EXPECT_STREQ (trl::moduleInfo (static_cast<trl::ModuleId> (-1)).title, "HARMONY");
}

TEST_F (ParametersTest, HostNamesFollowTheModuleNames)
{
    // Names need not follow ids: gatTreble is shown as Gate Release and whamOn as Dive On. Host
    // sessions can rely on ids, so the two are checked as separate facts.
    const std::pair<const char*, const char*> cases[] = {
        { "harmOn", "Harmony On" },         { "harmVoice1", "Harmony Voice 1" }, { "whamOn", "Dive On" },
        { "fshOn", "Freq shift On" },       { "fshShift", "Freq shift Shift" },  { "rngFreq", "Ring mod Frequency" },
        { "desThresh", "De ess Threshold" }, { "eqLow", "Eq Low Gain" },         { "gatTreble", "Gate Release" },
        { "gatBass", "Gate Filter" },       { "quality", "HQ" },                 { "solo", "Solo Module" },
        { "select", "Selected Module" },    { "link", "Formant Link" },          { "revHighCut", "Reverb High Cut" },
        { "shmPreDelay", "Shimmer Pre-Delay" },
    };
    for (const auto& [id, name] : cases)
        EXPECT_EQ (param (id).getName (100), juce::String (name)) << id;

    // The module name, as in each on switch's host name, never keeps a "-".
    for (int m = 0; m < trl::moduleCount; ++m)
    {
        // Looks at the switch names because a slot's own name may hold a hyphen, as in Shimmer
        // Pre-Delay. A title such as DE-ESS has to come out as "De ess".
        const auto name = param (juce::String (trl::moduleInfo (static_cast<trl::ModuleId> (m)).idPrefix) + "On").getName (100);
        EXPECT_FALSE (name.containsChar ('-')) << name;
    }
}

TEST_F (ParametersTest, ModuleParamIdResolvesSlots)
{
    using trl::ModuleId;
    // Empty slots and slot numbers outside the table give an empty id, while an unknown module
    // falls back to HARMONY: module 40, slot 7 gives harmFormant.
    const std::tuple<ModuleId, int, const char*> cases[] = {
        { ModuleId::octaver, 6, "" },         { ModuleId::gate, 1, "gatTreble" },  { ModuleId::harmony, 0, "harmVoice1" },
        { ModuleId::reverb, 7, "revHighCut" }, { ModuleId::delay, 1, "dlySync" },   { ModuleId::chorus, 3, "" },
        { ModuleId::whammy, 3, "whamCurve" },  { static_cast<ModuleId> (40), 7, "harmFormant" },
        { ModuleId::eq, 8, "" },               { ModuleId::eq, -1, "" },
    };
    for (const auto& [id, slot, expected] : cases)
        EXPECT_EQ (trl::moduleParamId (id, slot), juce::String (expected)) << static_cast<int> (id) << "/" << slot;

    // Every filled slot names a parameter of the layout.
    for (int m = 0; m < trl::moduleCount; ++m)
        for (int s = 0; s < trl::moduleSlotCount; ++s)
        {
            // Works in both directions: a filled slot must find its parameter, and an empty id
            // must find none.
            const auto id = trl::moduleParamId (static_cast<ModuleId> (m), s);
            EXPECT_EQ (id.isNotEmpty(), host.state.getParameter (id) != nullptr) << m << "/" << s;
        }
}

TEST_F (ParametersTest, ValueTextRoundsToTheMagnitude)
{
    // Two decimals below 10, one below 1000 and none from there on, with the choice made on the
    // rounded size: 9.996 reads "10.0", not "10.00", and 999.96 reads "1000". A negative value
    // that rounds to zero loses its sign, as -0.004 does.
    const std::tuple<float, const char*, const char*> cases[] = {
        { 0.0f, "", "0.00" },          { 1.5f, "dB", "1.50 dB" },     { 9.99f, "", "9.99" },
        { 9.996f, "", "10.0" },        { 10.0f, "", "10.0" },         { 440.0f, "Hz", "440.0 Hz" },
        { 999.9f, "", "999.9" },       { 999.96f, "", "1000" },       { 1000.0f, "", "1000" },
        { 12000.0f, "Hz", "12000 Hz" }, { -0.004f, "", "0.00" },      { -0.04f, "", "-0.04" },
        { -0.04f, "ms", "-0.04 ms" },  { -12.345f, "st", "-12.3 st" }, { 0.125f, "%", "0.13 %" },
        { -2000.0f, "Hz", "-2000 Hz" }, { -0.01f, "", "-0.01" },
    };
    for (const auto& [value, unit, expected] : cases)
        EXPECT_EQ (trl::valueText (value, unit), juce::String (expected)) << value;
}

// Several ranges are curved, so the middle of the travel is not the middle of the values. For
// fshShift, position 0.75 is half-way from centre to top but gives 500 of 2000 Hz, a quarter, and
// the negative side mirrors it.
TEST_F (ParametersTest, ContinuousRangesMapTheControlTravel)
{
    // id, normalised position, value there, host text there
    const std::tuple<const char*, float, float, const char*> cases[] = {
        { "fshShift", 0.5f, 0.0f, "0.00 Hz" },     { "fshShift", 0.25f, -500.0f, "-500.0 Hz" },
        { "fshShift", 1.0f, 2000.0f, "2000 Hz" },  { "fshShift", 0.0f, -2000.0f, "-2000 Hz" },
        { "fshShift", 0.75f, 500.0f, "500.0 Hz" }, { "whamGlide", 0.5f, 600.0f, "600.0 ms" },
        { "tbxGlide", 0.5f, 300.0f, "300.0 ms" },  { "revPreDelay", 0.5f, 75.0f, "75.0 ms" },
        { "octTone", 0.5f, 800.0f, "800.0 Hz" },   { "cmpRatio", 0.5f, std::sqrt (20.0f), "4.47" },
        { "pitch", 0.5f, 0.0f, "0.00 st" },        { "pitch", 0.75f, 6.0f, "6.00 st" },
        { "input", 0.0f, -24.0f, "-24.0 dB" },     { "mix", 1.0f, 100.0f, "100.0 %" },
        { "cruBits", 0.5f, 8.5f, "8.50" },         { "gatBass", 0.0f, 1.0f, "1.00 Hz" },
    };
    for (const auto& [id, position, value, textAt] : cases)
    {
        auto& p = param (id);
        // The fixed part of the tolerance covers expected values of 0, where the relative part
        // vanishes; at 2000 the sum is 0.201.
        EXPECT_NEAR (p.convertFrom0to1 (position), value, std::abs (value) * 1.0e-4f + 1.0e-3f) << id << " @ " << position;
        EXPECT_EQ (p.getText (position, 100), juce::String (textAt)) << id << " @ " << position;
        // The text already holds the unit, so a label would make a host that shows both print it
        // twice.
        EXPECT_EQ (p.getLabel(), juce::String()) << id;
    }

    // The way back from value to position has to undo the curve on both sides of zero.
    auto& shift = param ("fshShift");
    EXPECT_FLOAT_EQ (shift.convertTo0to1 (2000.0f), 1.0f);
    EXPECT_FLOAT_EQ (shift.convertTo0to1 (-2000.0f), 0.0f);
    EXPECT_FLOAT_EQ (shift.convertTo0to1 (-500.0f), 0.25f);
    EXPECT_FLOAT_EQ (shift.convertTo0to1 (0.0f), 0.5f);

    // Semitone and bit ranges are continuous: no stepping to whole numbers.
    for (const char* id : { "cruBits", "pitch", "formant", "grnPitch", "dlyPitch" })
    {
        auto* p = dynamic_cast<juce::AudioParameterFloat*> (&param (id));
        ASSERT_NE (p, nullptr) << id;
        EXPECT_EQ (p->range.interval, 0.0f) << id;
        // Position 0.51 is used because the centre can be a whole number anyway: pitch is 0 at 0.5
        // but about 0.24 here, which stepping would round away.
        EXPECT_NE (p->convertFrom0to1 (0.51f), std::round (p->convertFrom0to1 (0.51f))) << id;
    }
}

TEST_F (ParametersTest, DefaultsMatchTheCatalogue)
{
    // Switches and continuous parameters: the default value in panel units.
    const std::pair<const char*, float> values[] = {
        { "quality", 1.0f },     { "octFormant", 1.0f }, { "bypass", 0.0f },     { "link", 0.0f },
        { "vibSync", 0.0f },     { "glide", 2.0f },      { "mix", 100.0f },      { "fshShift", 100.0f },
        { "octTone", 1200.0f },  { "cruRate", 26040.0f }, { "gatThresh", -45.0f }, { "dlyTime", 375.0f },
        { "harmLevel", -3.0f },  { "revHighCut", 8000.0f }, { "grnMix", 50.0f },  { "phsFeedback", 40.0f },
    };
    for (const auto& [id, value] : values)
    {
        auto& p = param (id);
        // getDefaultValue is normalised, so it is converted to panel units first. An expected 0
        // leaves no tolerance and must match exactly.
        EXPECT_NEAR (p.convertFrom0to1 (p.getDefaultValue()), value, std::abs (value) * 1.0e-4f) << id;
        // The store's raw value is already in panel units, and before any change it must equal the
        // default.
        EXPECT_NEAR (*host.state.getRawParameterValue (id), value, std::abs (value) * 1.0e-4f) << id;
    }

    // Choices: the default text, the number of texts, first and last text.
    const std::tuple<const char*, const char*, int, const char*, const char*> choices[] = {
        { "mode", "TRANSPOSE", 4, "TRANSPOSE", "MIDI" },   { "scale", "MAJOR", 13, "CHROMATIC", "BLUES" },
        { "key", "C", 12, "C", "B" },                       { "harmVoice1", "+3RD", 16, "OFF", "+OCT" },
        { "harmVoice2", "+5TH", 16, "OFF", "+OCT" },        { "harmVoice3", "OFF", 16, "OFF", "+OCT" },
        { "vocOctave", "0", 5, "-2", "+2" },                { "tbxOctave", "0", 5, "-2", "+2" },
        { "tbxQuality", "MID", 3, "LOW", "HIGH" },          { "rngRatio", "1", 6, "0.5", "4" },
        { "dstMode", "DRIVE", 5, "DENSITY", "DYNO" },       { "vocCarrier", "SAW", 5, "SAW", "CHORD" },
        { "whamCurve", "LINEAR", 3, "LINEAR", "SLOW" },     { "shmInterval", "+12", 6, "+12", "+24" },
        { "dlySync", "OFF", 21, "OFF", "1/64" },            { "select", "HARMONY", 24, "HARMONY", "REVERB" },
    };
    for (const auto& [id, defaultText, count, first, last] : choices)
    {
        auto* p = dynamic_cast<juce::AudioParameterChoice*> (&param (id));
        ASSERT_NE (p, nullptr) << id;
        // Asserted, since the line that reads the last choice would otherwise index past the list.
        ASSERT_EQ (p->choices.size(), count) << id;
        EXPECT_EQ (p->choices[0], juce::String (first)) << id;
        EXPECT_EQ (p->choices[count - 1], juce::String (last)) << id;
        // Goes through the base class, the interface a host uses, because AudioParameterChoice
        // keeps its overrides of these calls private.
        auto& hostFacing = static_cast<juce::AudioProcessorParameter&> (*p);
        EXPECT_EQ (hostFacing.getText (hostFacing.getDefaultValue(), 100), juce::String (defaultText)) << id;
        EXPECT_EQ (p->getCurrentChoiceName(), juce::String (defaultText)) << id;
    }

    // The selector offers the module titles in module order.
    const auto& selectChoices = dynamic_cast<juce::AudioParameterChoice&> (param ("select")).choices;
    for (int m = 0; m < trl::moduleCount; ++m)
        EXPECT_EQ (selectChoices[m], juce::String (trl::moduleInfo (static_cast<trl::ModuleId> (m)).title));

    // After OFF the lengths run from longest to shortest, dotted and triplet ones in their place
    // by duration: 1/4 D is 0.375 of a whole note, 1/2 T 0.333 and 1/4 0.25. The parameter holds
    // an index into this list, so inserting or moving an entry changes what stored values mean.
    const juce::StringArray sync { "OFF", "8/1", "4/1", "2/1", "1/1", "1/2 D", "1/2", "1/4 D", "1/2 T", "1/4", "1/8 D",
                                   "1/4 T", "1/8", "1/16 D", "1/8 T", "1/16", "1/32 D", "1/16 T", "1/32", "1/32 T", "1/64" };
    EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice&> (param ("dlySync")).choices, sync);
    // The delay module keeps the same list as one string with "|" between entries, so the two
    // forms must agree in text and order.
    EXPECT_EQ (trl::DelayModule::syncChoices(), sync.joinIntoString ("|"));
    EXPECT_EQ (trl::DelayModule::info().params[1].choices, trl::DelayModule::syncChoices().toRawUTF8());
}

TEST_F (ParametersTest, BlurbsComeFromTheRecords)
{
    // The help for an on switch is the module's own sentence followed by "Switches", the title and
    // "on or off." Ids match whole and with case, so "Mode", "modeX" and the bare prefix "harm"
    // give an empty text.
    const std::pair<const char*, const char*> cases[] = {
        { "mode", "TRANSPOSE shifts; TUNE snaps to the key; ROBOT holds one note; MIDI takes the note from a keyboard." },
        { "select", "Which module the screen and the eight encoders are showing." },
        { "dlyOn", "Pitch-climbing tape echo. Switches DELAY on or off." },
        { "harmOn", "Scale-aware backing voices. Switches HARMONY on or off." },
        { "desOn", "Tames harsh esses. Switches DE-ESS on or off." },
        { "octSub2", "Two octaves down. -60 dB is off." },
        { "dlySync", "Lock the repeat time to a note length at the host tempo; OFF uses TIME. Kept within 100-1800 ms." },
        { "modeX", "" }, { "Mode", "" }, { "harm", "" }, { "", "" }, { "nothing", "" },
    };
    for (const auto& [id, expected] : cases)
        EXPECT_EQ (trl::blurbFor (id), juce::String (expected)) << id;

    // Every parameter has a help sentence; only on switches share the ". Switches" form.
    for (const auto& id : trl::allParameterIds())
    {
        const auto blurb = trl::blurbFor (id);
        EXPECT_TRUE (blurb.endsWithChar ('.')) << id << ": " << blurb;
        // Comparing the two booleans checks both directions: a switch must have the phrase, and a
        // parameter of another kind must not.
        EXPECT_EQ (blurb.contains (". Switches "), id.endsWith ("On")) << id;
    }
}
} // namespace

// A host may send a value between or beyond the two states. From 0.5 up it reads as exactly 1,
// below that as 0, and NaN as 0.
TEST_F (ParametersTest, SwitchesSnapWhatTheHostSendsToOffOrOn)
{
    int switches = 0;
    for (auto* p : host.getParameters())
    {
        // Picks switches by type rather than by id, so global ones such as bypass are covered
        // along with the modules' on switches.
        if (dynamic_cast<juce::AudioParameterBool*> (p) == nullptr)
            continue;
        ++switches;
        struct Case { float sent, read; };
        for (const auto& c : { Case { 0.557f, 1.0f }, Case { 0.4999f, 0.0f }, Case { 0.5f, 1.0f }, Case { 7.0f, 1.0f },
                               Case { -2.0f, 0.0f }, Case { std::numeric_limits<float>::quiet_NaN(), 0.0f } })
            {
                p->setValueNotifyingHost (c.sent);
                EXPECT_EQ (p->getValue(), c.read) << p->getName (32) << " sent " << c.sent;
            }
    }
    // Guards against a loop that found no switches and so checked nothing; the 24 module switches
    // alone exceed this.
    EXPECT_GT (switches, 20);
}
