// Loads the built plug-in bundles (or the copies that TRILLITH_VST3_BUNDLE and TRILLITH_LV2_BUNDLE
// name) through JUCE's own plug-in hosting, as a DAW does.

#include "Bundles.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>
#include <memory>
#include <thread>

namespace
{
constexpr int expectedParameters = 187;

juce::AudioPluginFormat* findFormat (juce::AudioPluginFormatManager& manager, const juce::String& name)
{
    for (auto* format : manager.getFormats())
        if (format->getName() == name)
            return format;
    return nullptr;
}

std::unique_ptr<juce::AudioPluginInstance> load (juce::AudioPluginFormatManager& manager,
                                                 const juce::String& formatName)
{
    auto* format = findFormat (manager, formatName);
    if (format == nullptr)
        return nullptr;

    juce::OwnedArray<juce::PluginDescription> types;
    if (formatName == "VST3")
    {
        format->findAllTypesForFile (types, trltest::bundles::vst3());
    }
    else
    {
        const juce::File bundle (trltest::bundles::lv2());
        format->searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), false, false);
        format->findAllTypesForFile (types, TRILLITH_LV2_URI);
    }
    if (types.isEmpty())
        return nullptr;

    juce::String error;
    auto instance = manager.createPluginInstance (*types[0], 48000.0, 512, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}

juce::AudioProcessorParameter* findByName (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (256) == name)
            return p;
    return nullptr;
}

/** Sets a parameter from its text, as a host's list or text field does. */
void setByText (juce::AudioPluginInstance& plugin, const juce::String& name, const juce::String& text)
{
    auto* p = findByName (plugin, name);
    ASSERT_NE (p, nullptr) << name;
    p->setValueNotifyingHost (p->getValueForText (text));
}

/** Amplitude of the hz component of x[from..), under a Hann window. */
double windowedAmplitude (const std::vector<float>& x, size_t from, double hz, double rate)
{
    std::complex<double> sum;
    const size_t length = x.size() - from;
    for (size_t i = from; i < x.size(); ++i)
        sum += (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * (double) (i - from) / (double) length))
             * (double) x[i] * std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * hz * (double) i / rate);
    return 4.0 * std::abs (sum) / (double) length;
}

/** Counts the parameters whose names are among the plug-in's own host names. */
int countOwnParameters (juce::AudioPluginInstance& plugin)
{
    static const char* const samples[] = { "Mode", "Pitch", "Selected Module", "Harmony On", "Harmony Voice 1",
                                           "Freq shift Shift", "De ess Threshold", "Eq Low Gain", "Reverb High Cut" };
    int found = 0;
    for (const auto* name : samples)
        found += findByName (plugin, name) != nullptr ? 1 : 0;
    return found == (int) std::size (samples) ? found : -found;
}

/** Runs `step` (a block, a turn of the message loop) until `done` holds, for at most
    `boundMs` of wall time: a report that crosses threads is waited for, not timed. */
bool waitFor (const std::function<bool()>& done, const std::function<void()>& step, double boundMs = 30000.0)
{
    const auto started = juce::Time::getMillisecondCounterHiRes();
    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() - started > boundMs)
            return false;
        step();
    }
    return true;
}

class HostedPlugin : public ::testing::TestWithParam<const char*>
{
protected:
    void SetUp() override { manager.addDefaultFormats(); }
    juce::AudioPluginFormatManager manager;
};
} // namespace

TEST_P (HostedPlugin, LoadsProcessesAndRestoresState)
{
    auto plugin = load (manager, GetParam());
    ASSERT_NE (plugin, nullptr) << "could not load the " << GetParam() << " deliverable";

    EXPECT_EQ (plugin->getName(), "Trillith");
    EXPECT_TRUE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());

    // The wrapper may add controller parameters of its own; ours are all there.
    EXPECT_GE (plugin->getParameters().size(), expectedParameters);
    EXPECT_EQ (countOwnParameters (*plugin), 9);

    juce::AudioProcessor::BusesLayout stereo, mono, monoToStereo, stereoToMono;
    stereo.inputBuses.add (juce::AudioChannelSet::stereo());
    stereo.outputBuses.add (juce::AudioChannelSet::stereo());
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    monoToStereo.inputBuses.add (juce::AudioChannelSet::mono());
    monoToStereo.outputBuses.add (juce::AudioChannelSet::stereo());
    stereoToMono.inputBuses.add (juce::AudioChannelSet::stereo());
    stereoToMono.outputBuses.add (juce::AudioChannelSet::mono());
    EXPECT_TRUE (plugin->checkBusesLayoutSupported (stereo));
    if (juce::String (GetParam()) == "VST3")
    {
        EXPECT_TRUE (plugin->checkBusesLayoutSupported (mono));
        EXPECT_TRUE (plugin->checkBusesLayoutSupported (monoToStereo));
        EXPECT_FALSE (plugin->checkBusesLayoutSupported (stereoToMono));
    }
    ASSERT_TRUE (plugin->setBusesLayout (stereo));

    // Once the reported latency has passed, a sine at unity comes through at its
    // level; then the output gain applies. A host learns the latency from the
    // running plug-in (LV2 after a run, VST3 through a message).
    plugin->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    const auto fill = [&buffer] (int block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (ch, i, 0.5f * (float) std::sin (0.05 * (block * 512 + i)));
    };
    fill (0);
    plugin->processBlock (buffer, midi);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    const int latency = plugin->getLatencySamples();
    EXPECT_GT (latency, 0);
    const int settled = latency / 512 + 2;
    for (int block = 1; block < settled + 4; ++block)
    {
        fill (block);
        plugin->processBlock (buffer, midi);
        if (block >= settled)
        {
            EXPECT_NEAR (buffer.getRMSLevel (0, 0, 512), 0.5f / std::sqrt (2.0f), 0.01f);
        }
    }

    auto* output = findByName (*plugin, "Output");
    ASSERT_NE (output, nullptr);
    const float minus12 = output->getValueForText ("-12");
    output->setValueNotifyingHost (minus12);
    for (int block = settled + 4; block < settled + 12; ++block)
    {
        fill (block);
        plugin->processBlock (buffer, midi);
    }
    EXPECT_NEAR (buffer.getRMSLevel (0, 0, 512), 0.5f / std::sqrt (2.0f) * std::pow (10.0f, -0.6f), 0.01f);

    // State: save with the changed output, change it again, restore.
    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    EXPECT_GT (state.getSize(), 8u);
    output->setValueNotifyingHost (output->getDefaultValue());
    EXPECT_NEAR (output->getValue(), output->getDefaultValue(), 1e-6f);
    plugin->setStateInformation (state.getData(), (int) state.getSize());
    for (int block = settled + 12; block < settled + 20; ++block)
    {
        fill (block);
        plugin->processBlock (buffer, midi);
    }
    // An LV2 host keeps control-port values itself and writes them again on every
    // run, so only the VST3 restore can be seen through the parameters.
    if (juce::String (GetParam()) == "VST3")
    {
        EXPECT_NEAR (output->getValue(), minus12, 1e-4f);
        EXPECT_NEAR (buffer.getRMSLevel (0, 0, 512), 0.5f / std::sqrt (2.0f) * std::pow (10.0f, -0.6f), 0.01f);
    }

    plugin->releaseResources();
    plugin.reset(); // deletion must not crash the host
}

TEST_P (HostedPlugin, GranularModuleAddsItsLatencyAndMixesTheDelayedVoice)
{
    auto plugin = load (manager, GetParam());
    ASSERT_NE (plugin, nullptr) << "could not load the " << GetParam() << " deliverable";
    // Rendered offline, as a host bounces.
    plugin->setNonRealtime (true);
    plugin->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    int block = 0;
    const auto run = [&] (int blocks)
    {
        for (int b = 0; b < blocks; ++b, ++block)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (ch, i, 0.5f * (float) std::sin (0.05 * (block * 512 + i)));
            plugin->processBlock (buffer, midi);
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    };
    run (1);
    const int latency = plugin->getLatencySamples();

    auto* on = findByName (*plugin, "Granular On");
    auto* density = findByName (*plugin, "Granular Density");
    ASSERT_NE (on, nullptr);
    ASSERT_NE (density, nullptr);
    // Density 0 % plays no grains: the module gives the voice at sin(pi / 4), delayed.
    density->setValueNotifyingHost (density->getValueForText ("0"));
    on->setValueNotifyingHost (1.0f);
    run (40);
    // The new latency reaches the host through the message thread: on a loaded
    // machine that can take more than one turn of its loop.
    EXPECT_TRUE (waitFor ([&] { return plugin->getLatencySamples() > latency + 40; }, [&] { run (1); }))
        << "the latency stayed " << plugin->getLatencySamples();
    run (4);
    EXPECT_NEAR (buffer.getRMSLevel (0, 0, 512), 0.5f / std::sqrt (2.0f) * std::sqrt (0.5f), 0.01f);

    // With grains the cloud joins in; the output stays finite.
    density->setValueNotifyingHost (density->getValueForText ("80"));
    run (100);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 512; ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)));
    EXPECT_GT (buffer.getRMSLevel (0, 0, 512), 0.05f);
    plugin->releaseResources();
}

TEST_P (HostedPlugin, ModulationDelayAndShimmerModulesSoundAndTheDelayRepeatsOnTime)
{
    auto plugin = load (manager, GetParam());
    ASSERT_NE (plugin, nullptr) << "could not load the " << GetParam() << " deliverable";
    // Rendered offline, as a host bounces.
    plugin->setNonRealtime (true);
    plugin->prepareToPlay (48000.0, 480);
    juce::AudioBuffer<float> buffer (2, 480);
    juce::MidiBuffer midi;
    std::vector<float> out;
    // 100 ms of a tone every second, the rest silence; 10 ms blocks.
    const auto run = [&] (int blocks)
    {
        out.clear();
        for (int b = 0; b < blocks; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 480; ++i)
                    buffer.setSample (ch, i, b % 100 < 10 ? 0.5f * (float) std::sin (0.06 * (b * 480 + i)) : 0.0f);
            plugin->processBlock (buffer, midi);
            for (int i = 0; i < 480; ++i)
            {
                ASSERT_TRUE (std::isfinite (buffer.getSample (0, i)) && std::isfinite (buffer.getSample (1, i)));
                out.push_back (buffer.getSample (0, i));
            }
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    };
    const auto level = [&] (double fromMs, double toMs)
    {
        double sum = 0.0;
        const auto from = (size_t) (fromMs * 48.0), to = (size_t) (toMs * 48.0);
        for (size_t i = from; i < to; ++i)
            sum += (double) out[i] * out[i];
        return std::sqrt (sum / (double) (to - from));
    };
    const auto set = [&] (const juce::String& name, const char* text)
    {
        auto* p = findByName (*plugin, name);
        ASSERT_NE (p, nullptr) << name;
        p->setValueNotifyingHost (p->getValueForText (text));
    };
    const auto turn = [&] (const juce::String& module, bool on)
    {
        auto* p = findByName (*plugin, module + " On");
        ASSERT_NE (p, nullptr) << module;
        p->setValueNotifyingHost (on ? 1.0f : 0.0f);
    };

    run (200);
    const double latencyMs = plugin->getLatencySamples() / 48.0;

    // A 400 ms repeat at full mix: silent before it, the tone again after it.
    set ("Delay Time", "400");
    set ("Delay Feedback", "0");
    set ("Delay Mix", "100");
    turn ("Delay", true);
    run (300);
    const double second = 2000.0 + latencyMs;
    EXPECT_LT (level (second + 150.0, second + 380.0), 0.01);
    EXPECT_GT (level (second + 420.0, second + 480.0), 0.03);
    turn ("Delay", false);
    run (100); // faded out

    // The others add something of their own to the silence after each tone: the
    // the chorus its taps up to 12 ms late, the shimmer its tail.
    for (const char* module : { "Chorus", "Shimmer" })
    {
        SCOPED_TRACE (module);
        set (juce::String (module) + " Mix", "100");
        turn (module, true);
        run (200);
        EXPECT_GT (level (1000.0 + latencyMs + 102.0, 1000.0 + latencyMs + 108.0), 1.0e-3);
        turn (module, false);
        run (100);
    }

    // The phaser colours the tone itself.
    run (100);
    const double dryTone = level (latencyMs + 20.0, latencyMs + 90.0);
    set ("Phaser Mix", "50");
    set ("Phaser Depth", "0");
    set ("Phaser Feedback", "0");
    turn ("Phaser", true);
    run (100);
    EXPECT_GT (std::abs (level (latencyMs + 20.0, latencyMs + 90.0) - dryTone), 0.01);
    plugin->releaseResources();
}

namespace
{
/** One rack module as the table below drives it: what it is set to, and the level
    its output must keep, as a ratio of RMS levels to the output with every module
    off. A case marked `dryOnly` sets the module's mix to 0: its output must then be
    the dry voice, delayed by exactly the latency the plug-in reports. */
struct ModuleCase
{
    const char* module;
    std::vector<std::pair<const char*, const char*>> settings;
    double minLevel = 0.1, maxLevel = 4.0;
    bool dryOnly = false;
};

const std::vector<ModuleCase> moduleCases {
    { "Freq shift", { { "Mix", "0" } }, 0.9, 1.1, true },
    { "Freq shift", { { "Shift", "100" }, { "Mix", "100" } } },
    { "Vocoder", { { "Mix", "0" } }, 0.9, 1.1, true },
    { "Vocoder", { { "Mix", "100" } } },
    { "Talkbox", { { "Mix", "0" } }, 0.9, 1.1, true },
    { "Talkbox", { { "Mix", "100" } } },
    { "Ring mod", { { "Mix", "0" } }, 0.9, 1.1, true },
    { "Ring mod", { { "Frequency", "150" }, { "Mix", "100" } } },
    { "Distort", { { "Drive", "24" } } },
    { "Crush", { { "Bits", "4" }, { "Sample Rate", "4000" } } },
    { "Filter", { { "Cutoff", "400" } } },
    { "Comp", { { "Threshold", "-40" }, { "Ratio", "10" } }, 0.05, 0.5 },
    { "De ess", { { "Threshold", "-60" } } },
    { "Gate", { { "Threshold", "0" } }, 0.0, 0.05 },
    { "Eq", { { "Low Gain", "-12" }, { "High Gain", "12" } } },
    { "Air", { { "Air", "60" } } },
    { "Width", { { "Width", "200" } } },
    { "Reverb", { { "Mix", "50" } } },
};

constexpr int period = 24000; // 0.5 s at 48 kHz: a 350 ms tone, then silence
constexpr int hostBlock = 480;

/** A voice-like tone: 220 Hz with 40 harmonics falling as 1/k (up to the sibilant
    band), the right channel with other phases, so that the two sides differ. */
std::vector<float> tonePeriod (int channel)
{
    std::vector<float> v ((size_t) period, 0.0f);
    const int toneLength = 16800, ramp = 240;
    for (int i = 0; i < toneLength; ++i)
    {
        double x = 0.0;
        for (int k = 1; k <= 40; ++k)
            x += 0.25 / k * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * k * i / 48000.0 + channel * 1.3 * k);
        const double fade = std::min ({ 1.0, i / (double) ramp, (toneLength - i) / (double) ramp });
        v[(size_t) i] = (float) (x * fade);
    }
    return v;
}

/** The table in two halves (odd and even rows), each loaded in both formats. */
class HostedRack : public ::testing::TestWithParam<std::tuple<const char*, int>>
{
protected:
    void SetUp() override { manager.addDefaultFormats(); }
    juce::AudioPluginFormatManager manager;
};
} // namespace

/** Every rack module in the built deliverable, with its settings: the output stays
    finite and at a sane level, and differs from the output with the module off at
    every alignment within 10 ms of the reported latency, so a module that only
    delayed the voice would fail. */
TEST_P (HostedRack, EveryModuleSoundsInTheBuiltPlugin)
{
    const auto [format, half] = GetParam();
    auto plugin = load (manager, format);
    ASSERT_NE (plugin, nullptr) << "could not load the " << format << " deliverable";
    // Rendered offline, as a host bounces.
    plugin->setNonRealtime (true);
    plugin->prepareToPlay (48000.0, hostBlock);
    const std::vector<float> input[2] = { tonePeriod (0), tonePeriod (1) };
    juce::AudioBuffer<float> buffer (2, hostBlock);
    juce::MidiBuffer midi;
    long long position = 0;
    std::vector<float> out[2];
    // Runs whole blocks of the periodic input; keeps the output of the last call.
    const auto run = [&] (int blocks)
    {
        out[0].clear();
        out[1].clear();
        for (int b = 0; b < blocks; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < hostBlock; ++i)
                    buffer.setSample (ch, i, input[ch][(size_t) ((position + i) % period)]);
            plugin->processBlock (buffer, midi);
            position += hostBlock;
            for (int ch = 0; ch < 2; ++ch)
                out[ch].insert (out[ch].end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + hostBlock);
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10); // VST3 latency messages
    };
    const auto phase = [] (long long n) { return (size_t) ((n % period + period) % period); };

    // The output with every module off, by the input sample it comes from.
    run (100);
    int latency = plugin->getLatencySamples();
    run (period / hostBlock);
    std::vector<float> dry[2] = { std::vector<float> ((size_t) period), std::vector<float> ((size_t) period) };
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < period; ++i)
            dry[ch][phase (position - period + i - latency)] = out[ch][(size_t) i];
    double dryEnergy = 0.0;
    for (const auto& channel : dry)
        for (const float x : channel)
            dryEnergy += (double) x * x;
    ASSERT_GT (dryEnergy, 100.0);

    // Relative RMS difference from the dry output when this output is `lag` samples
    // later; the dry period is held twice over, so that any alignment reads straight on.
    for (auto& channel : dry)
        channel.insert (channel.end(), channel.begin(), channel.end());
    const auto change = [&] (int lag, int channels)
    {
        double sum = 0.0, reference = 0.0;
        const size_t from = phase (position - period - latency - lag);
        for (int ch = 0; ch < channels; ++ch)
            for (size_t i = 0; i < (size_t) period; ++i)
            {
                const float x = dry[ch][from + i], d = out[ch][i] - x;
                sum += (double) d * d;
                reference += (double) x * x;
            }
        return std::sqrt (sum / reference);
    };

    for (size_t row = (size_t) half; row < moduleCases.size(); row += 2)
    {
        const auto& c = moduleCases[row];
        const juce::String module (c.module);
        SCOPED_TRACE (module + (c.dryOnly ? " at mix 0" : ""));
        auto* on = findByName (*plugin, module + " On");
        ASSERT_NE (on, nullptr);
        for (const auto& [name, text] : c.settings)
        {
            auto* p = findByName (*plugin, module + " " + name);
            ASSERT_NE (p, nullptr) << name;
            p->setValueNotifyingHost (p->getValueForText (text));
        }
        on->setValueNotifyingHost (1.0f);
        run (25);
        run (5);
        latency = plugin->getLatencySamples();
        run (period / hostBlock);

        double energy = 0.0;
        float peak = 0.0f;
        for (const auto& channel : out)
            for (const float y : channel)
            {
                ASSERT_TRUE (std::isfinite (y));
                energy += (double) y * y;
                peak = std::max (peak, std::abs (y));
            }
        const double level = std::sqrt (energy / dryEnergy);
        EXPECT_LT (peak, 4.0f);
        EXPECT_GE (level, c.minLevel);
        EXPECT_LE (level, c.maxLevel);
        if (c.dryOnly)
        {
            EXPECT_LT (change (0, 2), 0.02);
        }
        else
        {
            double least = change (0, 2);
            for (int lag = -480; lag <= 480; ++lag)
                least = std::min (least, change (lag, 1));
            EXPECT_GT (least, 0.1);
        }

        on->setValueNotifyingHost (0.0f);
        run (5);
    }
    plugin->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedRack, ::testing::Combine (::testing::Values ("VST3", "LV2"), ::testing::Values (0, 1)),
                          [] (const auto& test)
                          { return std::string (std::get<0> (test.param)) + "_" + std::to_string (std::get<1> (test.param)); });

TEST_P (HostedPlugin, VocoderChordPlaysTheHeldMidiNotes)
{
    auto plugin = load (manager, GetParam());
    ASSERT_NE (plugin, nullptr) << "could not load the " << GetParam() << " deliverable";
    // Rendered offline, as a host bounces.
    plugin->setNonRealtime (true);
    plugin->prepareToPlay (48000.0, 480);
    for (const auto& [name, text] : { std::pair { "Vocoder Carrier", "CHORD" }, std::pair { "Vocoder Sibilance", "0" },
                                      std::pair { "Vocoder Mix", "100" } })
    {
        auto* p = findByName (*plugin, name);
        ASSERT_NE (p, nullptr) << name;
        p->setValueNotifyingHost (p->getValueForText (text));
    }
    findByName (*plugin, "Vocoder On")->setValueNotifyingHost (1.0f);

    // Hiss in, one held note at a time: the output is the note's harmonic series.
    juce::AudioBuffer<float> buffer (2, 480);
    juce::Random random (7);
    std::vector<float> out;
    const auto play = [&] (int note, int blocks)
    {
        out.clear();
        for (int b = 0; b < blocks; ++b)
        {
            juce::MidiBuffer midi;
            if (b == 0)
            {
                if (note > 45)
                    midi.addEvent (juce::MidiMessage::noteOff (1, note - 2), 0);
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
            }
            for (int i = 0; i < 480; ++i)
                buffer.setSample (0, i, 0.3f * (random.nextFloat() * 2.0f - 1.0f));
            buffer.copyFrom (1, 0, buffer, 0, 0, 480);
            plugin->processBlock (buffer, midi);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 480);
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    };
    const auto amplitude = [&] (double hz) { return windowedAmplitude (out, out.size() / 2, hz, 48000.0); };
    for (const int note : { 45, 47 })
    {
        play (note, 100);
        const double f0 = 440.0 * std::exp2 ((note - 69) / 12.0);
        const double harmonics = amplitude (2.0 * f0) + amplitude (3.0 * f0);
        EXPECT_GT (harmonics, 1.0e-3) << note;
        // The floor between the harmonics, over six points so the hiss's chance does not decide it.
        double floor = 0.0;
        for (const double k : { 2.25, 2.5, 2.75, 3.25, 3.5, 3.75 })
            floor += amplitude (k * f0) / 3.0;
        EXPECT_GT (harmonics, 10.0 * floor) << note;
    }
    plugin->releaseResources();
}

/** A host that passes a block of four times the prepared size, against the VST3
    contract, hears what four blocks of the prepared size give: the block is processed
    in pieces (by the VST3 wrapper; in the LV2 by the processor), with the MIDI of each. */
TEST_P (HostedPlugin, ABlockOfFourTimesThePreparedSizeSoundsAsFourPreparedBlocks)
{
    constexpr int prepared = 512, whole = 4 * prepared;
    std::unique_ptr<juce::AudioPluginInstance> plugins[2] = { load (manager, GetParam()), load (manager, GetParam()) };
    for (auto& plugin : plugins)
    {
        ASSERT_NE (plugin, nullptr) << "could not load the " << GetParam() << " deliverable";
        plugin->setNonRealtime (true);
        plugin->prepareToPlay (48000.0, prepared);
        // The frequency shifter's runner and the talkbox's notes take part.
        setByText (*plugin, "Freq shift Shift", "100");
        setByText (*plugin, "Freq shift Mix", "50");
        setByText (*plugin, "Talkbox Mix", "50");
        findByName (*plugin, "Freq shift On")->setValueNotifyingHost (1.0f);
        findByName (*plugin, "Talkbox On")->setValueNotifyingHost (1.0f);
    }
    // The LV2 processor hands all of a split block's MIDI to its first piece, so only the
    // VST3 wrapper's pieces are given a note in the middle of the block.
    const bool midBlockNote = juce::String (GetParam()) == "VST3";

    juce::AudioBuffer<float> big (2, whole), small (2, prepared);
    const auto input = [] (int ch, long long n) { return 0.4f * (float) std::sin (0.031 * (double) n + ch) * (float) std::sin (0.0007 * (double) n); };
    for (int b = 0; b < 24; ++b)
    {
        juce::MidiBuffer midi;
        if (b == 2)
            midi.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100), 0);
        if (b == 5 && midBlockNote)
            midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 3 * prepared / 2);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < whole; ++i)
                big.setSample (ch, i, input (ch, (long long) b * whole + i));
        const auto expected = [&]
        {
            juce::AudioBuffer<float> out (2, whole);
            for (int k = 0; k < 4; ++k)
            {
                juce::MidiBuffer part;
                part.addEvents (midi, k * prepared, prepared, -k * prepared);
                for (int ch = 0; ch < 2; ++ch)
                    small.copyFrom (ch, 0, big, ch, k * prepared, prepared);
                plugins[1]->processBlock (small, part);
                for (int ch = 0; ch < 2; ++ch)
                    out.copyFrom (ch, k * prepared, small, ch, 0, prepared);
            }
            return out;
        }();
        plugins[0]->processBlock (big, midi);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < whole; ++i)
                ASSERT_EQ (big.getSample (ch, i), expected.getSample (ch, i)) << "block " << b << ", channel " << ch << ", sample " << i;
    }
    EXPECT_GT (big.getRMSLevel (0, 0, whole), 0.05f);
}

/** The host prepares again at other rates with FREQ SHIFT on, as a session moved between
    devices does: the shifter keeps sounding at each rate, finite and bounded. (Its
    resampling runner once wrote past a filter's state here; run by hand in an
    AddressSanitizer build.) */
TEST_P (HostedPlugin, FreqShiftSoundsAfterPreparesAtOtherRates)
{
    auto plugin = load (manager, GetParam());
    ASSERT_NE (plugin, nullptr) << "could not load the " << GetParam() << " deliverable";
    plugin->setNonRealtime (true);
    setByText (*plugin, "Freq shift Shift", "100");
    setByText (*plugin, "Freq shift Mix", "100");
    findByName (*plugin, "Freq shift On")->setValueNotifyingHost (1.0f);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (const double rate : { 192000.0, 22050.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        plugin->releaseResources();
        plugin->prepareToPlay (rate, 512);
        float peak = 0.0f;
        double energy = 0.0;
        for (int b = 0; b < 200; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (ch, i, 0.4f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * (b * 512 + i) / rate));
            plugin->processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                {
                    const float y = buffer.getSample (ch, i);
                    ASSERT_TRUE (std::isfinite (y));
                    peak = std::max (peak, std::abs (y));
                    energy += b >= 100 ? (double) y * y : 0.0;
                }
            if (b % 50 == 0)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }
        EXPECT_LT (peak, 2.0f);
        EXPECT_GT (std::sqrt (energy / (100.0 * 1024.0)), 0.05);
    }
}

/** One NaN sample from a broken plug-in upstream, with the voice shifted: the shifted voice
    goes on sounding and nothing that is not a number comes out. */
TEST_P (HostedPlugin, OneNanSampleLeavesTheShiftedVoiceSounding)
{
    auto plugin = load (manager, GetParam());
    ASSERT_NE (plugin, nullptr) << "could not load the " << GetParam() << " deliverable";
    plugin->setNonRealtime (true);
    setByText (*plugin, "Pitch", "7");
    plugin->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    double early = 0.0, late = 0.0;
    for (int b = 0; b < 280; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (ch, i, 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (b * 512 + i) / 48000.0));
        if (b == 94)
            buffer.setSample (0, 100, std::numeric_limits<float>::quiet_NaN());
        plugin->processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
            {
                const double y = buffer.getSample (ch, i);
                ASSERT_TRUE (std::isfinite (y)) << "block " << b;
                (b < 94 ? early : late) += b >= 190 || (b >= 4 && b < 94) ? y * y : 0.0;
            }
        if (b % 50 == 0)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    // As loud two seconds after the NaN as before it, within 3 dB.
    EXPECT_GT (late / 90.0, 0.5 * early / 90.0);
    plugin->releaseResources();
}

/** A host that sends a value that is not a number, or an infinite one, for a parameter of
    the cross-modulation modules (whose engine once made a table index of it and crashed
    the host): the output stays finite, and the module sounds again once the value is sane. */
TEST_P (HostedPlugin, NanAndInfiniteParameterValuesLeaveTheModulesSounding)
{
    const struct { const char* on; std::vector<const char*> names; } modules[] = {
        { "Freq shift On", { "Freq shift Shift", "Freq shift Fine", "Freq shift Spread" } },
        { "Vocoder On", { "Vocoder Formant" } },
    };
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() };
    for (const auto& module : modules)
    {
        SCOPED_TRACE (module.on);
        auto plugin = load (manager, GetParam());
        ASSERT_NE (plugin, nullptr) << "could not load the " << GetParam() << " deliverable";
        findByName (*plugin, module.on)->setValueNotifyingHost (1.0f);
        plugin->prepareToPlay (48000.0, 512);
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        int block = 0;
        const auto run = [&] (int blocks)
        {
            double energy = 0.0;
            for (int b = 0; b < blocks; ++b, ++block)
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 512; ++i)
                        buffer.setSample (ch, i, 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (block * 512 + i) / 48000.0));
                plugin->processBlock (buffer, midi);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 512; ++i)
                    {
                        const double y = buffer.getSample (ch, i);
                        EXPECT_TRUE (std::isfinite (y)) << "block " << block;
                        if (! std::isfinite (y))
                            return -1.0;
                        energy += y * y;
                    }
                juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
            }
            return std::sqrt (energy / (blocks * 1024.0));
        };
        run (40);
        for (const auto* name : module.names)
        {
            auto* parameter = findByName (*plugin, name);
            ASSERT_NE (parameter, nullptr) << name;
            const float sane = parameter->getValue();
            for (const float value : bad)
            {
                SCOPED_TRACE (juce::String (name) + " = " + juce::String (value));
                parameter->setValueNotifyingHost (value);
                ASSERT_GE (run (20), 0.0);
                parameter->setValueNotifyingHost (sane);
                run (40);
                EXPECT_GT (run (20), 0.02);
            }
        }
        plugin->releaseResources();
    }
}

namespace
{
/** A held tone rendered through the plug-in block by block, as fast as it goes (an export),
    or with the host's message loop given `dispatchMs` each block. */
struct Render
{
    std::vector<float> out;
    std::vector<double> blockMs; // when each block came back, from the start
};

Render renderTone (juce::AudioPluginInstance& plugin, double seconds, int dispatchMs,
                   const std::function<void (double)>& atSecond = {}, double atLeastMs = 0.0,
                   const std::function<bool (const Render&)>& untilAlso = {})
{
    constexpr double rate = 48000.0;
    constexpr int n = 512;
    Render r;
    juce::AudioBuffer<float> buffer (2, n);
    juce::MidiBuffer midi;
    const auto started = juce::Time::getMillisecondCounterHiRes();
    const int blocks = (int) (seconds * rate / n);
    const auto more = [&] (int b) {
        const auto elapsed = juce::Time::getMillisecondCounterHiRes() - started;
        return b < blocks || elapsed < atLeastMs || (untilAlso && ! untilAlso (r) && elapsed < 60000.0);
    };
    for (int b = 0; more (b); ++b)
    {
        if (atSecond)
            atSecond (b * n / rate);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                buffer.setSample (ch, i, 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (b * n + i) / rate));
        plugin.processBlock (buffer, midi);
        for (int i = 0; i < n; ++i)
            r.out.push_back (buffer.getSample (0, i));
        if (dispatchMs > 0)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (dispatchMs);
        r.blockMs.push_back (juce::Time::getMillisecondCounterHiRes() - started);
    }
    return r;
}

/** The longest run of silent samples after `from`: its length in samples, the wall time
    it lasted, and whether the render sounded again after it. */
struct Silence
{
    int samples = 0;
    double wallMs = 0.0;
    bool soundedAgain = true;
};

Silence longestSilence (const Render& r, int from)
{
    int longest = 0, run = 0, runStart = 0, bestStart = 0;
    for (int i = from; i < (int) r.out.size(); ++i)
    {
        if (std::abs (r.out[(size_t) i]) < 1.0e-6f)
        {
            if (run++ == 0)
                runStart = i;
            if (run > longest)
            {
                longest = run;
                bestStart = runStart;
            }
        }
        else
            run = 0;
    }
    if (longest == 0)
        return {};
    const auto block = [&] (int i) { return r.blockMs[(size_t) (i / 512)]; };
    return { longest, block (bestStart + longest - 1) - block (bestStart), bestStart + longest < (int) r.out.size() };
}
} // namespace

/** An export after the HQ switch changed: rendered faster than real time, a rebuild costs the
    render no more than the rebuild lasts, and rendered offline nothing; offline, a change made
    before the render starts is taken at once. In real time no processing call waits for the
    rebuild, so one made just before the render costs its first moments instead. */
TEST (HostedPlugin, Vst3ExportAfterAnHqChangeLosesNoAudioToTheRebuild)
{
    juce::AudioPluginFormatManager manager;
    manager.addDefaultFormats();
    constexpr double rate = 48000.0;
    const struct { const char* name; bool offline; double changeAt; int dispatchMs; } cases[] = {
        { "changed before the render, unpaced", false, 0.0, 0 },
        { "changed at 1 s, unpaced", false, 1.0, 0 },
        { "changed at 1 s, unpaced, 1 ms for the host each block", false, 1.0, 1 },
        { "changed before the render, offline", true, 0.0, 0 },
        { "changed at 1 s, offline", true, 1.0, 0 },
    };
    for (const bool fromHq : { true, false })
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.name) + (fromHq ? ", HQ off" : ", HQ on"));
        auto plugin = load (manager, "VST3");
        ASSERT_NE (plugin, nullptr) << "could not load the VST3 deliverable";
        if (! fromHq)
        {
            findByName (*plugin, "HQ")->setValueNotifyingHost (0.0f);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        }
        plugin->setNonRealtime (c.offline);
        plugin->prepareToPlay (rate, 512);
        auto* hq = findByName (*plugin, "HQ");
        ASSERT_NE (hq, nullptr);
        bool changed = false;
        const auto change = [&] (double second)
        {
            if (second >= c.changeAt && ! std::exchange (changed, true))
                hq->setValueNotifyingHost (hq->getValue() >= 0.5f ? 0.0f : 1.0f);
        };
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
        const int latencyBefore = plugin->getLatencySamples();
        if (c.changeAt == 0.0)
            change (0.0);
        // Unpaced, a render long enough to outlast the rebuild, however long a loaded
        // machine makes it: until the last half second sounds.
        const double atLeastMs = c.offline || c.dispatchMs > 0 ? 0.0 : 2000.0;
        const auto soundsAtTheEnd = [] (const Render& sofar) {
            const size_t tail = (size_t) (0.5 * rate);
            if (sofar.out.size() < tail)
                return false;
            int run = 0;
            for (size_t i = sofar.out.size() - tail; i < sofar.out.size(); ++i)
                if ((run = std::abs (sofar.out[i]) < 1.0e-6f ? run + 1 : 0) > 64)
                    return false;
            return true;
        };
        const auto r = renderTone (*plugin, 6.0, c.dispatchMs, [&] (double second) { if (second > 0.0) change (second); },
                                   atLeastMs, soundsAtTheEnd);
        // Past the first 0.15 s, where the engine fills its latency.
        const auto silence = longestSilence (r, (int) (0.15 * rate));
        std::cout << "[ figure   ] " << c.name << (fromHq ? ", HQ off" : ", HQ on") << ": longest silence "
                  << silence.samples / rate << " s of audio, " << silence.wallMs << " ms of wall time; render took "
                  << r.blockMs.back() << " ms" << std::endl;
        double longestCall = r.blockMs.front();
        for (size_t b = 1; b < r.blockMs.size(); ++b)
            longestCall = std::max (longestCall, r.blockMs[b] - r.blockMs[b - 1] - c.dispatchMs);
        std::cout << "[ figure   ] " << c.name << (fromHq ? ", HQ off" : ", HQ on") << ": longest processing call "
                  << longestCall << " ms" << std::endl;
        if (c.changeAt == 0.0 && c.offline)
        {
            EXPECT_EQ (silence.samples / 512, 0); // taken at once: not a block lost
        }
        else if (c.offline)
        {
            EXPECT_LT (silence.samples / rate, 0.16); // the rebuilt engine filling its latency, 0.146 s at most
        }
        else if (c.changeAt > 0.0)
        {
            EXPECT_LT (silence.wallMs, 1000.0); // the rebuild's own time, with room for a loaded machine
        }
        EXPECT_TRUE (silence.soundedAgain) << "the render stayed silent";
        EXPECT_TRUE (waitFor ([&] { return plugin->getLatencySamples() != latencyBefore; },
                              [] { juce::MessageManager::getInstance()->runDispatchLoopUntil (10); }))
            << "the quality did not change";
        plugin->releaseResources();
    }
}

/** The HQ switch rebuilds the pitch engine on the plug-in's message thread; meanwhile
    the host keeps processing and asking for the latency and the tail from its own. The
    new latency reaches the host, and every tail it hears is that of one of the two
    preparations. (Run by hand in a ThreadSanitizer build, this shows the values that
    cross threads.) */
TEST_P (HostedPlugin, HqSwitchReachesTheHostWhileItAsksForLatencyAndTail)
{
    auto plugin = load (manager, GetParam());
    ASSERT_NE (plugin, nullptr) << "could not load the " << GetParam() << " deliverable";
    plugin->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    const auto run = [&] (int blocks)
    {
        for (int b = 0; b < blocks; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (ch, i, 0.3f * (float) std::sin (0.02 * i + ch));
            plugin->processBlock (buffer, midi);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
        }
    };
    run (4);
    const int high = plugin->getLatencySamples();
    const double highTail = plugin->getTailLengthSeconds();
    auto* hq = findByName (*plugin, "HQ");
    ASSERT_NE (hq, nullptr);

    hq->setValueNotifyingHost (0.0f);
    std::vector<double> tails;
    const auto started = juce::Time::getMillisecondCounter();
    while (juce::Time::getMillisecondCounter() - started < 30000 && plugin->getLatencySamples() == high)
    {
        run (1);
        tails.push_back (plugin->getTailLengthSeconds());
    }
    const int low = plugin->getLatencySamples();
    EXPECT_LT (low, high);
    run (4);
    const double lowTail = plugin->getTailLengthSeconds();
    if (juce::String (GetParam()) == "VST3") // LV2 has no tail report: JUCE's LV2 hosting gives 0
    {
        // The longest module tail (the reverb's and the shimmer's 10 s) and the latency, to a sample.
        EXPECT_NEAR (highTail, 10.0 + high / 48000.0, 1.0 / 48000.0);
        EXPECT_NEAR (lowTail, 10.0 + low / 48000.0, 1.0 / 48000.0);
    }
    for (const double tail : tails)
        EXPECT_TRUE (tail == highTail || tail == lowTail) << tail;
    plugin->releaseResources();
}

/** The host's own bypass (VST3's kIsBypass, LV2's lv2:enabled port) passes the input
    delayed by the latency the plug-in reports, as the plug-in's own "Bypass" does, and
    crosses over in 20 ms both ways. It is the wrapper's own bypass, not "Bypass", so that
    sessions keep their parameters; a VST3 session saved bypassed loads bypassed. */
TEST_P (HostedPlugin, HostBypassPassesTheInputAtTheReportedLatency)
{
    auto plugin = load (manager, GetParam());
    ASSERT_NE (plugin, nullptr) << "could not load the " << GetParam() << " deliverable";
    auto* hostBypass = plugin->getBypassParameter();
    ASSERT_NE (hostBypass, nullptr);
    int bypasses = 0; // the plug-in's own and the wrapper's
    for (auto* p : plugin->getParameters())
        bypasses += p->getName (256) == "Bypass" ? 1 : 0;
    EXPECT_EQ (bypasses, 2);

    constexpr int block = 512;
    constexpr double rate = 48000.0;
    constexpr int fade = 960; // 20 ms
    plugin->prepareToPlay (rate, block);
    setByText (*plugin, "Output", "-12"); // the processed voice is not the dry one

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    std::vector<float> in, out; // the left channel of the whole run
    const auto run = [&] (int blocks, const std::function<float (size_t)>& signal)
    {
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < block; ++i)
            {
                const float x = signal (in.size());
                in.push_back (x);
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, x);
            }
            plugin->processBlock (buffer, midi);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
        }
    };
    const auto silence = [] (size_t) { return 0.0f; };
    run (1, silence);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    const int latency = plugin->getLatencySamples();
    ASSERT_GT (latency, block);

    // Bypassed by the host, an impulse comes out the reported latency later, and nothing else.
    hostBypass->setValueNotifyingHost (1.0f);
    run (3, silence);
    const size_t impulse = in.size() + 100;
    run (latency / block + 3, [impulse] (size_t n) { return n == impulse ? 1.0f : 0.0f; });
    for (size_t n = impulse; n < out.size(); ++n)
        ASSERT_EQ (out[n], n == impulse + (size_t) latency ? 1.0f : 0.0f) << "sample " << (long) (n - impulse) << " after the impulse";

    // On a tone: the difference from the dry line falls to nothing over 20 ms when the host
    // bypasses, and rises again over 20 ms when it lets go.
    const auto tone = [] (size_t n) { return 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 330.0 * (double) n / rate); };
    const auto fromDry = [&] (size_t from, size_t length)
    {
        double sum = 0.0;
        for (size_t n = from; n < from + length; ++n)
            sum += juce::square ((double) out[n] - (double) in[n - (size_t) latency]);
        return std::sqrt (sum / (double) length);
    };
    run (latency / block + 2, tone);
    EXPECT_EQ (fromDry (out.size() - block, block), 0.0);

    hostBypass->setValueNotifyingHost (0.0f);
    const size_t released = out.size();
    run (latency / block + 8, tone);
    const double processed = fromDry (out.size() - 4 * block, 4 * block);
    EXPECT_GT (processed, 0.1);
    EXPECT_LT (fromDry (released, fade / 4), 0.35 * processed);
    EXPECT_NEAR (fromDry (released + fade / 2, fade / 4), 0.625 * processed, 0.2 * processed);
    EXPECT_NEAR (fromDry (released + fade, 2 * block), processed, 0.2 * processed);

    hostBypass->setValueNotifyingHost (1.0f);
    const size_t engaged = out.size();
    run (4, tone);
    EXPECT_NEAR (fromDry (engaged, fade / 4), 0.875 * processed, 0.2 * processed);
    EXPECT_NEAR (fromDry (engaged + fade / 2, fade / 4), 0.375 * processed, 0.2 * processed);
    EXPECT_EQ (fromDry (engaged + fade, out.size() - engaged - fade), 0.0);

    // The wrapper keeps its bypass in the session (an LV2 host keeps its port itself).
    if (juce::String (GetParam()) == "VST3")
    {
        juce::MemoryBlock state;
        plugin->getStateInformation (state);
        auto reloaded = load (manager, GetParam());
        ASSERT_NE (reloaded, nullptr);
        reloaded->setStateInformation (state.getData(), (int) state.getSize());
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        ASSERT_NE (reloaded->getBypassParameter(), nullptr);
        EXPECT_EQ (reloaded->getBypassParameter()->getValue(), 1.0f);
    }
    plugin->releaseResources();
}

namespace
{
/** The level of the held notes 48, 52 and 55 on the vocoder's CHORD carrier, with the
    carrier chosen by its name; hiss as the voice, rendered offline. */
struct ChordRender
{
    double levelDb = -200.0;
    double fifthHarmonicOf52 = 0.0, floorNear = 0.0;
};

ChordRender renderVocoderChord (juce::AudioPluginFormatManager& manager, const char* format)
{
    ChordRender r;
    auto plugin = load (manager, format);
    if (plugin == nullptr)
        return r;
    plugin->setNonRealtime (true);
    plugin->prepareToPlay (48000.0, 480);
    setByText (*plugin, "Vocoder Carrier", "CHORD");
    setByText (*plugin, "Vocoder Sibilance", "0");
    setByText (*plugin, "Vocoder Mix", "100");
    findByName (*plugin, "Vocoder On")->setValueNotifyingHost (1.0f);

    juce::AudioBuffer<float> buffer (2, 480);
    juce::Random random (7);
    std::vector<float> out;
    for (int b = 0; b < 200; ++b)
    {
        juce::MidiBuffer midi;
        if (b == 0)
            for (const int note : { 48, 52, 55 })
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
        for (int i = 0; i < 480; ++i)
            buffer.setSample (0, i, 0.3f * (random.nextFloat() * 2.0f - 1.0f));
        buffer.copyFrom (1, 0, buffer, 0, 0, 480);
        plugin->processBlock (buffer, midi);
        if (b >= 100)
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 480);
        if (b % 20 == 0)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    double sum = 0.0;
    for (const float x : out)
        sum += (double) x * x;
    r.levelDb = 10.0 * std::log10 (sum / (double) out.size() + 1e-30);
    // 52's fifth harmonic (824 Hz) is no harmonic of 48 or 55; the floor is taken beside it.
    const double f = 440.0 * std::exp2 ((52 - 69) / 12.0);
    r.fifthHarmonicOf52 = windowedAmplitude (out, 0, 5.0 * f, 48000.0);
    for (const double offset : { -18.0, -12.0, 12.0, 18.0 })
        r.floorNear += windowedAmplitude (out, 0, 5.0 * f + offset, 48000.0) / 4.0;
    plugin->releaseResources();
    return r;
}
} // namespace

/** The same chord on the same settings, chosen by name in each format, is equally loud,
    and it is the chord: the middle note sounds too. */
TEST (HostedPlugin, VocoderChordIsEquallyLoudInBothFormats)
{
    juce::AudioPluginFormatManager manager;
    manager.addDefaultFormats();
    const auto vst3 = renderVocoderChord (manager, "VST3");
    const auto lv2 = renderVocoderChord (manager, "LV2");
    ::testing::Test::RecordProperty ("chordLevelDbVst3", juce::String (vst3.levelDb, 2).toStdString());
    ::testing::Test::RecordProperty ("chordLevelDbLv2", juce::String (lv2.levelDb, 2).toStdString());
    EXPECT_GT (vst3.levelDb, -40.0);
    EXPECT_NEAR (vst3.levelDb, lv2.levelDb, 0.5);
    for (const auto* r : { &vst3, &lv2 })
        EXPECT_GT (r->fifthHarmonicOf52, 4.0 * r->floorNear);
}

/** A choice's port carries the choice's index, so the LV2 scale points must carry it
    too: a host that sets a port from a scale point's label must reach that choice. */
TEST (HostedPlugin, Lv2ScalePointsCarryTheValuesOfTheirPorts)
{
    const auto ttl = juce::File (trltest::bundles::lv2()).getChildFile ("dsp.ttl").loadFileAsString();
    ASSERT_TRUE (ttl.isNotEmpty());
    juce::StringArray blocks;
    blocks.addTokens (ttl.replace ("\r", "").replace ("\n\n", "\f"), "\f", "");
    int enumerations = 0;
    for (const auto& block : blocks)
    {
        if (! block.contains ("lv2:Parameter") || ! block.contains ("lv2:enumeration"))
            continue;
        ++enumerations;
        const auto number = [&] (const juce::String& key)
        { return block.fromFirstOccurrenceOf (key, false, false).trim().upToFirstOccurrenceOf (" ", false, false).getDoubleValue(); };
        const double minimum = number ("lv2:minimum"), maximum = number ("lv2:maximum");
        std::vector<double> values;
        for (auto rest = block.fromFirstOccurrenceOf ("rdf:value", false, false); rest.isNotEmpty();
             rest = rest.fromFirstOccurrenceOf ("rdf:value", false, false))
            values.push_back (rest.trim().upToFirstOccurrenceOf (" ", false, false).getDoubleValue());
        const auto name = block.upToFirstOccurrenceOf ("\n", false, false);
        ASSERT_GE (values.size(), 2u) << name;
        EXPECT_DOUBLE_EQ (values.front(), minimum) << name;
        EXPECT_DOUBLE_EQ (values.back(), maximum) << name;
        for (size_t i = 1; i < values.size(); ++i)
            EXPECT_GT (values[i], values[i - 1]) << name;
    }
    EXPECT_GT (enumerations, 40);
}

namespace
{
/** The talkbox at one rate: what the host is told, and what it hears. */
class HostedTalkbox : public ::testing::TestWithParam<std::tuple<const char*, double>>
{
protected:
    void SetUp() override { manager.addDefaultFormats(); }
    juce::AudioPluginFormatManager manager;
};

/** A smoothed envelope (1 ms), less its mean. */
std::vector<double> envelopeOf (const std::vector<float>& x, double rate)
{
    std::vector<double> e (x.size());
    const double k = 1.0 - std::exp (-1.0 / (0.001 * rate));
    double a = 0.0, mean = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        a += (std::abs (x[i]) - a) * k;
        e[i] = a;
        mean += a;
    }
    mean /= (double) x.size();
    for (auto& v : e)
        v -= mean;
    return e;
}
} // namespace

/** At Mix 0 the talkbox gives the voice delayed by exactly the latency it adds to what
    the host is told; at Mix 100 its synth follows the voice's bursts that much later. */
TEST_P (HostedTalkbox, ReportsTheDelayTheHostHears)
{
    const auto [format, rate] = GetParam();
    auto plugin = load (manager, format);
    ASSERT_NE (plugin, nullptr) << "could not load the " << format << " deliverable";
    plugin->setNonRealtime (true);
    const int block = (int) (rate / 100.0);
    plugin->prepareToPlay (rate, block);

    // Swells of hiss of random lengths and gaps, repeating every `period` samples. A
    // swell (a raised cosine) is what the talkbox's overlapping frames follow without
    // bias, so their envelope shows the delay to a fraction of a millisecond.
    const int period = 128 * block;
    std::vector<float> voice ((size_t) period);
    juce::Random random (11);
    for (int i = 0; i < period;)
    {
        const int length = (int) ((0.03 + 0.05 * random.nextDouble()) * rate);
        for (int k = 0; k < length && i < period; ++k, ++i)
            voice[(size_t) i] = (float) (0.15 * (1.0 - std::cos (2.0 * juce::MathConstants<double>::pi * k / length)))
                              * (random.nextFloat() * 2.0f - 1.0f);
        i += (int) (0.04 * random.nextDouble() * rate);
    }
    juce::AudioBuffer<float> buffer (2, block);
    long long position = 0;
    std::vector<float> out;
    bool notePlayed = false;
    const auto run = [&] (int blocks)
    {
        out.clear();
        for (int b = 0; b < blocks; ++b)
        {
            juce::MidiBuffer midi;
            if (! notePlayed)
                midi.addEvent (juce::MidiMessage::noteOn (1, 45, (juce::uint8) 100), 0);
            notePlayed = true;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block; ++i)
                    buffer.setSample (ch, i, voice[(size_t) ((position + i) % period)]);
            plugin->processBlock (buffer, midi);
            position += block;
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    };
    // The output of one period, indexed by the input sample it came from after `delay`.
    const auto aligned = [&] (int delay)
    {
        std::vector<float> v ((size_t) period);
        for (int i = 0; i < period; ++i)
            v[(size_t) (((position - period + i - delay) % period + period) % period)] = out[(size_t) i];
        return v;
    };

    run (64);
    run (period / block);
    const int before = plugin->getLatencySamples();
    const auto dry = aligned (before);

    setByText (*plugin, "Talkbox Mix", "0");
    findByName (*plugin, "Talkbox On")->setValueNotifyingHost (1.0f);
    run (64);
    EXPECT_TRUE (waitFor ([&] { return plugin->getLatencySamples() != before; }, [&] { run (1); }))
        << "the talkbox's latency never reached the host";
    run (64);
    const int latency = plugin->getLatencySamples();
    const int added = latency - before;
    ::testing::Test::RecordProperty ("talkboxLatency" + juce::String ((int) rate).toStdString(), added);
    EXPECT_GT (added, 0.02 * rate);
    run (period / block);
    {
        const auto heard = aligned (latency);
        double difference = 0.0, reference = 0.0;
        for (int i = 0; i < period; ++i)
        {
            difference += std::pow ((double) heard[(size_t) i] - dry[(size_t) i], 2.0);
            reference += (double) dry[(size_t) i] * dry[(size_t) i];
        }
        EXPECT_LT (std::sqrt (difference / reference), 0.02);
    }

    // The wet synth: its envelope against the dry voice's, over the lags near the report.
    setByText (*plugin, "Talkbox Mix", "100");
    run (64);
    run (period / block);
    const auto wet = envelopeOf (aligned (before), rate), reference = envelopeOf (dry, rate);
    int heardDelay = 0;
    double best = -1.0e300;
    for (int lag = 0; lag < (int) (0.08 * rate); ++lag)
    {
        double sum = 0.0;
        for (int i = 0; i < period; ++i)
            sum += wet[(size_t) ((i + lag) % period)] * reference[(size_t) i];
        if (sum > best)
        {
            best = sum;
            heardDelay = lag;
        }
    }
    ::testing::Test::RecordProperty ("talkboxHeard" + juce::String ((int) rate).toStdString(), heardDelay);
    // The envelope's lag moves with where the swells fall against the talkbox's frames,
    // which the latency ahead of it sets (at 96 kHz, over shifts of the input by 0.3 to
    // 1.2 ms: -28 to +108 samples).
    EXPECT_NEAR (heardDelay, added, 0.0015 * rate);
    plugin->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Rates, HostedTalkbox,
                          ::testing::Combine (::testing::Values ("VST3", "LV2"), ::testing::Values (44100.0, 48000.0, 96000.0)),
                          [] (const auto& test)
                          { return std::string (std::get<0> (test.param)) + "_" + std::to_string ((int) std::get<1> (test.param)); });

namespace
{
class HostedAtRate : public ::testing::TestWithParam<std::tuple<const char*, double>>
{
protected:
    void SetUp() override { manager.addDefaultFormats(); }
    juce::AudioPluginFormatManager manager;
};
} // namespace

/** The default state (quality on, all wet, the voice unshifted) gives the input back
    as late as the latency the host is told, to the sample, at every rate. */
TEST_P (HostedAtRate, VoiceComesOutAtTheReportedLatency)
{
    const auto [format, rate] = GetParam();
    auto plugin = load (manager, format);
    ASSERT_NE (plugin, nullptr) << "could not load the " << format << " deliverable";
    plugin->setNonRealtime (true);
    plugin->prepareToPlay (rate, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    // A host hears of the latency once the plug-in runs (the LV2 one through its port).
    for (int b = 0; b < 8; ++b)
    {
        buffer.clear();
        plugin->processBlock (buffer, midi);
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    const int latency = plugin->getLatencySamples();
    ::testing::Test::RecordProperty ("latency" + juce::String ((int) rate).toStdString(), latency);
    ASSERT_GT (latency, 400);
    if (rate <= 48000.0)
    {
        EXPECT_LE (latency, 7000); // the tracker, the voices, the main voice's bend line and the voices' onsets
    }

    const int length = ((int) rate + latency) / 512 * 512;
    std::vector<float> input ((size_t) length), output;
    juce::Random random (5);
    for (auto& v : input)
        v = 0.2f * (random.nextFloat() * 2.0f - 1.0f);
    for (int start = 0; start < length; start += 512)
    {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, input.data() + start, 512);
        plugin->processBlock (buffer, midi);
        output.insert (output.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 512);
    }
    int heard = -1;
    double best = 0.0;
    for (int lag = latency - 400; lag <= latency + 400; ++lag)
    {
        double sum = 0.0;
        for (size_t i = (size_t) (latency + 400 + (int) (0.2 * rate)); i < output.size(); ++i)
            sum += (double) output[i] * input[i - (size_t) lag];
        if (sum > best)
        {
            best = sum;
            heard = lag;
        }
    }
    EXPECT_NEAR (heard, latency, 1);
    plugin->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Rates, HostedAtRate,
                          ::testing::Combine (::testing::Values ("VST3", "LV2"), ::testing::Values (44100.0, 48000.0, 96000.0)),
                          [] (const auto& test)
                          { return std::string (std::get<0> (test.param)) + "_" + std::to_string ((int) std::get<1> (test.param)); });

/** A session saved with HQ off, restored after a silent block (Ardour runs one to read the
    latency before it restores) and exported: the first sound comes out as loud as a later
    one, both at the latency the host hears of. The VST3 only: in JUCE 7.0.5's LV2 hosting a
    restored HQ off that the host itself never set does not take (its own value stays on),
    while Ardour's restore takes it (tools/ardour/export-check.sh). */
TEST (HostedPlugin, Vst3SessionRestoredAfterASilentBlockExportsItsFirstSoundWhole)
{
    juce::AudioPluginFormatManager manager;
    manager.addDefaultFormats();
    constexpr double rate = 48000.0;
    constexpr int n = 512;
    juce::MemoryBlock lowState;
    {
        auto source = load (manager, "VST3");
        ASSERT_NE (source, nullptr);
        findByName (*source, "HQ")->setValueNotifyingHost (0.0f);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        source->getStateInformation (lowState);
    }
    auto plugin = load (manager, "VST3");
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (rate, n);
    juce::AudioBuffer<float> buffer (2, n);
    juce::MidiBuffer midi;
    buffer.clear();
    plugin->processBlock (buffer, midi);
    const int latencyOn = plugin->getLatencySamples();
    plugin->setStateInformation (lowState.getData(), (int) lowState.getSize());
    plugin->setNonRealtime (true);

    // Impulses at 0.25 s and 1.25 s.
    constexpr int first = 12000, second = 60000, length = 96000;
    std::vector<float> out;
    for (int start = 0; start < length; start += n)
    {
        buffer.clear();
        for (const int at : { first, second })
            if (at >= start && at < start + n)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, at - start, 0.5f);
        plugin->processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
    }
    // The host hears of the new latency through the message thread.
    EXPECT_TRUE (waitFor ([&] { return plugin->getLatencySamples() != latencyOn; },
                          [&] {
                              juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
                              buffer.clear();
                              plugin->processBlock (buffer, midi);
                          }))
        << "HQ off never took";
    const int latency = plugin->getLatencySamples();
    const auto peakAfter = [&] (int from, int to) {
        const auto at = std::max_element (out.begin() + from, out.begin() + to,
                                          [] (float a, float b) { return std::abs (a) < std::abs (b); });
        return std::make_pair ((int) (at - out.begin()) - from, std::abs (*at));
    };
    const auto [firstAt, firstPeak] = peakAfter (first, second);
    const auto [secondAt, secondPeak] = peakAfter (second, length);
    ASSERT_GT (secondPeak, 0.1f);
    EXPECT_NEAR (20.0 * std::log10 (firstPeak / secondPeak), 0.0, 1.0);
    EXPECT_EQ (firstAt, latency);
    EXPECT_EQ (secondAt, latency);
    plugin->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedPlugin, ::testing::Values ("VST3", "LV2"),
                          [] (const auto& test) { return std::string (test.param); });

namespace
{
std::vector<float> allValues (juce::AudioPluginInstance& plugin)
{
    std::vector<float> v;
    for (auto* p : plugin.getParameters())
        v.push_back (p->getValue());
    return v;
}

juce::MemoryBlock saveState (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock m;
    plugin.getStateInformation (m);
    return m;
}

/** The VST3 component's own state inside a host state, and a host state around one. */
juce::MemoryBlock componentState (const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock m;
    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (const auto* component = xml->getChildByName ("IComponent"))
            m.fromBase64Encoding (component->getAllSubText());
    return m;
}

juce::MemoryBlock withComponentState (const juce::MemoryBlock& hostState, const juce::MemoryBlock& component)
{
    juce::MemoryBlock out;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
    {
        if (auto* element = xml->getChildByName ("IComponent"))
        {
            element->deleteAllTextElements();
            element->addTextElement (component.toBase64Encoding());
        }
        juce::AudioProcessor::copyXmlToBinary (*xml, out);
    }
    return out;
}
} // namespace

/** A host that reads the latency once, right after preparing (JUCE's VST3 hosting reads it
    before activating, and hears of a change only through the plug-in's message thread),
    gets the one the plug-in has: the VST3 as prepare returns, without a turn of any
    message loop; the LV2 (whose port JUCE's LV2 hosting reads after a run) after its first
    block. The sessions are restored before preparing, HQ on and off. */
TEST (HostedPlugin, LatencyIsRightWhenPrepareReturns)
{
    juce::AudioPluginFormatManager manager;
    manager.addDefaultFormats();
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    const auto runOne = [&] (juce::AudioPluginInstance& plugin) {
        buffer.clear();
        plugin.processBlock (buffer, midi);
    };
    // A session of a format, with HQ as given, saved by an instance that has played.
    const auto session = [&] (const char* format, bool hq) {
        auto source = load (manager, format);
        source->prepareToPlay (48000.0, 512);
        findByName (*source, "HQ")->setValueNotifyingHost (hq ? 1.0f : 0.0f);
        runOne (*source);
        juce::MemoryBlock state;
        source->getStateInformation (state);
        source->releaseResources();
        return state;
    };
    // One format's instances at a time, each measured on its own.
    int latencyHqOn = 0;
    for (const bool hq : { true, false })
    {
        SCOPED_TRACE (hq ? "HQ on" : "HQ off");
        int expected = 0;
        {
            const auto lv2State = session ("LV2", hq);
            auto lv2 = load (manager, "LV2");
            ASSERT_NE (lv2, nullptr);
            lv2->setStateInformation (lv2State.getData(), (int) lv2State.getSize());
            lv2->prepareToPlay (48000.0, 512);
            runOne (*lv2);
            // The reference: the LV2's report once it has taken the session's quality (on a
            // slow machine a restored HQ off can arrive after its first block).
            if (! hq)
            {
                EXPECT_TRUE (waitFor ([&] { return lv2->getLatencySamples() != latencyHqOn; },
                                      [&] { runOne (*lv2); juce::MessageManager::getInstance()->runDispatchLoopUntil (10); }))
                    << "the LV2 never took the session's HQ off";
            }
            expected = lv2->getLatencySamples();
            EXPECT_GT (expected, 0);
            if (hq)
                latencyHqOn = expected;
            lv2->releaseResources();
        }

        const auto vst3State = session ("VST3", hq);
        auto vst3 = load (manager, "VST3");
        ASSERT_NE (vst3, nullptr);
        vst3->setStateInformation (vst3State.getData(), (int) vst3State.getSize());
        vst3->prepareToPlay (48000.0, 512);
        EXPECT_EQ (vst3->getLatencySamples(), expected);
        runOne (*vst3);
        EXPECT_EQ (vst3->getLatencySamples(), expected);
        vst3->releaseResources();
    }
}

TEST (HostedPlugin, Vst3SessionSavesTheSameBytesAfterALoad)
{
    juce::AudioPluginFormatManager manager;
    manager.addDefaultFormats();
    auto first = load (manager, "VST3");
    ASSERT_NE (first, nullptr);

    juce::Random random (27);
    for (auto* p : first->getParameters())
        p->setValueNotifyingHost (random.nextFloat());
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    const auto saved = saveState (*first);

    auto second = load (manager, "VST3");
    ASSERT_NE (second, nullptr);
    second->setStateInformation (saved.getData(), (int) saved.getSize());
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_TRUE (saveState (*second) == saved);
}

TEST (HostedPlugin, Vst3RefusesAStateWhoseTrailerClaimsMoreThanItHolds)
{
    juce::AudioPluginFormatManager manager;
    manager.addDefaultFormats();
    auto plugin = load (manager, "VST3");
    ASSERT_NE (plugin, nullptr);

    auto* output = findByName (*plugin, "Output");
    ASSERT_NE (output, nullptr);
    const auto good = saveState (*plugin);
    output->setValueNotifyingHost (output->getValueForText ("-12"));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    const auto before = allValues (*plugin);

    // JUCE's trailer: ... zero word, private data, its size (8 bytes), "JUCEPrivateData".
    const auto component = componentState (good);
    const juce::String magic ("JUCEPrivateData");
    ASSERT_GT (component.getSize(), 8000u);
    ASSERT_EQ (juce::String::fromUTF8 (static_cast<const char*> (component.getData()) + component.getSize() - (size_t) magic.length(),
                                       magic.length()), magic);
    const auto sizeAt = component.getSize() - (size_t) magic.length() - 8;

    for (const juce::uint64 claimed : { (juce::uint64) 1048576, (juce::uint64) 2147483647,
                                        (juce::uint64) component.getSize(), ~(juce::uint64) 0 })
    {
        auto hostile = component;
        const auto le = juce::ByteOrder::swapIfBigEndian (claimed);
        std::memcpy (static_cast<char*> (hostile.getData()) + sizeAt, &le, 8);
        const auto blob = withComponentState (good, hostile);
        ASSERT_GT (blob.getSize(), 0u);

        plugin->setStateInformation (blob.getData(), (int) blob.getSize());
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        EXPECT_EQ (allValues (*plugin), before) << claimed;
    }

    // The untouched state still loads.
    plugin->setStateInformation (good.getData(), (int) good.getSize());
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_NEAR (output->getValue(), output->getDefaultValue(), 1e-6f);
}

TEST (HostedPlugin, Vst3HostileStateIsCutToWhatItKeepsAndLosesNoSetting)
{
    juce::AudioPluginFormatManager manager;
    manager.addDefaultFormats();
    auto first = load (manager, "VST3");
    ASSERT_NE (first, nullptr);

    juce::Random random (54);
    for (auto* p : first->getParameters())
        p->setValueNotifyingHost (random.nextFloat());
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    const auto good = saveState (*first);

    // The component state is the plug-in's own state, then JUCE's trailer.
    const auto component = componentState (good);
    ASSERT_GT (component.getSize(), 8u);
    const auto ownSize = (size_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (component.getData()) + 4) + 9;
    ASSERT_LT (ownSize, component.getSize());
    const auto own = juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) ownSize);
    ASSERT_NE (own, nullptr);

    // A preset name of 100,000 characters and 20,000 unknown attributes.
    juce::MemoryOutputStream extra;
    extra << "presetName=\"" << juce::String::repeatedString ("x", 100000) << "\" ";
    for (int i = 0; i < 20000; ++i)
        extra << "u" << i << "=\"" << i << "\" ";
    auto xml = juce::parseXML (own->toString().replaceFirstOccurrenceOf ("<Trillith ", "<Trillith " + extra.toString()));
    ASSERT_NE (xml, nullptr);
    juce::MemoryBlock hostile;
    juce::AudioProcessor::copyXmlToBinary (*xml, hostile);
    hostile.append (static_cast<const char*> (component.getData()) + ownSize, component.getSize() - ownSize);

    auto second = load (manager, "VST3");
    ASSERT_NE (second, nullptr);
    const auto blob = withComponentState (good, hostile);
    second->setStateInformation (blob.getData(), (int) blob.getSize());
    auto third = load (manager, "VST3");
    ASSERT_NE (third, nullptr);
    third->setStateInformation (good.getData(), (int) good.getSize());
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (allValues (*second), allValues (*third));

    const auto saved = componentState (saveState (*second));
    const auto savedOwn = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (savedOwn, nullptr);
    EXPECT_FALSE (savedOwn->hasAttribute ("u0"));
    EXPECT_EQ (savedOwn->getStringAttribute ("presetName"), juce::String::repeatedString ("x", 256));
}

// A VST3 host reads the plug-in's values back after a restore (the LV2 host keeps its own).
TEST (HostedPlugin, Vst3SwitchesReadBackOffOrOnAfterARestore)
{
    juce::AudioPluginFormatManager manager;
    manager.addDefaultFormats();
    auto plugin = load (manager, "VST3");
    ASSERT_NE (plugin, nullptr);
    auto* hq = findByName (*plugin, "HQ");
    ASSERT_NE (hq, nullptr);

    const auto on = saveState (*plugin);
    hq->setValueNotifyingHost (0.0f);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    const auto off = saveState (*plugin);

    // A fraction the host sent, then a state that holds the switch on the same side.
    struct Case { float sent; const juce::MemoryBlock& state; float read; };
    for (const auto& c : { Case { 0.557f, on, 1.0f }, Case { 0.3f, off, 0.0f } })
    {
        hq->setValueNotifyingHost (c.sent);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        plugin->setStateInformation (c.state.getData(), (int) c.state.getSize());
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        EXPECT_EQ (hq->getValue(), c.read) << c.sent;
    }
}

TEST (HostedPlugin, Vst3EditorOpensAtItsSize)
{
    // The VST3 view is created through the SDK's interfaces, as a DAW does; the window
    // itself is covered by the Standalone below (a host window on this display needs
    // a window manager).
    juce::AudioPluginFormatManager manager;
    manager.addDefaultFormats();
    auto plugin = load (manager, "VST3");
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->hasEditor());

    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 1050);
    EXPECT_EQ (editor->getHeight(), 675);
    editor.reset();
    plugin.reset();
}

TEST (HostedPlugin, StandaloneStartsAndKeepsRunning)
{
    juce::ChildProcess app;
    ASSERT_TRUE (app.start (juce::StringArray { TRILLITH_STANDALONE }, 0));
    juce::Thread::sleep (3000);
    EXPECT_TRUE (app.isRunning()) << "the Standalone quit or crashed while opening its window";
    app.kill();
    app.waitForProcessToFinish (5000);
}

/** JUCE's LV2 hosting makes a new instance at every preparation (as some DAWs do at a rate
    change) and restores the old one's state into it, destroying the old one on the host's
    thread. With HQ switched before each change, the old instance may still be rebuilding on
    the plug-in's message thread as it goes. (The loop to run in AddressSanitizer and
    ThreadSanitizer builds, beside busy loops on the same core.) */
TEST (HostedPlugin, Lv2InstancesReplacedAtRateChangesWhileRebuildingGoCleanly)
{
    juce::AudioPluginFormatManager manager;
    manager.addDefaultFormats();
    auto plugin = load (manager, "LV2");
    ASSERT_NE (plugin, nullptr) << "could not load the LV2 deliverable";
    auto* hq = findByName (*plugin, "HQ");
    ASSERT_NE (hq, nullptr);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    const double rates[] = { 44100.0, 96000.0, 48000.0 };
    for (int k = 0; k < 9; ++k)
    {
        SCOPED_TRACE (k);
        plugin->prepareToPlay (rates[k % 3], 512);
        hq->setValueNotifyingHost (k % 2 == 0 ? 0.0f : 1.0f);
        for (int b = 0; b < 3; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (ch, i, 0.3f * (float) std::sin (0.03 * (b * 512 + i)));
            plugin->processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)));
        }
    }
    plugin->releaseResources();
}

namespace
{
/** A 300 Hz sine, continued from block to block. */
struct Sine
{
    void fill (juce::AudioBuffer<float>& buffer, double rate)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i, ++n)
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                buffer.setSample (ch, i, 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 300.0 * (double) n / rate));
    }
    long long n = 0;
};

/** Plays `blocks` blocks of the sine; the RMS of the last one's left channel. */
double playSine (juce::AudioPluginInstance& plugin, Sine& sine, int blocks)
{
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        sine.fill (buffer, 48000.0);
        plugin.processBlock (buffer, midi);
    }
    return buffer.getRMSLevel (0, 0, buffer.getNumSamples());
}
} // namespace

/** Both formats in one process, as a DAW that hosts them side by side: one format's
    instance plays on while the other's come and go, in both orders. Each bundle carries
    its own Rubber Band, and one's cleaning up of its transforms must not reach the
    other's: the kept instance still sounds, and goes without a crash. */
TEST (HostedPlugin, Vst3AndLv2InstancesComeAndGoBesideEachOther)
{
    juce::AudioPluginFormatManager manager;
    manager.addDefaultFormats();
    // Past the HQ latency (5833 samples at 48 kHz), the delayed sine comes out.
    constexpr int blocksToSound = 16;
    for (const auto& [kept, passing] : { std::pair ("LV2", "VST3"), std::pair ("VST3", "LV2") })
    {
        for (int round = 0; round < 2; ++round)
        {
            SCOPED_TRACE (juce::String (kept) + " kept, round " + juce::String (round));
            Sine sine;
            auto outer = load (manager, kept);
            ASSERT_NE (outer, nullptr);
            outer->prepareToPlay (48000.0, 512);
            playSine (*outer, sine, 4);
            for (int k = 0; k < 2; ++k)
            {
                Sine other;
                auto inner = load (manager, passing);
                ASSERT_NE (inner, nullptr);
                inner->prepareToPlay (48000.0, 512);
                EXPECT_GT (playSine (*inner, other, blocksToSound), 0.1);
                inner->releaseResources();
            }
            EXPECT_GT (playSine (*outer, sine, blocksToSound), 0.1);
            outer->releaseResources();
        }
    }
}

/** JUCE's LV2 hosting restores a state under the lock its audio thread takes around each
    block. A restore that comes while the plug-in rebuilds for an HQ change must not wait
    for the rebuild, or the audio waits with it: the first block after the restore still
    finds the rebuild running (the old latency reported). The audio runs on a thread of
    its own, paced like a device; every wait is for an event, with a bound. */
TEST (HostedPlugin, Lv2RestoreUnderTheAudioLockDoesNotWaitForARebuild)
{
    juce::AudioPluginFormatManager manager;
    manager.addDefaultFormats();
    auto plugin = load (manager, "LV2");
    ASSERT_NE (plugin, nullptr);
    auto* hq = findByName (*plugin, "HQ");
    ASSERT_NE (hq, nullptr);
    plugin->prepareToPlay (48000.0, 512);
    setByText (*plugin, "Pitch", "12");
    // Formants that follow the pitch: a sine shifted keeping its formant would all but vanish.
    findByName (*plugin, "Formant Link")->setValueNotifyingHost (1.0f);

    // Each block's latency, and whether it came out shifted (the sine an octave up) or silent
    // (held for a rebuild that changes the latency, the delayed dry line with it).
    constexpr int ring = 256;
    std::atomic<int> blocks { 0 }, lastSilent { -1 }, lastWet { -1 };
    std::atomic<int> latencies[ring] {};
    std::atomic<bool> stop { false };
    std::thread audio ([&] {
        Sine sine;
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        std::vector<float> left (512);
        auto next = juce::Time::getMillisecondCounterHiRes();
        while (! stop.load())
        {
            sine.fill (buffer, 48000.0);
            {
                const juce::ScopedLock sl (plugin->getCallbackLock());
                plugin->processBlock (buffer, midi);
            }
            std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + 512, left.begin());
            const double base = windowedAmplitude (left, 0, 300.0, 48000.0);
            const double octave = windowedAmplitude (left, 0, 600.0, 48000.0);
            const int n = blocks.load();
            latencies[n % ring].store (plugin->getLatencySamples());
            if (buffer.getRMSLevel (0, 0, 512) < 0.01f)
                lastSilent.store (n);
            if (octave > 0.05 && octave > 3.0 * base)
                lastWet.store (n);
            blocks.store (n + 1);
            next += 512.0 / 48.0;
            const auto now = juce::Time::getMillisecondCounterHiRes();
            if (next > now)
                juce::Thread::sleep ((int) (next - now));
            else
                next = now;
        }
    });
    const auto pause = [] { juce::Thread::sleep (1); };
    const auto latencyNow = [&] { return latencies[(blocks.load() + ring - 1) % ring].load(); };
    struct Joiner { std::atomic<bool>& stop; std::thread& t; ~Joiner() { stop.store (true); t.join(); } } joiner { stop, audio };
    // JUCE's LV2 host reads its port values for a save without a lock of its own: save as
    // a host that runs the audio must, under the audio's lock.
    const auto saveLocked = [&] {
        const juce::ScopedLock sl (plugin->getCallbackLock());
        return saveState (*plugin);
    };

    // The sessions to restore: HQ on, and HQ off once the instance has rebuilt for it.
    ASSERT_TRUE (waitFor ([&] { return lastWet.load() >= 0; }, pause)) << "the voice never came out an octave up";
    const int latencyOn = latencyNow();
    const auto on = saveLocked();
    hq->setValueNotifyingHost (0.0f);
    ASSERT_TRUE (waitFor ([&] { return blocks.load() > 0 && latencyNow() != latencyOn; }, pause)) << "HQ off never took";
    const int latencyOff = latencyNow();
    const auto off = saveLocked();

    for (const bool toOn : { true, false, true })
    {
        SCOPED_TRACE (toOn ? "to HQ on" : "to HQ off");
        const int before = toOn ? latencyOff : latencyOn, after = toOn ? latencyOn : latencyOff;
        const int wetFrom = blocks.load();
        ASSERT_TRUE (waitFor ([&] { return lastWet.load() >= wetFrom; }, pause)) << "the voice never came back wet";

        const int asked = blocks.load();
        hq->setValueNotifyingHost (toOn ? 1.0f : 0.0f);
        ASSERT_TRUE (waitFor ([&] { return lastSilent.load() > asked; }, pause)) << "the rebuild never held the audio";
        const auto& state = toOn ? on : off;
        plugin->setStateInformation (state.getData(), (int) state.getSize());
        const int restored = blocks.load();
        ASSERT_TRUE (waitFor ([&] { return blocks.load() > restored; }, pause));
        EXPECT_EQ (latencies[restored % ring].load(), before) << "the restore waited for the rebuild";
        EXPECT_TRUE (waitFor ([&] { return latencyNow() == after; }, pause)) << "the rebuild never ended";
    }
}

TEST (HostedPlugin, Lv2ManifestNamesTheAbsoluteUri)
{
    const juce::File bundle (trltest::bundles::lv2());
    const auto manifest = bundle.getChildFile ("manifest.ttl").loadFileAsString();
    ASSERT_TRUE (manifest.isNotEmpty());
    EXPECT_TRUE (manifest.contains (juce::String ("<") + TRILLITH_LV2_URI + ">")) << manifest;
}

int main (int argc, char** argv)
{
    // The LV2 host always searches the user's own folder first: give it an empty
    // home, so that only the bundle just built is found, not one installed earlier.
    char home[] = "/tmp/trillith-host-home-XXXXXX";
    if (mkdtemp (home) != nullptr)
        setenv ("HOME", home, 1);
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
