// Gain-stages the factory presets: plays its sung phrase through the default state and
// through every preset of the factory document, measures peak and integrated loudness, and
// rewrites only the "output" value of the presets that miss the limits. The document is the
// source of the factory presets and is committed; a build never runs this program.
// Usage: trillith_gainstage [factory.json] [--jobs N] [--check | --digest]
//   --check   measures and reports, and fails when a preset misses a limit; writes nothing.
//   --digest  prints the SHA-256 of every render (the default state first), to compare two
//             builds' sound to the bit; writes nothing.
#include "tools/gainstage/PresetLevels.h"

#include <juce_events/juce_events.h>

#include <iostream>
#include <map>

using namespace trl::gainstage;

namespace
{
struct Measured
{
    std::map<int, Level> levels;         // by factory index, -1 for the default state
    std::map<int, juce::String> digests; // the same, with --digest
    bool ok = true;
};

/** Measures (or digests) the presets named by `indices` (and the default state) in `jobs`
    processes of this program. */
Measured measureAll (const juce::File& document, const std::vector<int>& indices, int jobs, bool digests = false)
{
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    Measured result;
    std::vector<std::unique_ptr<juce::ChildProcess>> children;
    // Every job takes every jobs-th preset, so that the costly categories spread evenly; the
    // first also measures the default state.
    for (int j = 0; j < jobs; ++j)
    {
        juce::StringArray args { self, digests ? "--render-digest" : "--measure", document.getFullPathName() };
        if (j == 0)
            args.add ("-1");
        for (size_t k = (size_t) j; k < indices.size(); k += (size_t) jobs)
            args.add (juce::String (indices[k]));
        if (args.size() == 3)
            break;
        auto child = std::make_unique<juce::ChildProcess>();
        if (! child->start (args, juce::ChildProcess::wantStdOut))
        {
            std::cerr << "Cannot start \"" << self << "\".\n";
            result.ok = false;
            return result;
        }
        children.push_back (std::move (child));
    }
    for (auto& child : children)
    {
        juce::StringArray lines;
        lines.addLines (child->readAllProcessOutput());
        for (const auto& line : lines)
        {
            const auto parts = juce::StringArray::fromTokens (line, false);
            if (parts.size() == 3)
                result.levels[parts[0].getIntValue()] = { parts[1].getDoubleValue(), parts[2].getDoubleValue() };
            else if (parts.size() == 2)
                result.digests[parts[0].getIntValue()] = parts[1];
        }
        if (child->getExitCode() != 0)
            result.ok = false;
    }
    return result;
}

/** Measures (or digests) the given presets of a document in this process, one line each. */
int measureListed (const juce::File& document, const juce::StringArray& indices, bool digests)
{
    const auto presets = trl::parsePresets (document.loadFileAsString());
    for (const auto& text : indices)
    {
        const int i = text.getIntValue();
        const auto rendered = i < 0 ? render ({}) : render (presets.getReference (i));
        if (digests)
        {
            std::cout << i << " " << digestOf (rendered) << std::endl;
            continue;
        }
        const auto level = levelOf (rendered);
        std::cout << i << " " << level.peakDb << " " << level.loudness << std::endl;
    }
    return 0;
}

juce::String fixed (double value, int places)
{
    return juce::String (value, places).paddedLeft (' ', 6);
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args.size() >= 2 && (args[0] == "--measure" || args[0] == "--render-digest"))
    {
        const juce::File document (args[1]);
        const bool digests = args[0] == "--render-digest";
        args.removeRange (0, 2);
        return measureListed (document, args, digests);
    }

    juce::File document (juce::File (TRILLITH_RESOURCES_DIR).getChildFile ("factory.json"));
    int jobs = 3;
    bool check = false, digest = false;
    for (int i = 0; i < args.size(); ++i)
    {
        if (args[i] == "--jobs" && i + 1 < args.size())
            jobs = std::max (1, args[++i].getIntValue());
        else if (args[i] == "--check")
            check = true;
        else if (args[i] == "--digest")
            digest = true;
        else
            document = juce::File::getCurrentWorkingDirectory().getChildFile (args[i]);
    }

    const auto text = document.loadFileAsString();
    const auto presets = trl::parsePresets (text);
    if (presets.isEmpty())
    {
        std::cerr << "\"" << document.getFullPathName() << "\" holds no factory presets.\n";
        return 1;
    }

    const auto started = juce::Time::getMillisecondCounterHiRes();
    std::vector<int> all;
    for (int i = 0; i < presets.size(); ++i)
        all.push_back (i);

    if (digest)
    {
        const auto rendered = measureAll (document, all, jobs, true);
        if (! rendered.ok || (int) rendered.digests.size() != presets.size() + 1)
        {
            std::cerr << "Rendering the presets failed.\n";
            return 1;
        }
        for (const auto& [i, sha] : rendered.digests)
            std::cout << juce::String (i).paddedLeft (' ', 3) << "  " << sha << "  "
                      << (i < 0 ? juce::String ("(default state)") : presets.getReference (i).name) << "\n";
        return 0;
    }

    const auto measured = measureAll (document, all, jobs);
    if (! measured.ok || measured.levels.count (-1) == 0 || (int) measured.levels.size() != presets.size() + 1)
    {
        std::cerr << "Measuring the presets failed.\n";
        return 1;
    }
    const double reference = measured.levels.at (-1).loudness;
    std::cout << "Default state: peak " << fixed (measured.levels.at (-1).peakDb, 1) << " dBFS, loudness "
              << fixed (reference, 1) << " LUFS\n";

    std::map<juce::String, float> outputs;
    std::vector<int> changed;
    int misses = 0;
    for (int i = 0; i < presets.size(); ++i)
    {
        const auto& preset = presets.getReference (i);
        const auto& level = measured.levels.at (i);
        const auto window = loudnessWindow (preset.name);
        const bool whisper = window.aim != 0.0;
        const double offset = level.loudness - reference;
        const bool held = offset < window.lowest && heldBackByPeak (level);
        const bool miss = level.peakDb > Limits::peakDb || (! window.contains (offset) && ! held);
        misses += miss ? 1 : 0;
        const float present = outputOf (preset);
        const float wanted = outputFor (present, level, reference, window);
        if (wanted != present)
        {
            outputs[preset.name] = wanted;
            changed.push_back (i);
        }
        std::cout << juce::String (i).paddedLeft (' ', 3) << "  " << preset.name.paddedRight (' ', 30) << " peak "
                  << fixed (level.peakDb, 1) << "  loudness " << fixed (level.loudness - reference, 1) << " LU"
                  << (whisper ? " (a whisper)" : "") << (held ? "  held back by its peak" : "") << (miss ? "  MISSES" : "")
                  << (wanted != present ? "  output " + fixed (present, 1) + " -> " + fixed (wanted, 1) : juce::String())
                  << "\n";
    }
    std::cout << misses << " of " << presets.size() << " presets miss a limit; " << changed.size() << " outputs to change.\n";

    if (check)
    {
        std::cout << "Measured in " << juce::String ((juce::Time::getMillisecondCounterHiRes() - started) / 1000.0, 1) << " s.\n";
        return misses > 0 ? 1 : 0;
    }

    if (! changed.empty())
    {
        const auto rewritten = withOutputs (text, outputs);
        if (! document.replaceWithText (rewritten, false, false, "\n"))
        {
            std::cerr << "Cannot write \"" << document.getFullPathName() << "\".\n";
            return 1;
        }

        // The changed presets once more, as the document now stands.
        const auto again = measureAll (document, changed, jobs);
        for (const int i : changed)
        {
            const auto& preset = presets.getReference (i);
            const auto& level = again.levels.at (i);
            const auto window = loudnessWindow (preset.name);
            const double offset = level.loudness - reference;
            const bool held = offset < window.lowest && heldBackByPeak (level);
            const bool miss = level.peakDb > Limits::peakDb || (! window.contains (offset) && ! held);
            std::cout << "now " << preset.name.paddedRight (' ', 30) << " peak " << fixed (level.peakDb, 1) << "  loudness "
                      << fixed (offset, 1) << " LU" << (held ? "  held back by its peak" : "") << (miss ? "  STILL MISSES" : "") << "\n";
        }
    }
    std::cout << "Done in " << juce::String ((juce::Time::getMillisecondCounterHiRes() - started) / 1000.0, 1) << " s.\n";
    return 0;
}
