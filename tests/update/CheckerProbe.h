/*
 * Static helpers that write an UpdateChecker's fields directly and read them back, so a test can
 * stage a release, a progress value or a failure without a transfer. The setters only store
 * values; show alone calls showCard, so data the card should start from goes in before show.
 */
#pragma once

#include "update/UpdateCard.h"

KESTRUN_UPDATE_BEGIN

/** The test build's window into a checker: puts it into a state without the network. */
struct CheckerProbe
{
    static UpdateChecker::Overlay* card (UpdateChecker& c) { return c.card.get(); }

    static void show (UpdateChecker& c, UpdateChecker::CardState s)
    {
        /* The state goes in first, because showCard runs at once and has to find the new one. */
        c.state = s;
        c.showCard();
    }

    static void setRelease (UpdateChecker& c, const juce::String& name, const juce::String& version, const juce::String& notes)
    {
        c.release.name = name;
        /* Text that does not parse becomes a default Version, so the empty optional is never
           dereferenced. */
        c.release.version = Version::parse (version).value_or (Version {});
        c.release.notes = notes;
    }

    static void setProgress (UpdateChecker& c, int64_t received, int64_t size)
    {
        c.received = received;
        c.installer.size = size;
        /* 50 of 200 gives 0.5, and a size of zero or less gives 0.0 instead of dividing. Nothing
           is clamped: more received than size gives a value above 1. */
        c.progress = size > 0 ? (double) received / (double) size : 0.0;
    }

    static void setFailure (UpdateChecker& c, const juce::String& title, const juce::String& body)
    {
        c.failureTitle = title;
        c.failureBody = body;
    }

    static juce::String checkFailureBody (const juce::String& error) { return UpdateChecker::checkFailureBody (error); }
    static juce::String downloadFailureBody (const juce::String& error) { return UpdateChecker::downloadFailureBody (error); }
    static juce::String failureTitle (const UpdateChecker& c) { return c.failureTitle; }
    static juce::String failureBody (const UpdateChecker& c) { return c.failureBody; }
    static juce::File downloadedFile (const UpdateChecker& c) { return c.downloadedFile; }
    static int64_t received (const UpdateChecker& c) { return c.received; }
    static bool hasJob (const UpdateChecker& c) { return c.job != nullptr; }
    /* A job can be held after its thread has ended, so hasJob may be true while this is false. */
    static bool jobRunning (const UpdateChecker& c) { return c.job != nullptr && c.job->isThreadRunning(); }
};

KESTRUN_UPDATE_END
