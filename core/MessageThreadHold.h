#pragma once

#include <juce_events/juce_events.h>

/** Keeps the message thread between messages while an object whose timers and async
    callbacks run there is destroyed on another thread. A host may delete a plug-in on a
    thread of its own (JUCE's LV2 client does, on every sample-rate change) while the
    plug-in's message thread is in one of its callbacks; held, none of them is running
    and none can start until the hold ends.

    Waits at most `timeoutMs` for a message thread that is busy or not running, and then
    goes on unheld. Does nothing on the message thread itself or where there is none. */
class MessageThreadHold
{
public:
    MessageThreadHold() = default;

    /** Takes the hold, which ends with this object. */
    void acquire (int timeoutMs = 2000);

private:
    juce::MessageManager::Lock lock; // lets go when destroyed, if it was taken

    JUCE_DECLARE_NON_COPYABLE (MessageThreadHold)
};
