#include "editor/WindowScale.h"

#include <cmath>

namespace trl::face
{
float scaleFromState (const juce::var& stored)
{
    float s = stored.isVoid() ? 1.0f : static_cast<float> (stored);
    if (! std::isfinite (s))
        s = 1.0f;
    s = juce::jmin (s, maxStoredScale);
    return s < minStoredScale ? minStoredScale : s;
}
} // namespace trl::face
