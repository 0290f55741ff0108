/*
 * Turns clicks on one module pad into changes of two kinds of parameter: the module's own on/off
 * switch, and the shared "select" value that holds the module number. A press that offerToLearn()
 * takes does neither.
 */
#include "editor/ModuleSwitch.h"

#include "core/Parameters.h"
#include "core/PluginProcessor.h"

namespace trl::face
{
namespace
{
const trl::ModuleInfo& recordOf (int module)
{
    // Numbers outside 1 to 23 use record 0.
    return trl::moduleInfo (static_cast<trl::ModuleId> (module >= 1 && module <= 23 ? module : 0));
}
} // namespace

ModuleSwitch::ModuleSwitch (Context& c, int m)
    : Control (c, juce::String ("pad:") + recordOf (m).title), module (m)
{
    setTooltip (juce::String (recordOf (m).tagline)
                + ". Click to select; Shift-click or double-click to switch on or off.");
}

juce::String ModuleSwitch::onId() const
{
    return juce::String (recordOf (module).idPrefix) + "On";
}

void ModuleSwitch::mouseDown (const juce::MouseEvent& e)
{
    if (offerToLearn (onId()))
        return;
    if (e.mods.isShiftDown())
        toggle();
    else
        select();
}

// With Shift held, both presses have already toggled in mouseDown(), so a third toggle here would
// leave the module flipped.
void ModuleSwitch::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (! e.mods.isShiftDown())
        toggle();
}

void ModuleSwitch::toggle()
{
    if (auto* param = context.processor->apvts.getParameter (onId()))
        flipAsGesture (*param);
}

void ModuleSwitch::select()
{
    if (auto* param = context.processor->apvts.getParameter ("select"))
        setAsGesture (*param, param->convertTo0to1 (static_cast<float> (module)));
}
} // namespace trl::face
