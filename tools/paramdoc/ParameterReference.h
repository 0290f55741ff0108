#pragma once

#include <juce_core/juce_core.h>

namespace trl::paramdoc
{
/** The parameter reference as a markdown document: every host parameter in the order hosts
    list them, with its host name, range, default, unit and help sentence, grouped by module.
    Problems found on the way (a parameter without a record or help, a record without a
    parameter) are added to `problems`; the document is still made. */
juce::String parameterReference (juce::StringArray& problems);
} // namespace trl::paramdoc
