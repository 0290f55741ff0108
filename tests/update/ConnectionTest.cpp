/*
 * Drives Connection's get and download against a loopback HTTPS server and compares exact error
 * texts, saved bytes and the server's request log. A test first puts its files into the server's
 * folder, then asks for them by name; a prefix such as cut, slow or redirect selects a misbehaving
 * reply. The log is shared by the whole program, so tests that assert on it clear it first.
 */
#include "LocalServer.h"
#include "UpdateTestKit.h"

#include "update/Connection.h"

#include <thread>

using namespace updatetest;

namespace
{
    // A repeatable pattern, so a second call with the same arguments gives the expected content.
    // With seed 1 the first bytes are 0, 16 and 32 (1, 132 and 263, each shifted right by 3).
    juce::MemoryBlock bytes (size_t n, int seed = 1)
    {
        juce::MemoryBlock m (n);
        for (size_t i = 0; i < n; ++i)
            m[i] = (char) ((i * 131 + (size_t) seed) >> 3);
        return m;
    }

    // Only the path is handed out, with no file behind it, because download refuses a target that
    // exists.
    juce::File freshTarget()
    {
        // In this run's own cache folder: other test programs run side by side.
        auto f = juce::File (juce::SystemStats::getEnvironmentVariable ("XDG_CACHE_HOME", {})).getChildFile ("download.bin");
        f.deleteFile();
        return f;
    }
}

TEST (UpdateConnection, ReadsTheListWithinItsLimitAsksForNoCacheAndFollowsNoRedirect)
{
    auto& s = server();
    // One list exactly at the limit and one a single byte over it: the limit itself is still
    // allowed.
    s.put ("exact.json", bytes (1048576));
    s.put ("over.json", bytes (1048577));
    s.clearLog();

    ku::Connection c;
    const auto exact = c.get (s.url ("exact.json"), 1048576);
    EXPECT_TRUE (exact.succeeded()) << exact.error;
    EXPECT_EQ (exact.body, bytes (1048576));

    const auto over = c.get (s.url ("over.json"), 1048576);
    // The status stays 200 although the read failed, so a caller has to look at the error, not at
    // the status alone.
    EXPECT_EQ (over.status, 200);
    EXPECT_EQ (over.error, "the reply was too large");

    const auto redirected = c.get (s.url ("redirect/exact.json"), 1048576);
    EXPECT_EQ (redirected.status, 302);
    EXPECT_EQ (redirected.error, "the update server answered 302");

    const auto missing = c.get (s.url ("nothing.json"), 1048576);
    EXPECT_EQ (missing.error, "the update server answered 404");

    // Three lists, each asked for without a cache; the redirect's target was never fetched.
    EXPECT_EQ (s.requests(), (juce::StringArray { "GET /exact.json no-cache", "GET /over.json no-cache",
                                                  "GET /redirect/exact.json no-cache", "GET /nothing.json no-cache" }));
}

TEST (UpdateConnection, AListCutShortIsAFailure)
{
    auto& s = server();
    s.put ("list.json", bytes (5000));

    ku::Connection c;
    const auto got = c.get (s.url ("cut/list.json"), 1048576);
    EXPECT_FALSE (got.succeeded());
    EXPECT_EQ (got.error, "the reply stopped part way (4990 of 5000 bytes)");
}

TEST (UpdateConnection, ACancelledConnectionSendsNothing)
{
    auto& s = server();
    s.clearLog();

    ku::Connection c;
    // Cancelling before any request sticks to the object: both later calls fail, and the empty log
    // shows that neither reached the server.
    c.cancel();
    EXPECT_EQ (c.get (s.url ("exact.json"), 1048576).error, "cancelled");
    EXPECT_EQ (c.download (s.url ("exact.json"), freshTarget(), 10, {}).error, "cancelled");
    EXPECT_TRUE (s.requests().isEmpty());
}

TEST (UpdateConnection, StreamsAnInstallerToANewFile)
{
    auto& s = server();
    const auto data = bytes (3000000, 5);
    s.put ("setup.exe", data);
    s.clearLog();

    ku::Connection c;
    const auto target = freshTarget();
    int64_t last = 0;
    int calls = 0;
    // The callback gets the running total, not the size of the last read, and returns true to go
    // on.
    const auto got = c.download (s.url ("setup.exe"), target, 3000000, [&] (int64_t n) { last = n; ++calls; return true; });

    EXPECT_TRUE (got.succeeded()) << got.error;
    EXPECT_TRUE (got.body.isEmpty());
    EXPECT_EQ (last, 3000000);
    // Integer division gives 45, a lower bound, so smaller reads with more calls also pass.
    EXPECT_GE (calls, 3000000 / 65536);

    juce::MemoryBlock saved;
    target.loadFileAsData (saved);
    EXPECT_EQ (saved, data);
    EXPECT_EQ (s.requests(), juce::StringArray { "GET /setup.exe -" });

    // The target must be new: an existing file (or link) is never written through.
    const auto again = c.download (s.url ("setup.exe"), target, 3000000, {});
    EXPECT_EQ (again.error, "could not write to " + target.getParentDirectory().getFullPathName());
    target.deleteFile();
}

TEST (UpdateConnection, ADownloadOfTheWrongLengthFails)
{
    auto& s = server();
    s.put ("setup.exe", bytes (3000000, 5));

    ku::Connection c;
    const auto target = freshTarget();
    EXPECT_EQ (c.download (s.url ("cut/setup.exe"), target, 3000000, {}).error,
               "the download stopped part way (2999990 of 3000000 bytes)");
    target.deleteFile();

    // The promised size is one byte below what is served. Whole 65536-byte blocks below it end at
    // 45 * 65536 = 2949120, and the partial file stays behind for the caller to delete.
    const auto larger = c.download (s.url ("setup.exe"), target, 2999999, {});
    EXPECT_EQ (larger.error, "the download is larger than the update list says");
    EXPECT_LE (target.getSize(), 2999999);     // the read that crossed the size was not written
    EXPECT_EQ (target.getSize() % 65536, 0);
    target.deleteFile();
}

TEST (UpdateConnection, StopsOnRequestFromTheCallbackOrAnotherThread)
{
    auto& s = server();
    s.put ("setup.exe", bytes (3000000, 5));

    ku::Connection byCallback;
    const auto target = freshTarget();
    EXPECT_EQ (byCallback.download (s.url ("setup.exe"), target, 3000000, [] (int64_t) { return false; }).error, "cancelled");
    target.deleteFile();

    // A slow transfer and a server that never answers both end soon after a cancel.
    for (const auto* path : { "slow/setup.exe", "hang" })
    {
        // A new connection for each path, since a cancelled one stays cancelled. The worker writes
        // got, which is read only after join.
        ku::Connection c;
        ku::Connection::Got got;
        std::thread worker ([&] { got = c.download (s.url (path), target, 3000000, {}); });
        // Gives the request time to get under way, so that the cancel interrupts a transfer
        // instead of preceding it.
        juce::Thread::sleep (400);

        // Taken before the cancel, so the limit covers the worker's whole way out. The unsigned
        // difference stays right if the counter wraps.
        const auto start = juce::Time::getMillisecondCounter();
        c.cancel();
        worker.join();

        EXPECT_EQ (got.error, "cancelled") << path;
        EXPECT_LT (juce::Time::getMillisecondCounter() - start, 2500u) << path;
        target.deleteFile();
    }
}
