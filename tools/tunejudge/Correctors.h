#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tunejudge
{
/** A pitch corrector hosted through JUCE as a DAW hosts it: a fresh instance for every run,
    set up by its settings, its output aligned to the input by the latency it reports. */
class Corrector
{
public:
    /** Trillith's VST3 bundle in hard TUNE (C major, glide 0, mix 100), HQ on or off. */
    static std::unique_ptr<Corrector> trillith (juce::AudioPluginFormatManager&, const juce::String& bundle, bool hq,
                                                juce::String& error);
    /** x42's fat1 (LV2) at its hardest: auto, the fast filter, full correction, no bias, fast
        correction off, the C major notes. */
    static std::unique_ptr<Corrector> fat1 (juce::AudioPluginFormatManager&, juce::String& error);

    /** The output of a run on `input` (mono, at rate), as long as the input and aligned to it. */
    std::vector<float> run (const std::vector<float>& input, double rate);

    std::string name;
    int latency = -1;         // as last reported
    std::string settingsText; // the settings as the instance shows them

private:
    struct Setting
    {
        juce::String id;
        std::function<float (juce::AudioProcessorParameter&)> normalised;
    };
    Corrector (juce::AudioPluginFormatManager& m, juce::PluginDescription d) : manager (m), description (std::move (d)) {}

    juce::AudioPluginFormatManager& manager;
    juce::PluginDescription description;
    std::vector<Setting> settings;
};
} // namespace tunejudge
