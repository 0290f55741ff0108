#pragma once

#include "editor/Control.h"

namespace trl::face
{
/** A needle VU meter over the panel art: 0 VU is -18 dBFS RMS. */
class VuMeter : public Control
{
public:
    VuMeter (Context& context, const juce::String& componentId);

    /** One refresh with a linear RMS level; repaints when the needle moved enough. */
    void tick (float rms);
    void paint (juce::Graphics&) override;

    /** The needle position a steady level settles at. */
    static float targetPosition (float rms);

    float needle = -0.04f;
    float drawnNeedle = -1.0f;
};
} // namespace trl::face
