#pragma once

#include "Connection.h"
#include "Evaluate.h"
#include "UpdateSettings.h"

#include <juce_gui_basics/juce_gui_basics.h>

KESTRUN_UPDATE_BEGIN

#if KESTRUN_UPDATE_TESTING
struct CheckerProbe;
#endif

/** Checks for a newer release on the user's request, downloads and verifies its installer
    and hands it to the system, showing every step on a card over the host component.
    Everything here runs on the message thread; network, file and digest work runs on one
    job thread at a time, whose results come back as posted closures. */
class UpdateChecker : public juce::ComponentListener
{
public:
    enum class CardState : int
    {
        hidden = 0,
        checking = 1,
        upToDate = 2,
        available = 3,
        downloading = 4,
        verifying = 5,
        readyToInstall = 6,
        installerOpen = 7,
        failed = 8
    };

    class Overlay;
    class Job;

    UpdateChecker (const juce::String& productId, const juce::String& thisVersion,
                   juce::Component& host, juce::LookAndFeel* look);
   #if KESTRUN_UPDATE_TESTING
    UpdateChecker (const juce::String& productId, const juce::String& thisVersion,
                   juce::Component& host, juce::LookAndFeel* look, const Endpoint& endpoint);
   #endif
    ~UpdateChecker() override;

    /** The preset menu's "Check for updates…". */
    void checkNow();

    /** The card's buttons. */
    void primaryClicked();
    void secondaryClicked();

    CardState getState() const { return state; }
    bool isBusy() const;

    /** The release list's own address passes when it is https on port 443 (or none) with a
        sound authority. */
    static bool urlAllowedForManifest (const juce::String& address, bool allowLocal);

    void componentMovedOrResized (juce::Component& component, bool wasMoved, bool wasResized) override;

private:
   #if KESTRUN_UPDATE_TESTING
    friend struct CheckerProbe;
   #endif

    void showCard();
    void hideCard();
    void startJob (std::function<void (Job&)> work);
    void stopJob();
    static void post (const juce::WeakReference<UpdateChecker>& checker, int generation,
                      std::function<void (UpdateChecker&)> fn);
    void startDownload();
    void openInstaller();
    void openDownloadPage();
    void checked (const Verdict& verdict, const juce::String& platformKey, const std::optional<Version>& osVersion);
    void fail (const juce::String& title, const juce::String& body);
    /** The card's body after a failed check or download: the connection's error text as
        a sentence of its own, then what to do. */
    static juce::String checkFailureBody (const juce::String& error);
    static juce::String downloadFailureBody (const juce::String& error);
    void hashRefused();
    void forgetDownload (bool deleteIt);

    const Endpoint endpoint;
    const juce::String productKey;
    const juce::String thisVersion;
    juce::Component& host;
    juce::LookAndFeel* look;
    CardState state = CardState::hidden;
    Release release;
    Installer installer;
    juce::StringArray allowedHosts;
    juce::File downloadedFile;
    juce::File lastDownloadFolder;
    double progress = 0.0;
    int64_t received = 0;
    juce::String failureTitle, failureBody;
    std::unique_ptr<Overlay> card;
    std::unique_ptr<Job> job;
    int generation = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (UpdateChecker)
    JUCE_DECLARE_NON_COPYABLE (UpdateChecker)
};

/** One piece of work on the thread "Kestrun updater", with its own connection. */
class UpdateChecker::Job : public juce::Thread
{
public:
    Job (std::function<void (Job&)> workToDo, int generationAtStart)
        : juce::Thread ("Kestrun updater"), work (std::move (workToDo)), generation (generationAtStart) {}

    ~Job() override { stopThread (8000); }

    void run() override { work (*this); }

    const std::function<void (Job&)> work;
    const int generation;
    Connection connection;
};

KESTRUN_UPDATE_END
