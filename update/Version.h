#pragma once

#include "UpdateFlavour.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <vector>

KESTRUN_UPDATE_BEGIN

/** A dotted version of one to four numbers, most significant first. */
struct Version
{
    std::vector<uint32_t> parts;

    /** " v01.2 " reads as 1.2; a text that is not a version gives no value. */
    static std::optional<Version> parse (const juce::String& text);

    juce::String toString() const;

    /** -1, 0 or +1; missing parts read as 0, so 1.0 equals 1.0.0. */
    int compare (const Version& other) const;
};

KESTRUN_UPDATE_END
