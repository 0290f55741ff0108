/*
 * Works out one verdict for the running build from a release list: product, version, platform and
 * system are checked in that order, and the first check that fails decides the kind.
 */
#include "Evaluate.h"

KESTRUN_UPDATE_BEGIN

Verdict evaluate (const Manifest& manifest, const juce::String& productKey, const Version& thisVersion,
                  const juce::String& platformKey, const std::optional<Version>& osVersion)
{
    Verdict v;
    v.thisVersion = thisVersion;

    const auto product = manifest.products.find (productKey);

    if (product == manifest.products.end())
        return v;

    v.release = product->second;

    // An equal version counts as up to date. As this precedes the platform lookup, a current build
    // gets upToDate even when its platform has no installer.
    if (v.release.version.compare (thisVersion) <= 0)
    {
        v.kind = Verdict::Kind::upToDate;
        return v;
    }

    const auto platform = v.release.platforms.find (platformKey);

    if (platform == v.release.platforms.end())
    {
        v.kind = Verdict::Kind::noInstallerForPlatform;
        return v;
    }

    v.installer = platform->second;

    // An unknown system version or an empty minOs skips the check instead of holding the update
    // back.
    if (osVersion && v.installer.minOs.isNotEmpty())
        if (const auto minOs = Version::parse (v.installer.minOs); minOs && osVersion->compare (*minOs) < 0)
        {
            v.kind = Verdict::Kind::needsNewerOs;
            return v;
        }

    v.kind = Verdict::Kind::available;
    return v;
}

std::optional<Version> thisOsVersion()
{
    const auto words = juce::StringArray::fromTokens (juce::SystemStats::getOperatingSystemName(), " ", "");

    for (int i = words.size(); --i >= 0;)
        if (juce::CharacterFunctions::isDigit (words[i][0]))
            return Version::parse (words[i]);

    return std::nullopt;
}

KESTRUN_UPDATE_END
