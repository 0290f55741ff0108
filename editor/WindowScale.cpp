/*
 * Works out which window scale to open at: a stored value is made usable, then lowered if the
 * window would not fit the room.
 */
#include "editor/WindowScale.h"

#include <cmath>

namespace trl::face
{
float scaleFromState (const juce::var& stored)
{
    float s = stored.isVoid() ? 1.0f : static_cast<float> (stored);
    // This comes before the clamp because NaN fails every comparison and would pass through it.
    if (! std::isfinite (s))
        s = 1.0f;
    s = juce::jmin (s, maxStoredScale);
    return s < minStoredScale ? minStoredScale : s;
}

juce::Rectangle<int> windowAt (float s)
{
    return { juce::roundToInt (static_cast<float> (logicalWidth) * s), juce::roundToInt (static_cast<float> (logicalHeight) * s) };
}

bool scaleFits (float s, juce::Rectangle<int> room)
{
    const auto window = windowAt (s);
    return room.isEmpty() || (window.getWidth() <= room.getWidth() && window.getHeight() <= room.getHeight());
}

float fittingScale (float s, juce::Rectangle<int> room)
{
    if (scaleFits (s, room))
        return s;
    // Tries the largest first. From 2.0 in a 1600 by 1000 room, 1.5 is too tall and 1.25 is
    // returned.
    for (auto it = menuPercents.rbegin(); it != menuPercents.rend(); ++it)
    {
        const float menuScale = static_cast<float> (*it) / 100.0f;
        if (menuScale < s && scaleFits (menuScale, room))
            return menuScale;
    }
    return minStoredScale;
}
} // namespace trl::face
