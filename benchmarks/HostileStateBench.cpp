#include "core/PluginProcessor.h"
#include "editor/PresetLcd.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>

// What a hostile saved state costs the host, in milliseconds of wall time: the restore and
// the next save, for a state holding a long preset name, many unknown attributes or many
// MIDI mappings; and the preset display's fitting of a long name into its space, measured
// with a real font.
namespace
{
double millisecondsOf (const std::function<void()>& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}

juce::MemoryBlock frame (const juce::String& text)
{
    juce::MemoryBlock m;
    {
        // The stream trims the block to what it wrote when it goes.
        juce::MemoryOutputStream out (m, false);
        out.writeInt (0x21324356);
        out.writeInt ((int) text.getNumBytesAsUTF8());
        out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
        out.writeByte (0);
    }
    return m;
}

/** A saved default state with `extra` put into its root tag and `children` before its end. */
juce::MemoryBlock hostileState (const juce::String& extra, const juce::String& children)
{
    TrillithAudioProcessor p;
    juce::MemoryBlock m;
    p.getStateInformation (m);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (m.getData(), (int) m.getSize());
    auto text = xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    text = text.replaceFirstOccurrenceOf ("<Trillith ", "<Trillith " + extra + " ")
               .replaceFirstOccurrenceOf ("</Trillith>", children + "</Trillith>");
    return frame (text);
}

juce::MemoryBlock hostileCase (int which)
{
    juce::MemoryOutputStream extra, children;
    switch (which)
    {
        case 0: extra << "presetName=\"" << juce::String::repeatedString ("x", 10000) << "\""; break;
        case 1: extra << "presetName=\"" << juce::String::repeatedString ("x", 100000) << "\""; break;
        case 2:
            for (int i = 0; i < 20000; ++i)
                extra << "u" << i << "=\"1\" ";
            break;
        default:
            children << "<MIDI_MAPPINGS>";
            for (int i = 0; i < 20000; ++i)
                children << "<MAP cc=\"" << (i % 128) << "\" ch=\"" << (1 + (i / 128) % 16) << "\" param=\"mix\"/>";
            children << "</MIDI_MAPPINGS>";
            break;
    }
    return hostileState (extra.toString(), children.toString());
}

// Argument: 0 a name of 10,000 characters, 1 of 100,000, 2 20,000 unknown attributes,
// 3 20,000 mappings.
void BM_HostileRestore (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI messages;
    const auto blob = hostileCase ((int) state.range (0));
    for (auto _ : state)
    {
        TrillithAudioProcessor p;
        const double restoreMs = millisecondsOf ([&] { p.setStateInformation (blob.getData(), (int) blob.getSize()); });
        juce::MemoryBlock saved;
        const double saveMs = millisecondsOf ([&] { p.getStateInformation (saved); });
        state.counters["restore_ms"] = restoreMs;
        state.counters["save_ms"] = saveMs;
        state.counters["saved_kB"] = (double) saved.getSize() / 1024.0;
    }
}
BENCHMARK (BM_HostileRestore)->DenseRange (0, 3)->Unit (benchmark::kMillisecond)->Iterations (1);

// Argument: the name's length in characters.
void BM_PresetNameFit (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI messages;
    const juce::Font font (14.0f);
    benchmark::DoNotOptimize (font.getStringWidthFloat ("Init")); // loads the typeface
    const auto name = juce::String::repeatedString ("Lead Vox ", (int) state.range (0) / 9 + 1).substring (0, (int) state.range (0));
    for (auto _ : state)
    {
        int measurements = 0;
        const double ms = millisecondsOf ([&] {
            benchmark::DoNotOptimize (trl::face::PresetLcd::fitted (name, 60.0f, [&] (const juce::String& s) {
                ++measurements;
                return font.getStringWidthFloat (s) / 4.0f;
            }));
        });
        state.counters["fit_ms"] = ms;
        state.counters["measurements"] = measurements;
    }
}
BENCHMARK (BM_PresetNameFit)->Arg (100)->Arg (10000)->Arg (100000)->Unit (benchmark::kMillisecond)->Iterations (1);
} // namespace
