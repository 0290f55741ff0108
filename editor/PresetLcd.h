#pragma once

#include "editor/Control.h"

namespace trl::face
{
/** The preset display in the header: bank, number, name and the changed dot. */
class PresetLcd : public Control
{
public:
    explicit PresetLcd (Context& context);

    /** Repaints when the preset identity changed. */
    void refresh();

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    /** The shown name: whole when it fits `availableMm`, else its longest prefix that fits
        with "…" after it (the ellipsis alone when none does). Takes a number of
        measurements logarithmic in the name's length, none of the whole of a long name. */
    static juce::String fitted (juce::String name, float availableMm, const std::function<float (const juce::String&)>& widthMm);

    /** The bank and the number shown for a factory index (-1 for a user file or none). */
    static juce::String bankText (int index);
    static juce::String numberText (int index);

    std::function<void()> onClick;
    juce::String displayKey;
};
} // namespace trl::face
