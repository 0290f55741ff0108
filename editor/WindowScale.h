#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

namespace trl::face
{
/** The panel's logical size and the window's limits. */
constexpr int logicalWidth = 1050;
constexpr int logicalHeight = 675;
constexpr double aspectRatio = 1.5555555555555556;
constexpr int minWidth = 788, minHeight = 506, maxWidth = 2100, maxHeight = 1350;
constexpr float minStoredScale = 0.75f, maxStoredScale = 2.0f;

/** The window-size menu's percentages, smallest first. */
constexpr std::array<int, 5> menuPercents { 75, 100, 125, 150, 200 };

/** The window scale to open at from a stored "uiScale": void means 1.0, a value that
    is not a number reads as 0, a non-finite one as 1.0; clamped to 0.75 to 2.0. */
float scaleFromState (const juce::var& stored);

/** The window's size at scale s: 1050 s by 675 s, each rounded. */
juce::Rectangle<int> windowAt (float s);

/** True when the window at scale s fits in `room`; an empty room (screen unknown)
    holds any scale. */
bool scaleFits (float s, juce::Rectangle<int> room);

/** s when it fits in `room`, else the largest menu scale below s that fits, else the
    smallest scale. */
float fittingScale (float s, juce::Rectangle<int> room);
} // namespace trl::face
