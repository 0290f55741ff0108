#pragma once

#include <juce_core/juce_core.h>

namespace trl::face
{
/** The panel's logical size and the window's limits. */
constexpr int logicalWidth = 1050;
constexpr int logicalHeight = 675;
constexpr double aspectRatio = 1.5555555555555556;
constexpr int minWidth = 788, minHeight = 506, maxWidth = 2100, maxHeight = 1350;
constexpr float minStoredScale = 0.75f, maxStoredScale = 2.0f;

/** The window scale to open at from a stored "uiScale": void means 1.0, a value that
    is not a number reads as 0, a non-finite one as 1.0; clamped to 0.75 to 2.0. */
float scaleFromState (const juce::var& stored);
} // namespace trl::face
