/*
 * Opens the build's own web pages and local folders through the desktop, handing on only targets
 * that pass a check first.
 */
#include "editor/ExternalOpen.h"

#include "update/InstallerLaunch.h"

namespace trl::face
{
namespace
{
bool openWithDesktop (const juce::String& target)
{
#if JUCE_LINUX || JUCE_BSD
    // Not waited for, and never left behind unreaped.
    return kestrun::update::startDetached ({ "xdg-open", target });
#else
    return juce::URL (target).launchInDefaultBrowser();
#endif
}
} // namespace

bool isOwnPage (const juce::String& url)
{
    return url.startsWith ("https://") && (url == TRILLITH_MANUAL_URL || url == TRILLITH_WEBSITE_URL);
}

bool openOwnPage (const juce::String& url)
{
    return isOwnPage (url) && openWithDesktop (url);
}

bool openFolder (const juce::File& folder)
{
    // The check keeps a path to a file from being launched as a program or document, and fails
    // early for a folder that is gone.
    if (! folder.isDirectory())
        return false;
#if JUCE_LINUX || JUCE_BSD
    return openWithDesktop (folder.getFullPathName());
#else
    return folder.startAsProcess();
#endif
}
} // namespace trl::face
