/*
 * Manages the folders that installers are downloaded into. Each download gets its own randomly
 * named folder under one shared root, and the same naming rule later decides which folders may be
 * deleted. The functions find the root again on each call instead of storing it, and asking for it
 * also creates it when it is absent.
 */
#include "InstallerFiles.h"

#if ! JUCE_WINDOWS
 #include <cerrno>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

KESTRUN_UPDATE_BEGIN

namespace
{
    juce::File userCacheFolder()
    {
       #if JUCE_WINDOWS
        return juce::File::getSpecialLocation (juce::File::windowsLocalAppData);
       #elif JUCE_MAC
        return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Library/Caches");
       #else
        const auto xdg = juce::SystemStats::getEnvironmentVariable ("XDG_CACHE_HOME", {});

        // A relative or empty XDG_CACHE_HOME is ignored in favour of ~/.cache.
        if (juce::File::isAbsolutePath (xdg))
            return juce::File (xdg);

        return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".cache");
       #endif
    }

   #if ! JUCE_WINDOWS
    /** Creates path as a folder only this user can enter, or accepts one that already is
        exactly that; anything else (a link, another owner) is refused. */
    bool makePrivateFolder (const juce::File& path, bool mayExist)
    {
        const auto* p = path.getFullPathName().toRawUTF8();

        // Creating first and looking afterwards leaves no gap between a check and the creation in
        // which something else could take the name.
        if (::mkdir (p, 0700) == 0)
            return true;

        if (errno != EEXIST || ! mayExist)
            return false;

        // lstat describes a link itself, not its target, so a link to a folder fails S_ISDIR. A
        // folder of this user with mode 0755 is accepted once chmod has narrowed it to 0700.
        struct stat st {};

        if (::lstat (p, &st) != 0 || ! S_ISDIR (st.st_mode) || st.st_uid != ::geteuid())
            return false;

        return (st.st_mode & 0777) == 0700 || ::chmod (p, 0700) == 0;
    }
   #endif

    bool makeFolder (const juce::File& path, bool mayExist)
    {
       #if JUCE_WINDOWS
        if (path.exists())
            return mayExist && path.isDirectory();

        return path.createDirectory().wasOk();
       #else
        return makePrivateFolder (path, mayExist);
       #endif
    }

    // A folder's own time changes when entries come or go, not while a file inside it grows, so
    // the newest file time is counted too. A download still being written therefore looks recent.
    juce::Time lastTouched (const juce::File& folder)
    {
        auto newest = folder.getLastModificationTime();

        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
            newest = std::max (newest, entry.getModificationTime());

        return newest;
    }
}

juce::File downloadRoot()
{
    const auto cache = userCacheFolder();

    if (! cache.isDirectory())
        cache.createDirectory();

    const auto root = cache.getChildFile ("Kestrun Updates");

    // The path returned on failure is not a folder, so the isDirectory() checks in the callers
    // turn it away.
    if (! makeFolder (root, true))
        return root.getNonexistentSibling (false);

    return root;
}

juce::File makeDownloadFolder (const juce::String& productKey)
{
    const auto root = downloadRoot();
    juce::Random random;
    juce::File folder;

    for (int attempt = 0; attempt < 8; ++attempt)
    {
        // The number prints as 1 to 16 lower-case digits, the form isDownloadFolder() accepts. A
        // name already taken fails in makeFolder(), as mayExist is false, and the next attempt
        // draws another.
        folder = root.getChildFile (productKey + "-" + juce::String::toHexString ((juce::int64) random.nextInt64()));

        if (root.isDirectory() && makeFolder (folder, false))
            return folder;
    }

    return {};
}

// Judges the path alone; whether the folder exists or is a link is for the caller to check before
// deleting.
bool isDownloadFolder (const juce::File& folder, const juce::String& productKey)
{
    const auto root = downloadRoot();

    if (folder == juce::File() || folder.getParentDirectory() != root)
        return false;

    const auto name = folder.getFileName();
    const auto prefix = productKey + "-";

    if (productKey.isEmpty() || ! name.startsWith (prefix))
        return false;

    // The digits test keeps products apart when one key begins another: for key "ab", the folder
    // "ab-c-12ef" leaves "c-12ef", which the hyphen rules out.
    const auto digits = name.substring (prefix.length());
    return digits.length() >= 1 && digits.length() <= 16 && digits.containsOnly ("0123456789abcdef");
}

void removeStaleDownloads (const juce::String& productKey, const juce::File& previous)
{
    // The caller's path is deleted only after passing the name, folder and link checks, so an
    // empty or foreign path does no harm here.
    if (isDownloadFolder (previous, productKey) && previous.isDirectory() && ! previous.isSymbolicLink())
        previous.deleteRecursively (false);

    const auto root = downloadRoot();

    if (! root.isDirectory())
        return;

    const auto dayAgo = juce::Time::getCurrentTime() - juce::RelativeTime::days (1);

    for (const auto& entry : juce::RangedDirectoryIterator (root, false, "*", juce::File::findDirectories))
    {
        const auto folder = entry.getFile();

        if (isDownloadFolder (folder, productKey) && ! folder.isSymbolicLink() && lastTouched (folder) < dayAgo)
            folder.deleteRecursively (false);
    }
}

juce::String installerFileName (const juce::String& productKey, const Version& version,
                                const juce::String& platformKey)
{
    return productKey + "-" + version.toString() + (platformKey.startsWith ("mac") ? ".pkg" : "-Setup.exe");
}

KESTRUN_UPDATE_END
