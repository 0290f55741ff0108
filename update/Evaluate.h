#pragma once

#include "ReleaseList.h"

KESTRUN_UPDATE_BEGIN

/** Whether this build should update, and to what. */
struct Verdict
{
    enum class Kind : int32_t
    {
        upToDate = 0,
        available = 1,
        unknownProduct = 2,
        noInstallerForPlatform = 3,
        needsNewerOs = 4
    };

    Kind kind = Kind::unknownProduct;
    Version thisVersion;
    Release release;
    Installer installer;
};

Verdict evaluate (const Manifest& manifest, const juce::String& productKey, const Version& thisVersion,
                  const juce::String& platformKey, const std::optional<Version>& osVersion);

/** The running system's version, from the last word of its name that starts with a digit. */
std::optional<Version> thisOsVersion();

KESTRUN_UPDATE_END
