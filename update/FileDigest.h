#pragma once

#include "UpdateFlavour.h"

#include <juce_core/juce_core.h>

#include <functional>

KESTRUN_UPDATE_BEGIN

/** The file's SHA-256 as 64 lower-case hexadecimal characters; empty when the file cannot
    be read or shouldStop (asked between chunks) returns true. */
juce::String sha256Of (const juce::File& file, const std::function<bool()>& shouldStop = {});

KESTRUN_UPDATE_END
