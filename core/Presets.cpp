#include "core/Presets.h"

namespace trl
{
void addMissingParameters (const juce::AudioProcessorValueTreeState& state, juce::ValueTree& tree)
{
    static const juce::Identifier idProperty { "id" };
    static const juce::Identifier valueProperty { "value" };
    static const juce::Identifier paramType { "PARAM" };

    for (auto* parameter : state.processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;

        const auto id = ranged->getParameterID();
        bool present = false;
        for (const auto& child : tree)
            if (child.getProperty (idProperty).toString() == id)
            {
                present = true;
                break;
            }

        if (! present)
        {
            juce::ValueTree child (paramType);
            child.setProperty (idProperty, id, nullptr);
            child.setProperty (valueProperty, static_cast<double> (ranged->convertFrom0to1 (ranged->getDefaultValue())), nullptr);
            tree.appendChild (child, nullptr);
        }
    }
}
} // namespace trl
