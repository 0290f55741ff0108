/*
 * Renders a mono signal through a hosted pitch-correction plug-in and returns the output aligned
 * with the input. Two factories look up a plug-in's description and store a list of settings, each
 * an identifier with a function that yields a normalised value; nothing is instantiated at that
 * stage. run() then creates a fresh instance, resolves the settings against its live parameters,
 * warms it up on silence, reads its latency and renders. The latency and settings text it stores
 * therefore describe the latest run.
 */
#include "Correctors.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace tunejudge
{
namespace
{
constexpr int blockSize = 512;
const char* const fat1Uri = "http://gareus.org/oss/lv2/fat1";

// Null when the manager has no format of that name; both factories then report it like a plug-in
// that was not found.
juce::AudioPluginFormat* findFormat (juce::AudioPluginFormatManager& manager, const juce::String& name)
{
    for (auto* format : manager.getFormats())
        if (format->getName() == name)
            return format;
    return nullptr;
}

/** A parameter by its identifier: an LV2 port's symbol (JUCE's "sym:" before it), or for a
    JUCE-made VST3 the hash its wrapper makes of the plug-in's own identifier (top bit cleared). */
juce::AudioProcessorParameter* parameterById (juce::AudioPluginInstance& instance, const juce::String& id)
{
    // The hash is compared as unsigned decimal text: a hashCode() of -1 becomes 2147483647 once
    // the top bit is cleared.
    const auto hashed = juce::String ((juce::uint32) id.hashCode() & 0x7fffffffu);
    for (auto* p : instance.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            if (hosted->getParameterID() == "sym:" + id || hosted->getParameterID() == hashed)
                return p;
    return nullptr;
}
} // namespace

std::unique_ptr<Corrector> Corrector::trillith (juce::AudioPluginFormatManager& manager, const juce::String& bundle,
                                                bool hq, juce::String& error)
{
    auto* format = findFormat (manager, "VST3");
    juce::OwnedArray<juce::PluginDescription> types;
    if (format != nullptr)
        format->findAllTypesForFile (types, bundle);
    if (types.isEmpty())
    {
        error = "no VST3 plug-in in " + bundle;
        return nullptr;
    }
    std::unique_ptr<Corrector> c (new Corrector (manager, *types[0]));
    c->name = hq ? "Trillith HQ on" : "Trillith HQ off";
    // Panel values over each parameter's linear range.
    const struct
    {
        const char* id;
        float value, low, high;
    } values[] = { { "mode", 1.0f, 0.0f, 3.0f },  { "glide", 0.0f, 0.0f, 10.0f }, { "key", 0.0f, 0.0f, 11.0f },
                   { "scale", 1.0f, 0.0f, 12.0f }, { "mix", 100.0f, 0.0f, 100.0f }, { "quality", hq ? 1.0f : 0.0f, 0.0f, 1.0f } };
    // Each lambda copies its entry because it is called from run(), after this local array is
    // gone. "scale" at 1 over 0 to 12 gives 1/12, about 0.083.
    for (const auto& v : values)
        c->settings.push_back ({ v.id, [v] (juce::AudioProcessorParameter&) { return (v.value - v.low) / (v.high - v.low); } });
    return c;
}

std::unique_ptr<Corrector> Corrector::fat1 (juce::AudioPluginFormatManager& manager, juce::String& error)
{
    auto* format = findFormat (manager, "LV2");
    juce::OwnedArray<juce::PluginDescription> types;
    if (format != nullptr)
        format->findAllTypesForFile (types, fat1Uri);
    if (types.isEmpty())
    {
        error = juce::String ("no LV2 plug-in ") + fat1Uri + " (apt-get install x42-plugins)";
        return nullptr;
    }
    std::unique_ptr<Corrector> c (new Corrector (manager, *types[0]));
    c->name = "fat1";
    // Its "fast correction" is a shorter look-ahead (256 samples of latency instead of 1024) and
    // leaves most of a 5.5 Hz vibrato in: off is its hardest correction.
    const auto text = [] (juce::String t) { return [t] (juce::AudioProcessorParameter& p) { return p.getValueForText (t); }; };
    c->settings = { { "mode", text ("Auto") }, { "channelf", text ("Any") }, { "tuning", text ("440") },
                    { "bias", text ("0") },    { "filter", text ("0.02") },  { "corr", text ("1") },
                    { "offset", text ("0") },  { "fastmode", text ("0") } };
    // True at 0, 2, 4, 5, 7, 9 and 11, a major scale counted from m00: m01 is set to "0" and m02
    // to "1".
    const bool major[12] = { true, false, true, false, true, true, false, true, false, true, false, true };
    for (int k = 0; k < 12; ++k)
        c->settings.push_back ({ juce::String::formatted ("m%02d", k), text (major[k] ? "1" : "0") });
    return c;
}

// Call on the message thread, since it pumps the dispatch loop. A load failure or an unknown
// setting ends the process with status 1. The result has as many samples as the input.
std::vector<float> Corrector::run (const std::vector<float>& input, double rate)
{
    juce::String error;
    auto instance = manager.createPluginInstance (description, rate, blockSize, error);
    if (instance == nullptr)
    {
        std::fprintf (stderr, "tunejudge: %s would not load: %s\n", name.c_str(), error.toRawUTF8());
        std::exit (1);
    }
    // Set before preparing, and again after it: an LV2 instance takes its defaults back there.
    const auto setUp = [&] {
        for (const auto& s : settings)
        {
            auto* p = parameterById (*instance, s.id);
            if (p == nullptr)
            {
                std::fprintf (stderr, "tunejudge: %s has no parameter \"%s\"\n", name.c_str(), s.id.toRawUTF8());
                std::exit (1);
            }
            p->setValueNotifyingHost (s.normalised (*p));
        }
    };
    setUp();
    instance->prepareToPlay (rate, blockSize);
    setUp();

    // processBlock reads inputs from and writes outputs to the same buffer, so it needs the larger
    // of the two counts: 1 in and 2 out need 2 channels.
    const int channels = std::max ({ 1, instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels() });
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    // A second of silence first: the settings arrive, a quality change rebuilds, and the
    // plug-in reports its latency (a VST3's through a message).
    for (int b = 0; b < (int) rate / blockSize; ++b)
    {
        buffer.clear();
        instance->processBlock (buffer, midi);
        // Drops events the plug-in may have written, which would otherwise be its input in the
        // next block.
        midi.clear();
        if (b % 8 == 7)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    latency = instance->getLatencySamples();

    // Read back from the plug-in, so the text shows the values it holds after the warm-up rather
    // than those requested.
    juce::String shown;
    for (const auto& s : settings)
        if (auto* p = parameterById (*instance, s.id))
            shown << (shown.isEmpty() ? "" : ", ") << p->getName (32) << " " << p->getCurrentValueAsText();
    settingsText = shown.toStdString();

    // The extra samples push the delayed tail out: 48000 samples with a latency of 1024 make
    // 49024, rendered as 96 whole blocks.
    const auto total = input.size() + (size_t) latency;
    std::vector<float> out;
    out.reserve (total + blockSize);
    for (size_t start = 0; start < total; start += blockSize)
    {
        buffer.clear();
        // Past the input's end the cleared buffer stays silent. Every input channel gets the same
        // signal, and only output channel 0 is kept.
        for (int i = 0; i < blockSize && start + (size_t) i < input.size(); ++i)
            for (int ch = 0; ch < instance->getTotalNumInputChannels(); ++ch)
                buffer.setSample (ch, i, input[start + (size_t) i]);
        instance->processBlock (buffer, midi);
        midi.clear();
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
    }
    if (instance->getLatencySamples() != latency)
        std::fprintf (stderr, "tunejudge: %s changed its latency from %d to %d during a run\n", name.c_str(), latency,
                      instance->getLatencySamples());
    instance->releaseResources();
    // Skipping the latency puts output sample i beside input sample i.
    return { out.begin() + latency, out.begin() + latency + (long) input.size() };
}
} // namespace tunejudge
