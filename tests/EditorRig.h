/*
 * Opens the plug-in editor on its own processor without putting it on the desktop, so tests can
 * reach the panel's controls, parameters and pixels. A test finds a control by component ID,
 * passes it to the static mouse helpers, which call its mouse handlers directly, and then reads
 * the parameter back in real units. Painting goes into an image of the panel's size times a scale.
 */
#pragma once

#include "core/PluginProcessor.h"
#include "editor/PluginEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace trltest
{
/** A processor with its editor open, and mouse events made up for the panel's controls. */
struct EditorRig
{
    TrillithAudioProcessor processor;
    std::unique_ptr<TrillithAudioProcessorEditor> editor;

    EditorRig() : editor (static_cast<TrillithAudioProcessorEditor*> (processor.createEditor())) {}

    ~EditorRig()
    {
        // The editor works on the processor, so it has to be gone before the processor is
        // destroyed; the member order gives the same sequence.
        editor.reset();
    }

    TrillithFace& face() { return editor->face; }

    template <typename T = juce::Component>
    T& control (const juce::String& id)
    {
        // Only direct children are searched, and a child with the right ID but another type is
        // passed over.
        for (auto* child : face().getChildren())
            if (child->getComponentID() == id)
                if (auto* c = dynamic_cast<T*> (child))
                    return *c;
        throw std::runtime_error (("no control " + id).toStdString());
    }

    // The ID must exist: getParameter returns null for an unknown one, and the result is
    // dereferenced here.
    juce::RangedAudioParameter& param (const juce::String& id) { return *processor.apvts.getParameter (id); }

    float value (const juce::String& id) { return param (id).convertFrom0to1 (param (id).getValue()); }

    void set (const juce::String& id, float v) { param (id).setValueNotifyingHost (param (id).convertTo0to1 (v)); }

    /** A mouse event at `local` on `target`. */
    static juce::MouseEvent event (juce::Component& target, juce::Point<float> local, juce::ModifierKeys mods = {},
                                   int clicks = 1)
    {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        // The press position equals the current position and the dragged flag is false, so a
        // single event shows no drag distance; a control has to compare positions between events.
        return juce::MouseEvent (source, local, mods, juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &target,
                                 &target, juce::Time::getCurrentTime(), local, juce::Time::getCurrentTime(), clicks, false);
    }

    /** Presses and releases at the centre of a control. */
    static void click (juce::Component& target, juce::ModifierKeys mods = {})
    {
        const auto at = target.getLocalBounds().getCentre().toFloat();
        target.mouseDown (event (target, at, mods.withFlags (juce::ModifierKeys::leftButtonModifier)));
        target.mouseUp (event (target, at, mods));
    }

    /** Drags a control vertically by `dy` logical px (negative is up), in steps. */
    static void drag (juce::Component& target, float dy, juce::ModifierKeys mods = {}, int steps = 10)
    {
        const auto start = target.getLocalBounds().getCentre().toFloat();
        const auto held = mods.withFlags (juce::ModifierKeys::leftButtonModifier);
        target.mouseDown (event (target, start, held));
        // With dy -100 and 10 steps the moves land at -10, -20 and so on to -100, so the release
        // adds no further movement.
        for (int i = 1; i <= steps; ++i)
            target.mouseDrag (event (target, start.translated (0.0f, dy * static_cast<float> (i) / static_cast<float> (steps)), held));
        target.mouseUp (event (target, start.translated (0.0f, dy), mods));
    }

    /** The panel painted into an image at a scale. */
    juce::Image paintFace (float scale = 1.0f)
    {
        juce::Image image (juce::Image::ARGB, juce::roundToInt (1050 * scale), juce::roundToInt (675 * scale), true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        face().paintEntireComponent (g, true);
        return image;
    }
};
} // namespace trltest
