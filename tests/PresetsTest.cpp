/*
 * Tests the presets compiled into the plugin, the functions that parse and apply them, and the
 * manager that loads, saves and names presets. A Rig builds a whole processor around a temporary
 * user folder; a test changes real parameters through it, then compares parameter values, the
 * preset mark (name, index, modified flag) and the number of undo steps. Refused loads are judged
 * by snapshots of those three taken just before the call. Several tests address factory presets by
 * list index, so the order checked against the category table must hold for them too. The numeric
 * locale is process-wide, so the test that switches it also has to put it back.
 */
#include "core/Parameters.h"
#include "core/PluginProcessor.h"
#include "core/Presets.h"
#include "TempFolder.h"

#include <BinaryData.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <vector>

#if ! JUCE_WINDOWS
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace
{
using trl::PresetManager;

//==============================================================================
// Helpers

struct Rig
{
    // The body runs once both members below exist, so temp.folder is valid here. The override
    // keeps saved presets out of the user's real documents folder.
    Rig() { processor.presetManager->userFolderOverride = temp.folder; }

    // Members are built in this order and destroyed in reverse, so the processor outlives the
    // temporary folder object and both are there for the whole of a test.
    TrillithAudioProcessor processor;
    TempFolder temp { "trillith-presets-test" };

    juce::AudioProcessorValueTreeState& store() { return processor.apvts; }
    PresetManager& presets() { return *processor.presetManager; }
    trl::EditHistory& history() { return *processor.editHistory; }

    // The id must name a registered parameter. jassert checks that in debug builds only, and the
    // reference returned has no way to report a miss.
    juce::RangedAudioParameter& param (const juce::String& id)
    {
        auto* p = store().getParameter (id);
        jassert (p != nullptr);
        return *p;
    }

    // Reads the value in panel units, not the normalised 0 to 1 form that values() collects. A
    // switch reads as 0 or 1 and a choice as its index, which is why tests compare switches with
    // 0.5 and choices by name.
    float value (const juce::String& id) { return store().getRawParameterValue (id)->load(); }

    // Gives an empty string when the parameter is not a choice, so a comparison with an expected
    // name fails in the test instead of dereferencing a null cast.
    juce::String choice (const juce::String& id)
    {
        auto* c = dynamic_cast<juce::AudioParameterChoice*> (&param (id));
        return c != nullptr ? c->getCurrentChoiceName() : juce::String();
    }

    /** A user's edit: one host gesture in panel units. */
    void edit (const juce::String& id, float panelValue)
    {
        auto& p = param (id);
        p.beginChangeGesture();
        // The host interface takes normalised values, so the panel value is converted through the
        // parameter's own range first. The gesture calls around it mark where the edit begins and
        // ends.
        p.setValueNotifyingHost (p.convertTo0to1 (panelValue));
        p.endChangeGesture();
    }

    // Collects normalised values in processor order, so an element's position equals its
    // parameter's getParameterIndex(). The round trip test relies on that to patch a single entry.
    std::vector<float> values()
    {
        std::vector<float> v;
        for (auto* p : processor.getParameters())
            v.push_back (p->getValue());
        return v;
    }

    // Tests compare this count before and after an action, so only the difference matters: one
    // more step for a load, none for a save or a refused file.
    size_t stepCount() { return history().getSteps().size(); }

    juce::File write (const juce::String& name, const juce::String& text)
    {
        const auto file = temp.folder.getChildFile (name);
        // The two false arguments ask for plain UTF-8 without a byte order mark, and the fixed
        // line ending gives the same bytes on each platform.
        file.replaceWithText (text, false, false, "\n");
        return file;
    }
};

/** Normalised values compared within float rounding: a value that travels
    through panel units may come back one step of the last digit off. */
void expectClose (const std::vector<float>& actual, const std::vector<float>& expected, const char* what)
{
    // Guards the index into expected below. A fatal assertion returns from this helper only, so
    // the calling test goes on after a size mismatch.
    ASSERT_EQ (actual.size(), expected.size()) << what;
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR (actual[i], expected[i], 1.0e-6f) << what << ", parameter " << i;
}

// For panel values that have been through the normalised form and back, where 12 may return as a
// neighbouring float. Values that must be exact, such as a pitch of 0, are compared with ==
// instead.
bool near (float a, float b) { return std::abs (a - b) < 1.0e-4f; }

// Builds the expected identity for comparisons. Index -1 stands for anything that is not a factory
// entry: the Init state, or a preset that came from a user file.
trl::EditHistory::PresetMark mark (const juce::String& name, int index, bool modified)
{
    trl::EditHistory::PresetMark m;
    m.name = name;
    m.index = index;
    m.modified = modified;
    return m;
}

/** A preset document in the layout this program writes. */
juce::String presetXml (const juce::String& rootAttributes, const juce::String& children)
{
    // The attributes are pasted straight after the tag name, so a non-empty string must begin with
    // a space, as standardRoot does. An empty string gives a root without a product or a format,
    // which the loader is expected to accept.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<Trillith" + rootAttributes + ">\n" + children + "</Trillith>\n";
}

juce::String paramXml (const juce::String& id, const juce::String& value)
{
    // Nothing is escaped: id and value go into the markup as they are. Numbers and plain ids need
    // no escaping, but a value with a quote or an ampersand would change the document's structure.
    return "  <PARAM id=\"" + id + "\" value=\"" + value + "\"/>\n";
}

const juce::String standardRoot { " kesProduct=\"Trillith\" kesPresetFormat=\"1\"" };

} // namespace

namespace trl
{
// Prints marks in failures; defined with the edit history's tests.
void PrintTo (const EditHistory::PresetMark& m, std::ostream* os);
} // namespace trl

//==============================================================================
// Embedded resources

TEST (PresetsResources, NamesOrderAndOriginalFileNames)
{
    // The identifiers drop the hyphen of a file name and turn its dot into an underscore:
    // DMSans-Bold.ttf becomes DMSansBold_ttf. These four must come first and in this order; the
    // list may hold more behind them.
    const char* names[] = { "factory_json", "DMSansBold_ttf", "DMSansRegular_ttf", "OFL_txt" };
    const char* files[] = { "factory.json", "DMSans-Bold.ttf", "DMSans-Regular.ttf", "OFL.txt" };

    ASSERT_GE (BinaryData::namedResourceListSize, 4);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_STREQ (BinaryData::namedResourceList[i], names[i]);
        EXPECT_STREQ (BinaryData::originalFilenames[i], files[i]);
        EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename (names[i]), files[i]);
    }

    // Every entry is found by its name, with a size.
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        // Starts at a value no lookup should return, so a call that forgets to write the size
        // fails the check below.
        int size = -1;
        EXPECT_NE (BinaryData::getNamedResource (BinaryData::namedResourceList[i], size), nullptr);
        EXPECT_GT (size, 0);
    }

    int size = -1;
    EXPECT_EQ (BinaryData::getNamedResource ("factory_json", size), BinaryData::factory_json);
    EXPECT_EQ (size, BinaryData::factory_jsonSize);
    // The lookup goes by identifier, not by file name, so the original name of an existing
    // resource finds nothing.
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename ("factory.json"), nullptr);
}

TEST (PresetsResources, LookupMissesAndHashCollisions)
{
    // A miss must do two things: return null and set the size to 0. A caller that looks only at
    // the size then sees an empty resource rather than what its variable held before.
    for (const char* name : { "factory.json", "", "nothing_here" })
    {
        int size = -1;
        EXPECT_EQ (BinaryData::getNamedResource (name, size), nullptr) << name;
        EXPECT_EQ (size, 0) << name;
    }

    int size = -1;
    EXPECT_EQ (BinaryData::getNamedResource (nullptr, size), nullptr);
    EXPECT_EQ (size, 0);

    // The lookup compares hashes only: "...jspO" hashes like "...json" (31 * 'p' + 'O' == 31 * 'o' + 'n').
    EXPECT_EQ (BinaryData::getNamedResource ("factory_jspO", size), BinaryData::factory_json);
    // With 'p' = 112 and 'O' = 79 the last two characters give 31 * 112 + 79 = 3551, and 'o' = 111
    // and 'n' = 110 give 31 * 111 + 110 = 3551. The characters before them are the same, so the
    // whole hashes are equal and the wrong name returns the real resource.
    EXPECT_EQ (size, BinaryData::factory_jsonSize);
}

/** True when the TrueType font maps the character to a glyph other than the
    missing-glyph box, read from its 'cmap' table (format 4 or 12). */
bool fontMapsCharacter (const char* data, int size, juce::uint32 c)
{
    const auto* bytes = reinterpret_cast<const juce::uint8*> (data);
    // TrueType numbers are big-endian. A read past the end gives 0, so a truncated font shows
    // empty counts and ends the loops below instead of reading beyond the data.
    const auto u16 = [&] (int at) { return at + 2 <= size ? (juce::uint32) (bytes[at] << 8 | bytes[at + 1]) : 0u; };
    const auto u32 = [&] (int at) { return (u16 (at) << 16) | u16 (at + 2); };

    int cmap = -1;
    // The table directory starts at byte 12 with 16 bytes per entry: a four-letter tag, a
    // checksum, the offset at +8 and the length. The offset counts from the start of the font
    // file.
    for (int t = 0, tables = (int) u16 (4); t < tables; ++t)
        if (std::memcmp (bytes + 12 + 16 * t, "cmap", 4) == 0)
            cmap = (int) u32 (12 + 16 * t + 8);
    if (cmap < 0)
        return false;

    for (int e = 0, records = (int) u16 (cmap + 2); e < records; ++e)
    {
        // The encoding records follow a 4-byte header and take 8 bytes each, with the subtable's
        // offset in the last 4. That offset counts from the start of the cmap table, not of the
        // file, hence the added cmap.
        const int sub = cmap + (int) u32 (cmap + 4 + 8 * e + 4);

        // Format 4 stores 16-bit codes, so a character above 0xffff can only be found in a format
        // 12 subtable. The scan goes on through the remaining records when one subtable has no
        // match.
        if (u16 (sub) == 4 && c <= 0xffff)
        {
            // The field holds twice the number of segments. With 100 segments it reads 200, and
            // each of the four parallel arrays below is 200 bytes long.
            const int segments = (int) u16 (sub + 6) / 2;
            // The end codes follow a 14-byte header. Two padding bytes separate them from the
            // start codes, hence the extra 2; the later arrays follow each other without a gap.
            const int ends = sub + 14, starts = ends + 2 * segments + 2;
            const int deltas = starts + 2 * segments, offsets = deltas + 2 * segments;

            for (int k = 0; k < segments; ++k)
            {
                // Skips a segment that ends before the character or starts after it. Both bounds
                // are inclusive, so a segment holding one character has equal start and end codes.
                if (u16 (ends + 2 * k) < c || u16 (starts + 2 * k) > c)
                    continue;
                const auto delta = u16 (deltas + 2 * k);
                const auto offset = u16 (offsets + 2 * k);
                // With offset 0 the character code itself is the base for the delta. Otherwise the
                // offset counts in bytes from its own place in the offsets array, and the
                // character's distance from the segment start picks the 2-byte entry there.
                auto glyph = offset == 0 ? c : u16 (offsets + 2 * k + (int) offset + 2 * (int) (c - u16 (starts + 2 * k)));
                // A zero entry means the glyph is missing, so the delta must not be added or it
                // would turn into a real glyph number. The sum wraps at 65536: code 65 with delta
                // 65500 gives 65565, which is glyph 29.
                if (glyph != 0)
                    glyph = (glyph + delta) & 0xffff;
                if (glyph != 0)
                    return true;
            }
        }
        else if (u16 (sub) == 12)
        {
            // Format 12 has a 16-byte header, then groups of 12 bytes: first code, last code and
            // first glyph. Lying within a group's inclusive range counts as mapped.
            for (int g = 0, groups = (int) u32 (sub + 12); g < groups; ++g)
                if (u32 (sub + 16 + 12 * g) <= c && c <= u32 (sub + 16 + 12 * g + 4))
                    return true;
        }
    }
    return false;
}

TEST (PresetsResources, FontsHoldThePanelsCharacters)
{
    // Punctuation outside the two ranges added below: the minus sign, the ellipsis and the em
    // dash. The middle dot, 0xb7, also lies in the second range and is simply looked up twice.
    std::vector<juce::uint32> wanted { 0x2212, 0x2026, 0x2014, 0x00b7 };
    for (juce::uint32 c = 0x20; c < 0x7f; ++c)
        wanted.push_back (c);
    for (juce::uint32 c = 0xa0; c <= 0xff; ++c)
        if (c != 0xad) // the soft hyphen is never drawn
            wanted.push_back (c);

    for (const char* name : { "DMSansBold_ttf", "DMSansRegular_ttf" })
    {
        int size = 0;
        const auto* data = BinaryData::getNamedResource (name, size);
        ASSERT_NE (data, nullptr);
        // JUCE must accept the font as well: the table reader above only shows that a character is
        // mapped, not that a typeface can be made from the data.
        ASSERT_NE (juce::Typeface::createSystemTypefaceFor (data, (size_t) size), nullptr) << name;

        for (auto c : wanted)
            EXPECT_TRUE (fontMapsCharacter (data, size, c)) << name << " lacks U+" << juce::String::toHexString ((int) c);
        EXPECT_FALSE (fontMapsCharacter (data, size, 0x4e00)) << name; // the reader tells a missing one
    }

    const auto licence = juce::String::fromUTF8 (BinaryData::OFL_txt, BinaryData::OFL_txtSize);
    EXPECT_TRUE (licence.contains ("SIL OPEN FONT LICENSE Version 1.1"));
    EXPECT_TRUE (licence.contains ("DM Sans"));
}

//==============================================================================
// Factory document

TEST (PresetsFactory, NamesCategoriesOrderAndNotes)
{
    struct Category
    {
        const char* name;
        std::vector<const char*> presets;
    };
    // Read from top to bottom, the table gives the factory list's order, and other tests depend on
    // the resulting indices. Correction holds 24 names, so Classic Hard Tune is 24; Hard Tune adds
    // 24 more, so Monotone Robot is 48. Inserting a preset shifts the indices after it, and saved
    // sessions keep an index too.
    const std::vector<Category> categories {
        { "Correction", { "Gentle Pop Tune", "Transparent Tune", "Natural Minor Tune", "Soft Chromatic Tune", "Ballad Tune", "R&B Smooth Tune", "Country Twang Tune", "Folk Live Tune", "Choir Section Tune", "Gospel Minor Tune", "Blues Tune", "Pentatonic Hook Tune", "Minor Pentatonic Tune", "Dorian Neo Soul", "Mixolydian Rock Tune", "Lydian Dream Tune", "Phrygian Tune", "Melodic Minor Tune", "Podcast Voice Polish", "Rap Tighten", "Lead Vocal Polish", "Background Vocal Tune", "Tracking Tune (Low Latency)", "Live Stage Tune" } },
        { "Hard Tune", { "Classic Hard Tune", "Chromatic Snap", "Minor Hard Tune", "Trap Lead", "Trap Minor Bounce", "Melodic Rap", "Afrobeats Glide", "Dancehall Snap", "Robot Pop", "EDM Topline", "Future Bass Lead", "Hyperpop Chipmunk", "Hyperpop Crush", "Cloud Rap Haze", "Emo Rap Tune", "Plugg Bells Vocal", "Drill Tune", "Reggaeton Tune", "K-Pop Sheen", "Latin Pop Tune", "Blues Hard Tune", "Dorian Hard Tune", "Hard Tune Octave Down", "Hard Tune Fifth Up" } },
        { "Robot", { "Monotone Robot", "Low Drone Robot", "High Drone Robot", "Robot Announcer", "Robot Choir", "Robot Fifths", "Robot Radio", "Robot Ring", "Robot Metal", "Robot Space Station", "Robot Vibrato", "Robot Wobble", "Robot Lo-Fi", "Robot Sub Bass", "Robot Whisper", "Robot Glide" } },
        { "MIDI Control", { "Keyboard Melody", "Keyboard Legato", "Keyboard Staccato", "MIDI Harmony Lead", "MIDI Choir", "MIDI Octave Lead", "MIDI Synth Voice", "MIDI Portamento", "MIDI Bass Voice", "MIDI Vibrato Lead", "MIDI Talk Lead", "MIDI Vocoder Lead", "MIDI Scale From Keys", "MIDI Glitch Lead", "MIDI Space Lead", "MIDI Formant Shift Lead" } },
        { "Harmony", { "Third Above", "Third Below", "Thirds Both Sides", "Fifth Above", "Fourth Below", "Sixth Above", "Triad Stack", "Open Triad", "Power Fifths", "Octave Unison", "Four Part Choir", "Gospel Stack", "Barbershop", "Angelic Choir", "Dark Choir", "Sus Fourth Pad", "Seventh Chord", "Wide Harmony", "Tight Harmony", "Human Harmony", "Deep Backing Singers", "Light Backing Singers", "Harmony Doubled", "Harmony Hard Tuned", "Harmony Minor Key", "Harmony Blues", "Harmony Delay Trail", "Harmony Lo-Fi", "Harmony Unison Thick", "Harmony Seconds Cluster" } },
        { "Octaves", { "Sub Octave", "Double Sub", "Octave Up", "Octave Sandwich", "Three Octave Stack", "Dark Sub", "Bright Octave Up", "Monster Octaves", "Chipmunk Octave", "Octave Pad", "Octave Doubler", "Octave Hard Tune", "Octave Robot", "Octave Lo-Fi", "Octave Shimmer", "Octave Filter Sweep", "Octave Grit", "Subtle Weight", "Octave Harmony Mix", "Octave Chorus" } },
        { "Double & Widen", { "Natural Double", "Tight Double", "Loose Double", "Quad Stack", "Six Voice Wall", "Dark Double", "Wide Double", "ADT Classic", "Chorus Double", "Center Push Wide", "Wider Sides", "Double And Slap", "Double Plus Harmony", "Gang Vocal", "Whisper Double", "Double Tuned", "Double Hard Tuned", "Double Octave Low", "Double Lo-Fi", "Wide Chorus Vocal" } },
        { "Formant & Character", { "Deeper Voice", "Brighter Voice", "Giant", "Monster", "Chipmunk", "Tape Speed Up", "Tape Slow Down", "Formant Only Up", "Formant Only Down", "Child Voice", "Elder Voice", "Alien", "Demon", "Fairy", "Robot Butler", "Cartoon Mouse", "Mask Voice", "Helium", "Baritone Shift", "Soprano Shift", "Gender Flip Up", "Gender Flip Down", "Formant Wobble", "Character Drive" } },
        { "Vocoder", { "Classic Vocoder", "Robot Vocoder", "Choir Vocoder", "Whisper Vocoder", "Deep Vocoder", "High Vocoder", "Lo-Fi Vocoder", "Wide Vocoder", "Vocoder Blend", "Fast Vocoder", "Slow Pad Vocoder", "Vocoder Delay", "Vocoder Chorus", "Vocoder Bass", "Vocoder Sibilant", "Vocoder Formant Up" } },
        { "Talkbox", { "Classic Talkbox", "Funk Talkbox", "Smooth Talkbox", "Talkbox Supersaw", "Talkbox Low", "Talkbox High", "Talkbox Blend", "Talkbox Crunch", "Talkbox Wah", "Talkbox Delay", "Talkbox Lo Quality", "Talkbox Detuned" } },
        { "Lo-Fi & Distortion", { "Telephone", "AM Radio", "Megaphone", "Tube Warmth", "Tape Saturation", "Fuzz Vocal", "Diode Grit", "Fold Mangler", "8-Bit Voice", "12-Bit Sampler", "Bitcrush Blend", "Grainy Sampler", "Lo-Fi Bedroom", "Cassette Vocal", "Walkie Talkie", "Broken Speaker", "Drive Knob Only", "Hot Drive Hard Tune", "Crushed Harmony", "Lo-Fi Octave Down" } },
        { "Modulation", { "Singer Vibrato", "Wide Vibrato", "Fast Vibrato", "Tremble", "Tempo Vibrato", "Dive Octave Up", "Dive Octave Down", "Dive Fifth", "Dive Bomb", "Dive Half Bend", "Freq Shift Up", "Freq Shift Down", "Freq Shift Beating", "Freq Shift Stereo", "Freq Shift Fine Detune", "Ring Mod Bell", "Ring Mod Tracked", "Ring Mod Saw Diode", "Chorus Vocal", "Deep Chorus", "Filter Wah", "Filter Sweep" } },
        { "Space", { "Vocal Plate", "Big Hall", "Small Room", "Cathedral", "Dark Reverb", "Wide Reverb", "Slapback", "Quarter Delay", "Dotted Eighth", "Eighth Echo", "Long Regen Delay", "Pitch Climb Delay", "Pitch Fall Delay", "Octave Echo", "Shimmer Heaven", "Shimmer Fifth", "Shimmer Low", "Shimmer Double Octave", "Plate And Slap", "Hall And Quarter", "Infinite Space", "Space Harmony" } },
        { "Glitch & Motion", { "Grain Cloud", "Grain Octave Up", "Grain Octave Down", "Grain Stutter", "Grain Freeze Pad", "Grain Shimmer", "Phaser Vocal", "Slow Phaser", "Deep Phaser", "Phaser Swirl", "Glitch Hard Tune", "Robot Glitch", "Grain Harmony", "Glitch Delay" } },
        { "Vocal Chains", { "Pop Vocal Chain", "Rap Vocal Chain", "R&B Vocal Chain", "Rock Vocal Chain", "Indie Vocal Chain", "EDM Vocal Chain", "Trap Vocal Chain", "Podcast Chain", "Broadcast Voice", "Audiobook Chain", "Choir Bus Chain", "Backing Vocal Bus", "Airy Pop Chain", "Warm Soul Chain", "Gritty Hip Hop Chain", "Lo-Fi Chain", "Clean Studio Chain", "Live Vocal Chain", "Harmony Chain", "Everything Chain" } },
    };

    const auto& list = trl::factoryPresets();
    ASSERT_EQ (list.size(), 300);
    EXPECT_EQ (&list, &trl::factoryPresets()); // parsed once, kept

    int index = 0;
    for (const auto& category : categories)
        for (const auto* name : category.presets)
        {
            // Fatal, because the next lines index the list: a table longer than the list must stop
            // here rather than read past its end.
            ASSERT_LT (index, list.size());
            EXPECT_EQ (list[index].name, name) << index;
            EXPECT_EQ (list[index].category, category.name) << index;

            // Stays empty for presets other than the two named below, so a note that turns up on
            // another preset fails the comparison.
            juce::String expectedNotes;
            if (list[index].name == "Dive Bomb")
                expectedNotes = "Automate or MIDI-learn POSITION to play the dive; the preset holds it at the bottom.";
            else if (list[index].name == "Grain Freeze Pad")
                expectedNotes = "Press FREEZE (GRANULAR, encoder 6) on a held note to hold it as a pad.";
            EXPECT_EQ (list[index].notes, expectedNotes) << list[index].name;

            EXPECT_GE (list[index].params.size(), 3) << list[index].name;
            EXPECT_LE (list[index].params.size(), 61) << list[index].name;
            // The selector belongs to the user's view of the panel, not to the sound. Applying a
            // preset leaves it alone, so an entry for it in the factory data would have no effect.
            EXPECT_FALSE (list[index].params.contains ("select")) << list[index].name;
            ++index;
        }
    EXPECT_EQ (index, 300);
}

TEST (PresetsFactory, StoredExamplesAreExact)
{
    const auto& list = trl::factoryPresets();
    ASSERT_EQ (list.size(), 300);

    // Monotone Robot is stored with the output level its gain staging gave it as well.
    juce::NamedValueSet robot;
    robot.set ("mode", "ROBOT");
    robot.set ("pitch", 0);
    robot.set ("glide", 0.0);
    EXPECT_EQ (list[48].name, "Monotone Robot");
    // Works on a copy, since the list is shared by the tests in this process. remove returns true
    // only when the entry was there, so the next check also proves that an output level is stored;
    // what remains must match exactly.
    auto stored = list[48].params;
    EXPECT_TRUE (stored.remove ("output"));
    EXPECT_TRUE (stored == robot);

    juce::NamedValueSet tracking;
    tracking.set ("mode", "TUNE");
    tracking.set ("key", "C");
    tracking.set ("scale", "MAJOR");
    tracking.set ("glide", 3.0);
    tracking.set ("quality", false);
    EXPECT_EQ (list[22].name, "Tracking Tune (Low Latency)");
    // Unlike the robot preset, nothing is taken out first, so an added output level or any other
    // extra entry would fail here.
    EXPECT_TRUE (list[22].params == tracking);
}

TEST (PresetsFactory, EveryPresetAppliesCleanlyAndIsItsOwnSetting)
{
    Rig rig;
    // Moves the selector to a chosen position before the loop, so a preset that resets or sets it
    // shows up in the comparison with 7.
    rig.edit ("select", 7.0f);

    // Holds the complete value vector reached after each preset. insert reports false for a vector
    // already present, so two presets that sound the same are caught even when their names or
    // listed parameters differ. One rig serves the whole loop because applying a preset returns
    // unlisted parameters to their defaults.
    std::set<std::vector<float>> settings;
    for (const auto& preset : trl::factoryPresets())
    {
        const auto problems = trl::applyPreset (rig.store(), preset);
        EXPECT_TRUE (problems.isEmpty()) << problems.joinIntoString ("; ");
        EXPECT_EQ (rig.value ("select"), 7.0f) << preset.name;
        EXPECT_TRUE (settings.insert (rig.values()).second) << preset.name << " repeats an earlier preset";
    }
}

TEST (PresetsFactory, PresetsDoWhatTheirNamesSay)
{
    Rig rig;
    const auto& list = trl::factoryPresets();

    // Applies a preset found by name and returns true only when applying reported no problem. An
    // unknown name is recorded as a failure and also returns false, so a renamed preset cannot
    // pass unnoticed.
    const auto load = [&] (const juce::String& name)
    {
        for (const auto& preset : list)
            if (preset.name == name)
                return trl::applyPreset (rig.store(), preset).isEmpty();
        ADD_FAILURE() << "no preset " << name;
        return false;
    };
    const auto on = [&] (const char* id) { return rig.value (id) >= 0.5f; };
    // A level of -59.5 or lower counts as silent, which leaves room for rounding at the bottom of
    // the range.
    const auto voiced = [&] (const char* id) { return rig.value (id) > -59.5f; };
    // Builds each module's switch id from its prefix, for example harm + On = harmOn. A new module
    // is covered as soon as moduleCount includes it and its switch follows the same naming.
    const auto anyModuleOn = [&]
    {
        for (int m = 0; m < trl::moduleCount; ++m)
            if (rig.value (juce::String (trl::moduleInfo ((trl::ModuleId) m).idPrefix) + "On") >= 0.5f)
                return true;
        return false;
    };

    struct Check
    {
        const char* preset;
        std::function<bool()> holds;
    };
    // The conditions read the rig when they are called, not when the table is built, so a preset
    // must be loaded before its check runs.
    const std::vector<Check> checks {
        { "Third Above", [&] { return on ("harmOn") && rig.choice ("harmVoice1") == "+3RD" && rig.choice ("harmVoice2") == "OFF" && rig.choice ("harmVoice3") == "OFF"; } },
        { "Third Below", [&] { return on ("harmOn") && rig.choice ("harmVoice1") == "-3RD" && rig.choice ("harmVoice2") == "OFF"; } },
        { "Fifth Above", [&] { return on ("harmOn") && rig.choice ("harmVoice1") == "+5TH" && rig.choice ("harmVoice2") == "OFF"; } },
        { "Barbershop", [&] { return on ("harmOn") && rig.choice ("harmVoice3") != "OFF"; } },
        { "Telephone", [&] { return on ("fltOn") && rig.choice ("fltType") == "LOW PASS" && rig.value ("fltCutoff") < 4000.0f && on ("eqOn") && rig.value ("eqLowCut") >= 300.0f && on ("dstOn"); } },
        { "Quarter Delay", [&] { return on ("dlyOn") && rig.choice ("dlySync") == "1/4"; } },
        { "Dotted Eighth", [&] { return on ("dlyOn") && rig.choice ("dlySync") == "1/8 D"; } },
        { "Eighth Echo", [&] { return on ("dlyOn") && rig.choice ("dlySync") == "1/8"; } },
        { "Tracking Tune (Low Latency)", [&] { return ! on ("quality") && rig.choice ("mode") == "TUNE"; } },
        { "Monotone Robot", [&] { return rig.choice ("mode") == "ROBOT" && rig.value ("pitch") == 0.0f && rig.value ("glide") == 0.0f; } },
        { "Low Drone Robot", [&] { return rig.choice ("mode") == "ROBOT" && rig.value ("pitch") < 0.0f; } },
        { "High Drone Robot", [&] { return rig.choice ("mode") == "ROBOT" && rig.value ("pitch") > 0.0f; } },
        { "Classic Hard Tune", [&] { return rig.choice ("mode") == "TUNE" && rig.value ("glide") == 0.0f; } },
        { "Afrobeats Glide", [&] { return rig.choice ("mode") == "TUNE" && rig.value ("glide") >= 3.0f && rig.value ("glide") <= 4.0f; } },
        { "Chromatic Snap", [&] { return rig.choice ("scale") == "CHROMATIC" && rig.value ("glide") == 0.0f; } },
        { "Hard Tune Octave Down", [&] { return near (rig.value ("pitch"), -12.0f); } },
        { "Hard Tune Fifth Up", [&] { return near (rig.value ("pitch"), 7.0f); } },
        { "Sub Octave", [&] { return on ("octOn") && voiced ("octSub1") && ! voiced ("octUp1"); } },
        { "Octave Up", [&] { return on ("octOn") && voiced ("octUp1") && ! voiced ("octSub1") && ! voiced ("octSub2"); } },
        { "Three Octave Stack", [&] { return voiced ("octSub2") && voiced ("octSub1") && voiced ("octUp1"); } },
        { "Chipmunk", [&] { return near (rig.value ("pitch"), 12.0f) && on ("link"); } },
        { "Formant Only Up", [&] { return rig.value ("pitch") == 0.0f && rig.value ("formant") > 0.0f; } },
        { "Formant Only Down", [&] { return rig.value ("pitch") == 0.0f && rig.value ("formant") < 0.0f; } },
        { "Dive Bomb", [&] { return on ("whamOn") && rig.value ("whamAmount") < 0.0f && rig.value ("whamPosition") == 100.0f; } },
        { "Dive Octave Up", [&] { return on ("whamOn") && near (rig.value ("whamAmount"), 12.0f) && rig.value ("whamPosition") == 100.0f; } },
        { "8-Bit Voice", [&] { return on ("cruOn") && near (rig.value ("cruBits"), 8.0f); } },
        { "Tempo Vibrato", [&] { return on ("vibOn") && on ("vibSync"); } },
        { "Shimmer Fifth", [&] { return on ("shmOn") && rig.choice ("shmInterval") == "+7"; } },
        { "Whisper Vocoder", [&] { return on ("vocOn") && rig.choice ("vocCarrier") == "NOISE"; } },
        { "Talkbox Lo Quality", [&] { return on ("tbxOn") && rig.choice ("tbxQuality") == "LOW"; } },
        { "Drive Knob Only", [&] { return rig.value ("drive") > 0.0f && ! anyModuleOn(); } },
        { "MIDI Scale From Keys", [&] { return rig.choice ("mode") == "TUNE" && rig.choice ("keySource") == "MIDI"; } },
        { "Grain Freeze Pad", [&] { return on ("grnOn") && ! on ("grnFreeze"); } },
        { "Ring Mod Tracked", [&] { return on ("rngOn") && near (rig.value ("rngTrack"), 100.0f); } },
    };

    for (const auto& check : checks)
    {
        // Fatal, because after a failed load the condition would judge whatever values the preset
        // before it left behind.
        ASSERT_TRUE (load (check.preset)) << check.preset;
        EXPECT_TRUE (check.holds()) << check.preset;
    }

    // Whole categories.
    struct Rule
    {
        const char* category;
        std::function<bool()> holds;
    };
    // Conditions that hold for a category as a whole. MIDI Control accepts either of two settings
    // because MIDI Scale From Keys stays in TUNE mode and takes only its key from MIDI.
    const std::vector<Rule> rules {
        { "Hard Tune", [&] { return rig.choice ("mode") == "TUNE" && rig.value ("glide") <= 1.5f; } },
        { "Robot", [&] { return rig.choice ("mode") == "ROBOT"; } },
        { "MIDI Control", [&] { return rig.choice ("mode") == "MIDI" || rig.choice ("keySource") == "MIDI"; } },
        { "Harmony", [&] { return on ("harmOn"); } },
        { "Octaves", [&] { return on ("octOn"); } },
        { "Vocoder", [&] { return on ("vocOn"); } },
        { "Talkbox", [&] { return on ("tbxOn"); } },
        { "Space", [&] { return on ("revOn") || on ("dlyOn") || on ("shmOn"); } },
    };

    for (const auto& preset : list)
        for (const auto& rule : rules)
            if (preset.category == rule.category && ! (preset.name == "Afrobeats Glide")) // a hard tune that glides audibly
            {
                // The returned problems are not looked at here; the test that applies the whole
                // factory list already requires them to be empty.
                trl::applyPreset (rig.store(), preset);
                EXPECT_TRUE (rule.holds()) << preset.name;
            }

    for (const auto& preset : list)
        if (preset.category == "Correction" && preset.name != "Podcast Voice Polish")
        {
            trl::applyPreset (rig.store(), preset);
            EXPECT_EQ (rig.choice ("mode"), "TUNE") << preset.name;
            EXPECT_GT (rig.value ("glide"), 1.0f) << preset.name;
        }
}

TEST (PresetsFactory, ParsingTakesWhatItFinds)
{
    // Text that is not JSON, a presets entry that is not an array and a root that is not an object
    // each give an empty list, not an error.
    EXPECT_TRUE (trl::parsePresets ("not json at all").isEmpty());
    EXPECT_TRUE (trl::parsePresets ("{\"presets\": 3}").isEmpty());
    EXPECT_TRUE (trl::parsePresets ("[1, 2]").isEmpty());

    const auto list = trl::parsePresets (
        "{\"presets\": [ {\"name\": \"A\", \"category\": \"C\", \"notes\": \"n\", \"params\": {\"pitch\": 2.5, \"mode\": \"TUNE\"}},"
        "                {\"name\": \"A\", \"params\": [1]}, 7 ]}");
    // Array elements are kept whatever their type, so positions in the file and in the list agree.
    // The bare 7 becomes a preset without a name, and params given as an array instead of an
    // object count as empty.
    ASSERT_EQ (list.size(), 3);
    EXPECT_EQ (list[0].name, "A");
    EXPECT_EQ (list[0].category, "C");
    EXPECT_EQ (list[0].notes, "n");
    EXPECT_EQ (list[0].params.size(), 2);
    EXPECT_EQ ((double) list[0].params["pitch"], 2.5);
    EXPECT_EQ (list[1].name, "A"); // duplicates are kept
    EXPECT_TRUE (list[1].category.isEmpty());
    EXPECT_TRUE (list[1].params.isEmpty());
    EXPECT_TRUE (list[2].name.isEmpty());
}

//==============================================================================
// Applying a preset

TEST (PresetsApply, ProblemsDefaultsAndClamping)
{
    Rig rig;
    // Starts from values other than the defaults. Otherwise the checks below could not tell a
    // parameter that was reset from one that was never touched.
    rig.edit ("pitch", 5.0f);
    rig.edit ("select", 3.0f);
    rig.edit ("scale", 4.0f);

    trl::FactoryPreset preset;
    preset.name = "P";
    preset.params.set ("nonsense", 1);
    preset.params.set ("mode", "robot");      // the case differs
    preset.params.set ("key", "D");
    preset.params.set ("glide", 10.00005);    // within the slack: clamped silently
    preset.params.set ("formant", 13.0);      // beyond it: clamped and reported
    preset.params.set ("harmOn", true);
    preset.params.set ("select", "EQ");

    const auto problems = trl::applyPreset (rig.store(), preset);

    // The messages follow the order in which the parameters were set. The silent clamp of glide
    // and the ignored select entry must add nothing to the list.
    EXPECT_EQ (problems, juce::StringArray ({ "P: no parameter nonsense", "P: mode has no choice \"robot\"",
                                              "P: formant = 13 is out of range" }));
    // A choice name that does not match leaves the parameter at its default, not at its previous
    // value. Names are matched with their case, so robot does not select ROBOT.
    EXPECT_EQ (rig.choice ("mode"), "TRANSPOSE");
    EXPECT_EQ (rig.choice ("key"), "D");
    EXPECT_EQ (rig.value ("glide"), 10.0f);
    EXPECT_EQ (rig.value ("formant"), 12.0f);
    EXPECT_EQ (rig.value ("harmOn"), 1.0f);
    EXPECT_EQ (rig.value ("pitch"), 0.0f);      // unlisted: default
    EXPECT_EQ (rig.choice ("scale"), "MAJOR");  // unlisted: default
    EXPECT_EQ (rig.value ("select"), 3.0f);     // never touched
}

TEST (PresetsApply, SettledParametersGetNoGesture)
{
    Rig rig;

    // Counts only the start of a gesture, so one begin and end pair adds 1.
    struct GestureCounter : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override {}
        void parameterGestureChanged (int, bool starting) override { gestures += starting ? 1 : 0; }
        int gestures = 0;
    } pitchGestures, glideGestures;

    auto& pitch = rig.param ("pitch");
    auto& glide = rig.param ("glide");

    // Within 1e-7 of the target already.
    pitch.setValueNotifyingHost (pitch.convertTo0to1 (3.0f) + 5.0e-8f);
    // Added after the starting value is set, so the counters see only what applyPreset does. Pitch
    // is already within the tolerance and must stay quiet; glide has to move from its default of 2
    // to 7 and needs one gesture.
    pitch.addListener (&pitchGestures);
    glide.addListener (&glideGestures);

    trl::FactoryPreset preset;
    preset.name = "P";
    preset.params.set ("pitch", 3.0);
    preset.params.set ("glide", 7.0);
    trl::applyPreset (rig.store(), preset);

    EXPECT_EQ (pitchGestures.gestures, 0);
    EXPECT_EQ (glideGestures.gestures, 1);

    // The counters are locals declared after the rig, so they are destroyed first. Removing them
    // here keeps the parameters from holding pointers to dead listeners.
    pitch.removeListener (&pitchGestures);
    glide.removeListener (&glideGestures);
}

//==============================================================================
// Preset manager

TEST (PresetsManager, NavigationWrapsAroundTheList)
{
    Rig rig;
    auto& pm = rig.presets();
    EXPECT_EQ (pm.getMark(), mark ("Init", -1, false));

    pm.next();
    EXPECT_EQ (pm.getMark(), mark ("Gentle Pop Tune", 0, false));
    pm.previous();
    EXPECT_EQ (pm.getCurrentIndex(), 299);
    pm.next();
    EXPECT_EQ (pm.getCurrentIndex(), 0);

    // Init has index -1, so plain wrapping of -1 - 1 = -2 in a list of 300 would land on 298.
    // Stepping back from Init is expected to give the last preset, 299, just as stepping forward
    // gives the first.
    pm.resetToDefault();
    pm.previous();
    EXPECT_EQ (pm.getMark(), mark ("Everything Chain", 299, false));

    struct Case { int asked, loaded; };
    // Indices wrap modulo 300 in both directions: -301 + 600 = 299 and 648 - 600 = 48. The
    // negative cases matter because the C++ remainder of a negative number is negative or zero.
    for (auto c : { Case { -1, 299 }, Case { 300, 0 }, Case { -301, 299 }, Case { 648, 48 } })
    {
        pm.loadFactory (c.asked);
        EXPECT_EQ (pm.getCurrentIndex(), c.loaded) << c.asked;
    }
    EXPECT_EQ (pm.getCurrentName(), "Monotone Robot");
    // The identity is written into the state tree as well as the manager, and restoreFromState
    // reads these same two properties back.
    EXPECT_EQ (rig.store().state.getProperty ("presetName").toString(), "Monotone Robot");
    EXPECT_EQ ((int) rig.store().state.getProperty ("presetIndex"), 48);
}

TEST (PresetsManager, LoadSetsListedValuesAndDefaultsTheRest)
{
    Rig rig;
    // Turns on a module the robot preset does not list, so the loop below shows that loading
    // switches it off again. The selector is moved too, but must survive the load.
    rig.edit ("cmpOn", 1.0f);
    rig.edit ("select", 5.0f);

    rig.presets().loadFactory (48);

    EXPECT_EQ (rig.choice ("mode"), "ROBOT");
    EXPECT_EQ (rig.value ("glide"), 0.0f);
    EXPECT_EQ (rig.value ("select"), 5.0f);
    EXPECT_NEAR (rig.value ("output"), (float) (double) trl::factoryPresets()[48].params["output"], 1.0e-4f);

    for (auto* p : rig.processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        const auto id = ranged->getParameterID();
        // Leaves out the values the preset changes and the selector. Pitch is listed in the preset
        // as well, but with 0, which is also its default, so it can stay in the comparison.
        if (id != "mode" && id != "glide" && id != "select" && id != "output")
        {
            EXPECT_NEAR (p->getValue(), p->getDefaultValue(), 1.0e-6f) << id;
        }
    }
}

TEST (PresetsManager, ModifiedFlagFollowsTheUsersChangesOnly)
{
    Rig rig;
    auto& pm = rig.presets();

    pm.loadFactory (80);
    EXPECT_FALSE (pm.isModified());

    // Moving the selector is no change to the sound, so the preset still counts as unmodified.
    rig.edit ("select", 2.0f);
    EXPECT_FALSE (pm.isModified());

    rig.edit ("harmSpread", 90.0f);
    EXPECT_TRUE (pm.isModified());

    // Loading clears the modified flag that the edit just set, and the index moves from 80 to 81.
    pm.next();
    EXPECT_EQ (pm.getMark(), mark ("Third Below", 81, false));

    // Automation reaches the parameters without gestures, and still counts.
    rig.param ("pitch").setValueNotifyingHost (0.75f);
    EXPECT_TRUE (pm.isModified());
}

TEST (PresetsManager, LoadsAndResetAreSingleUndoSteps)
{
    Rig rig;
    auto& pm = rig.presets();
    auto& history = rig.history();

    pm.loadFactory (0);
    rig.edit ("pitch", 4.0f);
    ASSERT_TRUE (pm.isModified());
    // Taken after the pitch edit, so undoing the next load has to bring back the edited preset and
    // not its factory values.
    const auto before = rig.values();
    const auto steps = rig.stepCount();

    pm.loadFactory (24);
    // A load moves many parameters, each with its own gesture, yet the history must gather them
    // into one step with the preset's name.
    EXPECT_EQ (rig.stepCount(), steps + 1);
    EXPECT_EQ (history.nextUndoName(), "Load Classic Hard Tune");

    // The preset that is current and unmodified again: nothing to record.
    pm.loadFactory (24);
    EXPECT_EQ (rig.stepCount(), steps + 1);

    ASSERT_TRUE (history.undo());
    expectClose (rig.values(), before, "undone load");
    // Undo restores the modified flag along with the name and index: the earlier preset had been
    // edited, so it comes back marked as edited.
    EXPECT_EQ (pm.getMark(), mark ("Gentle Pop Tune", 0, true));

    ASSERT_TRUE (history.redo());
    EXPECT_EQ (pm.getMark(), mark ("Classic Hard Tune", 24, false));

    pm.resetToDefault();
    EXPECT_EQ (history.nextUndoName(), "Reset to default");
    EXPECT_EQ (pm.getMark(), mark ("Init", -1, false));
    for (auto* p : rig.processor.getParameters())
        EXPECT_NEAR (p->getValue(), p->getDefaultValue(), 1.0e-6f);

    // A reset is undone like a load: the parameter values and the identity return together.
    ASSERT_TRUE (history.undo());
    EXPECT_EQ (pm.getMark(), mark ("Classic Hard Tune", 24, false));
    EXPECT_EQ (rig.choice ("mode"), "TUNE");
}

TEST (PresetsManager, MarksAndStateRestore)
{
    Rig rig;
    auto& pm = rig.presets();

    // The history's hooks reach the manager.
    pm.setMark (mark ("Lead", -1, true));
    EXPECT_EQ (rig.history().currentMark(), mark ("Lead", -1, true));
    // Checks the other direction: a mark applied by the history, as undo does, must reach both the
    // manager and the properties in the state tree.
    rig.history().applyMark (mark ("Giant", 152, false));
    EXPECT_EQ (pm.getMark(), mark ("Giant", 152, false));
    EXPECT_EQ (rig.store().state.getProperty ("presetName").toString(), "Giant");
    EXPECT_EQ ((int) rig.store().state.getProperty ("presetIndex"), 152);

    // Sets a mark that differs from the coming state in name, index and flag, so the restore has
    // to replace each of them. The modified flag is not taken from the two properties and comes
    // back false.
    pm.setMark (mark ("x", 1, true));
    rig.store().state.setProperty ("presetName", "From Session", nullptr);
    rig.store().state.setProperty ("presetIndex", 7, nullptr);
    pm.restoreFromState();
    EXPECT_EQ (pm.getMark(), mark ("From Session", 7, false));

    // A state without the two properties, such as one saved before they were set, must give Init
    // and -1 rather than keep the previous identity.
    rig.store().state.removeProperty ("presetName", nullptr);
    rig.store().state.removeProperty ("presetIndex", nullptr);
    pm.restoreFromState();
    EXPECT_EQ (pm.getMark(), mark ("Init", -1, false));
}

TEST (PresetsManager, MissingParametersAreAddedInProcessorOrder)
{
    Rig rig;
    const auto ids = trl::allParameterIds();

    juce::ValueTree empty ("Trillith");
    trl::addMissingParameters (rig.store(), empty);
    ASSERT_EQ (empty.getNumChildren(), ids.size());
    for (int i = 0; i < ids.size(); ++i)
        EXPECT_EQ (empty.getChild (i).getProperty ("id").toString(), ids[i]);
    EXPECT_EQ ((double) empty.getChildWithProperty ("id", "glide").getProperty ("value"), 2.0);

    // Filling a tree that is already complete must change nothing: no duplicate entries and no
    // values overwritten. The comparison with the first tree covers its children, their order and
    // their properties.
    auto full = empty.createCopy();
    trl::addMissingParameters (rig.store(), full);
    EXPECT_TRUE (full.isEquivalentTo (empty));
}

//==============================================================================
// User preset files

TEST (PresetsFiles, FolderNamesAndExtension)
{
    Rig rig;
    auto& pm = rig.presets();

    // Whatever follows the last dot is treated as an extension and replaced, so the name My.Take
    // loses its second part. A path that already has the right extension stays as it is.
    EXPECT_EQ (PresetManager::withPresetExtension (juce::File ("/a/My.Take")).getFullPathName(), "/a/My.trlpreset");
    EXPECT_EQ (PresetManager::withPresetExtension (juce::File ("/a/Lead")).getFullPathName(), "/a/Lead.trlpreset");
    EXPECT_EQ (PresetManager::withPresetExtension (juce::File ("/a/Lead.trlpreset")).getFullPathName(), "/a/Lead.trlpreset");

    EXPECT_EQ (pm.getUserFolder(), rig.temp.folder);
    // An empty override means none is set, and the folder falls back to its place under the user's
    // documents. Only the path is compared; nothing is written there.
    pm.userFolderOverride = juce::File();
    EXPECT_EQ (pm.getUserFolder(), juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                                       .getChildFile ("Kestrun/Trillith/Presets"));

    // Two levels that do not exist yet, so ensureUserFolder has to create the parent as well as
    // the folder itself.
    pm.userFolderOverride = rig.temp.folder.getChildFile ("deep/er");
    EXPECT_FALSE (pm.getUserFolder().exists());
    EXPECT_EQ (pm.suggestedSaveFile(), rig.temp.folder.getChildFile ("deep/er/Init.trlpreset"));
    EXPECT_FALSE (pm.getUserFolder().exists()); // suggesting creates nothing
    EXPECT_TRUE (pm.ensureUserFolder().isDirectory());

    // The outer spaces are trimmed and the colon and slash, which are not allowed in file names,
    // are dropped, leaving Lead Take2. A name with nothing left gets a stock name instead of a
    // file called only by its extension.
    pm.markLoaded (" Lead: Take/2 ", -1);
    EXPECT_EQ (pm.suggestedSaveFile().getFileName(), "Lead Take2.trlpreset");
    pm.markLoaded ("   ", -1);
    EXPECT_EQ (pm.suggestedSaveFile().getFileName(), "My Preset.trlpreset");

    // A name of spaces is refused, and other names are trimmed before use, so the file and the
    // mark both read Verse without spaces.
    EXPECT_FALSE (pm.saveUser ("  "));
    EXPECT_TRUE (pm.saveUser (" Verse "));
    EXPECT_TRUE (rig.temp.folder.getChildFile ("deep/er/Verse.trlpreset").existsAsFile());
    EXPECT_EQ (pm.getMark(), mark ("Verse", -1, false));
}

TEST (PresetsFiles, SaveWritesTheStateAndBecomesTheIdentity)
{
    Rig rig;
    auto& pm = rig.presets();

    pm.loadFactory (24);
    rig.edit ("pitch", 3.5f);
    rig.edit ("harmOn", 1.0f);
    // Gives the state properties of three kinds of use: the two unit settings must stay out of the
    // file, while uiScale is expected in it.
    rig.store().state.setProperty ("kesUnit", 2, nullptr);
    rig.store().state.setProperty ("kesUnitLink", false, nullptr);
    rig.store().state.setProperty ("uiScale", 1.25, nullptr);
    const auto steps = rig.stepCount();

    const auto result = pm.saveToFile (rig.temp.folder.getChildFile ("Vocal.Take"));
    ASSERT_TRUE (result.ok) << result.message;
    EXPECT_TRUE (result.message.isEmpty());
    EXPECT_EQ (result.file, rig.temp.folder.getChildFile ("Vocal.trlpreset"));
    EXPECT_EQ (pm.getMark(), mark ("Vocal", -1, false));
    // Saving renames the current preset but changes no sound, so it must not add an undo step.
    EXPECT_EQ (rig.stepCount(), steps);

    const auto text = result.file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Trillith");
    EXPECT_EQ (xml->getStringAttribute ("kesProduct"), "Trillith");
    EXPECT_EQ (xml->getStringAttribute ("kesPresetFormat"), "1");
    // The file carries the new identity, not that of factory preset 24 it was made from, so the
    // name has to be updated before the state is written.
    EXPECT_EQ (xml->getStringAttribute ("presetName"), "Vocal");
    EXPECT_EQ (xml->getStringAttribute ("presetIndex"), "-1");
    EXPECT_EQ (xml->getStringAttribute ("uiScale"), "1.25");
    EXPECT_FALSE (xml->hasAttribute ("kesUnit"));
    EXPECT_FALSE (xml->hasAttribute ("kesUnitLink"));
    // A fixed count of parameter entries: adding or removing a saved parameter changes it, and
    // this number has to follow.
    EXPECT_EQ (xml->getNumChildElements(), 187);
    EXPECT_EQ (xml->getChildByAttribute ("id", "pitch")->getDoubleAttribute ("value"), 3.5);

    // The store's own state keeps its unit settings.
    EXPECT_EQ ((int) rig.store().state.getProperty ("kesUnit"), 2);
}

TEST (PresetsFiles, SaveAndLoadRoundTrip)
{
    Rig rig;
    auto& pm = rig.presets();

    rig.edit ("mode", 2.0f);
    rig.edit ("pitch", -3.25f);
    rig.edit ("dlyOn", 1.0f);
    rig.edit ("dlySync", 9.0f);
    rig.edit ("octTone", 432.1f);
    rig.edit ("select", 4.0f);
    const auto saved = rig.values();
    ASSERT_TRUE (pm.saveToFile (rig.temp.folder.getChildFile ("Round")).ok);

    pm.resetToDefault();
    // Moves the selector from the saved 4 to 9, so a file load that restored it would be noticed.
    rig.edit ("select", 9.0f);
    const auto reset = rig.values();
    const auto steps = rig.stepCount();

    const auto file = rig.temp.folder.getChildFile ("Round.trlpreset");
    const auto result = pm.loadFromFile (file);
    ASSERT_TRUE (result.ok) << result.message;
    EXPECT_TRUE (result.message.isEmpty());
    EXPECT_EQ (result.file, file);

    auto expected = saved;
    const auto selectIndex = rig.param ("select").getParameterIndex();
    // Patches the expected values with the selector's current position; the remaining entries must
    // match what was saved.
    expected[(size_t) selectIndex] = reset[(size_t) selectIndex]; // a file never moves the selector
    expectClose (rig.values(), expected, "loaded file");
    EXPECT_EQ (pm.getMark(), mark ("Round", -1, false));
    EXPECT_EQ (rig.stepCount(), steps + 1);
    EXPECT_EQ (rig.history().nextUndoName(), "Load Round");

    ASSERT_TRUE (rig.history().undo());
    expectClose (rig.values(), reset, "undone file load");
    EXPECT_EQ (pm.getMark(), mark ("Init", -1, false));
}

TEST (PresetsFiles, SaveFailuresLeaveEverythingAsItWas)
{
    Rig rig;
    auto& pm = rig.presets();
    pm.loadFactory (3);
    const auto identity = pm.getMark();

    auto result = pm.saveToFile (juce::File());
    EXPECT_FALSE (result.ok);
    EXPECT_EQ (result.message, "No file name was given.");

    // A name made of the extension alone has no stem, so it is refused with the same message as an
    // empty file.
    result = pm.saveToFile (rig.temp.folder.getChildFile (".trlpreset"));
    EXPECT_EQ (result.message, "No file name was given.");

    // A plain file stands where the folder would have to be, so creating the folder fails. The
    // result still names the full target with its extension added.
    const auto blocker = rig.write ("plain", "a file, not a folder");
    result = pm.saveToFile (blocker.getChildFile ("Lead"));
    EXPECT_EQ (result.message, "The folder " + blocker.getFullPathName() + " could not be created.");
    EXPECT_EQ (result.file, blocker.getChildFile ("Lead.trlpreset"));

    // The target is a folder with something in it: it cannot be replaced.
    const auto target = rig.temp.folder.getChildFile ("Busy.trlpreset");
    target.createDirectory();
    target.getChildFile ("keep").replaceWithText ("keep");
    result = pm.saveToFile (target);
    EXPECT_EQ (result.message, "Trillith could not write " + target.getFullPathName()
                                   + ". Check that the folder is not read-only and the disk is not full.");
    EXPECT_EQ (target.getChildFile ("keep").loadFileAsString(), "keep");
    // The count does not descend into folders, so it covers plain and Busy.trlpreset but not keep.
    // A third entry would be a temporary file left by the failed write.
    EXPECT_EQ (rig.temp.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2); // no temporary left

    EXPECT_EQ (pm.getMark(), identity);
}

TEST (PresetsFiles, EveryCheckHasItsMessage)
{
    Rig rig;
    auto& pm = rig.presets();

    enum class Kind { text, missing, folder, fifo, device };
    struct Row
    {
        const char* file;
        Kind kind;
        juce::String content;
        juce::String sentence; // empty: the file loads
    };

    // The one valid setting the rows share: mode 1 is TUNE. Rows that expect a refusal contain it
    // too, so they are refused for their own defect and not for being empty.
    const auto mode = paramXml ("mode", "1");
    const juce::String damaged = " is damaged or incomplete, and was not loaded.";

    // Each row breaks one thing. Cut loses 14 characters: the 12 of the closing tag line, then a
    // line break and the bracket before it. Nested is well formed but 40 levels deep. Huge holds
    // 1e39, which fits a double but exceeds the float limit of about 3.4e38. Select is refused
    // although a file never moves the selector. Strangers shows that ids are matched with their
    // case.
    std::vector<Row> rows {
        { "Lead.txt", Kind::text, presetXml (standardRoot, mode), " is not a Trillith preset. Trillith opens .trlpreset files only." },
        { "Lead.trlpreset", Kind::missing, {}, " could not be found." },
        { "Folder.trlpreset", Kind::folder, {}, " could not be found." },
        { "Empty.trlpreset", Kind::text, {}, " is empty." },
        { "Words.trlpreset", Kind::text, "just words", damaged },
        { "Cut.trlpreset", Kind::text, presetXml (standardRoot, mode).dropLastCharacters (14), damaged },
        { "Doctype.trlpreset", Kind::text, "<?xml version=\"1.0\"?>\n<!DOCTYPE Trillith SYSTEM \"/etc/passwd\">\n<Trillith>" + mode + "</Trillith>", damaged },
        { "Entity.trlpreset", Kind::text, presetXml (standardRoot, "<!ENTITY a \"b\">" + mode), damaged },
        { "Unknown.trlpreset", Kind::text, presetXml (standardRoot, "  <PARAM id=\"mode\" value=\"&what;\"/>\n"), damaged },
        { "Deep.trlpreset", Kind::text, presetXml (standardRoot, juce::String::repeatedString ("<a>", 100000) + juce::String::repeatedString ("</a>", 100000) + mode), damaged },
        { "Nested.trlpreset", Kind::text, presetXml (standardRoot, juce::String::repeatedString ("<a>", 40) + juce::String::repeatedString ("</a>", 40) + mode), damaged },
        { "Other.trlpreset", Kind::text, "<Other kesProduct=\"Trillith\">" + mode + "</Other>", " is a preset for another product, not Trillith." },
        { "Product.trlpreset", Kind::text, presetXml (" kesProduct=\"Pitchmaker\"", mode), " is a preset for another product, not Trillith." },
        { "NoProduct.trlpreset", Kind::text, presetXml ("", mode), {} },
        { "Newer.trlpreset", Kind::text, presetXml (" kesProduct=\"Trillith\" kesPresetFormat=\"2\"", mode), " was saved by a newer version of Trillith. Update Trillith to open it." },
        { "NoFormat.trlpreset", Kind::text, presetXml (" kesProduct=\"Trillith\"", mode), {} },
        { "Abc.trlpreset", Kind::text, presetXml (standardRoot, mode + paramXml ("pitch", "abc")), " is damaged (pitch has no readable value), and was not loaded." },
        { "NoValue.trlpreset", Kind::text, presetXml (standardRoot, mode + "  <PARAM id=\"glide\"/>\n"), " is damaged (glide has no readable value), and was not loaded." },
        { "Select.trlpreset", Kind::text, presetXml (standardRoot, mode + paramXml ("select", "x")), " is damaged (select has no readable value), and was not loaded." },
        { "Huge.trlpreset", Kind::text, presetXml (standardRoot, mode + paramXml ("pitch", "1e39")), " is damaged (pitch has no readable value), and was not loaded." },
        { "Strangers.trlpreset", Kind::text, presetXml (standardRoot, paramXml ("tempo", "1") + paramXml ("Mode", "1")), " holds no Trillith settings, and was not loaded." },
        { "Nothing.trlpreset", Kind::text, presetXml (standardRoot, ""), " holds no Trillith settings, and was not loaded." },
    };
#if ! JUCE_WINDOWS
    // Opening a pipe without a writer can block for good, and reading /dev/zero never ends. The
    // loader must therefore recognise that these are not regular files before it reads them.
    rows.push_back ({ "Pipe.trlpreset", Kind::fifo, {}, " could not be read." });
    rows.push_back ({ "Device.trlpreset", Kind::device, {}, " could not be read." });
#endif

    // Invalid UTF-8 inside an attribute.
    juce::MemoryBlock badBytes;
    {
        // The inner scope ends the stream's life before the block is used, as the stream brings
        // the block to its final size when destroyed. The byte 0xff cannot occur in valid UTF-8.
        juce::MemoryOutputStream out (badBytes, false);
        out << "<?xml version=\"1.0\"?>\n<Trillith kesProduct=\"Trillith\" note=\"";
        out.writeByte ((char) 0xff);
        out << "\">" << mode << "</Trillith>\n";
    }

    for (const auto& row : rows)
    {
        const auto file = rig.temp.folder.getChildFile (row.file);
        switch (row.kind)
        {
            case Kind::text:    file.replaceWithText (row.content, false, false, "\n"); break;
            case Kind::missing: break;
            case Kind::folder:  file.createDirectory(); break;
#if ! JUCE_WINDOWS
            case Kind::fifo:    ASSERT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0); break;
            case Kind::device:  ASSERT_EQ (::symlink ("/dev/zero", file.getFullPathName().toRawUTF8()), 0); break;
#else
            default: break;
#endif
        }

        // Puts the rig into the same edited state before each row. The harmony preset and a pitch
        // of 2 differ from the defaults, so an accepted file shows that it resets what it does not
        // list.
        pm.loadFactory (100);
        rig.edit ("pitch", 2.0f);
        const auto before = rig.values();
        const auto identity = pm.getMark();
        const auto steps = rig.stepCount();

        const auto result = pm.loadFromFile (file);
        EXPECT_EQ (result.file, file);

        if (row.sentence.isEmpty())
        {
            EXPECT_TRUE (result.ok) << row.file << ": " << result.message;
            EXPECT_EQ (rig.choice ("mode"), "TUNE") << row.file;
            EXPECT_EQ (rig.value ("pitch"), 0.0f) << row.file;
            EXPECT_EQ (rig.value ("harmOn"), 0.0f) << row.file;
            EXPECT_EQ (pm.getMark(), mark (file.getFileNameWithoutExtension(), -1, false));
            EXPECT_EQ (rig.stepCount(), steps + 1) << row.file;
            EXPECT_EQ (rig.history().nextUndoName(), "Load " + file.getFileNameWithoutExtension());
        }
        else
        {
            EXPECT_FALSE (result.ok) << row.file;
            EXPECT_EQ (result.message, "\"" + juce::String (row.file) + "\"" + row.sentence);
            // Compared exactly, not within rounding: a refused file must not have written any
            // parameter, not even and back again.
            EXPECT_EQ (rig.values(), before) << row.file;
            EXPECT_EQ (pm.getMark(), identity) << row.file;
            EXPECT_EQ (rig.stepCount(), steps) << row.file;
        }
    }

    const auto badFile = rig.temp.folder.getChildFile ("Bytes.trlpreset");
    badFile.replaceWithData (badBytes.getData(), badBytes.getSize());
    EXPECT_EQ (pm.loadFromFile (badFile).message, "\"Bytes.trlpreset\"" + damaged);
}

TEST (PresetsFiles, SizeLimitIsFourMebibytes)
{
    Rig rig;
    const auto text = presetXml (standardRoot, paramXml ("pitch", "1.5"));
    const auto limit = (int) PresetManager::maxFileBytes;
    ASSERT_EQ (limit, 4194304);

    // Pads with spaces after the closing tag, where XML allows them. A space is one byte in UTF-8,
    // so the file reaches the requested size exactly.
    const auto padded = [&] (int size) { return text + juce::String::repeatedString (" ", size - (int) text.getNumBytesAsUTF8()); };

    const auto atLimit = rig.temp.folder.getChildFile ("Big.trlpreset");
    // The null line ending keeps the text as it is. Converting line breaks could add bytes and
    // push the file over the limit, and the size assertion below confirms that it did not.
    atLimit.replaceWithText (padded (limit), false, false, nullptr);
    ASSERT_EQ (atLimit.getSize(), limit);
    const auto ok = rig.presets().loadFromFile (atLimit);
    EXPECT_TRUE (ok.ok) << ok.message;
    EXPECT_NEAR (rig.value ("pitch"), 1.5f, 1.0e-5f);

    const auto over = rig.temp.folder.getChildFile ("Bigger.trlpreset");
    over.replaceWithText (padded (limit + 1), false, false, nullptr);
    ASSERT_EQ (over.getSize(), limit + 1);
    EXPECT_EQ (rig.presets().loadFromFile (over).message, "\"Bigger.trlpreset\" is too large to be a preset.");
}

TEST (PresetsFiles, NumbersAreReadStrictly)
{
    Rig rig;

    struct Row
    {
        const char* text;
        bool accepted;
        float pitch;
    };
    // The whole text must be one decimal number. Spaces around it are accepted, as are a missing
    // digit before or after the point and a signed exponent. 40 is a readable number, so it is
    // clamped to 12 instead of refused, while 1e400 overflows and counts as unreadable.
    const Row rows[] {
        { "12", true, 12.0f }, { "-3.5", true, -3.5f }, { ".5", true, 0.5f }, { "5.", true, 5.0f },
        { "1e1", true, 10.0f }, { "+2E0", true, 2.0f }, { " 7 ", true, 7.0f }, { "40", true, 12.0f },
        { "", false, 0 }, { "  ", false, 0 }, { "1.2.3", false, 0 }, { "+-1", false, 0 }, { "e5", false, 0 },
        { ".", false, 0 }, { "1e", false, 0 }, { "1e+", false, 0 }, { "inf", false, 0 }, { "nan", false, 0 },
        { "0x10", false, 0 }, { "1,5", false, 0 }, { "1e400", false, 0 },
    };

    for (const auto& row : rows)
    {
        // Returns pitch to 0 before each row, so a load that did nothing cannot pass on the value
        // of the row before.
        rig.presets().resetToDefault();
        const auto file = rig.write ("Number.trlpreset", presetXml (standardRoot, paramXml ("pitch", row.text)));
        const auto result = rig.presets().loadFromFile (file);

        EXPECT_EQ (result.ok, row.accepted) << "\"" << row.text << "\"";
        if (row.accepted)
        {
            EXPECT_NEAR (rig.value ("pitch"), row.pitch, 1.0e-5f) << row.text;
        }
        else
        {
            EXPECT_EQ (result.message, "\"Number.trlpreset\" is damaged (pitch has no readable value), and was not loaded.");
        }
    }
}

TEST (PresetsFiles, CommaDecimalLocaleStillReadsPoints)
{
    // Calling setlocale with null only asks for the current name. The text it points to may be
    // overwritten by a later call, so it is copied before the locale changes.
    const juce::String previous (std::setlocale (LC_NUMERIC, nullptr));
    bool switched = false;
    // Locale names differ between systems, so several are tried. Reading 0,5 as a half proves that
    // the comma is really in force; otherwise the test would pass without testing anything.
    for (const char* name : { "de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE", "nl_NL.UTF-8" })
        if (std::setlocale (LC_NUMERIC, name) != nullptr && std::strtod ("0,5", nullptr) == 0.5)
        {
            switched = true;
            break;
        }
    if (! switched)
    {
        // A failed candidate may still have changed the locale, and the skip below leaves the
        // function, so the old one is restored first.
        std::setlocale (LC_NUMERIC, previous.toRawUTF8());
        GTEST_SKIP() << "no comma-decimal locale installed";
    }

    Rig rig;
    const auto file = rig.write ("Point.trlpreset", presetXml (standardRoot, paramXml ("pitch", "0.5") + paramXml ("formant", "-1.25e0")));
    const auto result = rig.presets().loadFromFile (file);
    EXPECT_TRUE (result.ok) << result.message;
    EXPECT_NEAR (rig.value ("pitch"), 0.5f, 1.0e-5f);
    EXPECT_NEAR (rig.value ("formant"), -1.25f, 1.0e-5f);

    // Tests writing as well as reading: a file saved under this locale must hold 2.75 with a
    // point, or the strict number reader would refuse it.
    rig.edit ("glide", 2.75f);
    ASSERT_TRUE (rig.presets().saveToFile (rig.temp.folder.getChildFile ("Saved")).ok);
    rig.presets().resetToDefault();
    EXPECT_TRUE (rig.presets().loadFromFile (rig.temp.folder.getChildFile ("Saved.trlpreset")).ok);
    EXPECT_NEAR (rig.value ("glide"), 2.75f, 1.0e-5f);

    std::setlocale (LC_NUMERIC, previous.toRawUTF8());
}

TEST (PresetsFiles, MutatedFilesLoadOrAreRefusedWithoutHarm)
{
    Rig rig;
    auto& pm = rig.presets();

    pm.loadFactory (299);
    ASSERT_TRUE (pm.saveToFile (rig.temp.folder.getChildFile ("Seed")).ok);
    juce::MemoryBlock seed;
    ASSERT_TRUE (rig.temp.folder.getChildFile ("Seed.trlpreset").loadFileAsData (seed));

    // The refusals a mutated file can lead to. Messages about a missing, unreadable or oversized
    // file are left out, since the file exists here and stays far below the size limit.
    const juce::StringArray sentences {
        " is empty.", " is damaged or incomplete, and was not loaded.", " is a preset for another product, not Trillith.",
        " was saved by a newer version of Trillith. Update Trillith to open it.", " holds no Trillith settings, and was not loaded."
    };
    // Fragments that matter to an XML reader: unclosed markup, entities, comments, a second format
    // attribute, numbers out of range and stray bytes of broken UTF-8. Random bytes alone would
    // seldom form them.
    const char* const tokens[] = { "<", ">", "\"", "'", "&", "/>", "</PARAM>", "<a>", "<!DOCTYPE x>", "<!ENTITY e \"v\">",
                                   "&amp;", "&#x41;", "&#0;", "&bogus;", "<![CDATA[", "]]>", "<!--", "-->", "<?", "?>",
                                   "1e999", "nan", "-", ".", "=", "kesPresetFormat=\"9\" ", "\xc3", "\xff" };

    // A fixed seed repeats the same mutations on each run, so the round number in a failure
    // message is enough to find the input again.
    std::mt19937 random (20240611);
    // Returns a number from 0 to n - 1, and 0 when n is 0, which avoids a division by zero once
    // earlier edits have emptied the text.
    const auto below = [&random] (size_t n) { return n == 0 ? (size_t) 0 : (size_t) (random() % n); };
    const auto file = rig.temp.folder.getChildFile ("Fuzz.trlpreset");

    int loaded = 0, refused = 0;
    for (int round = 0; round < 2500; ++round)
    {
        // Begins again from the undamaged file, so damage adds up only within a round, over one to
        // four edits.
        std::string bytes (static_cast<const char*> (seed.getData()), seed.getSize());
        const int edits = 1 + (int) below (4);

        for (int e = 0; e < edits; ++e)
        {
            // Can equal the size, which allows inserting at the very end. The cases that read or
            // change an existing byte check for that first; erasing or cutting there does nothing.
            const auto at = below (bytes.size() + 1);
            switch (below (6))
            {
                // The edits in order: flip one bit, replace a byte, erase up to 64 bytes, copy up
                // to 256 bytes to another place, cut off the rest, and insert one of the tokens.
                case 0: if (at < bytes.size()) bytes[at] = (char) (bytes[at] ^ (1 << below (8))); break;
                case 1: if (at < bytes.size()) bytes[at] = (char) below (256); break;
                case 2: bytes.erase (at, 1 + below (64)); break;
                case 3: if (at < bytes.size()) bytes.insert (below (bytes.size()), bytes.substr (at, 1 + below (256))); break;
                case 4: bytes.resize (at); break;
                default: bytes.insert (at, tokens[below (std::size (tokens))]); break;
            }
        }

        // replaceWithData deletes the file when given no bytes; a cut to nothing stays a file.
        if (bytes.empty())
        {
            file.deleteFile();
            ASSERT_TRUE (file.create().wasOk());
        }
        else
            file.replaceWithData (bytes.data(), bytes.size());
        // The snapshots are taken each round because accepted files leave their values in the rig;
        // a refusal is measured against whatever the last accepted file set.
        const auto before = rig.values();
        const auto identity = pm.getMark();
        const auto steps = rig.stepCount();

        const auto result = pm.loadFromFile (file);

        if (result.ok)
        {
            ++loaded;
            EXPECT_TRUE (result.message.isEmpty());
            EXPECT_EQ (pm.getMark(), mark ("Fuzz", -1, false));
        }
        else
        {
            ++refused;
            // Strips the quoted file name so that the rest can be looked up among the known
            // sentences. The message about an unreadable value contains a parameter id, so only
            // its beginning and end are compared.
            const auto sentence = result.message.fromFirstOccurrenceOf ("\"Fuzz.trlpreset\"", false, false);
            EXPECT_TRUE (result.message.startsWith ("\"Fuzz.trlpreset\"")) << result.message;
            EXPECT_TRUE (sentences.contains (sentence) || (sentence.startsWith (" is damaged (") && sentence.endsWith (" has no readable value), and was not loaded.")))
                << result.message;
            // Fatal, so the test stops at the first round where a refused file changed something,
            // before later rounds hide the cause.
            ASSERT_EQ (rig.values(), before) << "round " << round;
            ASSERT_EQ (pm.getMark(), identity) << "round " << round;
            ASSERT_EQ (rig.stepCount(), steps) << "round " << round;
        }

        // Runs after accepted files too: a mutated number may be loaded and clamped, but must not
        // leave an infinity or a NaN in a parameter.
        for (auto* p : rig.processor.getParameters())
            ASSERT_TRUE (std::isfinite (p->getValue()));
    }

    // Both outcomes must occur. If no round loaded or none was refused, one half of the checks
    // above would never have run.
    EXPECT_GT (loaded, 0);
    EXPECT_GT (refused, 0);
}
