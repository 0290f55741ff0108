// The pitch engine's stages switched on and off in the built VST3, as a DAW plays it.

#include "../SwitchBand.h"
#include "Bundles.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
/** The built VST3, as a DAW loads it; null (with a failure) when it cannot be loaded. */
std::unique_ptr<juce::AudioPluginInstance> loadVst3 (juce::AudioPluginFormatManager& manager, double rate, int block)
{
    manager.addDefaultFormats();
    for (auto* format : manager.getFormats())
        if (format->getName() == "VST3")
        {
            juce::OwnedArray<juce::PluginDescription> types;
            format->findAllTypesForFile (types, trltest::bundles::vst3());
            if (types.isEmpty())
                break;
            juce::String error;
            auto plugin = manager.createPluginInstance (*types[0], rate, block, error);
            EXPECT_TRUE (error.isEmpty()) << error;
            return plugin;
        }
    ADD_FAILURE() << "could not load the VST3 deliverable";
    return nullptr;
}

juce::AudioProcessorParameter* findByName (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (64) == name)
            return p;
    return nullptr;
}
} // namespace

/** HARMONY, OCTAVER, VIBRATO and DOUBLER, each switched on and off again 0.8 s later on a
    held vowel, at 48 kHz in 128-sample blocks with the message thread running between
    them: the band above 8 kHz around each switch stays within 6 dB of the loudest steady
    stretch beside it. */
TEST (HostedPlugin, Vst3StageSwitchesAddNothingAboveEightKilohertz)
{
    constexpr double rate = 48000.0;
    constexpr int block = 128;
    juce::AudioPluginFormatManager manager;
    auto plugin = loadVst3 (manager, rate, block);
    ASSERT_NE (plugin, nullptr);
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
        if (auto* p = findByName (*plugin, stages[k / 2]))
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

namespace
{
/** What an HQ switch leaves in a render: the gap (the first silent stretch of 256 samples
    or more after the switch) and the loudest 256-sample window of the band above 8 kHz
    within 50 ms of each of its edges, against the louder steady stretch beside them. */
struct SwitchEdges
{
    long gapStart = -1, gapEnd = -1;
    double floorDb = 0.0, outDb = 0.0, inDb = 0.0;
};

SwitchEdges switchEdges (const std::vector<float> (&out)[2], long switchAt, double rate)
{
    SwitchEdges e;
    const long length = (long) out[0].size();
    long run = 0;
    for (long i = switchAt; i < length && e.gapEnd < 0; ++i)
    {
        const bool silent = std::abs (out[0][(size_t) i]) < 1.0e-6f && std::abs (out[1][(size_t) i]) < 1.0e-6f;
        run = silent ? run + 1 : 0;
        if (run == 256 && e.gapStart < 0)
            e.gapStart = i - 255;
        if (! silent && e.gapStart >= 0)
            e.gapEnd = i;
    }
    if (e.gapEnd < 0)
        return e;

    const auto db = trltest::band::highBandDb (out[0], out[1], rate);
    const auto loudest = [&] (long from, long to)
    {
        double most = -200.0;
        for (long w = std::max (0L, from / 64); w * 64 + 256 <= to && w < (long) db.size(); ++w)
            most = std::max (most, db[(size_t) w]);
        return most;
    };
    const long steady = (long) (0.3 * rate), reach = (long) (0.05 * rate);
    e.floorDb = std::max (loudest (switchAt - 1024 - steady, switchAt - 1024),
                          loudest (e.gapEnd + (long) (0.6 * rate), e.gapEnd + (long) (0.6 * rate) + steady));
    e.outDb = loudest (e.gapStart - reach, e.gapStart + reach);
    e.inDb = loudest (e.gapEnd - reach, e.gapEnd + reach);
    return e;
}
} // namespace

/** The HQ switch on a held vowel, in real time at 48 kHz in 128-sample blocks: the rebuild
    stops the voice for a while, but it goes out and comes back without a click: the band
    above 8 kHz at both edges of the gap stays within 6 dB of the steady stretches beside
    them. The gap (the rebuild's wall time and the new latency filling) is a figure: it
    follows the machine's load, so the test only asks that the voice comes back. */
TEST (HostedPlugin, Vst3HqSwitchFadesOutAndBackIn)
{
    constexpr double rate = 48000.0;
    constexpr int block = 128;
    juce::AudioPluginFormatManager manager;
    auto plugin = loadVst3 (manager, rate, block);
    ASSERT_NE (plugin, nullptr);
    auto* hq = findByName (*plugin, "HQ");
    ASSERT_NE (hq, nullptr);
    plugin->prepareToPlay (rate, block);

    const long switchAt = (long) (1.5 * rate) / block * block;
    const long length = (long) (5.5 * rate) / block * block;
    const auto voice = trltest::band::heldVowel (rate, (int) length);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    std::vector<float> out[2];
    const auto started = juce::Time::getMillisecondCounterHiRes();
    for (long start = 0; start + block <= length; start += block)
    {
        if (start == switchAt)
            hq->setValueNotifyingHost (0.0f);
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, voice.data() + start, block);
        plugin->processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            out[ch].insert (out[ch].end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + block);
        // Paced as a sound card paces it, the host's message loop running meanwhile.
        const double due = started + (start + block) * 1000.0 / rate;
        while (juce::Time::getMillisecondCounterHiRes() < due)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
    plugin->releaseResources();

    const auto e = switchEdges (out, switchAt, rate);
    ASSERT_GE (e.gapStart, 0) << "no gap";
    ASSERT_GE (e.gapEnd, 0) << "the voice did not come back";
    const double gapMs = (e.gapEnd - e.gapStart) * 1000.0 / rate;
    RecordProperty ("gap", std::to_string (gapMs) + " ms from " + std::to_string ((e.gapStart - switchAt) * 1000.0 / rate) + " ms after the switch");
    std::cout << "[ figure   ] gap " << gapMs << " ms, from " << (e.gapStart - switchAt) * 1000.0 / rate << " ms after the switch" << std::endl;

    for (const auto& [name, peakDb] : { std::pair { "out", e.outDb }, std::pair { "in", e.inDb } })
    {
        RecordProperty (name, std::to_string (peakDb) + " dBFS against " + std::to_string (e.floorDb));
        std::cout << "[ figure   ] edge " << name << ": " << peakDb << " dBFS against a floor of " << e.floorDb << " dBFS" << std::endl;
        EXPECT_LE (peakDb - e.floorDb, 6.0) << name << ": " << peakDb << " dBFS against a steady " << e.floorDb << " dBFS";
    }
}

/** Rendered offline, the HQ switch rebuilds inside a block, so the rebuilt engine starts
    on the same sample every time; the voice is started at eight points of its period so
    the engine meets it at each. It comes back without a click wherever it starts. */
TEST (HostedPlugin, Vst3OfflineHqSwitchComesBackCleanAtAnyPointOfTheVoice)
{
    constexpr double rate = 48000.0;
    constexpr int block = 128;
    const long switchAt = (long) (1.5 * rate) / block * block;
    const long length = (long) (3.0 * rate) / block * block;
    for (int point = 0; point < 8; ++point)
    {
        juce::AudioPluginFormatManager manager;
        auto plugin = loadVst3 (manager, rate, block);
        ASSERT_NE (plugin, nullptr);
        auto* hq = findByName (*plugin, "HQ");
        ASSERT_NE (hq, nullptr);
        plugin->setNonRealtime (true);
        plugin->prepareToPlay (rate, block);

        // 220 Hz: a period of about 218 samples.
        const int lead = point * 27;
        const auto voice = trltest::band::heldVowel (rate, (int) length + lead);
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        std::vector<float> out[2];
        for (long start = 0; start + block <= length; start += block)
        {
            if (start == switchAt)
                hq->setValueNotifyingHost (0.0f);
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, voice.data() + lead + start, block);
            plugin->processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                out[ch].insert (out[ch].end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + block);
        }
        plugin->releaseResources();

        const auto e = switchEdges (out, switchAt, rate);
        ASSERT_GE (e.gapEnd, 0) << "the voice did not come back, starting " << lead << " samples in";
        std::cout << "[ figure   ] started " << lead << " samples in: edge in " << e.inDb - e.floorDb << " dB, out "
                  << e.outDb - e.floorDb << " dB over the floor" << std::endl;
        EXPECT_LE (e.inDb - e.floorDb, 6.0) << "in, starting " << lead << " samples in: " << e.inDb << " dBFS against " << e.floorDb;
        EXPECT_LE (e.outDb - e.floorDb, 6.0) << "out, starting " << lead << " samples in: " << e.outDb << " dBFS against " << e.floorDb;
    }
}
