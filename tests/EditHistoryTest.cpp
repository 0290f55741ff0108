/*
 * Real JUCE parameter gestures, edit scopes and slot switches are played into an EditHistory, and
 * the steps, cursor, parameter values and preset marks that result are compared with expected
 * ones. Gestures come from a Rig that owns the processor, the clock and the history, so gesture
 * lengths and pauses are exact and no test sleeps. Steps are committed when the last open gesture
 * or scope closes, so the checks mostly run after that point. A table covers how steps form and
 * merge, and separate tests cover undo and redo, refusals, the A/B slots and the session tree.
 * Parameter values are normalised from 0 to 1 except in the session tree, which holds panel units.
 */
#include "core/EditHistory.h"

#include "BareProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace
{
using trl::EditHistory;
using PresetMark = EditHistory::PresetMark;

} // namespace

namespace trl
{
// GoogleTest finds this printer by argument-dependent lookup, so it has to be in trl, the
// namespace around EditHistory. In the unnamed namespace it would not be found, and a failed
// comparison would print the mark's raw bytes.
void PrintTo (const EditHistory::PresetMark& m, std::ostream* os)
{
    *os << '{' << m.name << ", " << m.index << ", " << (m.modified ? "modified" : "unmodified") << '}';
}
} // namespace trl

namespace
{
// Parameter indices in the fixture's processor.
enum : int { gainIndex, cutoffIndex, modeIndex, onIndex, selectIndex, longIndex, paramCount };

// Longer than the 64 characters a step name keeps, so a missing cut shows up as a different name.
const juce::String longName = juce::String::repeatedString ("Long", 18); // 72 characters

// The parameters cover the kinds the history treats differently: continuous ones, whose quick
// gestures may merge, a choice and a switch, whose gestures stay separate, and "select", which is
// not tracked at all.
class FixtureProcessor final : public trltest::BareProcessor
{
public:
    // The null argument is the UndoManager: JUCE records no undo of its own, so whatever a test
    // undoes was recorded by EditHistory.
    FixtureProcessor() : apvts (*this, nullptr, "Trillith", createLayout()) {}

    // The order of the add calls must match the enum above, because tests use those constants as
    // positions in getParameters(). The function is static since it runs while apvts is still
    // being constructed.
    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
    {
        // The skew puts 1000 Hz at the middle of the control, so the default is close to 0.5
        // normalised. The conversion goes through a power function, which is why tests compare
        // with getDefaultValue() or allow a tolerance.
        juce::NormalisableRange<float> cutoffRange (20.0f, 20000.0f);
        cutoffRange.setSkewForCentre (1000.0f);

        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        // The 48 dB span makes the numbers easy to follow: the default 0 dB is 0.5 normalised, and
        // 0.75 is -24 + 0.75 * 48 = 12 dB.
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "gain", 1 }, "Gain",
                                                                 juce::NormalisableRange<float> (-24.0f, 24.0f), 0.0f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "cutoff", 1 }, "Cutoff",
                                                                 cutoffRange, 1000.0f));
        // Three choices sit at 0, 0.5 and 1 normalised, so tests set 0.5 for "TWO" and 1 for
        // "THREE".
        layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "mode", 1 }, "Mode",
                                                                  juce::StringArray { "ONE", "TWO", "THREE" }, 0));
        layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "on", 1 }, "On", false));
        // Gestures on this one record no step, and its value is neither written to nor read from a
        // session slot.
        layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "select", 1 }, "Select",
                                                                  juce::StringArray { "X", "Y", "Z" }, 0));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "long", 1 }, longName,
                                                                 juce::NormalisableRange<float> (0.0f, 1.0f), 0.25f));
        return layout;
    }

    juce::AudioProcessorValueTreeState apvts;
};

// A processor, a history on it with a stepped clock, and a stand-in for the
// preset manager's identity behind the mark hooks.
struct Rig
{
    // With false, both hooks stay empty and the history keeps the preset identity in the state
    // tree instead.
    explicit Rig (bool withHooks = true)
    {
        if (withHooks)
        {
            // Both hooks, like the clock below, capture this, so a Rig must stay where it was
            // built: a copy or a moved one would still read and write the old object.
            history.markGetter = [this] { return mark; };
            history.markSetter = [this] (const PresetMark& m) { mark = m; ++markSets; };
        }
    }

    juce::RangedAudioParameter* param (int index) const
    {
        // The downcast holds because each parameter in the fixture's layout is a float, choice or
        // bool parameter, and all three derive from RangedAudioParameter. The index is not
        // checked.
        return static_cast<juce::RangedAudioParameter*> (processor.getParameters()[index]);
    }

    float value (int index) const { return param (index)->getValue(); }

    // A control held for heldMs while it sets the value.
    void drag (int index, float normalised, juce::uint32 heldMs = 100)
    {
        // The clock moves between the start and the end of the gesture, so heldMs is exactly the
        // length the history measures. The default of 100 ms is well over the 20 ms up to which a
        // gesture counts as quick.
        auto* p = param (index);
        p->beginChangeGesture();
        p->setValueNotifyingHost (normalised);
        nowMs += heldMs;
        p->endChangeGesture();
    }

    // One mouse-wheel notch: a gesture of 10 ms.
    void notch (int index, float normalised) { drag (index, normalised, 10); }

    // Adds a pause between gestures. A notch itself takes 10 ms, so wait (490) between two notches
    // puts their starts, and their ends, 500 ms apart.
    void wait (juce::uint32 ms) { nowMs += ms; }

    // A program edit of one parameter, inside a gesture as the program makes it.
    void set (int index, float normalised)
    {
        // Unlike drag, the clock stands still here, so the gesture has length zero. The tests call
        // this inside an open scope, where gesture length does not decide the step.
        auto* p = param (index);
        p->beginChangeGesture();
        p->setValueNotifyingHost (normalised);
        p->endChangeGesture();
    }

    // Converts to std::string so that GoogleTest can compare whole lists and print them readably.
    std::vector<std::string> stepNames() const
    {
        std::vector<std::string> names;
        for (const auto& s : history.getSteps())
            names.push_back (s.name.toStdString());
        return names;
    }

    FixtureProcessor processor;
    // 1024 ms before the 32-bit limit. In the 800 ms case below, the second notch ends at +510 and
    // the third starts at +1300, where the counter has wrapped to 276. Unsigned subtraction still
    // gives the true distance, while a plain comparison of times would not.
    juce::uint32 nowMs = 0xfffffc00u; // close to wrap-around, so differences must be unsigned
    // Declared after processor and nowMs because members are built in declaration order: the
    // history takes a reference to apvts and may read the clock as soon as it exists.
    EditHistory history { processor.apvts, [this] { return nowMs; } };
    PresetMark mark;
    // Counts setter calls, which lets a test tell "the mark was set to the same value" from "the
    // mark was not touched".
    int markSets = 0;
};

// One row of the table: run acts on a fresh Rig, then the step names and cursor are compared, then
// verify, if given, looks inside the steps. The empty default lets a row leave verify out.
struct SequenceCase
{
    const char* label;
    std::function<void (Rig&)> run;
    std::vector<std::string> names;
    // Number of steps that undo can still take back. It equals the number of names here because no
    // row ends with a step waiting to be redone.
    int cursor;
    std::function<void (const Rig&)> verify = {};
};

// Uses at(), so a missing step raises an exception that fails the test instead of reading past the
// end. The list comes in parameter index order, not in the order the controls were touched.
std::vector<int> paramsOf (const Rig& r, size_t step)
{
    return r.history.getSteps().at (step).params;
}

//==============================================================================
TEST (EditHistorySequences, GesturesAndEditsProduceTheExpectedSteps)
{
    // In rows that run gestures one after another, the length of each gesture and the distance
    // between them decide the outcome: up to 20 ms is quick, and quick gestures on the same
    // continuous parameter merge up to 700 ms apart.
    const std::vector<SequenceCase> cases {
        { "a slow drag is one step named after the parameter",
          [] (Rig& r) { r.drag (gainIndex, 0.7f); }, { "Gain" }, 1,
          [] (const Rig& r) { EXPECT_EQ (paramsOf (r, 0), std::vector<int> { gainIndex }); EXPECT_FALSE (r.history.getSteps()[0].mergeable); } },
        { "the step name is the host name cut to 64 characters",
          [] (Rig& r) { r.drag (longIndex, 0.9f); }, { longName.substring (0, 64).toStdString() }, 1 },
        { "two slow drags never merge",
          [] (Rig& r) { r.drag (gainIndex, 0.6f); r.wait (50); r.drag (gainIndex, 0.7f); }, { "Gain", "Gain" }, 2 },
        { "a 21 ms gesture is not quick",
          [] (Rig& r) { r.drag (gainIndex, 0.6f, 21); r.drag (gainIndex, 0.7f, 21); }, { "Gain", "Gain" }, 2 },
        { "a 20 ms gesture is quick and merges",
          [] (Rig& r) { r.drag (gainIndex, 0.6f, 20); r.drag (gainIndex, 0.7f, 20); }, { "Gain" }, 1 },
        { "two notches 500 ms apart merge into one step holding the second value",
          [] (Rig& r) { r.notch (gainIndex, 0.6f); r.wait (490); r.notch (gainIndex, 0.65f); }, { "Gain" }, 1,
          [] (const Rig& r)
          {
              // A merged step keeps the first notch's before (0 dB, 0.5) and the last notch's
              // after (0.65). The 0.6 in between is gone, so one undo goes straight back to 0.5.
              const auto s = r.history.getSteps()[0];
              EXPECT_FLOAT_EQ (s.before.setting.values[gainIndex], 0.5f);
              EXPECT_FLOAT_EQ (s.after.setting.values[gainIndex], 0.65f);
          } },
        { "notches exactly 700 ms apart still merge",
          [] (Rig& r) { r.notch (gainIndex, 0.6f); r.wait (690); r.notch (gainIndex, 0.65f); }, { "Gain" }, 1 },
        { "a third notch 800 ms after the second starts a new step",
          [] (Rig& r)
          {
              // The first two notches merge, being 500 ms apart. The pause of 790 ms plus the
              // notch's own 10 ms makes 800, over the 700 limit, so the third opens a step that
              // begins at 0.65, where the merged one ended.
              r.notch (gainIndex, 0.6f); r.wait (490); r.notch (gainIndex, 0.65f);
              r.wait (790); r.notch (gainIndex, 0.7f);
          },
          { "Gain", "Gain" }, 2,
          [] (const Rig& r) { EXPECT_FLOAT_EQ (r.history.getSteps()[1].before.setting.values[gainIndex], 0.65f); } },
        { "notches back to the run's start value remove the step",
          [] (Rig& r) { r.drag (cutoffIndex, 0.9f); r.notch (gainIndex, 0.6f); r.notch (gainIndex, 0.5f); }, { "Cutoff" }, 1 },
        { "a notch does not merge into a slow drag of the same parameter",
          [] (Rig& r) { r.drag (gainIndex, 0.6f); r.notch (gainIndex, 0.7f); }, { "Gain", "Gain" }, 2 },
        { "notches on two continuous parameters stay apart",
          [] (Rig& r) { r.notch (gainIndex, 0.6f); r.notch (cutoffIndex, 0.6f); r.notch (gainIndex, 0.7f); },
          { "Gain", "Cutoff", "Gain" }, 3 },
        { "quick gestures on a choice never merge",
          [] (Rig& r) { r.notch (modeIndex, 0.5f); r.notch (modeIndex, 1.0f); }, { "Mode", "Mode" }, 2 },
        { "quick gestures on a switch never merge",
          [] (Rig& r) { r.notch (onIndex, 1.0f); r.notch (onIndex, 0.0f); }, { "On", "On" }, 2 },
        { "a gesture that changes nothing records nothing",
          [] (Rig& r) { r.drag (gainIndex, r.value (gainIndex)); }, {}, 0 },
        { "a gesture on the module selector records nothing",
          [] (Rig& r) { r.drag (selectIndex, 1.0f); }, {}, 0 },
        { "overlapping gestures are one step named after the first control",
          [] (Rig& r)
          {
              // Mode starts first and gives the name. Its end at +5 ms commits nothing because
              // gain is still held; the step comes with gain's end and holds both parameters.
              r.param (modeIndex)->beginChangeGesture();
              r.param (gainIndex)->beginChangeGesture();
              r.param (gainIndex)->setValueNotifyingHost (0.2f);
              r.param (modeIndex)->setValueNotifyingHost (1.0f);
              r.wait (5);
              r.param (modeIndex)->endChangeGesture();
              r.param (gainIndex)->endChangeGesture();
          },
          { "Mode" }, 1,
          [] (const Rig& r) { EXPECT_EQ (paramsOf (r, 0), (std::vector<int> { gainIndex, modeIndex })); } },
        { "a repeated gesture start and an unmatched end are ignored",
          [] (Rig& r)
          {
              // The listener is called directly to produce callback orders that normal controls do
              // not. This end has no start, and must not upset the count of open gestures.
              r.history.parameterGestureChanged (cutoffIndex, false);
              r.history.parameterGestureChanged (gainIndex, true);
              r.wait (50);
              // If this second start restarted the timing, the gesture would last 0 ms and be
              // mergeable; the check for false shows that the 50 ms from the first start count. If
              // it were counted as another open gesture, the single end below would leave the edit
              // open and no step would appear.
              r.history.parameterGestureChanged (gainIndex, true);
              r.param (gainIndex)->setValueNotifyingHost (0.8f);
              r.history.parameterGestureChanged (gainIndex, false);
          },
          { "Gain" }, 1,
          [] (const Rig& r) { EXPECT_FALSE (r.history.getSteps()[0].mergeable); } },
        { "a quick notch after a redo does not merge into the redone step",
          [] (Rig& r)
          {
              // No time passes between the two notches, so they are near enough to merge. Undo and
              // redo close the run, and the redone step keeps its own after value of 0.6.
              r.notch (gainIndex, 0.6f);
              EXPECT_TRUE (r.history.undo());
              EXPECT_TRUE (r.history.redo());
              r.notch (gainIndex, 0.7f);
          },
          { "Gain", "Gain" }, 2 },
        { "a new step after undo discards what could be redone",
          [] (Rig& r)
          {
              // After the undo, cutoff is the step waiting for redo. The mode drag takes its
              // place, so two steps remain rather than three.
              r.drag (gainIndex, 0.6f); r.drag (cutoffIndex, 0.6f);
              EXPECT_TRUE (r.history.undo());
              r.drag (modeIndex, 1.0f);
          },
          { "Gain", "Mode" }, 2 },
        { "a named inner scope names the step",
          [] (Rig& r)
          {
              // The scopes close in reverse order when the lambda returns: inner first, then
              // outer, which commits one step. Both edits land in it, and the inner name wins over
              // the outer one.
              EditHistory::Scope outer (r.history, "Outer");
              EditHistory::Scope inner (r.history, "Inner");
              r.set (gainIndex, 0.1f);
              r.set (modeIndex, 0.5f);
          },
          { "Inner" }, 1,
          [] (const Rig& r) { EXPECT_EQ (paramsOf (r, 0), (std::vector<int> { gainIndex, modeIndex })); } },
        { "an unnamed inner scope leaves the name to the outer one",
          [] (Rig& r)
          {
              // An empty name means "no opinion", which lets a helper open its own scope without
              // renaming the caller's step.
              EditHistory::Scope outer (r.history, "Outer");
              { EditHistory::Scope inner (r.history, {}); r.set (gainIndex, 0.1f); }
              r.set (cutoffIndex, 0.1f);
          },
          { "Outer" }, 1 },
        { "a scope that changes only the preset identity records a step",
          [] (Rig& r) { EditHistory::Scope s (r.history, "Mark"); r.mark.modified = true; }, { "Mark" }, 1,
          [] (const Rig& r) { EXPECT_TRUE (r.history.getSteps()[0].markChanged); EXPECT_TRUE (paramsOf (r, 0).empty()); } },
        { "a scope that changes nothing records nothing",
          [] (Rig& r) { EditHistory::Scope s (r.history, "Nothing"); r.set (gainIndex, r.value (gainIndex)); }, {}, 0 },
        { "an endEdit without beginEdit does nothing",
          [] (Rig& r) { r.history.endEdit ("Stray"); r.drag (gainIndex, 0.3f); }, { "Gain" }, 1 },
        { "a scope run while a control is held joins it and is committed at the gesture end",
          [] (Rig& r)
          {
              // The held control opens the edit, so closing the scope does not commit it. The
              // later gesture end does, and the step takes the scope's name, not "Gain", and
              // includes the mark set inside the scope.
              r.param (gainIndex)->beginChangeGesture();
              r.param (gainIndex)->setValueNotifyingHost (0.9f);
              { EditHistory::Scope s (r.history, "Load X"); r.set (cutoffIndex, 0.2f); r.mark = { "X", 4, false }; }
              EXPECT_TRUE (r.history.getSteps().empty());
              r.param (gainIndex)->endChangeGesture();
          },
          { "Load X" }, 1,
          [] (const Rig& r)
          {
              EXPECT_EQ (paramsOf (r, 0), (std::vector<int> { gainIndex, cutoffIndex }));
              EXPECT_TRUE (r.history.getSteps()[0].markChanged);
          } },
        { "a gesture still open when the scope closes commits the scope at its end",
          [] (Rig& r)
          {
              {
                  // The reverse nesting: the scope opens the edit and the gesture outlives it. The
                  // name "Preset" must survive from the scope's close until the gesture ends.
                  EditHistory::Scope s (r.history, "Preset");
                  r.param (gainIndex)->beginChangeGesture();
                  r.param (gainIndex)->setValueNotifyingHost (0.9f);
              }
              EXPECT_TRUE (r.history.getSteps().empty());
              r.param (onIndex)->setValueNotifyingHost (1.0f); // outside any gesture, still inside the edit
              r.param (gainIndex)->endChangeGesture();
          },
          { "Preset" }, 1,
          [] (const Rig& r) { EXPECT_EQ (paramsOf (r, 0), (std::vector<int> { gainIndex, onIndex })); } },
        { "gestures inside a scope commit nothing until the scope closes",
          [] (Rig& r)
          {
              // Each drag would be a step of its own outside the scope. The check has to run while
              // s is alive, since its destructor commits the step.
              EditHistory::Scope s (r.history, "Batch");
              r.drag (gainIndex, 0.9f);
              r.drag (cutoffIndex, 0.9f);
              EXPECT_TRUE (r.history.getSteps().empty());
          },
          { "Batch" }, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // A new Rig per row keeps steps, values and the clock of one sequence out of the next.
        Rig rig;
        // Scopes opened in run are closed by the time it returns, so the checks below see
        // committed steps.
        c.run (rig);
        EXPECT_EQ (rig.stepNames(), c.names);
        EXPECT_EQ (rig.history.getCursor(), c.cursor);
        if (c.verify)
            c.verify (rig);
    }
}

//==============================================================================
TEST (EditHistoryUndo, UndoAndRedoRestoreValuesAndPresetMarks)
{
    Rig r;

    {
        // The mark is set inside the scope, before its end, so that the new identity belongs to
        // the same step as the values and undo takes both back together.
        EditHistory::Scope load (r.history, "Load Bright");
        r.set (gainIndex, 0.75f);
        r.set (modeIndex, 1.0f);
        r.mark = { "Bright", 7, false };
    }

    r.param (cutoffIndex)->beginChangeGesture();
    r.param (cutoffIndex)->setValueNotifyingHost (0.3f);
    r.mark.modified = true; // as the preset manager's listener marks the change
    r.wait (100);
    // The mark was changed while the gesture was open, so this step holds "modified" going from
    // false to true. The gain drag after it starts and ends with true.
    r.param (cutoffIndex)->endChangeGesture();
    r.drag (gainIndex, 0.6f);

    ASSERT_EQ (r.stepNames(), (std::vector<std::string> { "Load Bright", "Cutoff", "Gain" }));
    EXPECT_EQ (r.history.nextUndoName(), "Gain");
    EXPECT_EQ (r.history.nextRedoName(), "");

    // Takes back the gain drag alone: gain returns to 0.75, while the mark stays modified because
    // the cutoff step is still applied.
    EXPECT_TRUE (r.history.undo());
    EXPECT_FLOAT_EQ (r.value (gainIndex), 0.75f);
    EXPECT_EQ (r.mark, (PresetMark { "Bright", 7, true }));

    // Now the cutoff step goes, and with it the modified flag; the name and index stay because the
    // load is still applied.
    EXPECT_TRUE (r.history.undo());
    EXPECT_FLOAT_EQ (r.value (cutoffIndex), r.param (cutoffIndex)->getDefaultValue());
    EXPECT_EQ (r.mark, (PresetMark { "Bright", 7, false }));

    EXPECT_TRUE (r.history.undo());
    EXPECT_FLOAT_EQ (r.value (gainIndex), 0.5f);
    EXPECT_FLOAT_EQ (r.value (modeIndex), 0.0f);
    EXPECT_EQ (r.mark, PresetMark {});
    // The cursor is at 0, so undo reports false and changes nothing. The three steps remain
    // available to redo.
    EXPECT_FALSE (r.history.undo());
    EXPECT_EQ (r.history.nextRedoName(), "Load Bright");

    EXPECT_TRUE (r.history.redo());
    EXPECT_FLOAT_EQ (r.value (gainIndex), 0.75f);
    EXPECT_EQ (r.mark, (PresetMark { "Bright", 7, false }));
    EXPECT_TRUE (r.history.redo());
    EXPECT_TRUE (r.history.redo());
    EXPECT_FLOAT_EQ (r.value (gainIndex), 0.6f);
    EXPECT_FLOAT_EQ (r.value (cutoffIndex), 0.3f);
    EXPECT_EQ (r.mark, (PresetMark { "Bright", 7, true }));
    EXPECT_FALSE (r.history.redo());

    // Undo and redo made no steps of their own.
    EXPECT_EQ (r.history.getSteps().size(), 3u);
}

TEST (EditHistoryUndo, UndoSetsOnlyTheStepsParametersInsideGestures)
{
    Rig r;
    r.drag (gainIndex, 0.8f);
    // The step's stored settings hold a cutoff value too, taken before this change. Undo must
    // apply gain alone, or it would overwrite the 0.9.
    r.param (cutoffIndex)->setValueNotifyingHost (0.9f); // changed outside the history

    int gestures = 0;
    struct Counter : juce::AudioProcessorParameter::Listener
    {
        int& n;
        explicit Counter (int& c) : n (c) {}
        void parameterValueChanged (int, float) override {}
        // Counts starts but not ends, so one complete gesture adds 1.
        void parameterGestureChanged (int, bool starting) override { n += starting ? 1 : 0; }
    } counter (gestures);

    // The listener is attached after the edits, so the count covers the undo and nothing before
    // it.
    for (auto* p : r.processor.getParameters())
        p->addListener (&counter);

    EXPECT_TRUE (r.history.undo());
    EXPECT_FLOAT_EQ (r.value (gainIndex), 0.5f);
    EXPECT_FLOAT_EQ (r.value (cutoffIndex), 0.9f);
    EXPECT_EQ (gestures, 1);
    EXPECT_EQ (r.markSets, 0); // the identity did not change, so it is not handed back

    // counter is destroyed before r, so it must be removed here; otherwise the parameters would
    // keep a pointer to a dead listener.
    for (auto* p : r.processor.getParameters())
        p->removeListener (&counter);
}

TEST (EditHistoryUndo, WithoutHooksTheIdentityLivesInTheStateTree)
{
    Rig r (false);
    auto& state = r.processor.apvts.state;

    {
        // The properties are written inside the scope, as the mark is in the tests with hooks, so
        // they are part of the step.
        EditHistory::Scope load (r.history, "Load Warm");
        r.set (gainIndex, 0.9f);
        state.setProperty ("presetName", "Warm", nullptr);
        state.setProperty ("presetIndex", 3, nullptr);
    }

    EXPECT_EQ (r.history.currentMark(), (PresetMark { "Warm", 3, false }));
    EXPECT_TRUE (r.history.undo());
    // The test set neither property before the scope, yet undo leaves the definite values "Init"
    // and -1, the identity of a state with no preset loaded.
    EXPECT_EQ (state["presetName"].toString(), "Init");
    EXPECT_EQ ((int) state["presetIndex"], -1);
    EXPECT_TRUE (r.history.redo());
    EXPECT_EQ (state["presetName"].toString(), "Warm");
}

TEST (EditHistoryUndo, KeepsAtMost200Steps)
{
    Rig r;
    // Multiples of 1/256 are exact in a float, and neighbours differ, so each drag changes the
    // value and makes a step. The range runs from 1/256 to 201/256.
    auto valueOf = [] (int i) { return (float) (i + 1) / 256.0f; };

    // One drag more than the limit. They are slow drags, so none of them merge and the count is
    // not reduced that way.
    for (int i = 0; i < 201; ++i)
        r.drag (gainIndex, valueOf (i));

    EXPECT_EQ (r.history.getSteps().size(), 200u);
    EXPECT_EQ (r.history.getCursor(), 200);

    int undone = 0;
    while (r.history.undo())
        ++undone;

    EXPECT_EQ (undone, 200);
    // The dropped step was 0.5 to 1/256, so undoing everything ends at 1/256 and not at the
    // default 0.5.
    EXPECT_FLOAT_EQ (r.value (gainIndex), valueOf (0)); // the first step is gone
}

TEST (EditHistoryUndo, ClearDropsEveryStep)
{
    Rig r;
    r.drag (gainIndex, 0.2f);
    r.drag (gainIndex, 0.3f);
    // Leaves one step on each side of the cursor, so clear has to drop both what can be undone and
    // what can be redone.
    EXPECT_TRUE (r.history.undo());
    r.history.clear();
    EXPECT_FALSE (r.history.undo());
    EXPECT_FALSE (r.history.redo());
    EXPECT_EQ (r.history.nextUndoName(), "");
    EXPECT_EQ (r.history.getCursor(), 0);
}

//==============================================================================
TEST (EditHistoryRefusals, UndoRedoAndSlotsWaitForOpenScopesAndGestures)
{
    Rig r;
    r.drag (gainIndex, 0.2f);
    r.drag (gainIndex, 0.3f);
    // With one step behind the cursor and one ahead, both undo and redo would succeed if they were
    // not refused.
    ASSERT_TRUE (r.history.undo());

    auto checkRefused = [&r] (const char* where)
    {
        SCOPED_TRACE (where);
        const auto gain = r.value (gainIndex);
        EXPECT_FALSE (r.history.undo());
        EXPECT_FALSE (r.history.redo());
        // These two calls return nothing, so a refusal is seen from the outside: the slot stays 0,
        // gain stays as it was and the cursor stays at 1. An accepted switch or copy would have
        // added a step.
        r.history.selectSlot (1);
        r.history.copyAToB();
        EXPECT_EQ (r.history.slot.load(), 0);
        EXPECT_FLOAT_EQ (r.value (gainIndex), gain);
        EXPECT_EQ (r.history.getCursor(), 1);
    };

    {
        // Nothing is changed in the scope, nor in the gesture below, so neither commits a step. A
        // step would discard the one waiting for redo, and the final redo would fail.
        EditHistory::Scope open (r.history, "Open");
        checkRefused ("scope open");
    }

    r.param (cutoffIndex)->beginChangeGesture();
    checkRefused ("gesture open");
    r.param (cutoffIndex)->endChangeGesture();

    EXPECT_TRUE (r.history.redo());
    EXPECT_FLOAT_EQ (r.value (gainIndex), 0.3f);
}

TEST (EditHistoryRefusals, GesturesOffTheMessageThreadRecordNothing)
{
    Rig r;

    // Runs the same gesture helper from another thread, as a host playing automation may do, and
    // joins before the Rig is read here.
    std::thread host ([&r]
    {
        r.drag (gainIndex, 0.9f);
        r.history.parameterGestureChanged (cutoffIndex, true); // would leave a gesture open
    });
    host.join();

    // The parameter itself still takes the value; it is just not recorded.
    EXPECT_FLOAT_EQ (r.value (gainIndex), 0.9f);
    EXPECT_TRUE (r.history.getSteps().empty());

    // Nothing is left open: undo is allowed and a gesture here records normally.
    r.drag (cutoffIndex, 0.1f);
    EXPECT_EQ (r.stepNames(), std::vector<std::string> { "Cutoff" });
    EXPECT_TRUE (r.history.undo());
}

//==============================================================================
TEST (EditHistorySlots, SwitchingAToBAndBackIsUndoable)
{
    Rig r;
    r.drag (gainIndex, 0.8f);
    // Set outside any edit, so it makes no step, but the switch below stores it with A's live
    // setting.
    r.mark = { "Lead", 2, true };

    r.history.selectSlot (1); // the first B is the setting captured at construction
    EXPECT_EQ (r.history.slot.load(), 1);
    EXPECT_FLOAT_EQ (r.value (gainIndex), 0.5f);
    EXPECT_EQ (r.mark, PresetMark {});

    // Edits B. The switch back stores this value with B and leaves A's cutoff at its default.
    r.drag (cutoffIndex, 0.2f);
    r.history.selectSlot (0);
    EXPECT_EQ (r.history.slot.load(), 0);
    EXPECT_FLOAT_EQ (r.value (gainIndex), 0.8f);
    EXPECT_FLOAT_EQ (r.value (cutoffIndex), r.param (cutoffIndex)->getDefaultValue());
    EXPECT_EQ (r.mark, (PresetMark { "Lead", 2, true }));

    // Switches are ordinary steps, named after the slot they go to, so they share one undo order
    // with the edits.
    EXPECT_EQ (r.stepNames(), (std::vector<std::string> { "Gain", "Compare B", "Cutoff", "Compare A" }));

    EXPECT_TRUE (r.history.undo()); // back to B
    EXPECT_EQ (r.history.slot.load(), 1);
    EXPECT_FLOAT_EQ (r.value (cutoffIndex), 0.2f);
    EXPECT_FLOAT_EQ (r.value (gainIndex), 0.5f);

    // The first undo takes back the cutoff edit on B, the second the switch from A to B.
    EXPECT_TRUE (r.history.undo());
    EXPECT_TRUE (r.history.undo()); // back to A, with the construction setting stored as B
    EXPECT_EQ (r.history.slot.load(), 0);
    EXPECT_FLOAT_EQ (r.value (gainIndex), 0.8f);
    EXPECT_EQ (r.mark, (PresetMark { "Lead", 2, true }));

    // Undoing a switch also restores the stored slot: B is again the setting from construction,
    // with cutoff at its default and not at 0.2.
    r.history.selectSlot (1);
    EXPECT_FLOAT_EQ (r.value (gainIndex), 0.5f);
    EXPECT_FLOAT_EQ (r.value (cutoffIndex), r.param (cutoffIndex)->getDefaultValue());
}

TEST (EditHistorySlots, RedundantOrInvalidSwitchesDoNothing)
{
    Rig r;
    r.drag (gainIndex, 0.8f);

    // 0 is already shown, and 2 and -1 name no slot. None of them may add a step.
    for (int s : { 0, 2, -1 })
        r.history.selectSlot (s);

    EXPECT_EQ (r.history.slot.load(), 0);
    EXPECT_FLOAT_EQ (r.value (gainIndex), 0.8f);
    EXPECT_EQ (r.stepNames(), std::vector<std::string> { "Gain" });
}

TEST (EditHistorySlots, CopyAToB)
{
    Rig r;
    r.history.copyAToB(); // B already equals A
    EXPECT_TRUE (r.history.getSteps().empty());

    r.drag (gainIndex, 0.8f);
    r.mark = { "A set", 1, false };
    // This records a step even though no live value moves, because the stored B changed. The
    // setter count of 0 shows that the live identity is not handed back to the preset manager.
    r.history.copyAToB(); // on A: the live setting becomes B, nothing is set
    EXPECT_EQ (r.markSets, 0);
    r.history.selectSlot (1);
    EXPECT_FLOAT_EQ (r.value (gainIndex), 0.8f);
    EXPECT_EQ (r.mark, (PresetMark { "A set", 1, false }));

    r.drag (gainIndex, 0.1f);
    r.mark = { "B set", 5, true };
    r.history.copyAToB(); // on B: A becomes live, B stays shown, A stays stored
    EXPECT_EQ (r.history.slot.load(), 1);
    EXPECT_FLOAT_EQ (r.value (gainIndex), 0.8f);
    EXPECT_EQ (r.mark, (PresetMark { "A set", 1, false }));

    EXPECT_EQ (r.stepNames(), (std::vector<std::string> { "Gain", "Copy A to B", "Compare B", "Gain", "Copy A to B" }));

    // Undo brings back B's own values and mark from before the copy.
    EXPECT_TRUE (r.history.undo());
    EXPECT_FLOAT_EQ (r.value (gainIndex), 0.1f);
    EXPECT_EQ (r.mark, (PresetMark { "B set", 5, true }));

    r.history.selectSlot (0);
    EXPECT_FLOAT_EQ (r.value (gainIndex), 0.8f);
}

TEST (EditHistorySlots, NonFiniteStoredValuesApplyAsDefaults)
{
    Rig r;
    // Both parameters are moved off their defaults first, so a bad value that was merely skipped
    // would leave 0.8 and fail the checks.
    r.drag (gainIndex, 0.8f);
    r.drag (cutoffIndex, 0.8f);

    EditHistory::Setting bad = r.history.capture();
    bad.values[gainIndex] = std::numeric_limits<float>::quiet_NaN();
    bad.values[cutoffIndex] = std::numeric_limits<float>::infinity();
    // Slot 0 stays shown and the damaged setting becomes the stored one, so the switch below has
    // to apply it.
    r.history.setSlots (0, std::make_shared<const EditHistory::Setting> (bad));

    r.history.selectSlot (1);
    EXPECT_FLOAT_EQ (r.value (gainIndex), r.param (gainIndex)->getDefaultValue());
    EXPECT_FLOAT_EQ (r.value (cutoffIndex), r.param (cutoffIndex)->getDefaultValue());
}

//==============================================================================
juce::ValueTree stateWithParams()
{
    // A minimal session state with one child, so tests that count children start from 1.
    juce::ValueTree state ("Trillith");
    state.appendChild (juce::ValueTree ("PARAM", { { "id", "gain" }, { "value", 0.0 } }), nullptr);
    return state;
}

TEST (EditHistorySession, WriteAppendsTheStoredSlotInPanelUnits)
{
    Rig r;
    r.drag (gainIndex, 0.75f); // 12 dB
    r.drag (modeIndex, 1.0f);  // choice 2
    r.mark = { "Edge", 9, true };
    // Puts A's edited setting in the stored slot, which is the one the subtree describes. The
    // shown slot is noted just by its letter.
    r.history.selectSlot (1);

    auto state = stateWithParams();
    state.appendChild (juce::ValueTree ("MIDI_MAPPINGS"), nullptr);
    r.history.writeToSession (state);

    // PARAM and MIDI_MAPPINGS keep their places, and the new subtree is added behind them at index
    // 2.
    ASSERT_EQ (state.getNumChildren(), 3);
    const auto ab = state.getChild (2);
    ASSERT_TRUE (ab.hasType ("AB_COMPARE"));
    EXPECT_EQ (ab["active"].toString(), "B");

    const auto slot = ab.getChildWithName ("SLOT");
    ASSERT_TRUE (slot.isValid());
    EXPECT_EQ (slot["presetName"].toString(), "Edge");
    EXPECT_EQ ((int) slot["presetIndex"], 9);
    EXPECT_TRUE ((bool) slot["presetModified"]);

    std::vector<std::string> ids;
    for (const auto& p : slot)
        ids.push_back (p["id"].toString().toStdString());
    EXPECT_EQ (ids, (std::vector<std::string> { "gain", "cutoff", "mode", "on", "long" })); // no "select"

    // 0.75 becomes 12 dB and mode 1.0 becomes choice 2: the tree holds what the panel shows, not
    // normalised values. Cutoff gets a tolerance because of its skewed conversion.
    EXPECT_DOUBLE_EQ ((double) slot.getChildWithProperty ("id", "gain")["value"], 12.0);
    EXPECT_DOUBLE_EQ ((double) slot.getChildWithProperty ("id", "mode")["value"], 2.0);
    EXPECT_NEAR ((double) slot.getChildWithProperty ("id", "cutoff")["value"], 1000.0, 0.01);
}

TEST (EditHistorySession, RoundTripThroughXmlRestoresSlotAndStoredSetting)
{
    Rig saved;
    saved.drag (gainIndex, 0.75f);
    saved.drag (cutoffIndex, 0.3f);
    saved.drag (onIndex, 1.0f);
    saved.mark = { "Stored A", 12, true };
    saved.history.selectSlot (1);
    // Changes B after the switch. The stored A must come back with 0.75, not with this value.
    saved.drag (gainIndex, 0.1f);

    auto state = stateWithParams();
    saved.history.writeToSession (state);
    // Goes through text, so values are parsed from strings on the way back, as in a real session.
    const auto xml = state.toXmlString();

    Rig loaded;
    // Gives the loaded history a step that the restore must drop, and a mode value that A's stored
    // 0 must replace.
    loaded.drag (modeIndex, 1.0f);
    ASSERT_TRUE (loaded.history.undo() && loaded.history.redo());

    auto tree = juce::ValueTree::fromXml (xml);
    const auto ab = EditHistory::takeFromSession (tree);
    EXPECT_FALSE (tree.getChildWithName ("AB_COMPARE").isValid());
    EXPECT_EQ (tree.getNumChildren(), 1);

    // The load runs on the host's thread.
    std::thread host ([&] { loaded.history.restoreAfterLoad (ab); });
    // Wait for the restore to finish before reading the slot and the steps from this thread.
    host.join();

    EXPECT_EQ (loaded.history.slot.load(), 1);
    EXPECT_FALSE (loaded.history.undo());
    EXPECT_EQ (loaded.history.getCursor(), 0);

    loaded.history.selectSlot (0);
    // The values went through dB or Hz and decimal text, so they return close rather than
    // bit-equal; cutoff gets the wider tolerance for its skew.
    EXPECT_NEAR (loaded.value (gainIndex), 0.75f, 1e-6f);
    EXPECT_NEAR (loaded.value (cutoffIndex), 0.3f, 1e-5f);
    EXPECT_FLOAT_EQ (loaded.value (onIndex), 1.0f);
    EXPECT_FLOAT_EQ (loaded.value (modeIndex), 0.0f);
    EXPECT_EQ (loaded.mark, (PresetMark { "Stored A", 12, true }));
}

TEST (EditHistorySession, MissingSlotLoadsWithAShownAndTheLiveSettingStored)
{
    const std::vector<std::pair<const char*, juce::ValueTree>> cases {
        { "no subtree", juce::ValueTree() },
        { "subtree without SLOT", juce::ValueTree ("AB_COMPARE", { { "active", "B" } }) },
    };

    for (const auto& [label, ab] : cases)
    {
        SCOPED_TRACE (label);
        Rig r;
        // Starts on B, so showing A afterwards is the work of the restore and not the initial
        // state.
        r.history.selectSlot (1);
        r.drag (gainIndex, 0.9f);
        r.mark = { "Loaded", 4, false };

        r.history.restoreAfterLoad (ab);
        // Also holds for the second case, whose "active" says B: without a SLOT child that
        // property has no effect.
        EXPECT_EQ (r.history.slot.load(), 0);
        EXPECT_TRUE (r.history.getSteps().empty());

        // Moves A after the load. B must still hold 0.9, which shows that the live setting was
        // captured at the load and not at the switch.
        r.drag (gainIndex, 0.2f);
        r.history.selectSlot (1);
        EXPECT_FLOAT_EQ (r.value (gainIndex), 0.9f);
        EXPECT_EQ (r.mark, (PresetMark { "Loaded", 4, false }));
    }
}

TEST (EditHistorySession, OnlyAnExactBShowsSlotB)
{
    for (const auto& [active, expected] : std::vector<std::pair<juce::var, int>> {
             { "B", 1 }, { "b", 0 }, { "A", 0 }, { " B", 0 }, { juce::var(), 0 } })
    {
        SCOPED_TRACE (active.toString());
        Rig r;
        juce::ValueTree ab ("AB_COMPARE");
        // The void entry stands for a subtree without the property.
        if (! active.isVoid())
            ab.setProperty ("active", active, nullptr);
        // An empty SLOT is enough to make "active" count. Without it A would be shown in each
        // case, and the "B" row could not pass.
        ab.appendChild (juce::ValueTree ("SLOT"), nullptr);
        r.history.restoreAfterLoad (ab);
        EXPECT_EQ (r.history.slot.load(), expected);
    }
}

TEST (EditHistorySession, TakeRemovesEverySubtreeAndReportsAbsence)
{
    auto state = stateWithParams();
    EXPECT_FALSE (EditHistory::takeFromSession (state).isValid());
    EXPECT_EQ (state.getNumChildren(), 1);

    state.appendChild (juce::ValueTree ("AB_COMPARE", { { "active", "B" } }), nullptr);
    state.appendChild (juce::ValueTree ("MIDI_MAPPINGS"), nullptr);
    // A second subtree, apart from the first, checks that removal does not stop after one match.
    // The first one is returned, hence "B".
    state.appendChild (juce::ValueTree ("AB_COMPARE", { { "active", "A" } }), nullptr);

    const auto taken = EditHistory::takeFromSession (state);
    ASSERT_TRUE (taken.isValid());
    EXPECT_EQ (taken["active"].toString(), "B");
    EXPECT_FALSE (state.getChildWithName ("AB_COMPARE").isValid());
    // The PARAM child and MIDI_MAPPINGS remain.
    EXPECT_EQ (state.getNumChildren(), 2);
}

TEST (EditHistorySession, ReadingASlotFillsGapsAndRejectsBadValues)
{
    Rig r;
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();

    juce::ValueTree slot ("SLOT");
    auto addParam = [&slot] (const char* id, juce::var v)
    {
        juce::ValueTree p ("PARAM", { { "id", id } });
        // A void value leaves the property out altogether.
        if (! v.isVoid())
            p.setProperty ("value", v, nullptr);
        slot.appendChild (p, nullptr);
    };
    addParam ("nonsense", 3.0);
    // This bad entry wins over the good one after it: gain falls back to its default 0.5, where 6
    // dB would give (6 + 24) / 48 = 0.625.
    addParam ("gain", nan);
    addParam ("gain", 6.0); // only the first child with an id counts
    addParam ("cutoff", -inf);
    addParam ("mode", juce::var()); // no value
    addParam ("on", 1e300);         // beyond float, clamped to the range
    addParam ("long", 0.75);
    addParam ("select", 2.0); // untracked

    const auto s = r.history.settingFromTree (slot);
    // The vector has a place for each parameter, the untracked one included, so the enum constants
    // index it directly.
    ASSERT_EQ (s.values.size(), (size_t) paramCount);
    EXPECT_FLOAT_EQ (s.values[gainIndex], r.param (gainIndex)->getDefaultValue());
    EXPECT_FLOAT_EQ (s.values[cutoffIndex], r.param (cutoffIndex)->getDefaultValue());
    EXPECT_FLOAT_EQ (s.values[modeIndex], 0.0f);
    EXPECT_FLOAT_EQ (s.values[onIndex], 1.0f);
    EXPECT_FLOAT_EQ (s.values[longIndex], 0.75f);
    // Choice 2 would be 1.0 normalised; 0 shows that the entry was not read.
    EXPECT_FLOAT_EQ (s.values[selectIndex], 0.0f);
    EXPECT_EQ (s.mark, PresetMark {});

    for (auto v : s.values)
        EXPECT_TRUE (std::isfinite (v));
}

TEST (EditHistorySession, SavesWhileSlotsSwitchSeeConsistentSubtrees)
{
    Rig r;
    std::atomic<bool> bad { false };

    std::thread host ([&]
    {
        for (int i = 0; i < 300; ++i)
        {
            // A fresh tree for each save, since writeToSession appends to what it is given.
            juce::ValueTree state ("Trillith");
            r.history.writeToSession (state);
            const auto ab = state.getChildWithName ("AB_COMPARE");
            const auto active = ab["active"].toString();
            // The complete slot has five entries, one for each parameter except "select". The
            // result goes into an atomic flag that this thread reads after the join.
            if ((active != "A" && active != "B") || ab.getChildWithName ("SLOT").getNumChildren() != paramCount - 1)
                bad = true;
        }
    });

    for (int i = 0; i < 60; ++i)
    {
        r.drag (gainIndex, (float) (i % 10) / 10.0f);
        // Even passes go to B and odd ones to A. Starting from A, each call is therefore a real
        // switch that swaps the stored setting while the other thread may be saving.
        r.history.selectSlot (i % 2 == 0 ? 1 : 0);
    }

    // The join must come before r and bad go out of scope, as the thread uses both by reference.
    host.join();
    EXPECT_FALSE (bad.load());
}

} // namespace
