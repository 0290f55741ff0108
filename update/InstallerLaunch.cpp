#include "InstallerLaunch.h"

KESTRUN_UPDATE_BEGIN

juce::String launchInstaller (const juce::File& installer)
{
   #if JUCE_MAC
    juce::ChildProcess process;
    const juce::StringArray args { "/usr/bin/open", "-b", "com.apple.installer", installer.getFullPathName() };
    return process.start (args, 0) ? juce::String() : juce::String ("macOS would not open the installer");
   #elif JUCE_WINDOWS
    return installer.startAsProcess() ? juce::String() : juce::String ("Windows would not start the installer");
   #else
    juce::ignoreUnused (installer);
    return "Linux builds do not open installers";
   #endif
}

void openWebPage (const juce::String& address)
{
    if (! address.startsWith ("https://"))
        return;

   #if JUCE_LINUX || JUCE_BSD
    juce::ChildProcess process;
    process.start (juce::StringArray { "xdg-open", address }, 0);
   #else
    juce::URL (address).launchInDefaultBrowser();
   #endif
}

KESTRUN_UPDATE_END
