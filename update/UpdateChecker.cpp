/*
 * Takes an update from check to installer launch as a state machine: each step sets state, and
 * showCard() makes the card match it. Slow work runs on a job thread as a closure holding copies
 * of what it needs, and its results return to the message thread through post(). Starting or
 * stopping a job raises generation, so a closure posted by an earlier job is dropped. A successful
 * check fills release, installer and allowedHosts for startDownload(), which in turn leaves the
 * verified file for openInstaller().
 */
#include "UpdateChecker.h"

#include "FileDigest.h"
#include "InstallerFiles.h"
#include "InstallerLaunch.h"
#include "OpenManifest.h"
#include "UpdateCard.h"
#include "UrlAllowed.h"

KESTRUN_UPDATE_BEGIN

namespace
{
    constexpr int64_t kListLimit = 1048576;

    // Only the prefix counts: "mac-universal" gives macOS, and a key with neither prefix reads as
    // Windows.
    juce::String osName (const juce::String& platformKey)
    {
        if (platformKey.startsWith ("mac"))   return "macOS";
        if (platformKey.startsWith ("linux")) return "Linux";
        return "Windows";
    }

    /** The saved file is exactly the listed installer. */
    bool matchesListing (const juce::File& file, const Installer& listed, const std::function<bool()>& shouldStop)
    {
        // The cheap tests come first, so a missing file or a wrong size is refused without
        // hashing. The listed digest is lowered because the comparison is case-sensitive.
        return file.existsAsFile() && file.getSize() == listed.size
            && sha256Of (file, shouldStop) == listed.sha256.toLowerCase();
    }

    /** An error text (lower case, no full stop) as a sentence. */
    juce::String asSentence (const juce::String& error)
    {
        auto sentence = error.substring (0, 1).toUpperCase() + error.substring (1);
        if (! sentence.endsWithChar ('.') && ! sentence.endsWithChar ('?') && ! sentence.endsWithChar ('!'))
            sentence << '.';
        return sentence;
    }

    void deleteDownloadFolder (const juce::File& folder, const juce::String& productKey)
    {
        // The recursive delete happens only for a real directory that isDownloadFolder() accepts
        // for this product. The false argument keeps it from following links inside the folder.
        if (isDownloadFolder (folder, productKey) && folder.isDirectory() && ! folder.isSymbolicLink())
            folder.deleteRecursively (false);
    }
}

UpdateChecker::UpdateChecker (const juce::String& productId, const juce::String& version,
                              juce::Component& hostComponent, juce::LookAndFeel* lookAndFeel)
   #if KESTRUN_UPDATE_TESTING
    : UpdateChecker (productId, version, hostComponent, lookAndFeel, Endpoint::product()) {}

UpdateChecker::UpdateChecker (const juce::String& productId, const juce::String& version,
                              juce::Component& hostComponent, juce::LookAndFeel* lookAndFeel,
                              const Endpoint& settings)
    : endpoint (settings),
   #else
    : endpoint (Endpoint::product()),
   #endif
      productKey (productId + TRILLITH_EDITION_SUFFIX),
      thisVersion (version),
      host (hostComponent),
      look (lookAndFeel)
{
    // The destructor uses host again to unregister, so the host must outlive the checker.
    host.addComponentListener (this);
}

UpdateChecker::~UpdateChecker()
{
    // The job stops first, so no worker can post during teardown. Closures already queued then
    // find the cleared weak reference and do nothing.
    stopJob();
    host.removeComponentListener (this);

    if (card != nullptr)
        host.removeChildComponent (card.get());

    masterReference.clear();
    card.reset();
}

bool UpdateChecker::isBusy() const
{
    // openInstaller() also uses verifying, so its second digest counts as busy too.
    return state == CardState::checking || state == CardState::downloading || state == CardState::verifying;
}

bool UpdateChecker::urlAllowedForManifest (const juce::String& address, bool allowLocal)
{
    const auto domain = juce::URL (address).getDomain().toLowerCase();
    return urlAllowed (address, juce::StringArray { domain }, allowLocal);
}

void UpdateChecker::checkNow()
{
    // A running job is left alone; asking again only brings its card back to the front.
    if (isBusy())
    {
        showCard();
        return;
    }

    const auto version = Version::parse (thisVersion);

    if (! version)
    {
        fail ("Couldn't check for updates", "This build's version (" + thisVersion + ") is not a version number.");
        return;
    }

    // Clearing release keeps a failure in this check from opening the previous release's page.
    // lastDownloadFolder stays, because the next download passes it to the clean-up.
    release = {};
    allowedHosts.clear();
    downloadedFile = juce::File();

    state = CardState::checking;
    showCard();

    startJob ([self = juce::WeakReference<UpdateChecker> (this), listUrl = endpoint.listUrl,
               key = endpoint.publicKey, platformKey = endpoint.platformKey, os = thisOsVersion(),
               product = productKey, version = *version] (Job& task)
    {
        const auto failCheck = [&] (const juce::String& body)
        {
            post (self, task.generation, [body] (UpdateChecker& c) { c.fail ("Couldn't check for updates", body); });
        };

        Connection::Got got;

        // The address is vetted before any request goes out.
        if (! urlAllowedForManifest (listUrl, false))
            got.error = "the update address is not https";
        else
            got = task.connection.get (listUrl, kListLimit);

        // A cancelled request ends without a message, so it must be tested before the failure
        // branch.
        if (task.connection.isCancelled())
            return;

        if (! got.succeeded())
        {
            failCheck (checkFailureBody (got.error));
            return;
        }

        const auto text = juce::String::fromUTF8 (static_cast<const char*> (got.body.getData()), (int) got.body.getSize());
        // Nothing in the list is used until openManifest() has accepted it with the endpoint's
        // key.
        const auto opened = openManifest (text, key, false);

        if (opened.refusal != Refusal::accepted)
        {
            failCheck ("The update information could not be verified (" + opened.message + "), so nothing was "
                       "downloaded. Please get the latest version from the download page.");
            return;
        }

        const auto verdict = evaluate (opened.manifest, product, version, platformKey, os);

        // The hosts travel in the same closure as the verdict, so the installer's address is later
        // judged by the list that named it.
        post (self, task.generation, [verdict, hosts = opened.manifest.allowedHosts, platformKey, os] (UpdateChecker& c)
        {
            c.allowedHosts = hosts;
            c.checked (verdict, platformKey, os);
        });
    });
}

void UpdateChecker::checked (const Verdict& verdict, const juce::String& platformKey, const std::optional<Version>& os)
{
    // Stored for every verdict, since the failure cards below also lead to release.page.
    release = verdict.release;
    installer = verdict.installer;
    const auto v = release.version.toString();
    const auto osText = osName (platformKey);

    switch (verdict.kind)
    {
        case Verdict::Kind::available:
            state = CardState::available;
            showCard();
            break;

        case Verdict::Kind::noInstallerForPlatform:
            fail ("Version " + v + " is available",
                  "There is no installer for " + osText + " in this update yet. Please get it from the download page.");
            break;

        case Verdict::Kind::needsNewerOs:
            // With minOs 12 and system 11.6 the body says "It needs macOS 12 or later, and this
            // computer has 11.6"; the second half is left out when the system version is unknown.
            fail ("Version " + v + " needs a newer " + osText,
                  "It needs " + osText + " " + installer.minOs + " or later"
                      + (os ? ", and this computer has " + os->toString() : juce::String())
                      + ". The version you have keeps working.");
            break;

        case Verdict::Kind::upToDate:
        case Verdict::Kind::unknownProduct:
            state = CardState::upToDate;
            showCard();
            break;
    }
}

// Starting a download or opening the installer returns early because both keep the card up; every
// other state ends with the card hidden.
void UpdateChecker::primaryClicked()
{
    if (state == CardState::available)
    {
        startDownload();
        return;
    }

    if (state == CardState::readyToInstall)
    {
        openInstaller();
        return;
    }

    if (state == CardState::failed)
        openDownloadPage();

    if (isBusy())
        stopJob();

    hideCard();
}

void UpdateChecker::secondaryClicked()
{
    // Stopping before hiding also invalidates closures already queued, which could otherwise show
    // the card again.
    if (isBusy())
        stopJob();

    hideCard();
}

void UpdateChecker::startDownload()
{
    // Decided here from the hosts of the accepted list and carried into the job as a flag, so a
    // refusal is reported before any folder is made or request sent.
    const bool allowed = urlAllowed (installer.url, allowedHosts, false);

    progress = 0.0;
    received = 0;
    state = CardState::downloading;
    showCard();

    startJob ([self = juce::WeakReference<UpdateChecker> (this), listed = installer, product = productKey,
               version = release.version, platformKey = endpoint.platformKey, allowed,
               previous = lastDownloadFolder] (Job& task)
    {
        const auto gen = task.generation;

        if (! allowed)
        {
            post (self, gen, [] (UpdateChecker& c) { c.fail ("Download refused", "The installer's address is not one we trust."); });
            return;
        }

        const auto failDownload = [&] (const juce::String& error)
        {
            post (self, gen, [error] (UpdateChecker& c) { c.fail ("The download didn't finish", downloadFailureBody (error)); });
        };

        removeStaleDownloads (product, previous);
        const auto folder = makeDownloadFolder (product);

        if (folder == juce::File())
        {
            failDownload ("could not write to " + downloadRoot().getFullPathName());
            return;
        }

        const auto file = folder.getChildFile (installerFileName (product, version, platformKey));
        // Set one second back so that the first progress callback passes the interval test at
        // once.
        auto lastPost = juce::Time::getMillisecondCounter() - 1000u;

        const auto got = task.connection.download (listed.url, file, listed.size, [&] (int64_t count)
        {
            if (task.threadShouldExit())
                return false;

            const auto now = juce::Time::getMillisecondCounter();

            // Limits posts to one per 80 ms, plus the final count. Unsigned subtraction survives
            // the counter's wrap: from 4294967290 to 100 gives 106, which still passes.
            if ((juce::uint32) (now - lastPost) > 79u || count == listed.size)
            {
                lastPost = now;
                post (self, gen, [count, size = listed.size] (UpdateChecker& c)
                {
                    c.received = count;
                    c.progress = size > 0 ? (double) count / (double) size : 0.0;

                    if (c.card != nullptr)
                        c.card->refreshProgress();
                });
            }

            return true;
        });

        if (task.connection.isCancelled())
        {
            deleteDownloadFolder (folder, product);
            return;
        }

        if (! got.succeeded())
        {
            deleteDownloadFolder (folder, product);
            failDownload (got.error);
            return;
        }

        // Posted before hashing starts, so the card can change while this thread is busy with the
        // digest.
        post (self, gen, [] (UpdateChecker& c) { c.state = CardState::verifying; c.showCard(); });

        if (matchesListing (file, listed, [&task] { return task.threadShouldExit(); }))
        {
            post (self, gen, [file] (UpdateChecker& c)
            {
                // Recorded only after size and digest match; openInstaller() depends on this file.
                c.downloadedFile = file;
                c.lastDownloadFolder = file.getParentDirectory();
                c.state = CardState::readyToInstall;
                c.showCard();
            });
            return;
        }

        deleteDownloadFolder (folder, product);

        // Stopping during the digest must not be reported as a mismatch, so the refusal is posted
        // only if no exit was requested.
        if (! task.threadShouldExit())
            post (self, gen, [] (UpdateChecker& c) { c.hashRefused(); });
    });
}

void UpdateChecker::openInstaller()
{
    // The file may have changed on disk since the download, so it is checked against the listing
    // again right before launch.
    state = CardState::verifying;
    showCard();

    startJob ([self = juce::WeakReference<UpdateChecker> (this), file = downloadedFile, listed = installer] (Job& task)
    {
        const bool ok = matchesListing (file, listed, [&task] { return task.threadShouldExit(); });

        if (task.threadShouldExit())
            return;

        post (self, task.generation, [ok, file] (UpdateChecker& c)
        {
            if (! ok)
            {
                // Deletion comes before the message, which tells the user the file was deleted.
                c.forgetDownload (true);
                c.hashRefused();
                return;
            }

            // Runs on the message thread inside the posted closure. An empty text means success;
            // on failure the file is kept, so the card can name its path.
            const auto error = launchInstaller (file);

            if (error.isEmpty())
            {
                c.state = CardState::installerOpen;
                c.showCard();
                return;
            }

            c.fail ("The installer didn't open", error + ". It is saved at " + file.getFullPathName()
                        + " -- you can open it from there, or get it from the download page.");
        });
    });
}

void UpdateChecker::forgetDownload (bool deleteIt)
{
    // The folder must be taken from downloadedFile before that is cleared below.
    if (deleteIt)
        deleteDownloadFolder (downloadedFile.getParentDirectory(), productKey);

    downloadedFile = juce::File();
}

void UpdateChecker::hashRefused()
{
    fail ("The download could not be verified", "It did not match the signed update information, so it was deleted "
          "and not opened. Try again, or get the installer from the download page.");
}

juce::String UpdateChecker::checkFailureBody (const juce::String& error)
{
    return asSentence (error) + " Check your internet connection and try again, or get the latest version from the "
                                "download page.";
}

juce::String UpdateChecker::downloadFailureBody (const juce::String& error)
{
    return asSentence (error) + " Nothing was installed. Try again, or get the installer from the download page.";
}

void UpdateChecker::fail (const juce::String& title, const juce::String& body)
{
    // The texts are set before showCard(), which has the card configure itself from the checker.
    failureTitle = title;
    failureBody = body;
    state = CardState::failed;
    showCard();
}

void UpdateChecker::openDownloadPage()
{
    // A page that is empty or not https falls back to the endpoint's website.
    openWebPage (release.page.startsWith ("https://") ? release.page : endpoint.website);
}

void UpdateChecker::showCard()
{
    if (card == nullptr)
    {
        card = std::make_unique<Overlay> (*this);

        if (look != nullptr)
            card->setLookAndFeel (look);
    }

    if (state == CardState::hidden)
    {
        card->setVisible (false);
        return;
    }

    // addChildComponent() adds the card without showing it, so it gets its bounds first.
    // configure() comes last because it handles focus, which a JUCE component can take only while
    // showing.
    if (card->getParentComponent() != &host)
        host.addChildComponent (card.get());

    card->setBounds (host.getLocalBounds());
    card->setVisible (true);
    card->toFront (false);
    card->configure();
}

void UpdateChecker::hideCard()
{
    state = CardState::hidden;
    showCard();
}

void UpdateChecker::componentMovedOrResized (juce::Component&, bool, bool wasResized)
{
    // The card's bounds are relative to the host, so a pure move needs nothing.
    if (wasResized && card != nullptr)
        card->setBounds (host.getLocalBounds());
}

void UpdateChecker::startJob (std::function<void (Job&)> work)
{
    stopJob();
    // Raised before the job is built, so the job carries the current number. Replacing a job at
    // generation 4 gives 5 in stopJob() and 6 here.
    ++generation;
    job = std::make_unique<Job> (std::move (work), generation);
    job->startThread();
}

void UpdateChecker::stopJob()
{
    if (job == nullptr)
        return;

    // The exit flag is set before the connection is cancelled, so a worker returning from the
    // network already sees it. Call this from the message thread only: a worker would wait for
    // itself, for up to 8 seconds.
    job->signalThreadShouldExit();
    job->connection.cancel();
    job->stopThread (8000);
    job.reset();
    ++generation;
}

void UpdateChecker::post (const juce::WeakReference<UpdateChecker>& checker, int gen,
                          std::function<void (UpdateChecker&)> fn)
{
    juce::MessageManager::callAsync ([checker, gen, fn = std::move (fn)]
    {
        // The reference is resolved on the message thread, where the checker is also destroyed, so
        // it cannot vanish between this test and the call.
        if (auto* c = checker.get())
            if (c->generation == gen)
                fn (*c);
    });
}

KESTRUN_UPDATE_END
