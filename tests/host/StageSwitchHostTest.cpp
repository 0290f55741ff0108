// The pitch engine's stages switched on and off in the built VST3, as a DAW plays it.

#include "../SwitchBand.h"
#include "Bundles.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <string>

/** HARMONY, OCTAVER, VIBRATO and DOUBLER, each switched on and off again 0.8 s later on a
    held vowel, at 48 kHz in 128-sample blocks with the message thread running between
    them: the band above 8 kHz around each switch stays within 6 dB of the loudest steady
    stretch beside it. */
TEST (HostedPlugin, Vst3StageSwitchesAddNothingAboveEightKilohertz)
{
    constexpr double rate = 48000.0;
    constexpr int block = 128;
    juce::AudioPluginFormatManager manager;
    manager.addDefaultFormats();
    juce::AudioPluginFormat* vst3 = nullptr;
    for (auto* format : manager.getFormats())
        if (format->getName() == "VST3")
            vst3 = format;
    ASSERT_NE (vst3, nullptr);
    juce::OwnedArray<juce::PluginDescription> types;
    vst3->findAllTypesForFile (types, trltest::bundles::vst3());
    ASSERT_FALSE (types.isEmpty());
    juce::String error;
    auto plugin = manager.createPluginInstance (*types[0], rate, block, error);
    ASSERT_NE (plugin, nullptr) << error;
    plugin->prepareToPlay (rate, block);

    const char* const stages[] = { "Harmony On", "Octaver On", "Vibrato On", "Doubler On" };
    const long first = (long) (1.5 * rate) / block * block, gap = (long) (0.8 * rate) / block * block;
    const long reach = (long) (0.45 * rate), steady = (long) (0.3 * rate);
    const long length = first + 2 * gap * (long) std::size (stages) + block;
    const auto voice = trltest::band::heldVowel (rate, (int) length);
    const auto switchAt = [&] (long at) -> std::pair<juce::AudioProcessorParameter*, float>
    {
        if (at < first || (at - first) % gap != 0 || (at - first) / gap >= 2 * (long) std::size (stages))
            return { nullptr, 0.0f };
        const long k = (at - first) / gap;
        for (auto* p : plugin->getParameters())
            if (p->getName (64) == stages[k / 2])
                return { p, k % 2 == 0 ? 1.0f : 0.0f };
        ADD_FAILURE() << "no parameter " << stages[k / 2];
        return { nullptr, 0.0f };
    };

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    std::vector<float> out[2];
    for (long start = 0; start + block <= length; start += block)
    {
        if (auto [p, value] = switchAt (start); p != nullptr)
            p->setValueNotifyingHost (value);
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, voice.data() + start, block);
        plugin->processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            out[ch].insert (out[ch].end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + block);
        if ((start / block) % 4 == 0)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
    plugin->releaseResources();

    const auto db = trltest::band::highBandDb (out[0], out[1], rate);
    for (long k = 0; k < 2 * (long) std::size (stages); ++k)
    {
        const auto s = trltest::band::aroundSwitch (db, first + k * gap, reach, steady, rate);
        const std::string what = std::string (stages[k / 2]) + (k % 2 == 0 ? " on" : " off");
        RecordProperty (what, std::to_string (s.peakDb) + " dBFS at " + std::to_string (s.peakMs) + " ms against " + std::to_string (s.floorDb));
        EXPECT_LE (s.excessDb(), 6.0) << what << ": " << s.peakDb << " dBFS " << s.peakMs << " ms after the switch, against a steady "
                                      << s.floorDb << " dBFS";
    }
}
