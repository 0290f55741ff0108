#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace trltest::bundles
{
/** The bundle path the environment names under `variable`, such as an installed copy, or
    else the build's own. */
inline juce::String named (const char* variable, const char* built)
{
    const char* path = std::getenv (variable);
    return path != nullptr && *path != '\0' ? juce::String (path) : juce::String (built);
}

/** The VST3 and LV2 bundles the host tests load (TRILLITH_VST3_BUNDLE, TRILLITH_LV2_BUNDLE). */
inline juce::String vst3() { return named ("TRILLITH_VST3_BUNDLE", TRILLITH_VST3_BUNDLE); }
inline juce::String lv2() { return named ("TRILLITH_LV2_BUNDLE", TRILLITH_LV2_BUNDLE); }
} // namespace trltest::bundles
