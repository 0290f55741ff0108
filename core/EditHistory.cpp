/*
 * Turns parameter gestures and explicit edits into undo steps by comparing a snapshot taken when
 * an edit opens with one taken when it closes. beginPending stores the first snapshot, and commit
 * takes the second, works out what differs, and appends, merges or drops the step. Undo and redo
 * move a cursor through the list and put back one side of a step, with recording suppressed
 * meanwhile. The A/B slots hold just the hidden setting, since the shown one is the live
 * parameters, and slot operations are recorded as ordinary edits. A session load replaces the
 * slots, empties the list and invalidates an edit still open.
 */
#include "EditHistory.h"

#include "core/Parameters.h"
#include "core/StateIds.h"

#include <algorithm>
#include <cmath>

namespace trl
{

namespace
{
bool contains (const std::vector<int>& list, int index)
{
    return std::find (list.begin(), list.end(), index) != list.end();
}

// Exact comparison in which a NaN never equals anything.
bool sameValue (float a, float b) noexcept { return a == b; }

// Two pointers to the same object are equal at once, even if it holds a NaN. Separate objects are
// compared value by value, where a NaN makes them differ.
bool sameSetting (const std::shared_ptr<const EditHistory::Setting>& a,
                  const std::shared_ptr<const EditHistory::Setting>& b)
{
    if (a == b)
        return true;

    if (a == nullptr || b == nullptr || a->values.size() != b->values.size() || a->mark != b->mark)
        return false;

    for (size_t i = 0; i < a->values.size(); ++i)
        if (! sameValue (a->values[i], b->values[i]))
            return false;

    return true;
}

juce::String parameterId (juce::AudioProcessorParameter* p)
{
    if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p))
        return withId->paramID;

    return {};
}
} // namespace

EditHistory::EditHistory (juce::AudioProcessorValueTreeState& store, Clock clockToUse)
    : apvts (store),
      parameters (store.processor.getParameters()),
      clock (clockToUse ? std::move (clockToUse) : Clock ([] { return juce::Time::getMillisecondCounter(); }))
{
    tracked.reserve ((size_t) parameters.size());

    for (auto* p : parameters)
    {
        // An untracked parameter is captured as 0, skipped when a setting is applied or saved, and
        // its gestures are ignored, so it never enters a step. Parameters without an ID are
        // tracked.
        tracked.push_back (parameterId (p) != "select");
        p->addListener (this);
    }

    // Needs the tracked flags filled in above. Both slots start out equal, so the first switch to
    // B changes no values.
    otherSlot = std::make_shared<const Setting> (capture());
}

EditHistory::~EditHistory()
{
    for (auto* p : parameters)
        p->removeListener (this);
}

//==============================================================================
EditHistory::Setting EditHistory::capture() const
{
    // Untracked entries keep their 0 in every snapshot, so they can never show up as a difference
    // while positions still match parameter indices.
    Setting s;
    s.values.resize ((size_t) parameters.size(), 0.0f);

    for (int j = 0; j < parameters.size(); ++j)
        if (tracked[(size_t) j])
            s.values[(size_t) j] = parameters[j]->getValue();

    s.mark = currentMark();
    return s;
}

EditHistory::World EditHistory::captureWorld() const
{
    World w;
    // Taken before the lock, because reading the mark may call the getter hook, which should not
    // run with the slot data locked.
    w.setting = capture();

    const juce::ScopedLock sl (lock);
    // The slot number and the hidden setting are read under one lock, so they belong to the same
    // moment. Sharing the pointer is enough, as a Setting is const once stored.
    w.slot = slot.load();
    w.otherSlot = otherSlot;
    return w;
}

EditHistory::PresetMark EditHistory::currentMark() const
{
    if (markGetter)
        return markGetter();

    PresetMark m;
    m.name = apvts.state.getProperty (ids::presetName, "Init").toString();
    m.index = (int) apvts.state.getProperty (ids::presetIndex, -1);
    m.modified = false;
    return m;
}

void EditHistory::applyMark (const PresetMark& mark)
{
    const juce::ScopedLock session (*sessionLock);
    if (markSetter)
    {
        markSetter (mark);
        return;
    }

    // Without a setter only name and index are written; the modified flag has no place here and
    // currentMark reports it as false. The null undo manager keeps the write out of any ValueTree
    // undo history.
    apvts.state.setProperty (ids::presetName, mark.name, nullptr);
    apvts.state.setProperty (ids::presetIndex, mark.index, nullptr);
}

void EditHistory::setSlots (int newSlot, std::shared_ptr<const Setting> newOther)
{
    const juce::ScopedLock session (*sessionLock);
    installSlots (newSlot, std::move (newOther));
}

void EditHistory::installSlots (int newSlot, std::shared_ptr<const Setting> newOther)
{
    // Both halves change under one lock; a reader between them would otherwise pair the new slot
    // number with the old hidden setting.
    const juce::ScopedLock sl (lock);
    slot.store (newSlot);
    otherSlot = std::move (newOther);
}

std::shared_ptr<const EditHistory::Setting> EditHistory::storedSetting() const
{
    const juce::ScopedLock sl (lock);
    return otherSlot;
}

float EditHistory::defaultValue (int index) const
{
    return parameters[index]->getDefaultValue();
}

//==============================================================================
void EditHistory::applySetting (const Setting& setting, const std::vector<int>* list)
{
    const juce::ScopedLock session (*sessionLock);
    // The gestures sent below come back to parameterGestureChanged, which returns early while this
    // flag is set. Without it, an undo would record itself as a new edit.
    const juce::ScopedValueSetter<bool> applyingNow (applying, true);

    auto apply = [&] (int j)
    {
        // Indices beyond a short setting are skipped, leaving those parameters as they are.
        if (j < 0 || j >= parameters.size() || j >= (int) setting.values.size() || ! tracked[(size_t) j])
            return;

        auto* p = parameters[j];
        auto target = setting.values[(size_t) j];

        if (! std::isfinite (target))
            target = defaultValue (j);

        if (! sameValue (p->getValue(), target))
        {
            p->beginChangeGesture();
            p->setValueNotifyingHost (target);
            p->endChangeGesture();
        }
    };

    if (list != nullptr)
    {
        for (auto j : *list)
            apply (j);
    }
    else
    {
        for (int j = 0; j < parameters.size(); ++j)
            apply (j);
    }
}

void EditHistory::restore (const Step& step, const World& world)
{
    const juce::ScopedLock session (*sessionLock);
    // Only the parameters the step changed are set, so others that have moved since, for example
    // by automation, keep their present values. The mark follows the values, so that the restored
    // identity is written last.
    applySetting (world.setting, &step.params);

    if (step.markChanged)
        applyMark (world.setting.mark);

    if (step.slotsChanged)
        installSlots (world.slot, world.otherSlot);
}

void EditHistory::showSetting (const Setting& setting)
{
    applySetting (setting, nullptr);
    applyMark (setting.mark);
}

//==============================================================================
void EditHistory::beginPending()
{
    {
        // The load count is noted before the snapshot. If a load comes in during the capture, the
        // counts differ at commit and the mixed snapshot is discarded; noting it afterwards would
        // hide that load.
        const juce::ScopedLock sl (stepsLock);
        pendingLoads = loads;
    }

    pendingBefore = captureWorld();
    editStartMs = now();
    touched.clear();
    pendingName.clear();
}

void EditHistory::beginEdit()
{
    const juce::ScopedLock session (*sessionLock);
    // Only the outermost edit takes the snapshot. A nested edit, or one opened during a gesture,
    // joins the snapshot already pending.
    if (depth <= 0 && openGestures.empty())
        beginPending();

    // Tells the last gesture to end that an explicit edit took part, so its commit must compare
    // all parameters instead of just the touched ones.
    editDuringGesture = true;
    ++depth;
}

void EditHistory::endEdit (const juce::String& name)
{
    const juce::ScopedLock session (*sessionLock);
    // A surplus call is ignored, so depth never drops below zero.
    if (depth <= 0)
        return;

    // Inner edits end first, so the first non-empty name to arrive is the innermost one.
    if (pendingName.isEmpty())
        pendingName = name;

    --depth;

    // If a gesture is still open, the commit is left to the end of the last gesture.
    if (depth == 0 && openGestures.empty())
        commit (pendingName, nullptr, false);
}

// Values are compared when an edit closes, so single changes need no handling. A change outside
// any gesture or explicit edit therefore makes no step of its own.
void EditHistory::parameterValueChanged (int, float) {}

void EditHistory::parameterGestureChanged (int parameterIndex, bool gestureIsStarting)
{
    if (! juce::MessageManager::existsAndIsCurrentThread())
        return;

    // The parameter calls this with its listener lock held, and a session restore
    // holds the session lock while it sets parameters, so this must not wait for
    // the session lock; an edit that a restore overtakes is dropped in commit.
    if (applying || parameterIndex < 0 || parameterIndex >= (int) tracked.size() || ! tracked[(size_t) parameterIndex])
        return;

    if (gestureIsStarting)
    {
        // A repeated start for the same parameter is dropped, so that one end is enough to close
        // it.
        if (contains (openGestures, parameterIndex))
            return;

        if (openGestures.empty() && depth <= 0)
        {
            beginPending();
            editDuringGesture = false;
        }

        openGestures.push_back (parameterIndex);

        // Unlike openGestures, this list keeps parameters whose gesture has ended. If gestures on
        // 2 and 5 overlap, the single step made when the last one ends covers both.
        if (! contains (touched, parameterIndex))
            touched.push_back (parameterIndex);

        return;
    }

    auto open = std::find (openGestures.begin(), openGestures.end(), parameterIndex);

    if (open == openGestures.end())
        return;

    openGestures.erase (open);

    if (depth > 0 || ! openGestures.empty())
        return;

    if (editDuringGesture)
    {
        commit (pendingName, nullptr, false);
        return;
    }

    juce::String name;

    // A step made by several overlapping gestures is named after the parameter touched first.
    if (! touched.empty() && touched.front() >= 0 && touched.front() < parameters.size())
        name = parameters[touched.front()]->getName (64);

    // Unsigned subtraction stays right when the counter wraps: a start at 4294967290 and an end at
    // 4 give 10 ms, which is quick.
    const bool quick = (juce::uint32) (now() - editStartMs) <= quickGestureMs;
    const auto list = touched;
    commit (name, &list, quick);
}

//==============================================================================
void EditHistory::commit (const juce::String& name, const std::vector<int>* list, bool quick)
{
    Step step;
    step.name = name;
    // The pending snapshot is moved out and then reset, so each one serves a single commit.
    step.before = std::move (pendingBefore);
    step.after = captureWorld();
    step.timeMs = now();
    pendingBefore = {};

    const auto& before = step.before.setting;
    const auto& after = step.after.setting;

    for (int j = 0; j < parameters.size(); ++j)
    {
        const auto b = (size_t) j < before.values.size() ? before.values[(size_t) j] : 0.0f;
        const auto a = (size_t) j < after.values.size() ? after.values[(size_t) j] : 0.0f;

        // For a gesture, a parameter outside the list is left out even if its value moved, so
        // automation running at the same time is not recorded as the user's edit.
        if (! sameValue (b, a) && (list == nullptr || contains (*list, j)))
            step.params.push_back (j);
    }

    step.markChanged = before.mark != after.mark;
    step.slotsChanged = step.before.slot != step.after.slot
                        || ! sameSetting (step.before.otherSlot, step.after.otherSlot);

    // A mark that changed alone makes a step for an explicit edit, such as loading a preset with
    // identical values, but not for a gesture.
    if (step.params.empty() && ! step.slotsChanged && (list != nullptr || ! step.markChanged))
        return;

    // Only a quick gesture that changed exactly one continuous parameter may merge. Discrete and
    // on/off parameters keep a step for each change.
    if (list != nullptr && quick && step.params.size() == 1)
    {
        auto* p = parameters[step.params.front()];
        step.mergeable = ! p->isDiscrete() && ! p->isBoolean();
    }

    const juce::ScopedLock sl (stepsLock);

    // Begun before a session load: its "before" belongs to the replaced session.
    if (pendingLoads != loads)
        return;

    // Merging needs the newest step to be the last one done: with redo steps ahead, or just after
    // an undo, redo or clear, a new step is started.
    if (step.mergeable && ! barrier && cursor > 0 && cursor == (int) steps.size())
    {
        auto& last = steps.back();

        if (last.mergeable && last.params == step.params
            && (juce::uint32) (step.timeMs - last.timeMs) <= mergeWindowMs)
        {
            // The original "before" stays and the time moves on, so the window slides: notches at
            // 0, 500 and 1000 ms become one step, each being within 700 ms of the one before.
            last.after = std::move (step.after);
            last.timeMs = step.timeMs;

            const auto j = (size_t) last.params.front();

            // Notches that lead back to the starting value cancel out, so the step is removed
            // instead of leaving an undo that does nothing visible.
            if (sameValue (last.before.setting.values[j], last.after.setting.values[j]))
            {
                steps.pop_back();
                --cursor;
            }

            return;
        }
    }

    // A new edit discards what could be redone. With 5 steps and the cursor at 3, steps 3 and 4
    // go, and the new one makes 4 steps with the cursor at 4.
    steps.erase (steps.begin() + cursor, steps.end());
    steps.push_back (std::move (step));

    while ((int) steps.size() > maxSteps)
        steps.pop_front();

    cursor = (int) steps.size();
    // From here on, a following quick gesture may merge into this step.
    barrier = false;
}

bool EditHistory::undo()
{
    const juce::ScopedLock session (*sessionLock);
    // Refused while an edit is open, since its "before" snapshot would no longer match the values
    // it started from.
    if (isOpen())
        return false;

    Step step;

    {
        const juce::ScopedLock sl (stepsLock);

        if (cursor < 1)
            return false;

        --cursor;
        // The step is copied so that the lock can be released before parameters are set. With the
        // cursor at 3, it drops to 2 and the "before" side of steps[2] is put back.
        step = steps[(size_t) cursor];
        barrier = true;
    }

    restore (step, step.before);
    return true;
}

bool EditHistory::redo()
{
    const juce::ScopedLock session (*sessionLock);
    if (isOpen())
        return false;

    Step step;

    {
        const juce::ScopedLock sl (stepsLock);

        if (cursor >= (int) steps.size())
            return false;

        // The mirror of undo: with the cursor at 2, the "after" side of steps[2] is applied and
        // the cursor becomes 3.
        step = steps[(size_t) cursor];
        ++cursor;
        barrier = true;
    }

    restore (step, step.after);
    return true;
}

juce::String EditHistory::nextUndoName() const
{
    const juce::ScopedLock sl (stepsLock);
    return cursor > 0 ? steps[(size_t) cursor - 1].name : juce::String();
}

juce::String EditHistory::nextRedoName() const
{
    const juce::ScopedLock sl (stepsLock);
    return cursor < (int) steps.size() ? steps[(size_t) cursor].name : juce::String();
}

void EditHistory::clear()
{
    // The session lock is taken before the step lock here, as in undo and redo; the reverse order
    // could deadlock against them.
    const juce::ScopedLock session (*sessionLock);
    const juce::ScopedLock sl (stepsLock);
    steps.clear();
    cursor = 0;
    barrier = true;
}

std::deque<EditHistory::Step> EditHistory::getSteps() const
{
    const juce::ScopedLock sl (stepsLock);
    return steps;
}

int EditHistory::getCursor() const
{
    const juce::ScopedLock sl (stepsLock);
    return cursor;
}

//==============================================================================
void EditHistory::selectSlot (int newSlot)
{
    const juce::ScopedLock session (*sessionLock);
    if ((newSlot != 0 && newSlot != 1) || newSlot == slot.load() || isOpen())
        return;

    beginEdit();

    // Fetched before installSlots overwrites it. If A shows 0.3 and B holds 0.7, selecting B
    // stores 0.3 as the hidden setting and then moves the parameter to 0.7.
    const auto stored = storedSetting();
    installSlots (newSlot, std::make_shared<const Setting> (capture()));

    if (stored != nullptr)
        showSetting (*stored);

    endEdit (newSlot == 1 ? "Compare B" : "Compare A");
}

void EditHistory::copyAToB()
{
    const juce::ScopedLock session (*sessionLock);
    if (isOpen())
        return;

    beginEdit();

    // With B shown, A is the hidden setting and is applied to the live parameters. With A shown,
    // the live values replace hidden B and no parameter moves. The shown slot stays the same
    // either way.
    if (slot.load() == 1)
    {
        if (const auto storedA = storedSetting())
            showSetting (*storedA);
    }
    else
    {
        installSlots (0, std::make_shared<const Setting> (capture()));
    }

    endEdit ("Copy A to B");
}

juce::ValueTree EditHistory::treeFromSetting (const Setting& setting) const
{
    juce::ValueTree tree (ids::slotType);
    tree.setProperty (ids::presetName, setting.mark.name, nullptr);
    tree.setProperty (ids::presetIndex, setting.mark.index, nullptr);
    tree.setProperty (ids::presetModified, setting.mark.modified, nullptr);

    for (int j = 0; j < parameters.size(); ++j)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameters[j]);

        if (! tracked[(size_t) j] || ranged == nullptr)
            continue;

        const auto normalised = (size_t) j < setting.values.size() ? setting.values[(size_t) j]
                                                                    : ranged->getDefaultValue();

        juce::ValueTree param (ids::paramType);
        param.setProperty (ids::id, ranged->paramID, nullptr);
        // Saved in the parameter's own units, not as 0 to 1; settingFromTree converts back through
        // the range the parameter has at load time.
        param.setProperty (ids::value, (double) stablePanelValue (*ranged, ranged->convertFrom0to1 (normalised), 1), nullptr);
        tree.appendChild (param, nullptr);
    }

    return tree;
}

EditHistory::Setting EditHistory::settingFromTree (const juce::ValueTree& slotTree) const
{
    Setting s;
    s.values.resize ((size_t) parameters.size(), 0.0f);

    for (int j = 0; j < parameters.size(); ++j)
    {
        if (! tracked[(size_t) j])
            continue;

        // The default stands unless a usable value is found below, so a missing or non-finite
        // entry yields the default and not the current value.
        s.values[(size_t) j] = defaultValue (j);

        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameters[j]);

        if (ranged == nullptr)
            continue;

        const auto child = slotTree.getChildWithProperty (ids::id, ranged->paramID);

        if (! child.isValid() || ! child.hasProperty (ids::value))
            continue;

        const auto value = (double) child.getProperty (ids::value);

        if (! std::isfinite (value))
            continue;

        // Clamp before narrowing so an out-of-range double never overflows a float.
        const auto& range = ranged->getNormalisableRange();
        const auto inRange = juce::jlimit ((double) range.start, (double) range.end, value);
        s.values[(size_t) j] = ranged->convertTo0to1 ((float) inRange);
    }

    s.mark.name = slotTree.getProperty (ids::presetName, "Init").toString();
    s.mark.index = (int) slotTree.getProperty (ids::presetIndex, -1);
    s.mark.modified = (bool) slotTree.getProperty (ids::presetModified, false);
    return s;
}

void EditHistory::writeToSession (juce::ValueTree& stateCopy) const
{
    const juce::ScopedLock session (*sessionLock);
    std::shared_ptr<const Setting> stored;
    int shown = 0;

    {
        const juce::ScopedLock sl (lock);
        // The shared pointer keeps this setting alive after the lock is released, so the tree can
        // be built without holding it.
        stored = otherSlot;
        shown = slot.load();
    }

    juce::ValueTree ab (ids::abCompareType);
    ab.setProperty (ids::active, shown == 1 ? "B" : "A", nullptr);

    if (stored != nullptr)
        ab.appendChild (treeFromSetting (*stored), nullptr);

    stateCopy.appendChild (ab, nullptr);
}

juce::ValueTree EditHistory::takeFromSession (juce::ValueTree& state)
{
    // The first match is kept; a ValueTree is a counted reference, so it stays valid after being
    // removed from its parent.
    auto taken = state.getChildWithName (ids::abCompareType);

    // Remove every copy, so that none can stay in the installed state.
    for (int i = state.getNumChildren(); --i >= 0;)
        if (state.getChild (i).hasType (ids::abCompareType))
            state.removeChild (i, nullptr);

    return taken;
}

// Call this once the loaded parameter values are in place: without a saved slot tree, the hidden
// slot becomes a copy of the current values and A is shown.
void EditHistory::restoreAfterLoad (const juce::ValueTree& abTree)
{
    const juce::ScopedLock session (*sessionLock);
    const auto slotTree = abTree.isValid() ? abTree.getChildWithName (ids::slotType) : juce::ValueTree();

    if (slotTree.isValid())
    {
        const auto shown = abTree.getProperty (ids::active, "A").toString() == "B" ? 1 : 0;
        installSlots (shown, std::make_shared<const Setting> (settingFromTree (slotTree)));
    }
    else
    {
        installSlots (0, std::make_shared<const Setting> (capture()));
    }

    // Held across both the clearing and the count, so commit sees either neither or both and
    // cannot add an old edit to the emptied list. clear takes the same locks again, which JUCE's
    // critical section allows on one thread.
    const juce::ScopedLock sl (stepsLock);
    clear();
    ++loads;
}

} // namespace trl
