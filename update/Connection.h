#pragma once

#include "UpdateFlavour.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

KESTRUN_UPDATE_BEGIN

/** One job's cancellable HTTPS connection: fetches the release list into memory or streams
    an installer to a file. Requests run on the job's thread; cancel() may come from any. */
class Connection
{
public:
    struct Got
    {
        int status = 0;
        juce::MemoryBlock body;
        juce::String error;

        bool succeeded() const { return status == 200 && error.isEmpty(); }
    };

    Connection() = default;
    ~Connection();

    /** Reads the whole reply, at most limit bytes; a reply cut short is a failure. */
    Got get (const juce::String& address, int64_t limit);

    /** Streams the reply into target, which is created afresh and must not exist. progress
        gets the bytes received so far and returns false to stop. */
    Got download (const juce::String& address, const juce::File& target, int64_t expected,
                  std::function<bool (int64_t)> progress);

    /** Stops the connection for good: an open request returns early, later ones never start. */
    void cancel();

    bool isCancelled() const { return cancelled.load(); }

private:
    bool open (const juce::String& address, const juce::String& extraHeaders, Got& got);
    void closeStream();

    juce::CriticalSection lock;
    std::unique_ptr<juce::WebInputStream> stream;
    std::atomic<bool> cancelled { false };

    JUCE_DECLARE_NON_COPYABLE (Connection)
};

KESTRUN_UPDATE_END
