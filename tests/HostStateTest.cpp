/*
 * Checks that a processor's state survives the trip through getStateInformation and
 * setStateInformation, and that refused data leaves the processor as it was. The tests follow one
 * path: a processor is given known settings, its state is saved as a framed block of XML, the
 * block or its tree is altered, and the result is loaded into a processor and compared. The
 * helpers cover the framing, the reading back of saved trees and the making of edits, mappings and
 * full states. Later tests load oversized, mutated and concurrently edited states and check that
 * values stay in range and saves stay consistent.
 */
#include "ProcessorHarness.h"

#include "core/SafeXml.h"
#include "core/StateBounds.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <iterator>
#include <thread>
#include <vector>

using namespace trltest;

namespace
{
juce::MemoryBlock save (TrillithAudioProcessor& p)
{
    juce::MemoryBlock m;
    p.getStateInformation (m);
    return m;
}

void load (TrillithAudioProcessor& p, const juce::MemoryBlock& m)
{
    p.setStateInformation (m.getData(), (int) m.getSize());
}

/** Frames XML text as a host state: magic, length, text, zero byte. */
juce::MemoryBlock frame (const juce::String& text)
{
    juce::MemoryBlock m;
    {
        // The inner scope matters: the stream may leave spare room in the block while it writes,
        // and trims the block to the written size when it is destroyed. Returning before that
        // could hand back extra bytes.
        juce::MemoryOutputStream out (m, false);
        out.writeInt (0x21324356);
        // The count leaves out the string's own terminator, so the zero byte written last is not
        // part of the length. "<a/>" gives length 4 and a block of 4 + 4 + 4 + 1 = 13 bytes.
        out.writeInt ((int) text.getNumBytesAsUTF8());
        out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
        out.writeByte (0);
    }
    return m;
}

// Uses JUCE's own framing, so the tree must be valid: createXml gives null for an invalid one, and
// the result is dereferenced here.
juce::MemoryBlock frame (const juce::ValueTree& tree)
{
    juce::MemoryBlock m;
    juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), m);
    return m;
}

/** The tree inside a saved state. */
juce::ValueTree treeOf (const juce::MemoryBlock& m)
{
    // Data that cannot be read gives an invalid tree instead of a crash, which callers can detect
    // with isValid().
    const auto xml = juce::AudioProcessor::getXmlFromBinary (m.getData(), (int) m.getSize());
    return xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree();
}

// Searches direct children only, so the caller picks the setting by the tree it passes: the root
// gives the shown values, the SLOT child the stored ones. A missing id reads as 0.0.
double savedValue (const juce::ValueTree& tree, const juce::String& id)
{
    return (double) tree.getChildWithProperty ("id", id)["value"];
}

// Plays one whole learn session by hand. Learning must be on before the controller event arrives,
// and timerCallback must run before completeLearn, because it is what takes the event from the
// MIDI side and makes it the captured controller.
void learn (MidiLearnManager& m, int channel, int cc, const juce::String& paramId)
{
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (channel, cc, 0), 0);
    m.startLearn();
    m.processMidi (midi);
    m.timerCallback();
    m.completeLearn (paramId);
    m.cancel();
}

/** A gesture on one parameter, as the editor makes it. */
void drag (TrillithAudioProcessor& p, const juce::String& id, float value)
{
    auto* param = p.apvts.getParameter (id);
    // The begin and end calls are what make this one undoable step. setParam changes a value
    // without adding a step, which the tests rely on when they count steps.
    param->beginChangeGesture();
    param->setValueNotifyingHost (param->convertTo0to1 (value));
    param->endChangeGesture();
}

// Values are the normalised ones, in the processor's parameter order, so the lists of two
// processors can be compared directly.
std::vector<float> allValues (TrillithAudioProcessor& p)
{
    std::vector<float> v;
    for (auto* param : p.getParameters())
        v.push_back (param->getValue());
    return v;
}

/** A processor with something in every part of its state: values, voicing,
    preset identity, mappings, B shown with A stored, editor scale, and data that
    the program does not know (an unknown property and child), which a restore drops. */
void fill (TrillithAudioProcessor& p)
{
    // These values go into slot A, which is shown first. Selecting slot 1 below stores them and
    // shows B, so a later change to the same parameter leaves A's copy alone: mix ends as 20 in A
    // and 80 in B.
    setParam (p, "mix", 20.0f);
    setParam (p, "pitch", -7.0f);
    setParam (p, "mode", 2.0f);
    p.editHistory->applyMark ({ "Verse", 3, false });
    p.editHistory->selectSlot (1);
    p.editHistory->applyMark ({ "Lead Vox", 5, false });
    setParam (p, "mix", 80.0f);
    // Set after the switch to B, so A keeps glide at its default of 2. The round trip test checks
    // for that when it goes back to A.
    setParam (p, "glide", 7.5f);
    p.setUnit (2);
    p.setUnitLinked (false);
    // The two mappings reach both ends of the channel range and the top controller number. Other
    // tests count on there being exactly two, in this order.
    learn (p.midiLearn, 1, 7, "glide");
    learn (p.midiLearn, 16, 127, "formant");
    p.apvts.state.setProperty ("uiScale", 1.25, nullptr);
    p.apvts.state.setProperty ("laterProperty", "kept", nullptr);
    p.apvts.state.appendChild (juce::ValueTree ("LATER_CHILD").setProperty ("x", 1, nullptr), nullptr);
}

/** Same types, properties and children in the same order; parameter values may
    differ by float rounding, as values pass through each parameter's range. */
void expectSameState (const juce::ValueTree& a, const juce::ValueTree& b, const juce::String& path = "/")
{
    const auto here = path + a.getType().toString();
    // A failed ASSERT leaves only this call, so the recursion in the parent goes on and may report
    // further differences.
    ASSERT_EQ (a.getType(), b.getType()) << here;
    ASSERT_EQ (a.getNumProperties(), b.getNumProperties()) << here;
    for (int i = 0; i < a.getNumProperties(); ++i)
    {
        // Properties are matched by name, children by position. With equal counts, finding every
        // name of a in b is enough to show that b has no extra ones.
        const auto name = a.getPropertyName (i);
        ASSERT_TRUE (b.hasProperty (name)) << here << " " << name.toString();
        if (name == juce::Identifier ("value"))
        {
            const auto x = (double) a[name], y = (double) b[name];
            // The tolerance grows with the value but never falls below 1e-6: a value of 80 may
            // differ by 8e-5, a value of 0.5 by 1e-6.
            EXPECT_NEAR (x, y, 1.0e-6 * juce::jmax (1.0, std::abs (x))) << here << " " << a["id"].toString();
        }
        else
        {
            EXPECT_EQ (a[name].toString(), b[name].toString()) << here << " " << name.toString();
        }
    }
    ASSERT_EQ (a.getNumChildren(), b.getNumChildren()) << here;
    for (int i = 0; i < a.getNumChildren(); ++i)
        expectSameState (a.getChild (i), b.getChild (i), here + "/");
}

// Compares the saved bytes exactly and the undo steps separately. A restore that goes through
// empties the step list, so a kept count also shows that nothing was reset on the way.
void expectUnchanged (TrillithAudioProcessor& p, const juce::MemoryBlock& before, size_t steps, const juce::String& label)
{
    EXPECT_EQ (save (p), before) << label;
    EXPECT_EQ (p.editHistory->getSteps().size(), steps) << label;
}
} // namespace

TEST (HostState, RoundTripCarriesEveryPartInJuceFraming)
{
    TrillithAudioProcessor a;
    fill (a);
    const auto blob = save (a);

    // Framing: magic, length = size - 9, one line of XML after the declaration, a zero byte.
    ASSERT_GT (blob.getSize(), 9u);
    const auto* bytes = static_cast<const char*> (blob.getData());
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x21324356u);
    // The 9 is the two 4-byte header fields plus the closing zero byte. The size check above keeps
    // this subtraction and the pointer arithmetic below in range.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) blob.getSize() - 9);
    EXPECT_EQ (bytes[blob.getSize() - 1], 0);
    const juce::String text (juce::CharPointer_UTF8 (bytes + 8), juce::CharPointer_UTF8 (bytes + blob.getSize() - 1));
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_FALSE (text.containsChar ('\n'));

    const auto saved = treeOf (blob);
    EXPECT_EQ ((int) saved["kesUnit"], 2);
    EXPECT_FALSE ((bool) saved["kesUnitLink"]);
    EXPECT_EQ (saved.getChildWithName ("AB_COMPARE")["active"].toString(), "B");
    EXPECT_DOUBLE_EQ (savedValue (saved, "mix"), 80.0);
    // The SLOT child holds the setting that is not shown, here A's, while the parameters at the
    // root hold B's.
    EXPECT_DOUBLE_EQ (savedValue (saved.getChildWithName ("AB_COMPARE").getChildWithName ("SLOT"), "mix"), 20.0);

    TrillithAudioProcessor b;
    // Gives b a step of its own, so that the empty list after the load proves the restore cleared
    // it and not that there was nothing to clear.
    drag (b, "pitch", 3.0f);
    ASSERT_FALSE (b.editHistory->getSteps().empty());
    load (b, blob);

    EXPECT_EQ (allValues (b), allValues (a));
    EXPECT_EQ (b.unitCharacter.unit.load(), 2);
    EXPECT_FALSE (b.unitCharacter.linked.load());
    EXPECT_EQ (b.editHistory->currentMark().name, "Lead Vox");
    EXPECT_EQ (b.editHistory->currentMark().index, 5);
    EXPECT_EQ (b.midiLearn.getMappings(), a.midiLearn.getMappings());
    EXPECT_EQ (b.editHistory->slot.load(), 1);
    EXPECT_FALSE (b.presetManager->isModified());
    EXPECT_TRUE (b.editHistory->getSteps().empty());
    EXPECT_FALSE (b.editHistory->undo());

    // Unit, link and the A/B slots live in their own objects and join the tree only in a saved
    // copy. The live tree must not keep them after a restore, though the next save has to contain
    // them again.
    const auto& live = b.apvts.state;
    for (const auto* gone : { "kesUnit", "kesUnitLink" })
        EXPECT_FALSE (live.hasProperty (gone)) << gone;
    EXPECT_FALSE (live.getChildWithName ("AB_COMPARE").isValid());
    EXPECT_DOUBLE_EQ ((double) live["uiScale"], 1.25);
    EXPECT_FALSE (live.hasProperty ("laterProperty"));
    EXPECT_FALSE (live.getChildWithName ("LATER_CHILD").isValid());

    // Saving again gives the same state, less what it did not know; switching to A
    // brings the stored setting back.
    auto known = saved.createCopy();
    // The source blob still has the two unknown items, since only a restore drops them. They are
    // taken out here so that the rest can be compared in full.
    known.removeProperty ("laterProperty", nullptr);
    known.removeChild (known.getChildWithName ("LATER_CHILD"), nullptr);
    expectSameState (treeOf (save (b)), known);
    b.editHistory->selectSlot (0);
    EXPECT_FLOAT_EQ (getParam (b, "mix"), 20.0f);
    EXPECT_FLOAT_EQ (getParam (b, "glide"), 2.0f);
    EXPECT_EQ (b.editHistory->currentMark().name, "Verse");

    // The restored mappings drive their parameters.
    juce::MidiBuffer midi;
    // Controller value 127 is full scale, so the mapped parameter should land on the top of its
    // range, 12.
    midi.addEvent (juce::MidiMessage::controllerEvent (16, 127, 127), 0);
    b.midiLearn.processMidi (midi);
    b.midiLearn.timerCallback();
    EXPECT_FLOAT_EQ (getParam (b, "formant"), 12.0f);
}

TEST (HostState, RefusedDataChangesNothing)
{
    TrillithAudioProcessor good;
    fill (good);
    const auto goodBlob = save (good);
    // Serves twice: as the base for the bad entity case, and unaltered at the end, where its
    // acceptance shows that frame() itself is not why the text cases are refused.
    const auto goodText = treeOf (goodBlob).toXmlString();

    juce::MemoryBlock badMagic (goodBlob);
    static_cast<char*> (badMagic.getData())[0] ^= 1;
    juce::MemoryBlock zeroLength (goodBlob);
    // Index 1 as a 32-bit word is bytes 4 to 7, the length field. The text after it stays intact,
    // so only the length can cause the refusal.
    static_cast<juce::uint32*> (zeroLength.getData())[1] = 0;
    // The length field still states the full size, which is now about twice what is there, and the
    // XML stops partway.
    juce::MemoryBlock cut (goodBlob.getData(), goodBlob.getSize() / 2);
    juce::MemoryBlock eightBytes (goodBlob.getData(), 8);

    juce::ValueTree otherRoot ("NotTrillith");
    otherRoot.appendChild (juce::ValueTree ("PARAM").setProperty ("id", "mix", nullptr).setProperty ("value", 1.0, nullptr), nullptr);

    juce::String deep ("<Trillith>");
    // Every tag is closed again below, so the text is well formed and its depth is the only ground
    // for refusing it.
    for (int i = 0; i < trl::maxUntrustedXmlDepth + 1; ++i)
        deep << "<a>";
    for (int i = 0; i < trl::maxUntrustedXmlDepth + 1; ++i)
        deep << "</a>";
    deep << "</Trillith>";

    const struct { const char* label; juce::MemoryBlock blob; } cases[] {
        { "empty", {} },
        { "eight bytes", eightBytes },
        { "wrong magic", badMagic },
        { "zero length", zeroLength },
        { "cut in half", cut },
        { "other root tag", frame (otherRoot) },
        { "not XML", frame (juce::String ("just some text")) },
        { "external entity", frame (juce::String ("<?xml version=\"1.0\"?><!DOCTYPE Trillith [<!ENTITY x SYSTEM \"/etc/hostname\">]>"
                                                  "<Trillith presetName=\"&x;\"/>")) },
        { "nested entities", frame (juce::String ("<!DOCTYPE Trillith [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]>"
                                                  "<Trillith presetName=\"&b;&b;&b;\"/>")) },
        { "entity declaration alone", frame (juce::String ("<!ENTITY x \"y\"><Trillith/>")) },
        { "too deep", frame (deep) },
        { "entity that is not a short name", frame (goodText.replaceFirstOccurrenceOf ("value=\"", "value=\"&x")) },
    };

    TrillithAudioProcessor p;
    // The target gets a value, unit, mapping and step that differ from those in the good blob.
    // Even a partly applied restore would then change the bytes compared below.
    setParam (p, "mix", 33.0f);
    p.setUnit (3);
    learn (p.midiLearn, 2, 2, "pitch");
    drag (p, "pitch", 5.0f);
    const auto before = save (p);
    const auto steps = p.editHistory->getSteps().size();
    ASSERT_EQ (steps, 1u);

    for (const auto& c : cases)
    {
        p.setStateInformation (c.blob.getData(), (int) c.blob.getSize());
        expectUnchanged (p, before, steps, c.label);
    }
    // The size claims 100 bytes behind a null pointer, so the pointer has to be checked as well as
    // the size.
    p.setStateInformation (nullptr, 100);
    expectUnchanged (p, before, steps, "null data");
    // Converted to an unsigned size, -5 would become a huge length, so the sign has to be tested
    // first.
    p.setStateInformation (goodBlob.getData(), -5);
    expectUnchanged (p, before, steps, "negative size");

    // The same text framed plainly is accepted.
    load (p, frame (goodText));
    EXPECT_EQ (allValues (p), allValues (good));
}

TEST (HostState, DeeplyNestedDataIsRefusedEvenOnASmallStack)
{
    // The parser recurses once per level: this nesting overflows far larger stacks.
    juce::String text ("<Trillith>");
    // The tags are never closed. A refusal that came only from the parser noticing this would come
    // too late, as it would already have recursed through every level.
    text << juce::String::repeatedString ("<a>", 200000);
    const auto blob = frame (text);

    TrillithAudioProcessor p;
    setParam (p, "mix", 33.0f);
    const auto before = save (p);

    // Runs the restore on a thread with a 256 KB stack. Spread over 200,000 levels that is about
    // 1.3 bytes each, so the nesting must be refused before any recursive parse. The thread holds
    // references only, so the processor and the blob must outlive it.
    struct Restorer : juce::Thread
    {
        Restorer (TrillithAudioProcessor& proc, const juce::MemoryBlock& data)
            : juce::Thread ("restore", 256 * 1024), processor (proc), blob (data) {}
        void run() override { load (processor, blob); }
        TrillithAudioProcessor& processor;
        const juce::MemoryBlock& blob;
    } restorer (p, blob);

    restorer.startThread();
    // The wait also orders the threads: the processor is saved below only once the restore has
    // ended.
    ASSERT_TRUE (restorer.waitForThreadToExit (10000));
    EXPECT_EQ (save (p), before);
}

TEST (HostState, MissingPartsTakeTheirDefaults)
{
    TrillithAudioProcessor p;
    // Starts from a state with every part set away from its default, so each default seen below
    // must come from the restore.
    fill (p);

    juce::ValueTree partial ("Trillith");
    partial.appendChild (juce::ValueTree ("PARAM").setProperty ("id", "pitch", nullptr).setProperty ("value", 3.0, nullptr), nullptr);
    // An entry with an id but no value counts as missing: glide goes from 7.5 to its default of 2,
    // not to 0.
    partial.appendChild (juce::ValueTree ("PARAM").setProperty ("id", "glide", nullptr), nullptr); // no value
    load (p, frame (partial));

    EXPECT_FLOAT_EQ (getParam (p, "pitch"), 3.0f);
    EXPECT_FLOAT_EQ (getParam (p, "glide"), 2.0f);
    EXPECT_FLOAT_EQ (getParam (p, "mix"), 100.0f) << "the default, not the value before the restore";
    EXPECT_FLOAT_EQ (getParam (p, "mode"), 0.0f);
    EXPECT_EQ (p.unitCharacter.unit.load(), 1);
    EXPECT_TRUE (p.unitCharacter.linked.load());
    EXPECT_EQ (p.presetManager->getCurrentName(), "Init");
    EXPECT_EQ (p.presetManager->getCurrentIndex(), -1);
    EXPECT_FALSE (p.presetManager->isModified());
    EXPECT_TRUE (p.midiLearn.getMappings().empty());
    EXPECT_EQ (p.editHistory->slot.load(), 0);
    EXPECT_TRUE (p.editHistory->getSteps().empty());

    // A is shown and B holds the setting just loaded.
    p.editHistory->selectSlot (1);
    EXPECT_FLOAT_EQ (getParam (p, "pitch"), 3.0f);
    EXPECT_FLOAT_EQ (getParam (p, "mix"), 100.0f);
}

TEST (HostState, AnEditOpenAcrossARestoreRecordsNoStep)
{
    TrillithAudioProcessor source;
    setParam (source, "pitch", 4.0f);
    const auto blob = save (source);

    TrillithAudioProcessor p;
    auto* pitch = p.apvts.getParameter ("pitch");
    pitch->beginChangeGesture();
    pitch->setValueNotifyingHost (pitch->convertTo0to1 (-5.0f));
    // The restore lands in the middle of the gesture, after one change and before the next, so the
    // gesture's end has a start value from a state that no longer exists.
    load (p, blob);
    pitch->setValueNotifyingHost (pitch->convertTo0to1 (9.0f));
    pitch->endChangeGesture();

    // Its "before" belongs to the replaced session: undoing it would bring that back.
    EXPECT_TRUE (p.editHistory->getSteps().empty());

    // Recording must work again for the next gesture. Pitch goes from 9, left by the broken-off
    // edit, to 1, and undo returns it to 9.
    drag (p, "pitch", 1.0f);
    EXPECT_EQ (p.editHistory->getSteps().size(), 1u);
    EXPECT_TRUE (p.editHistory->undo());
    EXPECT_FLOAT_EQ (getParam (p, "pitch"), 9.0f);
}

// Values are given as text, as they appear in XML. Fractions are cut (2.9 gives 2), while units
// outside 1 to 3, and text that is no number, give the default of 1. A missing link gives true.
TEST (HostState, UnitAndLinkValues)
{
    const struct { const char* unit; const char* link; int expectedUnit; bool expectedLink; } cases[] {
        { "3", "0", 3, false },
        { "2", "1", 2, true },
        { "2.9", nullptr, 2, true },
        { "7", nullptr, 1, true },
        { "0", nullptr, 1, true },
        { "-2", nullptr, 1, true },
        { "abc", nullptr, 1, true },
        { "4294967298", nullptr, 1, true }, // would wrap to 2
        { nullptr, "0", 1, false },
    };

    for (const auto& c : cases)
    {
        TrillithAudioProcessor p;
        p.setUnit (3);
        // Starts with the opposite link value, so the expected one can only come from the restore.
        // The tree holds no parameters at all, and the right root tag is enough for it to be
        // accepted.
        p.setUnitLinked (! c.expectedLink);

        juce::ValueTree tree ("Trillith");
        if (c.unit != nullptr)
            tree.setProperty ("kesUnit", c.unit, nullptr);
        if (c.link != nullptr)
            tree.setProperty ("kesUnitLink", c.link, nullptr);
        load (p, frame (tree));

        const auto label = juce::String (c.unit != nullptr ? c.unit : "-") + " / " + (c.link != nullptr ? c.link : "-");
        EXPECT_EQ (p.unitCharacter.unit.load(), c.expectedUnit) << label;
        EXPECT_EQ (p.unitCharacter.linked.load(), c.expectedLink) << label;
    }
}

TEST (HostState, NonFiniteAndOutOfRangeValuesBecomeSafeBeforeTheStoreTakesThem)
{
    TrillithAudioProcessor p;
    // Both start away from their defaults, so that skipping a bad value would show up as 9 or 5
    // instead of 2 or 0.
    setParam (p, "glide", 9.0f);
    setParam (p, "formant", 5.0f);

    const auto param = [] (const char* type, const char* id, const char* value)
    {
        return juce::ValueTree (type).setProperty ("id", id, nullptr).setProperty ("value", value, nullptr);
    };
    juce::ValueTree tree ("Trillith");
    tree.appendChild (param ("PARAM", "glide", "nan"), nullptr);
    tree.appendChild (param ("PARAM", "formant", "inf"), nullptr);
    // 1e300 is finite as a double but not as a float, so it must be limited before it is narrowed.
    // It then becomes the top of the range, 12.
    tree.appendChild (param ("PARAM", "pitch", "1e300"), nullptr);
    // Too large for a double, so it reads as minus infinity. Values that are not finite take the
    // default, which is why mix ends at 100 and not at the bottom of its range.
    tree.appendChild (param ("PARAM", "mix", "-1e999"), nullptr);
    tree.appendChild (param ("PARAM", "input", "3"), nullptr);
    tree.appendChild (param ("OTHER", "input", "-inf"), nullptr); // not a PARAM: dropped
    load (p, frame (tree));

    EXPECT_FLOAT_EQ (getParam (p, "glide"), 2.0f);
    EXPECT_FLOAT_EQ (getParam (p, "formant"), 0.0f);
    EXPECT_FLOAT_EQ (getParam (p, "pitch"), 12.0f);
    EXPECT_FLOAT_EQ (getParam (p, "mix"), 100.0f);
    EXPECT_FLOAT_EQ (getParam (p, "input"), 3.0f);
    for (auto v : allValues (p))
        EXPECT_TRUE (std::isfinite (v));
}

TEST (HostState, AHostileStateIsCutToWhatTheProgramKeepsAndLosesNoSetting)
{
    TrillithAudioProcessor source;
    fill (source);
    auto tree = treeOf (save (source));
    const auto longName = "Lead Vox " + juce::String::repeatedString ("x", 10000);
    tree.setProperty ("presetName", longName, nullptr);

    // Unknown attributes and children inside each element, later copies of every
    // element (their values differ), unknown parameters, and mappings beyond what
    // MIDI learn can hold.
    for (auto child : tree)
    {
        child.setProperty ("junk", "x", nullptr);
        child.appendChild (juce::ValueTree ("JUNK"), nullptr);
    }
    // The count is read once and the index runs down, so the copies added at the end are not
    // copied again. Being later than the originals, they must lose to them.
    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        auto copy = tree.getChild (i).createCopy();
        if (copy.hasType ("PARAM"))
            copy.setProperty ("value", 1.0, nullptr);
        tree.appendChild (copy, nullptr);
    }
    tree.appendChild (juce::ValueTree ("PARAM").setProperty ("id", "noSuchParameter", nullptr).setProperty ("value", 1, nullptr), nullptr);
    // A ValueTree is a handle to shared data, so additions made through this variable, and through
    // slot below, end up in tree. The lookup finds the first match, which is the original and not
    // its copy.
    auto maps = tree.getChildWithName ("MIDI_MAPPINGS");
    for (int i = 0; i < trl::maxRestoredMappings + 3000; ++i)
        maps.appendChild (juce::ValueTree ("MAP").setProperty ("cc", i % 128, nullptr).setProperty ("ch", 1, nullptr)
                              .setProperty ("param", juce::String::repeatedString ("q", 1000), nullptr), nullptr);
    auto slot = tree.getChildWithName ("AB_COMPARE").getChildWithName ("SLOT");
    slot.setProperty ("presetName", longName, nullptr);

    // 20,000 unknown root attributes, written as text: setting them one by one is slow.
    juce::MemoryOutputStream attributes;
    for (int i = 0; i < 20000; ++i)
        attributes << "u" << i << "=\"" << i << "\" ";
    const auto text = tree.createXml()->toString (juce::XmlElement::TextFormat().singleLine())
                          .replaceFirstOccurrenceOf ("<Trillith ", "<Trillith " + attributes.toString());

    TrillithAudioProcessor p;
    load (p, frame (text));

    EXPECT_EQ (allValues (p), allValues (source));
    EXPECT_EQ (p.unitCharacter.unit.load(), 2);
    EXPECT_FALSE (p.unitCharacter.linked.load());
    EXPECT_EQ (p.presetManager->getCurrentName(), longName.substring (0, trl::maxRestoredNameLength));
    EXPECT_EQ (p.presetManager->getCurrentIndex(), 5);
    const auto mappings = p.midiLearn.getMappings();
    // Must hold before the lines below, which take the first two entries and the last. The
    // source's own mappings come first in the tree, so they survive the cut, and the last kept is
    // one of the added ones with its id shortened.
    ASSERT_EQ ((int) mappings.size(), trl::maxRestoredMappings);
    const auto sourceMappings = source.midiLearn.getMappings();
    EXPECT_EQ (std::vector<MidiLearnManager::Mapping> (mappings.begin(), mappings.begin() + 2), sourceMappings);
    EXPECT_EQ (mappings.back().paramId.length(), trl::maxRestoredMappedIdLength);

    // What is saved next is what the program knows, once.
    const auto saved = treeOf (save (p));
    EXPECT_EQ (saved.getNumProperties(), 5);
    // One child per parameter, plus the mappings and the A/B tree. The unknown parameter and all
    // the later copies are gone.
    EXPECT_EQ (saved.getNumChildren(), (int) p.getParameters().size() + 2);
    for (const auto& child : saved)
    {
        if (child.hasType ("PARAM"))
        {
            EXPECT_EQ (child.getNumProperties(), 2);
            EXPECT_EQ (child.getNumChildren(), 0);
        }
    }
    EXPECT_EQ (saved.getChildWithName ("MIDI_MAPPINGS").getNumChildren(), trl::maxRestoredMappings);
    EXPECT_EQ (saved.getChildWithName ("MIDI_MAPPINGS").getChild (0).getNumProperties(), 3);

    // The stored slot comes back whole, its name cut.
    EXPECT_EQ (p.editHistory->slot.load(), 1);
    p.editHistory->selectSlot (0);
    EXPECT_FLOAT_EQ (getParam (p, "mix"), 20.0f);
    EXPECT_EQ (p.editHistory->currentMark().name, longName.substring (0, trl::maxRestoredNameLength));
}

// Damages a good blob in six ways, 500 rounds each. The same processor takes every round, so
// whatever an accepted mutation leaves behind is the starting point for the next.
TEST (HostState, FuzzedBlobsNeverHurtAndAGoodBlobStillRestoresExactly)
{
    TrillithAudioProcessor source;
    fill (source);
    const auto goodBlob = save (source);
    const auto goodSize = (int) goodBlob.getSize();

    const char* fragments[] = { "<a>", "</", "<!DOCTYPE x [", "<!ENTITY e \"&e;&e;\">", "&", "&e;", "\"", "'",
                                "<!--", "]]>", "<?", "nan", "-1e999", "/>", "=", "<PARAM id=\"mix\" value=\"inf\"/>",
                                "<MIDI_MAPPINGS><MAP cc=\"9999999999\" ch=\"-1\" param=\"mix\"/></MIDI_MAPPINGS>",
                                "kesUnit=\"-7\" ", "\xff\xfe", "\xe2\x82" };

    // The seed is fixed, so the round number in a failure message leads back to the same data on
    // every run.
    juce::Random random (20250101);
    TrillithAudioProcessor p;
    int accepted = 0;

    for (int round = 0; round < 3000; ++round)
    {
        juce::MemoryBlock blob (goodBlob);
        auto* bytes = static_cast<juce::uint8*> (blob.getData());

        switch (round % 6)
        {
            case 0: // flip bytes
                // The end of the range is exclusive, so this makes 1 to 7 changes, each flipping a
                // single bit.
                for (int k = random.nextInt ({ 1, 8 }); --k >= 0;)
                    bytes[random.nextInt (goodSize)] ^= (juce::uint8) (1 << random.nextInt (8));
                break;
            case 1: // truncate
                // Gives 0 to goodSize - 1 bytes, so the blob is always shorter than the original
                // and may be empty.
                blob.setSize ((size_t) random.nextInt (goodSize));
                break;
            case 2: // insert a fragment
            {
                const auto f = fragments[random.nextInt ((int) std::size (fragments))];
                // Inserting from byte 8 on leaves the header alone. The length field is not
                // adjusted, so it is now too small by the size of the fragment.
                blob.insert (f, std::strlen (f), (size_t) random.nextInt ({ 8, goodSize }));
                break;
            }
            case 3: // remove a range
            {
                const int start = random.nextInt ({ 8, goodSize });
                // Removes 1 to 64 bytes and never reaches past the end: 10 bytes before it, the
                // limit is 11, exclusive, so at most 10 go. The length field is then too large.
                blob.removeSection ((size_t) start, (size_t) random.nextInt ({ 1, juce::jmin (64, goodSize - start) + 1 }));
                break;
            }
            case 4: // any length field
                reinterpret_cast<juce::uint32*> (bytes)[1] = (juce::uint32) random.nextInt();
                break;
            default: // random bytes over a stretch
            {
                const int start = random.nextInt (goodSize);
                for (int k = start; k < juce::jmin (goodSize, start + 16); ++k)
                    bytes[k] = (juce::uint8) random.nextInt (256);
                break;
            }
        }

        // Unit 3 marks a round as refused if it is still there afterwards. A mutation that itself
        // sets unit 3 is not counted, so accepted is a lower bound.
        p.unitCharacter.unit.store (3); // every restore sets the unit; the good blob has 2
        p.setStateInformation (blob.getData(), (int) blob.getSize());
        if (p.unitCharacter.unit.load() != 3)
            ++accepted;

        for (auto v : allValues (p))
            ASSERT_TRUE (std::isfinite (v) && v >= 0.0f && v <= 1.0f) << "round " << round;
        const int unit = p.unitCharacter.unit.load();
        ASSERT_TRUE (unit >= 1 && unit <= 3) << "round " << round;
    }

    EXPECT_GT (accepted, 0) << "some mutations must still load, or the values were never exercised";

    load (p, goodBlob);
    // The source reloads its own blob so that both sides have been through a restore. Without this
    // it would still save the unknown property and child that p has dropped.
    load (source, goodBlob);
    expectSameState (treeOf (save (p)), treeOf (save (source)));
    EXPECT_EQ (p.midiLearn.getMappings(), source.midiLearn.getMappings());
    EXPECT_TRUE (p.editHistory->getSteps().empty());
}

TEST (HostState, SavesAndRestoresOnTheHostThreadNeverTearOrRaceMessageThreadEdits)
{
    TrillithAudioProcessor p;
    p.prepareToPlay (48000.0, 64);

    // A shows mix 20, B mix 80: a save must always hold one in the parameters and
    // the other in the stored slot, with "active" naming the shown one.
    setParam (p, "mix", 20.0f);
    p.editHistory->selectSlot (1);
    setParam (p, "mix", 80.0f);
    learn (p.midiLearn, 1, 7, "glide");

    // The worker threads only count, and the results are asserted after both have been joined.
    std::atomic<bool> done { false };
    std::atomic<int> torn { 0 }, unreadable { 0 };

    std::thread host ([&]
    {
        for (int i = 0; i < 400; ++i)
        {
            const auto blob = save (p);
            const auto tree = treeOf (blob);
            if (! tree.isValid())
            {
                ++unreadable;
                continue;
            }
            const auto ab = tree.getChildWithName ("AB_COMPARE");
            const auto shown = savedValue (tree, "mix");
            const auto stored = savedValue (ab.getChildWithName ("SLOT"), "mix");
            const bool isB = ab["active"].toString() == "B";
            // Each pairing is valid for one slot only: with B active, 80 must be shown and 20
            // stored. Nothing else in this test edits mix, so any other pair means the save mixed
            // the moments before and after a switch.
            if (! (isB ? (shown == 80.0 && stored == 20.0) : (shown == 20.0 && stored == 80.0)))
                ++torn;
            int mappingTrees = 0;
            for (const auto& child : tree)
                mappingTrees += child.hasType ("MIDI_MAPPINGS") ? 1 : 0;
            if (mappingTrees > 1)
                ++torn;
            // Every second round loads the state just saved, which may by then be older than the
            // edits made on the main thread.
            if (i % 2 == 1)
                load (p, blob);
        }
        // Ends the audio loop and the main loop, so both keep working for as long as the host
        // thread saves and restores.
        done = true;
    });

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 64);
        int value = 0;
        while (! done)
        {
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, value++ % 128), 0);
            buffer.clear();
            p.processBlock (buffer, midi);
        }
    });

    // Learns the controller the audio thread sends; the message thread never feeds the queue.
    const auto learnFromAudio = [&]
    {
        p.midiLearn.startLearn();
        // The check of done prevents an endless wait: once the audio thread has stopped, no more
        // controller events come and the captured state may never be reached.
        while (! done && p.midiLearn.getState() != MidiLearnManager::captured)
        {
            p.midiLearn.timerCallback();
            std::this_thread::yield();
        }
        p.midiLearn.completeLearn ("glide");
        p.midiLearn.cancel();
    };

    // This loop plays the message thread. Its slot switches, gestures, undos, mapping changes and
    // marks touch each part of the state while the host thread saves it.
    for (int i = 0; ! done; ++i)
    {
        p.editHistory->selectSlot (p.editHistory->slot.load() == 0 ? 1 : 0);
        // Runs through -12 to 11 in steps of 1, then starts over.
        drag (p, "pitch", (float) (i % 24) - 12.0f);
        if (i % 3 == 0)
            p.editHistory->undo();
        if (i % 5 == 0)
            p.midiLearn.clearAllMappings();
        else
            learnFromAudio();
        p.editHistory->applyMark ({ "Take " + juce::String (i), i, false });
        p.midiLearn.timerCallback();
    }

    // Both threads must have ended before the last save, or the state could change between the
    // save and the comparison.
    host.join();
    audio.join();
    EXPECT_EQ (torn.load(), 0);
    EXPECT_EQ (unreadable.load(), 0);

    const auto last = save (p);
    TrillithAudioProcessor copy;
    load (copy, last);
    // Compares bytes, which is stricter than expectSameState: after all the edits, a restore into
    // a fresh processor must save exactly what it was given.
    EXPECT_EQ (save (copy), last);
}
