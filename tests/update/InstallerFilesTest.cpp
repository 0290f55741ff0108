/*
 * Checks installer names, file digests and the life of download folders on real files below the
 * cache folder named by XDG_CACHE_HOME. The folder test creates its folders, sets their times back
 * by hand and only then runs the cleanup, because what is removed depends on location, name and
 * age together.
 */
#include "UpdateTestKit.h"

#include "update/FileDigest.h"
#include "update/InstallerFiles.h"

#include <sys/stat.h>

using namespace updatetest;

TEST (UpdateFiles, NamesInstallersByPlatform)
{
    const auto v = *ku::Version::parse ("v1.2");
    EXPECT_EQ (ku::installerFileName ("K", v, "mac-universal"), "K-1.2.pkg");
    EXPECT_EQ (ku::installerFileName ("K", v, "win-x64"), "K-1.2-Setup.exe");
}

TEST (UpdateFiles, DigestsInChunksAndStopsOnRequest)
{
    const auto file = juce::File (juce::SystemStats::getEnvironmentVariable ("XDG_CACHE_HOME", {})).getChildFile ("digest.bin");
    file.replaceWithText ("abc");
    // The well-known SHA-256 of these three bytes, in lowercase hex: a value that does not come
    // from the library used for the comparison below.
    EXPECT_EQ (ku::sha256Of (file), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    // Larger than one chunk: the same digest as hashing it whole.
    juce::MemoryBlock big (200000);
    for (size_t i = 0; i < big.getSize(); ++i)
        big[i] = (char) (i * 31 + 7);
    file.replaceWithData (big.getData(), big.getSize());
    EXPECT_EQ (ku::sha256Of (file), juce::SHA256 (big).toHexString());

    int asked = 0;
    // The callback says no once and then yes, so hashing stops at the second question. Exactly two
    // calls also show that it is not asked again after stopping.
    EXPECT_EQ (ku::sha256Of (file, [&] { return ++asked > 1; }), juce::String());
    EXPECT_EQ (asked, 2);

    file.deleteFile();
    // A missing file gives the same empty string as a stopped run; the result alone does not tell
    // them apart.
    EXPECT_EQ (ku::sha256Of (file), juce::String());
}

TEST (UpdateFiles, DownloadFoldersArePrivateAndCleanedByExactName)
{
    const auto root = ku::downloadRoot();
    ASSERT_TRUE (root.isDirectory());
    EXPECT_TRUE (root.isAChildOf (juce::File (juce::SystemStats::getEnvironmentVariable ("XDG_CACHE_HOME", "/nonexistent"))));

    struct stat st {};
    ASSERT_EQ (::stat (root.getFullPathName().toRawUTF8(), &st), 0);
    // The mask drops the file type bits, leaving read, write and search for the owner only.
    EXPECT_EQ (st.st_mode & 0777, 0700u);

    // The same id twice must give two folders, so that two running instances do not share one.
    const auto a = ku::makeDownloadFolder ("Trillith-std");
    const auto b = ku::makeDownloadFolder ("Trillith-std");
    ASSERT_TRUE (a.isDirectory() && b.isDirectory());
    EXPECT_NE (a, b);
    ASSERT_EQ (::stat (a.getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_EQ (st.st_mode & 0777, 0700u);
    EXPECT_TRUE (ku::isDownloadFolder (a, "Trillith-std"));
    EXPECT_TRUE (a.getFileName().startsWith ("Trillith-std-"));

    // All three names start with the id and a hyphen, so only the rest can tell them apart: "abc"
    // is hex digits throughout, "beta-1f" has a further hyphen and "notes" has letters outside
    // hex.
    const auto other = root.getChildFile ("Trillith-std-beta-1f");      // another product's
    const auto look = root.getChildFile ("Trillith-std-notes");          // not one of ours
    const auto old = root.getChildFile ("Trillith-std-abc");             // ours, untouched for days
    for (auto f : { other, look, old })
        f.createDirectory();
    // Written before the times are set back, since adding an entry renews the folder's own
    // modification time.
    old.getChildFile ("x.exe").replaceWithText ("x");

    const auto longAgo = juce::Time::getCurrentTime() - juce::RelativeTime::days (3);
    for (auto f : { other, look, old, old.getChildFile ("x.exe") })
        f.setLastModificationTime (longAgo);

    EXPECT_FALSE (ku::isDownloadFolder (other, "Trillith-std"));
    EXPECT_FALSE (ku::isDownloadFolder (look, "Trillith-std"));
    EXPECT_FALSE (ku::isDownloadFolder (juce::File ("/tmp/Trillith-std-abc"), "Trillith-std"));

    ku::removeStaleDownloads ("Trillith-std", a);

    EXPECT_FALSE (a.exists());           // the previous download, by its exact name
    EXPECT_TRUE (b.isDirectory());       // a recent one, maybe another instance's
    EXPECT_FALSE (old.exists());
    EXPECT_TRUE (other.isDirectory());
    EXPECT_TRUE (look.isDirectory());

    // A folder outside the root is never deleted, whatever it is called.
    const auto outside = root.getParentDirectory().getChildFile ("Trillith-std-abcd");
    // The suffix "abcd" has the accepted form and the folder is passed as the previous download,
    // so its location is what must save it.
    outside.createDirectory();
    ku::removeStaleDownloads ("Trillith-std", outside);
    EXPECT_TRUE (outside.isDirectory());

    for (auto f : { b, other, look, outside })
        f.deleteRecursively();
}
