#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace trl
{

/** Undo and redo of parameter changes, with the A/B comparison slots.

    Edits arrive as host change gestures on the processor's parameters (one
    step per gesture, quick wheel notches on one continuous parameter merged)
    or as explicit edits opened with beginEdit/endEdit or a Scope. Each step
    also carries the preset identity and the A/B state so that undoing a
    preset load or a slot switch puts those back too.

    Threads: gesture callbacks are honoured on the message thread only; every
    other operation runs on the message thread, except writeToSession and
    restoreAfterLoad, which the host may call on its state thread. `lock`
    guards the A/B slot data, `stepsLock` the step list. Parameters are never
    set while either lock is held.
*/
class EditHistory : public juce::AudioProcessorParameter::Listener
{
public:
    struct PresetMark
    {
        juce::String name { "Init" };
        int index = -1;
        bool modified = false;

        bool operator== (const PresetMark& other) const noexcept
        {
            return name == other.name && index == other.index && modified == other.modified;
        }
        bool operator!= (const PresetMark& other) const noexcept { return ! operator== (other); }
    };

    struct Setting
    {
        std::vector<float> values; // normalised, one per processor parameter; 0 when untracked
        PresetMark mark;
    };

    struct World
    {
        Setting setting;
        int slot = 0;
        std::shared_ptr<const Setting> otherSlot;
    };

    struct Step
    {
        juce::String name;
        World before;
        World after;
        std::vector<int> params;
        bool markChanged = false;
        bool slotsChanged = false;
        bool mergeable = false;
        juce::uint32 timeMs = 0;
    };

    /** Opens an explicit edit for its lifetime; the step takes the innermost non-empty name. */
    class Scope
    {
    public:
        Scope (EditHistory& h, juce::String stepName) : history (h), name (std::move (stepName)) { history.beginEdit(); }
        ~Scope() { history.endEdit (name); }

        Scope (const Scope&) = delete;
        Scope& operator= (const Scope&) = delete;

    private:
        EditHistory& history;
        juce::String name;
    };

    /** Millisecond counter used for the merge windows. */
    using Clock = std::function<juce::uint32()>;

    static constexpr int maxSteps = 200;
    static constexpr juce::uint32 quickGestureMs = 20;
    static constexpr juce::uint32 mergeWindowMs = 700;

    /** Listens to every parameter of the store's processor. An empty clock
        means juce::Time::getMillisecondCounter. */
    explicit EditHistory (juce::AudioProcessorValueTreeState& store, Clock clock = {});
    ~EditHistory() override;

    EditHistory (const EditHistory&) = delete;
    EditHistory& operator= (const EditHistory&) = delete;

    // Preset identity hooks; while empty the identity lives in the state tree's root.
    std::function<PresetMark()> markGetter;
    std::function<void (const PresetMark&)> markSetter;

    Setting capture() const;
    World captureWorld() const;
    PresetMark currentMark() const;
    void applyMark (const PresetMark& mark);
    void setSlots (int newSlot, std::shared_ptr<const Setting> newOther);

    /** Sets the listed parameters (all when list is null) to the setting's
        values, each inside its own host gesture, skipping equal values. A
        non-finite value is replaced by the parameter's default. */
    void applySetting (const Setting& setting, const std::vector<int>* list);
    void restore (const Step& step, const World& world);

    void beginEdit();
    void endEdit (const juce::String& name);

    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;

    bool undo();
    bool redo();
    juce::String nextUndoName() const;
    juce::String nextRedoName() const;
    void clear();

    /** Copies of the step list and cursor, for inspection. */
    std::deque<Step> getSteps() const;
    int getCursor() const;

    // A/B comparison
    void selectSlot (int newSlot);
    void copyAToB();

    juce::ValueTree treeFromSetting (const Setting& setting) const;
    Setting settingFromTree (const juce::ValueTree& slotTree) const;

    void writeToSession (juce::ValueTree& stateCopy) const;
    static juce::ValueTree takeFromSession (juce::ValueTree& state);
    void restoreAfterLoad (const juce::ValueTree& abTree);

    /** Slot shown: 0 A, 1 B. Readable without the lock. */
    std::atomic<int> slot { 0 };

private:
    void commit (const juce::String& name, const std::vector<int>* list, bool quick);
    void beginPending();
    void showSetting (const Setting& setting);
    std::shared_ptr<const Setting> storedSetting() const;
    void installSlots (int newSlot, std::shared_ptr<const Setting> newOther);
    float defaultValue (int index) const;
    bool isOpen() const noexcept { return depth > 0 || ! openGestures.empty(); }
    juce::uint32 now() const { return clock(); }

    juce::AudioProcessorValueTreeState& apvts;
    juce::Array<juce::AudioProcessorParameter*> parameters;
    std::vector<bool> tracked;
    Clock clock;

    std::deque<Step> steps;
    int cursor = 0;
    bool barrier = true;
    juce::CriticalSection stepsLock; // guards steps, cursor and barrier

    int depth = 0;
    std::vector<int> openGestures;
    std::vector<int> touched;
    World pendingBefore;
    juce::uint32 editStartMs = 0;
    juce::String pendingName;
    bool editDuringGesture = false;
    bool applying = false;

    std::shared_ptr<const Setting> otherSlot;
    juce::CriticalSection lock; // guards slot (writes) and otherSlot

    JUCE_LEAK_DETECTOR (EditHistory)
};

} // namespace trl
