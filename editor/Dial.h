#pragma once

#include "editor/Control.h"

namespace trl::face
{
/** A knob or encoder bound to one parameter: dragged, wheeled or double-clicked. */
class Dial : public Control
{
public:
    enum Style : int
    {
        needle = 0,
        ledRing = 1,
        encoder = 2
    };

    Dial (Context& context, const juce::String& componentId);
    ~Dial() override;

    /** Binds, rebinds or (with an empty id) unbinds; binding the same id changes nothing. */
    void bind (const juce::String& paramId);

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;

    /** The pointer's angle in degrees, -150 at `start` to 150 at `end`, for a value
        clamped into the range; -150 when the value or the range is not finite or the
        range is empty. */
    static float angleFor (float value, float start, float end);

    int style = needle;
    float diameter = 0.0f;
    float rangeStart = 0.0f, rangeEnd = 1.0f;
    juce::String paramId;
    juce::RangedAudioParameter* param = nullptr;
    std::unique_ptr<juce::ParameterAttachment> attachment;
    float value = 0.0f;
    float dragNorm = 0.0f;
    float lastY = 0.0f;
    float stepAccumulator = 0.0f;
    bool dragging = false;

private:
    bool isStepped() const;
    float steppedBy (int steps) const;
    void line (juce::Graphics& g, float angle, float from, float to, float thickness, juce::Colour colour) const;
};
} // namespace trl::face
