/*
 * Links MIDI controllers to parameters without taking a lock in processMidi. Incoming controller
 * messages either supply the candidate for a learn or look up a parameter in an atomic table and
 * queue its new value, which the timer later applies. A learn runs from startLearn through a
 * captured message, picked up by the timer, to completeLearn. The mapping list under the session
 * lock is the master copy; the table and the saved tree are rebuilt from it after each change.
 */
#include "core/MidiLearnManager.h"

#include "core/SafeXml.h"
#include "core/StateIds.h"

#include <algorithm>

namespace
{
// Channels count from 1 and controllers from 0. tableIndex relies on this check, as channel 0
// would give a negative index before the cast.
bool isValidPlace (int channel, int cc) noexcept
{
    return channel >= 1 && channel <= MidiLearnManager::numChannels && cc >= 0 && cc < MidiLearnManager::numControllers;
}

// Each channel has a row of numControllers entries: channel 1, controller 0 is entry 0, and
// channel 3, controller 7 is entry 2 * numControllers + 7.
size_t tableIndex (int channel, int cc) noexcept
{
    return static_cast<size_t> ((channel - 1) * MidiLearnManager::numControllers + cc);
}
} // namespace

MidiLearnManager::MidiLearnManager (juce::AudioProcessorValueTreeState& store, juce::CriticalSection* lockToShare)
    : apvts (store),
      sessionLock (lockToShare != nullptr ? *lockToShare : ownLock)
{
    for (auto& entry : table)
        entry.store (nullptr);

    startTimerHz (60);
}

MidiLearnManager::~MidiLearnManager()
{
    stopTimer();
}

//==============================================================================
void MidiLearnManager::processMidi (const juce::MidiBuffer& midi) noexcept
{
    if (midi.isEmpty())
        return;

    const bool isListening = audioState.load (std::memory_order_acquire) == listening;

    // Raw bytes, so that no message object (which could allocate for system exclusive data) is made.
    for (const auto event : midi)
    {
        // The high four bits 0xb0 mark a control change and the low four hold the channel from 0.
        // Bytes B2 07 7F thus mean channel 3, controller 7, value 127, which is sent on as 1.0.
        if (event.numBytes < 3 || (event.data[0] & 0xf0) != 0xb0)
            continue;

        const int channel = (event.data[0] & 0x0f) + 1;
        const int cc = event.data[1];

        if (isListening)
        {
            // While listening, the first controller message is kept until the timer takes it;
            // later ones are dropped, and mapped parameters do not move.
            if (! capturePending.load (std::memory_order_acquire))
            {
                capturedCc.store (cc, std::memory_order_relaxed);
                capturedChannel.store (channel, std::memory_order_relaxed);
                // Set last with release order, so that when the timer sees the flag it also sees
                // the number and channel stored above.
                capturePending.store (true, std::memory_order_release);
            }
            continue;
        }

        if (! isValidPlace (channel, cc))
            continue;

        if (auto* parameter = table[tableIndex (channel, cc)].load (std::memory_order_acquire))
            pushValue (parameter, static_cast<float> (juce::jmin (127, static_cast<int> (event.data[2]))) / 127.0f);
    }
}

void MidiLearnManager::pushValue (juce::RangedAudioParameter* parameter, float normalisedValue) noexcept
{
    int start1, size1, start2, size2;
    fifo.prepareToWrite (1, start1, size1, start2, size2);
    // A full queue drops the value, since waiting would stall the caller.
    if (size1 + size2 < 1)
        return;

    // The item is filled in before finishedWrite makes it visible to the reader. One free slot may
    // lie in either region, hence the choice of start.
    pending[static_cast<size_t> (size1 > 0 ? start1 : start2)] = { parameter, normalisedValue };
    fifo.finishedWrite (1);
}

//==============================================================================
void MidiLearnManager::timerCallback()
{
    // Runs before the learn check and in every state, so values queued before listening began are
    // still applied.
    applyPendingValues();

    if (uiState.load() == listening && capturePending.load (std::memory_order_acquire))
    {
        learnedCc = capturedCc.load (std::memory_order_relaxed);
        learnedChannel = capturedChannel.load (std::memory_order_relaxed);
        capturePending.store (false);
        setState (captured);
    }
}

void MidiLearnManager::applyPendingValues()
{
    const int ready = fifo.getNumReady();
    // An idle tick returns here without touching the session lock.
    if (ready == 0)
        return;

    const juce::ScopedLock sl (sessionLock);

    int start1, size1, start2, size2;
    // Items that wrap round the end come as two regions: in an 8-slot buffer, three items from
    // slot 7 are read as 7, then 0 and 1. Applying them in this order lets the newest value win.
    fifo.prepareToRead (ready, start1, size1, start2, size2);

    const auto apply = [this] (int start, int size)
    {
        for (int k = start; k < start + size; ++k)
        {
            const auto& item = pending[static_cast<size_t> (k)];
            if (item.parameter != nullptr)
                item.parameter->setValueNotifyingHost (item.value);
        }
    };
    apply (start1, size1);
    apply (start2, size2);

    // The slots are released only after use, so the writer cannot overwrite an item still being
    // applied.
    fifo.finishedRead (size1 + size2);
}

//==============================================================================
void MidiLearnManager::startLearn()
{
    // A leftover capture is cleared before listening starts, or the timer could accept a message
    // from an earlier attempt.
    capturePending.store (false);
    learnedCc = -1;
    learnedChannel = -1;
    setState (listening);
}

void MidiLearnManager::completeLearn (const juce::String& paramId)
{
    // Does nothing unless a controller has been captured, so a call at the wrong time cannot alter
    // the mappings.
    if (uiState.load() != captured || learnedCc < 0 || paramId.isEmpty())
        return;

    {
        const juce::ScopedLock sl (sessionLock);

        const int cc = learnedCc;
        const int channel = learnedChannel;
        // Keeps the pairing one to one. Learning controller 10 for a parameter that had controller
        // 7 removes that old link, and also any other parameter's link to controller 10 on the
        // same channel.
        mappings.erase (std::remove_if (mappings.begin(), mappings.end(),
                                        [&] (const Mapping& m)
                                        { return (m.cc == cc && m.channel == channel) || m.paramId == paramId; }),
                        mappings.end());
        mappings.push_back ({ cc, channel, paramId });
        lastLearnedParam = paramId;

        rebuildAtomicTable();
        saveToState();
    }

    // Placed after the locked block, so this function no longer holds the session lock when the
    // listener is called.
    setState (learned);
}

void MidiLearnManager::cancel()
{
    capturePending.store (false);
    setState (idle);
}

void MidiLearnManager::clearAllMappings()
{
    const juce::ScopedLock sl (sessionLock);
    mappings.clear();
    rebuildAtomicTable();
    saveToState();
}

void MidiLearnManager::setState (State newState)
{
    uiState.store (newState);
    audioState.store (newState, std::memory_order_release);
    // Both copies of the state are updated first, so a listener that reads it sees the new one.
    notifyStateChange();
}

void MidiLearnManager::notifyStateChange()
{
    if (onStateChange)
        onStateChange();
}

//==============================================================================
void MidiLearnManager::rebuildAtomicTable()
{
    const juce::ScopedLock sl (sessionLock);

    // Emptied before refilling, so removed mappings leave nothing behind; a message arriving in
    // between may find no parameter and is ignored.
    for (auto& entry : table)
        entry.store (nullptr, std::memory_order_release);

    // A mapping with an invalid place or unknown parameter stays in the list but gets no entry. If
    // two share a place, the later one wins.
    for (const auto& m : mappings)
        if (isValidPlace (m.channel, m.cc))
            if (auto* parameter = apvts.getParameter (m.paramId))
                table[tableIndex (m.channel, m.cc)].store (parameter, std::memory_order_release);
}

void MidiLearnManager::saveToState()
{
    const juce::ScopedLock sl (sessionLock);

    // Every copy goes, so that a stale one can never be read back before the new one.
    for (int i = apvts.state.getNumChildren(); --i >= 0;)
        if (apvts.state.getChild (i).hasType (trl::ids::mappingsType))
            apvts.state.removeChild (i, nullptr);

    juce::ValueTree tree (trl::ids::mappingsType);
    for (const auto& m : mappings)
    {
        juce::ValueTree map (trl::ids::mapType);
        map.setProperty (trl::ids::cc, m.cc, nullptr);
        map.setProperty (trl::ids::channel, m.channel, nullptr);
        map.setProperty (trl::ids::param, m.paramId, nullptr);
        tree.appendChild (map, nullptr);
    }
    apvts.state.appendChild (tree, nullptr);
}

void MidiLearnManager::restoreFromState()
{
    const juce::ScopedLock sl (sessionLock);

    // Cleared even when the state holds no mappings, so those of the previous session do not carry
    // over.
    mappings.clear();

    const auto tree = apvts.state.getChildWithName (trl::ids::mappingsType);
    if (tree.isValid())
        for (const auto& child : tree)
            mappings.push_back ({ trl::readIntProperty (child, trl::ids::cc, -1),
                                  trl::readIntProperty (child, trl::ids::channel, -1),
                                  child.getProperty (trl::ids::param).toString() });

    rebuildAtomicTable();
}

std::vector<MidiLearnManager::Mapping> MidiLearnManager::getMappings() const
{
    const juce::ScopedLock sl (sessionLock);
    // Returns a copy made under the lock, so the caller can read it while the list changes.
    return mappings;
}
