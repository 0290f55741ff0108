/*
 * Runs a checker through whole updates against a loopback server: check, offer, download,
 * verification, opening, and the ways each can fail. A test publishes an installer and a signed
 * list, builds a CheckerRig that trusts the matching key, then drives the checker with checkNow
 * and the button clicks. Results reach the checker through the message loop, so the tests pump it
 * while waiting for a state. The server, its request log and the download cache are shared by all
 * tests, so publish comes before the check that reads it, and a test must not leave download
 * folders behind for the next one to count.
 */
#include "CheckerProbe.h"
#include "LocalServer.h"
#include "UpdateTestKit.h"

#include "update/InstallerFiles.h"

using namespace updatetest;
using State = ku::UpdateChecker::CardState;
using Probe = ku::CheckerProbe;

namespace
{
    // The list is looked up under this name with the edition suffix, while the checker itself is
    // given plain "Trillith".
    const juce::String kProduct = juce::String ("Trillith") + TRILLITH_EDITION_SUFFIX;
    constexpr int64_t kSize = 3000000;

    juce::MemoryBlock installerBytes()
    {
        juce::MemoryBlock m ((size_t) kSize);
        // Mixing in i >> 9 keeps the bytes from repeating every 256: byte 512 is 1, where i alone
        // would give 0. Blocks swapped or written twice therefore change the digest. The content
        // is the same on every call, so a digest from one call fits the bytes served from another.
        for (size_t i = 0; i < m.getSize(); ++i)
            m[i] = (char) (i ^ (i >> 9));
        return m;
    }

    juce::String sha (const juce::MemoryBlock& m) { return juce::SHA256 (m).toHexString(); }

    /** This product's download folders left in the cache. */
    int downloadFolders()
    {
        int n = 0;
        // Looks at direct subfolders only, and skips folders that belong to other products.
        for (const auto& e : juce::RangedDirectoryIterator (ku::downloadRoot(), false, "*", juce::File::findDirectories))
            n += ku::isDownloadFolder (e.getFile(), kProduct) ? 1 : 0;
        return n;
    }

    /** An editor-sized host and a checker pointed at the loopback server's list. */
    struct CheckerRig
    {
        explicit CheckerRig (const juce::String& listPath = "manifest.json", const juce::String& version = "1.0.2")
        {
            ku::Endpoint e;
            // A full address, http or https, is used as it stands; anything else is a path on the
            // test server.
            e.listUrl = listPath.startsWith ("http") ? listPath : server().url (listPath);
            // Keys come from a fixed seed, so this one matches the separate Signer that publish
            // creates.
            e.publicKey = signer.key;
            // Has to equal the platform named in publish, whatever system the tests run on.
            e.platformKey = "win-x64";
            e.website = "https://kestrun.com";
            host.setSize (1050, 675);
            checker = std::make_unique<ku::UpdateChecker> ("Trillith", version, host, nullptr, e);
        }

        State state() const { return checker->getState(); }

        bool waitFor (State s, int ms = 40000)
        {
            // The state is sampled between messages, so a state that is entered and left within
            // one message would be missed. False means the time ran out.
            return pumpUntil ([&] { return checker->getState() == s; }, ms);
        }

        /** Checks, and once a newer release is offered, starts its download. */
        bool checkAndDownload()
        {
            checker->checkNow();

            if (! waitFor (State::available))
                return false;

            // Returns as soon as the download has been started; the caller still has to wait for
            // its outcome.
            checker->primaryClicked();
            return true;
        }

        Signer signer;
        // Declared before the checker so that it outlives it: the checker's card is a child of
        // this component.
        juce::Component host;
        std::unique_ptr<ku::UpdateChecker> checker;
    };

    /** Publishes a signed list naming an installer at installerPath. */
    void publish (const juce::String& installerPath, const juce::String& digest, const juce::String& version = "1.3",
                  const juce::String& product = kProduct)
    {
        auto& s = server();
        // Stored under its plain name whatever installerPath says. A path such as cut/ or slow/ in
        // front of the name makes the server deliver the same file short or slowly.
        s.put ("T-1.3-Setup.exe", installerBytes());
        // The digest is taken as given, not computed here, so a test can publish one that does not
        // fit the installer.
        s.put ("manifest.json", Signer().envelope (payload (product, version, "win-x64", s.url (installerPath), kSize, digest)));
        // Request counts in a test start from here.
        s.clearLog();
    }
}

TEST (UpdateChecker, ChecksDownloadsVerifiesAndOnLinuxKeepsTheInstaller)
{
    publish ("T-1.3-Setup.exe", sha (installerBytes()));
    CheckerRig rig;

    rig.checker->checkNow();
    // The state changes within the call itself, before any message has been pumped.
    EXPECT_EQ (rig.state(), State::checking);
    ASSERT_TRUE (rig.waitFor (State::available)) << Probe::failureBody (*rig.checker);

    rig.checker->primaryClicked();
    EXPECT_EQ (rig.state(), State::downloading);
    ASSERT_TRUE (rig.waitFor (State::readyToInstall)) << Probe::failureBody (*rig.checker);
    EXPECT_EQ (Probe::received (*rig.checker), kSize);

    const auto file = Probe::downloadedFile (*rig.checker);
    // The saved name is built from product and version, not taken from the address, which ends in
    // T-1.3-Setup.exe.
    EXPECT_EQ (file.getFileName(), kProduct + "-1.3-Setup.exe");
    EXPECT_TRUE (ku::isDownloadFolder (file.getParentDirectory(), kProduct));
    EXPECT_EQ (file.getSize(), kSize);
    // One request each, the list first, and just the list is asked for with no-cache.
    EXPECT_EQ (server().requests(), (juce::StringArray { "GET /manifest.json no-cache", "GET /T-1.3-Setup.exe -" }));

    // The second click checks the file once more before opening it, hence verifying again.
    rig.checker->primaryClicked();
    EXPECT_EQ (rig.state(), State::verifying);
    ASSERT_TRUE (rig.waitFor (State::failed));
    EXPECT_EQ (Probe::failureTitle (*rig.checker), "The installer didn't open");
    EXPECT_EQ (Probe::failureBody (*rig.checker), "Linux builds do not open installers. It is saved at " + file.getFullPathName()
                                                      + " -- you can open it from there, or get it from the download page.");
    // The failure text sends the user to this path, so the file has to survive this failure,
    // unlike a mismatch.
    EXPECT_TRUE (file.existsAsFile());

    // The next download clears the earlier one away.
    ASSERT_TRUE (rig.checkAndDownload());
    ASSERT_TRUE (rig.waitFor (State::readyToInstall));
    EXPECT_FALSE (file.getParentDirectory().exists());
    EXPECT_EQ (downloadFolders(), 1);
    // A finished download stays in the cache, so it is removed by hand; other tests expect to
    // count none.
    Probe::downloadedFile (*rig.checker).getParentDirectory().deleteRecursively();
}

TEST (UpdateChecker, AnInstallerThatDoesNotMatchIsDeleted)
{
    // Well formed as a digest and with the right size beside it, so the mismatch shows up only
    // when the bytes are hashed.
    publish ("T-1.3-Setup.exe", juce::String::repeatedString ("0", 64));
    {
        CheckerRig rig;
        ASSERT_TRUE (rig.checkAndDownload());
        ASSERT_TRUE (rig.waitFor (State::failed));
        EXPECT_EQ (Probe::failureTitle (*rig.checker), "The download could not be verified");
        EXPECT_EQ (Probe::failureBody (*rig.checker), "It did not match the signed update information, so it was deleted and "
                                                      "not opened. Try again, or get the installer from the download page.");
        EXPECT_EQ (downloadFolders(), 0);
    }

    // A verified installer changed on disk before it is opened is deleted the same way.
    publish ("T-1.3-Setup.exe", sha (installerBytes()));
    CheckerRig rig;
    ASSERT_TRUE (rig.checkAndDownload());
    ASSERT_TRUE (rig.waitFor (State::readyToInstall));

    // Taken before the click, to have the path at hand once the folder is gone.
    const auto file = Probe::downloadedFile (*rig.checker);
    // The temporary stream closes at the end of this statement, so the file is 3000001 bytes long
    // before the click.
    juce::FileOutputStream (file).writeByte (1);    // appends one byte
    rig.checker->primaryClicked();
    ASSERT_TRUE (rig.waitFor (State::failed));
    EXPECT_EQ (Probe::failureTitle (*rig.checker), "The download could not be verified");
    EXPECT_FALSE (file.getParentDirectory().exists());
    EXPECT_EQ (downloadFolders(), 0);
}

TEST (UpdateChecker, EveryFailedCheckSaysWhy)
{
    // A different seed gives a different key pair: its signatures are valid, but not under the key
    // the rig trusts.
    Signer other (9);
    auto& s = server();
    publish ("T-1.3-Setup.exe", sha (installerBytes()));
    // One byte more than 1 MiB (1024 * 1024 = 1048576).
    s.put ("big.json", juce::String::repeatedString ("x", 1048577));
    // Readable JSON with the wrong format tag, so the failure has to name the format and not the
    // signature.
    s.put ("junk.json", "{\"format\":\"something else\"}");
    s.put ("other.json", other.envelope (payload (kProduct, "1.3", "win-x64", s.url ("T-1.3-Setup.exe"), kSize, sha (installerBytes()))));

    const auto noAnswer = [] (const juce::String& why)
    {
        return why + ". Check your internet connection and try again, or get the latest version from the download page.";
    };
    const auto notVerified = [] (const juce::String& why)
    {
        return "The update information could not be verified (" + why + "), so nothing was downloaded. Please get the "
               "latest version from the download page.";
    };

    // Each path goes with the whole body text expected for it. The cut reply ends 10 bytes early,
    // and its length is read from the published file because the list's size varies with the
    // product name and address. An https address with another port is refused in the same words as
    // plain http.
    const std::pair<juce::String, juce::String> cases[] = {
        { "redirect/manifest.json", noAnswer ("The update server answered 302") },
        { "status/500", noAnswer ("The update server answered 500") },
        { "big.json", noAnswer ("The reply was too large") },
        { "cut/manifest.json", noAnswer ("The reply stopped part way (" + juce::String (s.file ("manifest.json").getSize() - 10)
                                         + " of " + juce::String (s.file ("manifest.json").getSize()) + " bytes)") },
        { "other.json", notVerified ("the update list's signature does not verify") },
        { "junk.json", notVerified ("not a Kestrun update manifest") },
        { "http://localhost/manifest.json", noAnswer ("The update address is not https") },
        { "https://localhost:8443/manifest.json", noAnswer ("The update address is not https") },
    };

    for (const auto& [path, body] : cases)
    {
        // All cases share one server log, so it is emptied for each.
        s.clearLog();
        CheckerRig rig (path);
        rig.checker->checkNow();
        ASSERT_TRUE (rig.waitFor (State::failed)) << path;
        EXPECT_EQ (Probe::failureTitle (*rig.checker), "Couldn't check for updates") << path;
        EXPECT_EQ (Probe::failureBody (*rig.checker), body) << path;

        // The relative paths take the else branch. Exactly one request there also shows that the
        // 302 was not followed and that a failed check is not retried.
        if (! path.startsWith ("https://localhost/") && path.startsWith ("http"))
            EXPECT_TRUE (s.requests().isEmpty()) << path;   // refused before any request
        else
            EXPECT_EQ (s.requests().size(), 1) << path;
    }

    // A build whose own version is not one fails at once, asking nobody.
    s.clearLog();
    CheckerRig bad ("manifest.json", "1.0.x");
    bad.checker->checkNow();
    EXPECT_EQ (bad.state(), State::failed);
    EXPECT_EQ (Probe::failureBody (*bad.checker), "This build's version (1.0.x) is not a version number.");
    EXPECT_FALSE (Probe::hasJob (*bad.checker));
    // Gives a stray request time to arrive before the log is checked.
    pumpFor (100);
    EXPECT_TRUE (s.requests().isEmpty());
}

/** Every error text a connection gives reads once in the card, as a sentence of its own,
    and the card's own words do not repeat it. */
TEST (UpdateChecker, EveryConnectionErrorReadsOnceAsASentence)
{
    const juce::String errors[] = {
        "no answer from the update server (are you online?)",
        "the update server answered 404",
        "the reply was too large",
        "the reply stopped part way (10 of 20 bytes)",
        "the reply was cut off",
        "could not write to /tmp/Kestrun Updates",
        "the download is larger than the update list says",
        "could not write the download (is the disk full?)",
        "the download stopped part way (2999990 of 3000000 bytes)",
        "the update address is not https",
    };
    // Each error goes through both the check's and the download's wording. The expected opening is
    // the error with a capital first letter and a full stop, also after "(are you online?)", since
    // that ends in a bracket and not in a question mark.
    for (const auto& error : errors)
        for (const auto& body : { Probe::checkFailureBody (error), Probe::downloadFailureBody (error) })
        {
            SCOPED_TRACE (body.toStdString());
            const auto sentence = error.substring (0, 1).toUpperCase() + error.substring (1);
            EXPECT_TRUE (body.startsWith (sentence + (sentence.endsWithChar ('?') ? " " : ". ")));
            // Once: neither the error nor its first words come back.
            const auto lower = body.toLowerCase();
            const auto words = error.toLowerCase();
            EXPECT_EQ (lower.indexOf (words), 0);
            // Searching from index 1 skips the opening itself. The bracketed part is dropped
            // first, so for "the reply stopped part way (10 of 20 bytes)" a later "the reply
            // stopped part way" with other numbers or none is caught too.
            EXPECT_EQ (lower.indexOf (1, words.upToFirstOccurrenceOf (" (", false, false)), -1);
            // No parentheses inside parentheses, and the card's own sentences follow.
            int depth = 0, deepest = 0;
            // The depth is updated before it is compared: "(a)" gives 1, 1, 0 and a deepest of 1,
            // while a nested pair would reach 2.
            for (const auto c : body)
                deepest = std::max (deepest, depth += c == '(' ? 1 : c == ')' ? -1 : 0);
            EXPECT_EQ (depth, 0);
            EXPECT_LE (deepest, 1);
            EXPECT_TRUE (body.endsWith ("from the download page."));
        }
    EXPECT_EQ (Probe::checkFailureBody ("no answer from the update server (are you online?)"),
               "No answer from the update server (are you online?). Check your internet connection and try again, or get "
               "the latest version from the download page.");
}

TEST (UpdateChecker, SameOrUnknownReleaseIsUpToDateAndADownloadCutShortLeavesNothing)
{
    // The same version as the installed one, then a higher version that belongs to another
    // product. A list that does not name this product counts as up to date, not as a failure.
    for (const auto& [version, product] : { std::pair<juce::String, juce::String> { "1.0.2", kProduct },
                                            std::pair<juce::String, juce::String> { "9.0", "Other-std" } })
    {
        publish ("T-1.3-Setup.exe", sha (installerBytes()), version, product);
        CheckerRig rig;
        rig.checker->checkNow();
        EXPECT_TRUE (rig.waitFor (State::upToDate)) << version;
    }

    // The list arrives whole and the installer 10 bytes short: 3000000 - 10 = 2999990.
    publish ("cut/T-1.3-Setup.exe", sha (installerBytes()));
    CheckerRig rig;
    ASSERT_TRUE (rig.checkAndDownload());
    ASSERT_TRUE (rig.waitFor (State::failed));
    EXPECT_EQ (Probe::failureTitle (*rig.checker), "The download didn't finish");
    EXPECT_EQ (Probe::failureBody (*rig.checker), "The download stopped part way (2999990 of 3000000 bytes). Nothing was "
                                                  "installed. Try again, or get the installer from the download page.");
    EXPECT_EQ (downloadFolders(), 0);
}

TEST (UpdateChecker, ASlowDownloadGoesOnWhenCheckedAgainAndStopsAtOnceWhenTheEditorCloses)
{
    publish ("slow/T-1.3-Setup.exe", sha (installerBytes()));
    CheckerRig rig;
    ASSERT_TRUE (rig.checkAndDownload());
    // Waits for the first bytes, so the rest of the test acts on a transfer that is really under
    // way.
    ASSERT_TRUE (pumpUntil ([&] { return Probe::received (*rig.checker) > 0; }));
    EXPECT_EQ (downloadFolders(), 1);

    // Checking again only brings the card back.
    rig.checker->checkNow();
    EXPECT_EQ (rig.state(), State::downloading);
    // Bytes must keep arriving after the second checkNow, which shows that the transfer was not
    // stopped by it.
    const auto before = Probe::received (*rig.checker);
    ASSERT_TRUE (pumpUntil ([&] { return Probe::received (*rig.checker) > before; }));

    const auto start = juce::Time::getMillisecondCounter();
    // Destroys the checker in mid-download. It has to stop the job and remove the partial file and
    // the card before returning, without waiting for the slow transfer to end.
    rig.checker.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 2500u);
    EXPECT_EQ (downloadFolders(), 0);
    EXPECT_EQ (rig.host.getNumChildComponents(), 0);
    pumpFor (200);    // results still queued find no checker
}

TEST (UpdateChecker, AResultOfAStoppedCheckIsDropped)
{
    publish ("T-1.3-Setup.exe", sha (installerBytes()));
    CheckerRig rig;
    rig.checker->checkNow();

    // Let the job finish and post its verdict without running the message loop.
    for (int i = 0; i < 1000 && Probe::jobRunning (*rig.checker); ++i)
        juce::Thread::sleep (5);
    // The job has ended, but its verdict is still queued, because nothing has pumped messages
    // since checkNow.
    ASSERT_FALSE (Probe::jobRunning (*rig.checker));

    // Cancels in the gap between the job's end and the delivery of its result.
    rig.checker->secondaryClicked();
    EXPECT_EQ (rig.state(), State::hidden);
    // Delivers the queued verdict. If it were still accepted, the card would come back as
    // available after the user had dismissed it.
    pumpFor (200);
    EXPECT_EQ (rig.state(), State::hidden);

    // A new check after a cancelled one runs normally.
    rig.checker->checkNow();
    EXPECT_TRUE (rig.waitFor (State::available));
}
