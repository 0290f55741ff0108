#pragma once

#include "UpdateFlavour.h"

#include <juce_core/juce_core.h>

KESTRUN_UPDATE_BEGIN

/** Hands a verified installer to the system; returns an error text, empty when it started. */
juce::String launchInstaller (const juce::File& installer);

/** Opens an https page in the default browser, never through a shell. */
void openWebPage (const juce::String& address);

/** Starts a program (found on the PATH unless given as a path) with an argument list,
    never through a shell, and does not wait for it: on Linux it runs as a grandchild
    that the system adopts and reaps, so no finished child is left behind. False when
    the program is not found or could not be started. */
bool startDetached (const juce::StringArray& arguments);

KESTRUN_UPDATE_END
