#pragma once

#include "UpdateFlavour.h"

#include <juce_core/juce_core.h>

KESTRUN_UPDATE_BEGIN

/** True for an https address on port 443 (or none) whose host is one of allowedHosts.
    allowLocal also admits plain http to 127.0.0.1 or localhost, in the test build only. */
bool urlAllowed (const juce::String& address, const juce::StringArray& allowedHosts, bool allowLocal);

KESTRUN_UPDATE_END
