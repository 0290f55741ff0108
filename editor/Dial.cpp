/*
 * Turns mouse input on a knob into parameter changes the host can see, and draws the knob's
 * pointer. `bind` finds the parameter and creates the attachment that every edit goes through; the
 * attachment's callback brings changes back into `value` and repaints, so host automation moves
 * the pointer too. A drag is one gesture from `mouseDown` to `mouseUp`, while wheel and
 * double-click edits are complete gestures of their own.
 */
#include "editor/Dial.h"

#include "core/Parameters.h"
#include "core/PluginProcessor.h"
#include "editor/Art.h"
#include "editor/Ink.h"
#include "editor/Layout.h"

#include <cmath>

namespace trl::face
{
Dial::Dial (Context& c, const juce::String& componentId)
    : Control (c, componentId)
{
    setMouseCursor (juce::MouseCursor::NormalCursor);
}

Dial::~Dial()
{
    bind ({});
}

void Dial::bind (const juce::String& id)
{
    // An id whose parameter was not found is looked up again; only a working binding or a repeated
    // unbind returns early.
    if (id == paramId && (param != nullptr || id.isEmpty()))
        return;

    // A rebind in mid-drag must close the gesture on the old parameter, or the host would keep it
    // open.
    if (dragging && attachment != nullptr)
        attachment->endGesture();
    dragging = false;
    attachment.reset();

    paramId = id;
    param = id.isNotEmpty() ? context.processor->apvts.getParameter (id) : nullptr;
    if (param != nullptr)
    {
        attachment = std::make_unique<juce::ParameterAttachment> (
            *param,
            [this] (float v) {
                value = v;
                repaint();
            },
            nullptr);
        attachment->sendInitialUpdate();
    }
    setTooltip (param != nullptr ? trl::blurbFor (id) : juce::String());
    setMouseCursor (param != nullptr ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    repaint();
}

bool Dial::isStepped() const
{
    return dynamic_cast<juce::AudioParameterChoice*> (param) != nullptr
           || dynamic_cast<juce::AudioParameterBool*> (param) != nullptr;
}

float Dial::steppedBy (int steps) const
{
    const auto& range = param->getNormalisableRange();
    // `value` is in the parameter's own units: with four choices (0 to 3), 2 plus 3 steps stops at
    // 3.
    return juce::jlimit (range.start, range.end, std::round (value) + static_cast<float> (steps));
}

void Dial::mouseDown (const juce::MouseEvent& e)
{
    // Learn is asked before the popup test, so a right-click is offered too. A press that ends
    // here leaves `dragging` false, and its drag is ignored.
    if (param == nullptr || offerToLearn (paramId) || e.mods.isPopupMenu())
        return;
    attachment->beginGesture();
    dragging = true;
    lastY = e.position.y;
    stepAccumulator = 0.0f;
    dragNorm = param->getValue();
}

void Dial::mouseDrag (const juce::MouseEvent& e)
{
    if (! dragging || attachment == nullptr)
        return;
    const float dy = lastY - e.position.y;
    lastY = e.position.y;

    if (isStepped())
    {
        stepAccumulator += dy;
        // Each 14 pixels upwards make one step. The cast drops the fraction but the remainder is
        // kept: 30 pixels give 2 steps and leave 2 pixels.
        const int steps = static_cast<int> (stepAccumulator / 14.0f);
        if (steps == 0)
            return;
        stepAccumulator -= 14.0f * static_cast<float> (steps);
        attachment->setValueAsPartOfGesture (steppedBy (steps));
        return;
    }

    // `dragNorm` is kept apart from the parameter, so rounding to its range cannot swallow slow
    // movement. 200 pixels cover the range, or 2000 with shift.
    dragNorm = juce::jlimit (0.0f, 1.0f, dragNorm + dy * (e.mods.isShiftDown() ? 0.0005f : 0.005f));
    attachment->setValueAsPartOfGesture (param->convertFrom0to1 (dragNorm));
}

void Dial::mouseUp (const juce::MouseEvent&)
{
    if (dragging && attachment != nullptr)
        attachment->endGesture();
    dragging = false;
}

void Dial::mouseDoubleClick (const juce::MouseEvent&)
{
    if (param != nullptr)
        attachment->setValueAsCompleteGesture (param->convertFrom0to1 (param->getDefaultValue()));
}

void Dial::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (param == nullptr || wheel.deltaY == 0.0f)
        return;
    if (isStepped())
    {
        attachment->setValueAsCompleteGesture (steppedBy (wheel.deltaY > 0.0f ? 1 : -1));
        return;
    }
    const float step = e.mods.isShiftDown() ? 0.02f : 0.12f;
    const float norm = juce::jlimit (0.0f, 1.0f, param->getValue() + wheel.deltaY * step);
    attachment->setValueAsCompleteGesture (param->convertFrom0to1 (norm));
}

float Dial::angleFor (float v, float start, float end)
{
    if (! (std::isfinite (v) && std::isfinite (start) && std::isfinite (end)) || start == end)
        return -150.0f;
    // A value of 2.5 on 0 to 10 gives 0.25 and so -75 degrees; the ordered limits let a range run
    // backwards.
    const float fraction = (juce::jlimit (juce::jmin (start, end), juce::jmax (start, end), v) - start) / (end - start);
    return std::isfinite (fraction) ? fraction * 300.0f - 150.0f : -150.0f;
}

void Dial::line (juce::Graphics& g, float angle, float from, float to, float thickness, juce::Colour colour) const
{
    g.setColour (colour);
    g.drawLine (juce::Line<float> (polarMm (centre, from, angle) * Ink::pxPerMm, polarMm (centre, to, angle) * Ink::pxPerMm),
                thickness);
}

void Dial::paint (juce::Graphics& g)
{
    toPanelSpace (g);
    const float r = diameter / 2.0f;
    const auto panelInk = context.layout->ink ("panel");

    if (style == encoder)
    {
        // An encoder shows the normalised value, whatever the range; unbound, it rests faintly in
        // mid-sweep.
        const float a = param != nullptr ? angleFor (param->getValue(), 0.0f, 1.0f) : 0.0f;
        line (g, a, 0.18f * r, 0.8f * r, 2.0f, panelInk.withAlpha (param != nullptr ? 1.0f : 0.35f));
        return;
    }
    if (param == nullptr || rangeEnd == rangeStart)
        return;

    const float a = angleFor (value, rangeStart, rangeEnd);
    if (style == ledRing)
    {
        const auto at = polarMm (centre, 0.73f * r, a);
        context.art->drawSprite (g, "led", at, 1.0f);
        context.art->drawLedLight (g, at);
        return;
    }
    line (g, a, 0.16f * r, 0.9f * r, 2.375f, panelInk);
}
} // namespace trl::face
