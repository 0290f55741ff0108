#pragma once

#include <juce_core/juce_core.h>

#include <functional>

class TrillithAudioProcessor;

namespace trl::face
{
class Layout;
class Type;
class Art;

/** What the panel hands to every control: the processor, the layout document, the
    typefaces, the art, and the panel's MIDI-learn offer and relight hooks. */
struct Context
{
    TrillithAudioProcessor* processor = nullptr;
    Layout* layout = nullptr;
    Type* type = nullptr;
    Art* art = nullptr;

    /** Offered every press first, with the parameter id the press would change;
        true means MIDI learn used the press. */
    std::function<bool (const juce::String& paramId)> learnClick;

    /** Called by a key when it is pressed or released. */
    std::function<void()> changed;

    /** The art loaded completely and the wordmark image is valid. */
    bool artLoaded = false;

    ~Context()
    {
        changed = nullptr;
        learnClick = nullptr;
    }
};
} // namespace trl::face
