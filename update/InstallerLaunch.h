#pragma once

#include "UpdateFlavour.h"

#include <juce_core/juce_core.h>

KESTRUN_UPDATE_BEGIN

/** Hands a verified installer to the system; returns an error text, empty when it started. */
juce::String launchInstaller (const juce::File& installer);

/** Opens an https page in the default browser, never through a shell. */
void openWebPage (const juce::String& address);

KESTRUN_UPDATE_END
