/*
 * Drives the MIDI learn manager of a real processor by hand: processMidi (or a whole processBlock)
 * takes controller events in, and timerCallback is the tick that makes them count. Until that tick
 * neither a capture nor a parameter value shows, so the order feed, tick, check runs through the
 * tests. Bindings are checked through getMappings and through the MIDI_MAPPINGS subtree of the
 * plugin state. Processors are not shared between tests, so untouched parameters are expected at
 * their starting values, for instance 1.0 for mix and 0.5 for pitch.
 */
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

using namespace trltest;
using Mapping = MidiLearnManager::Mapping;

namespace
{
// Channel comes first here, while Mapping is filled controller first: Cc { 1, 7, 0 } is the event
// that Mapping { 7, 1, "pitch" } answers to.
struct Cc
{
    int channel, cc, value;
};

// The n-th event lands at sample n, so the buffer plays the events back in the order of the list.
juce::MidiBuffer controllers (std::initializer_list<Cc> events)
{
    juce::MidiBuffer midi;
    int position = 0;
    for (const auto& e : events)
        midi.addEvent (juce::MidiMessage::controllerEvent (e.channel, e.cc, e.value), position++);
    return midi;
}

/** The whole learn gesture: listen, move a controller, wait a tick, pick the parameter. */
void learn (MidiLearnManager& m, int channel, int cc, const juce::String& paramId)
{
    m.startLearn();
    m.processMidi (controllers ({ { channel, cc, 0 } }));
    // Without this tick the manager would still be listening, and completeLearn would do nothing.
    m.timerCallback();
    m.completeLearn (paramId);
}

// The id must exist: getParameter returns null for an unknown one. The result is the 0 to 1 value,
// not the one in the parameter's own units.
float normalised (TrillithAudioProcessor& p, const juce::String& id)
{
    return p.apvts.getParameter (id)->getValue();
}

// Takes children of whatever type from the first matching subtree. A missing subtree gives an
// invalid tree with nothing to iterate, hence an empty result.
std::vector<Mapping> mappingsInTree (const juce::ValueTree& state)
{
    std::vector<Mapping> result;
    for (const auto& map : state.getChildWithName ("MIDI_MAPPINGS"))
        result.push_back ({ (int) map["cc"], (int) map["ch"], map["param"].toString() });
    return result;
}

/** Counts every value a parameter is given. */
struct ValueCounter : juce::AudioProcessorParameter::Listener
{
    // The listener is removed again in the destructor, so a counter has to be declared after the
    // processor that owns the parameter.
    explicit ValueCounter (juce::AudioProcessorParameter* p) : parameter (p) { parameter->addListener (this); }
    ~ValueCounter() override { parameter->removeListener (this); }
    void parameterValueChanged (int, float v) override { values.push_back (v); }
    void parameterGestureChanged (int, bool) override { ++gestures; }

    juce::AudioProcessorParameter* parameter;
    std::vector<float> values;
    int gestures = 0;
};
} // namespace

TEST (MidiLearn, ListeningCapturesTheFirstControllerAndShowsItOnTheNextTick)
{
    TrillithAudioProcessor p;
    auto& m = p.midiLearn;
    // Binding controller 20 first puts a bound controller among the events sent while listening;
    // if it were forwarded, its 127 would take pitch to 1.0.
    learn (m, 1, 20, "pitch");

    int changes = 0;
    m.onStateChange = [&] { ++changes; };

    m.startLearn();
    EXPECT_EQ (m.getState(), MidiLearnManager::listening);
    EXPECT_EQ (m.getLearnedCc(), -1);

    // Controller 7 on channel 3 sits at sample 0, before 20 at sample 1 and 9 at sample 2, so it
    // is the one captured. The note-on is no controller and cannot be captured.
    auto midi = controllers ({ { 3, 7, 10 }, { 1, 20, 127 }, { 5, 9, 1 } });
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 0);
    m.processMidi (midi);

    EXPECT_EQ (m.getState(), MidiLearnManager::listening);
    EXPECT_EQ (m.getLearnedCc(), -1);

    m.timerCallback();
    EXPECT_EQ (m.getState(), MidiLearnManager::captured);
    EXPECT_EQ (m.getLearnedCc(), 7);
    EXPECT_EQ (m.getLearnedChannel(), 3);
    // One change for the start of listening and one for the capture shown by the tick; processMidi
    // itself reports none.
    EXPECT_EQ (changes, 2);

    // The bound controller (20 on channel 1) did not move its parameter while listening.
    EXPECT_FLOAT_EQ (normalised (p, "pitch"), 0.5f);

    // A later capture waits for the next learn.
    m.processMidi (controllers ({ { 2, 30, 0 } }));
    m.timerCallback();
    EXPECT_EQ (m.getLearnedCc(), 7);
}

TEST (MidiLearn, ALearnedBindingReplacesTheControllersAndTheParametersOldOnes)
{
    TrillithAudioProcessor p;
    auto& m = p.midiLearn;
    learn (m, 1, 7, "mix");
    learn (m, 2, 9, "glide");
    learn (m, 1, 1, "pitch");
    ASSERT_EQ (m.getMappings().size(), 3u);

    // This collides twice: controller 7 held mix, and pitch was held by controller 1. Both old
    // bindings go and the new one is appended, 3 - 2 + 1 = 2, which leaves glide first.
    learn (m, 1, 7, "pitch");
    EXPECT_EQ (m.getState(), MidiLearnManager::learned);
    EXPECT_EQ (m.getLastLearnedParam(), "pitch");

    const std::vector<Mapping> expected { { 9, 2, "glide" }, { 7, 1, "pitch" } };
    EXPECT_EQ (m.getMappings(), expected);
    EXPECT_EQ (mappingsInTree (p.apvts.state), expected);
    EXPECT_TRUE (p.apvts.state.getChild (p.apvts.state.getNumChildren() - 1).hasType ("MIDI_MAPPINGS"));

    // Controller 1 is free again; 7 drives pitch.
    m.processMidi (controllers ({ { 1, 1, 127 }, { 1, 7, 0 } }));
    m.timerCallback();
    EXPECT_FLOAT_EQ (normalised (p, "pitch"), 0.0f);
    // Had the old binding survived, the 0 from controller 7 would have pulled mix down as well.
    EXPECT_FLOAT_EQ (normalised (p, "mix"), 1.0f);
}

TEST (MidiLearn, CompleteLearnNeedsACaptureAndAnIdentifier)
{
    struct Case
    {
        const char* label;
        std::function<void (MidiLearnManager&)> before;
        const char* paramId;
    };
    const std::vector<Case> cases {
        { "idle", [] (MidiLearnManager&) {}, "pitch" },
        { "still listening", [] (MidiLearnManager& m) { m.startLearn(); }, "pitch" },
        { "captured then cancelled", [] (MidiLearnManager& m)
          {
              m.startLearn();
              m.processMidi (controllers ({ { 1, 7, 0 } }));
              m.timerCallback();
              m.cancel();
          },
          "pitch" },
        { "captured, empty identifier", [] (MidiLearnManager& m)
          {
              // Here a capture is ready, so the empty identifier alone is what stops the binding.
              m.startLearn();
              m.processMidi (controllers ({ { 1, 7, 0 } }));
              m.timerCallback();
          },
          "" },
    };

    for (const auto& c : cases)
    {
        TrillithAudioProcessor p;
        c.before (p.midiLearn);
        // Read after the preparation, because a refused call has to leave each case in its own
        // state: idle, listening or captured.
        const auto state = p.midiLearn.getState();
        p.midiLearn.completeLearn (c.paramId);
        EXPECT_TRUE (p.midiLearn.getMappings().empty()) << c.label;
        // A refused call does not even create an empty subtree, unlike clearAllMappings.
        EXPECT_FALSE (p.apvts.state.getChildWithName ("MIDI_MAPPINGS").isValid()) << c.label;
        EXPECT_EQ (p.midiLearn.getState(), state) << c.label;
    }
}

TEST (MidiLearn, ControllersMoveLearnedParametersThroughProcessedBlocksWithoutUndoSteps)
{
    TrillithAudioProcessor p;
    p.prepareToPlay (48000.0, 256);
    auto& m = p.midiLearn;

    juce::AudioBuffer<float> buffer (2, 256);
    // The MIDI buffer is taken by value because processBlock needs one it may modify. The audio is
    // cleared each time since the previous block's output is still in it.
    const auto block = [&] (juce::MidiBuffer midi)
    {
        buffer.clear();
        p.processBlock (buffer, midi);
    };

    m.startLearn();
    block (controllers ({ { 4, 74, 33 } }));
    m.timerCallback();
    ASSERT_EQ (m.getState(), MidiLearnManager::captured);
    m.completeLearn ("formant");

    ValueCounter counter (p.apvts.getParameter ("formant"));

    // A controller move marks the preset modified.
    p.presetManager->markLoaded ("Init", -1);
    block (controllers ({ { 4, 74, 100 } }));
    m.timerCallback();
    EXPECT_TRUE (p.presetManager->isModified());
    p.apvts.getParameter ("formant")->setValueNotifyingHost (0.5f);
    counter.values.clear();

    // Values are divided by 127, so 64 gives 0.50394, close to the resting 0.5 but still told
    // apart from it.
    const struct { int value; float expected; } table[] { { 127, 1.0f }, { 0, 0.0f }, { 64, 64.0f / 127.0f } };
    for (const auto& row : table)
    {
        block (controllers ({ { 4, 74, row.value } }));
        block (controllers ({ { 1, 74, 127 }, { 4, 75, 127 } })); // other channel, other controller
        EXPECT_FLOAT_EQ (normalised (p, "formant"), 0.5f) << "applied before the tick";
        m.timerCallback();
        EXPECT_FLOAT_EQ (normalised (p, "formant"), row.expected) << row.value;
        // Back to 0.5, so that the next row's check before the tick starts from a known value.
        p.apvts.getParameter ("formant")->setValueNotifyingHost (0.5f);
    }

    EXPECT_EQ (counter.gestures, 0);
    EXPECT_TRUE (p.editHistory->getSteps().empty());

    // Every value is applied in order, none merged.
    counter.values.clear();
    block (controllers ({ { 4, 74, 10 }, { 4, 74, 20 }, { 4, 74, 10 } }));
    m.timerCallback();
    // A queue that kept just the latest value would deliver a single 10/127 here.
    EXPECT_EQ (counter.values, (std::vector<float> { 10.0f / 127.0f, 20.0f / 127.0f, 10.0f / 127.0f }));
}

TEST (MidiLearn, AFullQueueDropsFurtherValuesUntilTheTick)
{
    TrillithAudioProcessor p;
    auto& m = p.midiLearn;
    learn (m, 1, 7, "mix");
    ValueCounter counter (p.apvts.getParameter ("mix"));

    juce::MidiBuffer midi;
    // The queue keeps the oldest 511 values and drops the other 89. The last one kept has k = 510,
    // and 510 % 128 = 126, so the parameter ends at 126/127.
    for (int k = 0; k < 600; ++k)
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, k % 128), k);
    m.processMidi (midi);
    m.timerCallback();

    ASSERT_EQ (counter.values.size(), 511u);
    EXPECT_FLOAT_EQ (counter.values.back(), (float) (510 % 128) / 127.0f);

    // The tick has emptied the queue, so one more value gets through: 511 + 1 = 512.
    m.processMidi (controllers ({ { 1, 7, 127 } }));
    m.timerCallback();
    EXPECT_EQ (counter.values.size(), 512u);
    EXPECT_FLOAT_EQ (normalised (p, "mix"), 1.0f);
}

TEST (MidiLearn, CancelKeepsBindingsAndForwardingResumes)
{
    TrillithAudioProcessor p;
    auto& m = p.midiLearn;
    learn (m, 1, 7, "mix");

    m.startLearn();
    // The controller is caught but not yet shown. Cancelling before the tick has to discard it, or
    // the tick would bring up the captured state after all.
    m.processMidi (controllers ({ { 1, 7, 0 } }));
    m.cancel();
    m.timerCallback();
    EXPECT_EQ (m.getState(), MidiLearnManager::idle);
    EXPECT_EQ (m.getMappings().size(), 1u);
    EXPECT_FLOAT_EQ (normalised (p, "mix"), 1.0f);

    m.processMidi (controllers ({ { 1, 7, 0 } }));
    m.timerCallback();
    EXPECT_FLOAT_EQ (normalised (p, "mix"), 0.0f);
}

TEST (MidiLearn, RestoredMappingsAreRangeCheckedAndWrittenBackAsTheyCame)
{
    TrillithAudioProcessor p;
    auto& m = p.midiLearn;

    // Each row gives child type, controller, channel and parameter. Numbers are stored as text, so
    // restoring has to parse them.
    const auto addMaps = [&] (const std::vector<std::vector<juce::String>>& rows)
    {
        juce::ValueTree maps ("MIDI_MAPPINGS");
        for (const auto& r : rows)
        {
            juce::ValueTree map (r[0]);
            map.setProperty ("cc", r[1], nullptr);
            map.setProperty ("ch", r[2], nullptr);
            map.setProperty ("param", r[3], nullptr);
            maps.appendChild (map, nullptr);
        }
        p.apvts.state.appendChild (maps, nullptr);
    };

    addMaps ({ { "MAP", "7", "17", "pitch" },             // channel out of range
               { "MAP", "128", "1", "pitch" },            // controller out of range
               { "MAP", "5", "0", "pitch" },              // channel 0
               { "MAP", "6", "1", "nosuch" },             // unknown parameter
               { "MAP", "4294967303", "1", "pitch" },     // does not fit an int: never controller 7
               { "OTHER", "3", "2", "mix" } });           // any child type counts
    addMaps ({ { "MAP", "1", "1", "glide" } });           // a second subtree is ignored

    m.restoreFromState();
    // Rows that can never act are still listed with their numbers. 4294967303 is 2^32 + 7, which
    // would truncate to 7; it is read as -1, a number no controller has.
    const std::vector<Mapping> expected { { 7, 17, "pitch" }, { 128, 1, "pitch" }, { 5, 0, "pitch" },
                                          { 6, 1, "nosuch" }, { -1, 1, "pitch" }, { 3, 2, "mix" } };
    EXPECT_EQ (m.getMappings(), expected);

    // Each event would expose one misreading: 7 a wrapped channel 17 or a truncated number, 6 the
    // unknown parameter, channel 16 a wrapped 0, controller 1 the second subtree, 127 a clamped
    // 128.
    auto all = controllers ({ { 1, 7, 0 }, { 1, 6, 0 }, { 16, 5, 0 }, { 1, 1, 0 }, { 1, 127, 0 } });
    m.processMidi (all);
    m.timerCallback();
    EXPECT_FLOAT_EQ (normalised (p, "pitch"), 0.5f);
    EXPECT_FLOAT_EQ (normalised (p, "glide"), 0.2f);

    m.processMidi (controllers ({ { 2, 3, 0 } }));
    m.timerCallback();
    EXPECT_FLOAT_EQ (normalised (p, "mix"), 0.0f);

    // Saving keeps them, in one subtree.
    m.saveToState();
    // Two subtrees were added above, so saving has to remove or merge one.
    int subtrees = 0;
    for (const auto& child : p.apvts.state)
        subtrees += child.hasType ("MIDI_MAPPINGS") ? 1 : 0;
    EXPECT_EQ (subtrees, 1);
    EXPECT_EQ (mappingsInTree (p.apvts.state), expected);
}

TEST (MidiLearn, ClearingLeavesAnEmptySubtreeAndUnbindsEverything)
{
    TrillithAudioProcessor p;
    auto& m = p.midiLearn;
    learn (m, 1, 7, "mix");
    learn (m, 1, 8, "pitch");
    // Learning ends in the learned state; cancelling returns to idle without touching the two
    // bindings.
    m.cancel();

    m.clearAllMappings();
    EXPECT_EQ (m.getState(), MidiLearnManager::idle);
    const auto tree = p.apvts.state.getChildWithName ("MIDI_MAPPINGS");
    ASSERT_TRUE (tree.isValid());
    EXPECT_EQ (tree.getNumChildren(), 0);

    // Both events carry 0, which would show on either parameter if its binding were left.
    m.processMidi (controllers ({ { 1, 7, 0 }, { 1, 8, 0 } }));
    m.timerCallback();
    EXPECT_FLOAT_EQ (normalised (p, "mix"), 1.0f);
    EXPECT_FLOAT_EQ (normalised (p, "pitch"), 0.5f);
}
