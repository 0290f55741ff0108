#pragma once

#include "Version.h"

KESTRUN_UPDATE_BEGIN

/** The per-user folder that holds downloads: "Kestrun Updates" in the user's cache folder,
    readable by this user only. Gives a path that does not exist when it cannot be made so. */
juce::File downloadRoot();

/** A fresh private folder for one download, named by the product key, "-" and a random
    hexadecimal number; an empty file when none could be made. */
juce::File makeDownloadFolder (const juce::String& productKey);

/** True for a folder this product's downloads make: directly in the root, named exactly
    productKey + "-" + 1 to 16 lower-case hexadecimal digits. */
bool isDownloadFolder (const juce::File& folder, const juce::String& productKey);

/** Deletes previous (when it is one of this product's download folders) and every other of
    them untouched for a day; folders of other products, or of another instance's recent
    download, stay. */
void removeStaleDownloads (const juce::String& productKey, const juce::File& previous);

/** productKey-1.2.pkg for macOS platform keys, productKey-1.2-Setup.exe otherwise. */
juce::String installerFileName (const juce::String& productKey, const Version& version,
                                const juce::String& platformKey);

KESTRUN_UPDATE_END
