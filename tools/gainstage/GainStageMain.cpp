// Gain-stages the factory presets: plays its recorded phrases (tests/fixtures: sung low and
// high, sung words, speech) through the default state and through every preset of the factory
// document, measures true peak and integrated loudness on each, and rewrites only the
// "output" value of the presets that miss the limits: every phrase's loudness within the
// preset's window, or as many as any level can put there. The document is the source of the
// factory presets and is committed; a build never runs this program.
// Usage: trillith_gainstage [factory.json] [--jobs N] [--check | --digest]
//   --check   measures and reports, and fails when a preset misses a limit; writes nothing.
//   --digest  prints the SHA-256 of every render, phrase by phrase (the default state
//             first), to compare two builds' sound to the bit; writes nothing.
#include "tools/gainstage/PresetLevels.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <iostream>
#include <map>

using namespace trl::gainstage;

namespace
{
struct Measured
{
    std::map<int, Levels> levels;             // by factory index, -1 for the default state
    std::map<int, juce::StringArray> digests; // the same, with --digest: one per phrase
    bool ok = true;
};

/** Measures (or digests) the presets named by `indices` (and the default state) on every
    phrase in `jobs` processes of this program. */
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
    constexpr int phraseCount = (int) std::size (recordings);
    for (auto& child : children)
    {
        juce::StringArray lines;
        lines.addLines (child->readAllProcessOutput());
        for (const auto& line : lines)
        {
            // The index, then a digest or a peak and a loudness for every phrase.
            auto parts = juce::StringArray::fromTokens (line, false);
            const int i = parts[0].getIntValue();
            parts.remove (0);
            if (digests && parts.size() == phraseCount)
                result.digests[i] = parts;
            else if (! digests && parts.size() == 2 * phraseCount)
                for (int p = 0; p < phraseCount; ++p)
                    result.levels[i][(size_t) p] = { parts[2 * p].getDoubleValue(), parts[2 * p + 1].getDoubleValue() };
        }
        if (child->getExitCode() != 0)
            result.ok = false;
    }
    return result;
}

/** Measures (or digests) the given presets of a document on every phrase in this process,
    one line each. */
int measureListed (const juce::File& document, const juce::StringArray& indices, bool digests)
{
    const auto presets = trl::parsePresets (document.loadFileAsString());
    for (const auto& text : indices)
    {
        const int i = text.getIntValue();
        std::cout << i;
        for (const auto phrase : recordings)
        {
            const auto rendered = i < 0 ? render ({}, phrase) : render (presets.getReference (i), phrase);
            if (digests)
            {
                std::cout << " " << digestOf (rendered);
                continue;
            }
            const auto level = levelOf (rendered);
            std::cout << " " << level.peakDb << " " << level.loudness;
        }
        std::cout << std::endl;
    }
    return 0;
}

juce::String fixed (double value, int places)
{
    return juce::String (value, places).paddedLeft (' ', 6);
}

/** Every phrase's figure, "choir  -2.3 oohs  -1.6 ...". */
juce::String perPhrase (const std::function<double (size_t)>& figure)
{
    juce::String text;
    for (const auto phrase : recordings)
        text << (text.isEmpty() ? "" : " ") << nameOf (phrase) << fixed (figure ((size_t) phrase), 1);
    return text;
}

/** A preset's line in the listing: its peak and loudness offset on every phrase, and whether
    it meets the limits. */
juce::String describe (const juce::String& name, const Levels& levels, const Levels& reference)
{
    const auto window = loudnessWindow (name);
    const auto staging = stagingOf (levels, reference);
    return name.paddedRight (' ', 30) + " peak " + perPhrase ([&] (size_t p) { return levels[p].peakDb; }) + "  loudness "
         + perPhrase ([&] (size_t p) { return levels[p].loudness - reference[p].loudness; }) + " LU"
         + (window.aim != 0.0 ? " (a whisper)" : "") + (heldBackByPeak (staging, window) ? "  held back by its peak" : "")
         + (spreadFits (staging, window) ? juce::String() : "  spread" + fixed (staging.spread(), 1) + " LU")
         + (meetsLimits (staging, window) ? "" : "  MISSES");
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

    for (const auto recording : recordings)
        if (recordedPhrase (recording).empty())
        {
            std::cerr << "Cannot read the recording \"" << nameOf (recording) << "\" in " << TRILLITH_VOICE_FIXTURES << ".\n";
            return 1;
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
        for (const auto& [i, shas] : rendered.digests)
            std::cout << juce::String (i).paddedLeft (' ', 3) << "  " << shas.joinIntoString ("  ") << "  "
                      << (i < 0 ? juce::String ("(default state)") : presets.getReference (i).name) << "\n";
        return 0;
    }

    const auto measured = measureAll (document, all, jobs);
    if (! measured.ok || measured.levels.count (-1) == 0 || (int) measured.levels.size() != presets.size() + 1)
    {
        std::cerr << "Measuring the presets failed.\n";
        return 1;
    }
    const auto& reference = measured.levels.at (-1);
    std::cout << "Default state: peak " << perPhrase ([&] (size_t p) { return reference[p].peakDb; }) << " dBFS, loudness "
              << perPhrase ([&] (size_t p) { return reference[p].loudness; }) << " LUFS\n";

    std::map<juce::String, float> outputs;
    std::vector<int> changed;
    int misses = 0, overPeak = 0, everyPhraseInside = 0, wide = 0;
    for (int i = 0; i < presets.size(); ++i)
    {
        const auto& preset = presets.getReference (i);
        const auto& levels = measured.levels.at (i);
        const auto window = loudnessWindow (preset.name);
        const auto staging = stagingOf (levels, reference);
        misses += meetsLimits (staging, window) ? 0 : 1;
        overPeak += staging.peakDb > Limits::peakDb ? 1 : 0;
        everyPhraseInside += staging.peakDb <= Limits::peakDb && phrasesWithin (staging, window) == (int) staging.offsets.size() ? 1 : 0;
        wide += spreadFits (staging, window) ? 0 : 1;
        const float present = outputOf (preset);
        const float wanted = outputFor (present, staging, window);
        if (wanted != present)
        {
            outputs[preset.name] = wanted;
            changed.push_back (i);
        }
        std::cout << juce::String (i).paddedLeft (' ', 3) << "  " << describe (preset.name, levels, reference)
                  << (wanted != present ? "  output " + fixed (present, 1) + " -> " + fixed (wanted, 1) : juce::String())
                  << "\n";
    }
    std::cout << overPeak << " presets over " << Limits::peakDb << " dBFS true peak; " << everyPhraseInside
              << " with every phrase within its window; " << wide << " whose phrases lie too far apart for it.\n"
              << misses << " of " << presets.size() << " presets miss a limit; " << changed.size() << " outputs to change.\n";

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
            const auto found = again.levels.find (i);
            const auto& name = presets.getReference (i).name;
            std::cout << "now " << (found != again.levels.end() ? describe (name, found->second, reference) : name + "  NOT MEASURED")
                      << "\n";
        }
    }
    std::cout << "Done in " << juce::String ((juce::Time::getMillisecondCounterHiRes() - started) / 1000.0, 1) << " s.\n";
    return 0;
}
