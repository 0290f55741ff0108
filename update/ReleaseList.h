#pragma once

#include "Version.h"

#include <map>

KESTRUN_UPDATE_BEGIN

/** One platform's download. */
struct Installer
{
    juce::String url;
    int64_t size = 0;
    juce::String sha256;
    juce::String minOs;
};

/** One product of the release list. */
struct Release
{
    juce::String id, name, notes, page;
    Version version;
    std::map<juce::String, Installer> platforms;
};

/** The payload of an accepted release list. */
struct Manifest
{
    juce::String issued;
    juce::StringArray allowedHosts;
    std::map<juce::String, Release> products;
};

KESTRUN_UPDATE_END
