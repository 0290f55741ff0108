#pragma once

#include "engine/ModuleRecord.h"

namespace trl
{
/** The DELAY rack module: pitch-climbing tape echo. */
class DelayModule
{
public:
    /** Built on first call; safe to call from several threads at once. */
    static const ModuleInfo& info();

    /** "OFF" and the tempo divisions, joined by "|"; built on first call. */
    static const juce::String& syncChoices();
};
} // namespace trl
