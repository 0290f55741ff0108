#pragma once

#include <juce_core/juce_core.h>

namespace trl::face
{
/** True for the build's own https pages (the manual and the maker's site). */
bool isOwnPage (const juce::String& url);

/** Opens one of the build's own pages in the default browser; false for any other
    address or when no browser could be started. On Linux the browser is started
    with an argument list, never through a shell, and the system reaps it. */
bool openOwnPage (const juce::String& url);

/** Shows a folder in the system's file browser, without a shell on Linux. */
bool openFolder (const juce::File& folder);
} // namespace trl::face
