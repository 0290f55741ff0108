#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <vector>

/** Binds MIDI controllers (a control-change number on a channel) to parameters.

    The audio thread scans each block's MIDI without locks or allocation: while
    listening it captures the first controller it sees, otherwise it looks bound
    controllers up in a fixed table and queues their values. A 60 Hz timer on the
    message thread applies the queued values (without change gestures, so they make
    no undo steps) and hands a capture over to the learn state.

    The bindings live in the parameter store's state tree as "MIDI_MAPPINGS", so
    they travel with host sessions and preset files. Message-thread changes of the
    bindings and of the tree, and the restore from a loaded state, take the session
    lock shared with the processor's state save and restore; the audio thread never
    takes it. */
class MidiLearnManager : public juce::Timer
{
public:
    enum State : int
    {
        idle = 0,
        listening = 1,
        captured = 2,
        learned = 3
    };

    struct Mapping
    {
        int cc = -1;
        int channel = -1;
        juce::String paramId;

        bool operator== (const Mapping& other) const noexcept
        {
            return cc == other.cc && channel == other.channel && paramId == other.paramId;
        }
    };

    struct PendingValue
    {
        juce::RangedAudioParameter* parameter = nullptr;
        float value = 0.0f;
    };

    static constexpr int numChannels = 16;
    static constexpr int numControllers = 128;
    static constexpr int queueSize = 512;

    /** Builds on the store; sessionLock is the lock of the owner's state calls, or
        null for a lock of the manager's own. Starts the 60 Hz timer. */
    explicit MidiLearnManager (juce::AudioProcessorValueTreeState& store, juce::CriticalSection* sessionLock = nullptr);
    ~MidiLearnManager() override;

    /** Audio thread: captures or queues the block's controller messages. */
    void processMidi (const juce::MidiBuffer& midi) noexcept;

    /** Audio thread: queues one value; dropped when the queue is full. */
    void pushValue (juce::RangedAudioParameter* parameter, float normalisedValue) noexcept;

    void timerCallback() override;
    void applyPendingValues();

    void startLearn();
    void completeLearn (const juce::String& paramId);
    void cancel();
    void clearAllMappings();
    void setState (State newState);

    void rebuildAtomicTable();
    void saveToState();
    /** Host state thread or message thread: rebuilds the bindings from the live state tree. */
    void restoreFromState();

    State getState() const noexcept { return static_cast<State> (uiState.load()); }
    int getLearnedCc() const noexcept { return learnedCc; }
    int getLearnedChannel() const noexcept { return learnedChannel; }
    juce::String getLastLearnedParam() const { return lastLearnedParam; }
    std::vector<Mapping> getMappings() const;

    /** Called on every state change when set. */
    std::function<void()> onStateChange;

private:
    void notifyStateChange();

    juce::AudioProcessorValueTreeState& apvts;
    juce::CriticalSection ownLock;
    juce::CriticalSection& sessionLock;

    std::vector<Mapping> mappings;
    std::array<std::atomic<juce::RangedAudioParameter*>, numChannels * numControllers> table;

    juce::AbstractFifo fifo { queueSize };
    std::array<PendingValue, queueSize> pending;

    std::atomic<bool> capturePending { false };
    std::atomic<int> capturedCc { -1 };
    std::atomic<int> capturedChannel { -1 };
    std::atomic<int> audioState { idle };
    std::atomic<int> uiState { idle };

    juce::String lastLearnedParam;
    int learnedCc = -1;
    int learnedChannel = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiLearnManager)
};
