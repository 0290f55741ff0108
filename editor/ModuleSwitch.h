#pragma once

#include "editor/Control.h"

namespace trl::face
{
/** One of the 24 module pads: a click selects its module, Shift-click or a
    double-click switches the module on or off. */
class ModuleSwitch : public Control
{
public:
    ModuleSwitch (Context& context, int module);

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;

    juce::String onId() const;
    void toggle();
    void select();

    const int module;
    juce::String legend;
};
} // namespace trl::face
