// tunejudge: sings recorded, diphone and synthetic voices along note curves through hard-tune
// correctors (a built Trillith VST3, x42's fat1) and prints the judge's figures as markdown.
//
//   tunejudge --vst3 <bundle> [--rate 48000] [--hq 1|0] [--fat1] [--voice NAME] [--keep DIR] [--song]
//
// With --song it judges only the note starts of a sung line with words (tools/voices/make-song.sh).

#include "Correctors.h"
#include "SongJudge.h"
#include "Voices.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

using namespace tunejudge;

namespace
{
constexpr double pi = 3.14159265358979323846;
// These are MIDI note numbers, one unit to a semitone, so a cent is 0.01 in every curve below. All
// three belong to C major, the scale the correctors are set to, so each is its own correction
// target. The loops and per-note arrays below count on exactly three.
const double notes[] = { 55.0, 57.0, 62.0 }; // G3, A3, D4
// The steady stretches judged below begin 0.4 s into a note, ten times the glide's length, so a
// longer glide must still be over by then.
constexpr double noteSeconds = 3.0, glideSeconds = 0.04;

/** Raised-cosine glide from a to b over glideSeconds, starting at t = 0. */
double glide (double a, double b, double t)
{
    if (t <= 0.0)
        return a;
    if (t >= glideSeconds)
        return b;
    // The cosine gives zero slope at both ends, so the pitch curve has no corner. From 55 to 57, t
    // = 0.01 gives about 55.29 and t = 0.02, halfway, gives 56.
    return a + (b - a) * 0.5 * (1.0 - std::cos (pi * t / glideSeconds));
}

/** Three notes of 3 s, legato, sung `cents` off with vibrato of `depth` cents at 5.5 Hz. */
struct Case
{
    const char* name;
    double cents, depth;

    double noteAt (double t) const
    {
        // Clamped to the last note, so a time at or past 9 s still indexes the table.
        const int k = std::min (2, (int) (t / noteSeconds));
        const double into = t - k * noteSeconds;
        // The glide joins the scale notes, and the offset and vibrato are added afterwards from
        // the absolute time, so the vibrato's phase runs on through a note change. In the 35 ct
        // flat case t = 3.02 gives k = 1, into = 0.02, a glide value of 56 and a result of 55.65.
        const double note = k > 0 ? glide (notes[k - 1], notes[k], into) : notes[0];
        return note + 0.01 * cents + 0.01 * depth * std::sin (2.0 * pi * 5.5 * t);
    }
    /** The note the correction aims at, NaN outside a note's steady stretch. */
    static double targetAt (double t)
    {
        // No clamp here: k < 3 is tested before notes[k] is read, and times past the last note
        // give NaN. The stretch runs from 0.4 to 2.9 s of each note, leaving out the glide and the
        // correction's settling: t = 3.2 gives NaN, t = 3.5 gives 57.
        const int k = (int) (t / noteSeconds);
        const double into = t - k * noteSeconds;
        return k < 3 && into >= 0.4 && into < noteSeconds - 0.1 ? notes[k] : std::nan ("");
    }
};

// Offset and depth together decide whether the curve crosses its note. A depth of 50 ct around -35
// ct swings from -85 to +15 ct and crosses it, while a steady 35 ct offset stays on one side. The
// names also go into the kept files' names, so two cases must not share one.
const Case cases[] = {
    { "on pitch", 0.0, 0.0 },          { "35 ct flat", -35.0, 0.0 },         { "35 ct sharp", 35.0, 0.0 },
    { "centred ±20 ct vib", 0.0, 20.0 }, { "centred ±50 ct vib", 0.0, 50.0 }, { "flat ±50 ct vib", -35.0, 50.0 },
    { "sharp ±50 ct vib", 35.0, 50.0 },
};

/** A legato step at 0.8 s of 1.6 s between notes as sung, and the scale note it lands on. */
struct Step
{
    double from, to, target;
};
// Each end is sung 30 ct off a scale note, and the target is the scale note nearest to where the
// step ends: 57.3 and 56.7 both aim at 57. The steps go up and down, starting and landing both
// sharp and flat.
const Step steps[] = { { 55.3, 57.3, 57 }, { 57.3, 55.3, 55 }, { 54.7, 56.7, 57 }, { 56.7, 54.7, 55 }, { 54.7, 57.3, 57 },
                       { 57.3, 54.7, 55 }, { 55.3, 56.7, 57 }, { 56.7, 55.3, 55 }, { 54.7, 62.3, 62 } };
constexpr double stepAt = 0.8, stepLength = 1.6;

// Formats a table cell; NaN and infinity become a dash, so a figure that could not be measured
// never looks like a number. The format must take one double and fit in 32 characters.
std::string number (double v, const char* format = "%.1f")
{
    if (! std::isfinite (v))
        return "—";
    char text[32];
    std::snprintf (text, sizeof (text), format, v);
    return text;
}

/** Writes x as a 32-bit float WAV named after `name` into folder, if one is given. */
void keep (const juce::String& folder, const std::string& name, const std::vector<float>& x, double rate)
{
    if (folder.isEmpty())
        return;
    std::string file;
    // Letters, digits and dots stay, a space becomes a dash unless it would lead or follow one,
    // and other bytes are marked with a zero for the erase below. Slashes go too, so a name cannot
    // point into another folder. "sampled centred ±20 ct vib input" becomes
    // "sampled-centred-20-ct-vib-input".
    for (char ch : name)
        file += std::isalnum ((unsigned char) ch) || ch == '.' ? ch : (ch == ' ' && ! file.empty() && file.back() != '-') ? '-' : '\0';
    file.erase (std::remove (file.begin(), file.end(), '\0'), file.end());
    const auto path = juce::File (folder).getChildFile (juce::String (file) + ".wav");
    path.getParentDirectory().createDirectory();
    // JUCE's file output stream appends to an existing file, so an earlier run's file has to go
    // first.
    path.deleteFile();
    auto stream = path.createOutputStream();
    juce::WavAudioFormat wav;
    // The writer takes over the stream only when it is created. If that fails, the unique_ptr
    // still owns the stream and frees it on return.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 1, 32, {}, 0));
    if (writer == nullptr)
        return;
    stream.release(); // the writer owns it now
    const float* channels[] = { x.data() };
    writer->writeFromFloatArrays (channels, 1, (int) x.size());
}

/** Where a corrector's output lines up with its input (ms after the reported latency, and the
    correlation there) for a synthetic voice held on a scale note, so nothing to correct, that
    starts from silence: the onsets (the first moment within 6 dB of the steady level) place
    the output to within a period, the waveform then places it to the sample. */
std::pair<double, double> alignment (Corrector& c, double rate)
{
    // At 48000 Hz this is 72000 samples with a 240 sample fade. The fade keeps the start from
    // being a click, which would itself look like an onset.
    const int length = (int) (1.5 * rate), fade = (int) (0.005 * rate);
    auto input = trltest::sungVoice (rate, length, [] (double) { return 57.0; });
    for (int i = 0; i < fade; ++i)
        input[(size_t) i] *= (float) i / (float) fade;
    const auto output = c.run (input, rate);
    // The steady level is measured from 0.4 to 1.3 s, clear of the start and the end. The onset is
    // sought only before 0.4 s, with the energy taken over 2 ms to each side, nearly one period at
    // 220 Hz.
    const int from = (int) (0.4 * rate), to = (int) (1.3 * rate), half = (int) (0.002 * rate);
    const auto onset = [&] (const std::vector<float>& x) {
        double steady = 0.0;
        for (int i = from; i < to; ++i)
            steady += (double) x[(size_t) i] * x[(size_t) i] / (to - from);
        for (int i = 0; i + half < from; ++i)
        {
            double e = 0.0;
            for (int j = std::max (0, i - half); j < i + half; ++j)
                e += (double) x[(size_t) j] * x[(size_t) j] / (2 * half);
            // Both values are mean squares, so a quarter of the power is the 6 dB. Near the start
            // the window is cut at sample 0 but still divided by its full width, which counts the
            // missing part as silence.
            if (e > 0.25 * steady)
                return i;
        }
        return 0;
    };
    // Note 57 is 220 Hz, so a period at 48000 Hz is 218 samples and the search covers 109 to each
    // side of the coarse lag. A wider search could settle on a neighbouring period, where a steady
    // tone matches just as well.
    const int coarse = onset (output) - onset (input), period = (int) (rate / 220.0);
    // The starting score lies below the lowest possible correlation of -1, so the first lag tried
    // replaces it.
    std::pair<int, double> best { coarse, -2.0 };
    for (int lag = coarse - period / 2; lag <= coarse + period / 2; ++lag)
    {
        double ab = 0.0, aa = 0.0, bb = 0.0;
        for (int i = from; i < to; ++i)
        {
            const double a = input[(size_t) i], b = output[(size_t) (i + lag)];
            ab += a * b;
            aa += a * a;
            bb += b * b;
        }
        // Dividing by both energies makes the score independent of the corrector's gain. The tiny
        // term keeps a silent output at 0 instead of NaN.
        const double r = ab / std::sqrt (aa * bb + 1.0e-30);
        if (r > best.second)
            best = { lag, r };
    }
    return { 1000.0 * best.first / rate, best.second };
}

/** The note starts of the sung line: per note, the median |cents| against its scale note over
    the first 60 ms from where the input reaches it, for the input and each corrector. The
    tracker's frames fall differently on the audio with every offset of the song, and a first
    reading can land either side of a note's start, so each corrector sings it four times,
    after 0 to 12.5 ms of silence; the table gives each note's mean over those runs, then the
    worst note in any run and the mean over all of them. */
int judgeSong (std::vector<std::unique_ptr<Corrector>>& correctors, double rate, const juce::String& keepFolder)
{
    // The song, rendered once into the voices' folder.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tunejudge-voices");
    // Files already there are reused as they are, so after a change to the script or its sources
    // one of them has to be deleted to have the song rendered again. Both are needed: the audio,
    // and the words with their notes.
    const auto base = folder.getChildFile ("kal-song-16k").getFullPathName().toStdString();
    if (! juce::File (base + ".wav").existsAsFile() || ! juce::File (base + ".txt").existsAsFile())
    {
        const auto command = juce::String ("bash \"") + TUNEJUDGE_SONG_SCRIPT + "\" \"" + folder.getFullPathName() + "\"";
        if (std::system (command.toRawUTF8()) != 0)
        {
            std::fprintf (stderr, "tunejudge: the song could not be rendered (%s)\n", command.toRawUTF8());
            return 1;
        }
    }
    double recordingRate = 0.0;
    const auto recording = trltest::readWavMono (base + ".wav", &recordingRate);
    const auto words = trltest::readSong (base + ".txt");
    if (recording.empty() || words.empty())
    {
        std::fprintf (stderr, "tunejudge: cannot read %s.wav and .txt\n", base.c_str());
        return 1;
    }
    const auto input = trltest::resampled (recording, recordingRate, rate);
    keep (keepFolder, "song input", input, rate);
    const trltest::YinSettings yin;
    const auto sung = trltest::yinTrack (input, rate, yin);
    // The starts are found once, in the input, and used for every output. All columns are
    // therefore judged over the same moments, even where a corrector reaches the note later.
    const auto starts = trltest::noteStarts (sung, words);

    // Per column: each note's mean over the runs, the worst of any run, the mean of all.
    struct Column
    {
        std::vector<double> perNote;
        double worst = 0.0, mean = 0.0;
    };
    // Adds one run to a column. The caller passes the column's total number of runs, so each value
    // goes in already divided and the sums end as means: with 4 runs of 10 words each value weighs
    // 1/40 in the overall mean. The worst figure is taken undivided.
    const auto addRun = [&] (Column& column, const std::vector<float>& output, int runs) {
        const auto figures = trltest::judgeNoteStarts (trltest::yinTrack (output, rate, yin), words, starts);
        // Fills with zeros on the first run only; later runs find the size right and keep their
        // sums.
        column.perNote.resize (words.size(), 0.0);
        for (size_t k = 0; k < words.size(); ++k)
        {
            const double v = figures[k].medianCents; // NaN where nothing is voiced: shown as such
            column.perNote[k] += v / runs;
            // With a NaN second argument std::max returns the first, so an unvoiced note leaves
            // the worst figure alone, while the note's mean and the overall mean become NaN and
            // print as a dash.
            column.worst = std::max (column.worst, v);
            column.mean += v / (runs * (double) words.size());
        }
    };
    // Column 0 is the input, and column c + 1 belongs to corrector c. The table's headings below
    // follow the same order.
    std::vector<Column> columns (1 + correctors.size());
    addRun (columns[0], input, 1);
    constexpr int runs = 4;
    for (size_t c = 0; c < correctors.size(); ++c)
        for (int r = 0; r < runs; ++r)
        {
            // At 48000 Hz the four leads are 0, 200, 400 and 600 samples, evenly spaced with the
            // last at 12.5 ms.
            const auto lead = (size_t) std::lround (r * 0.0125 / (runs - 1) * rate);
            std::vector<float> led (lead, 0.0f);
            led.insert (led.end(), input.begin(), input.end());
            const auto output = correctors[c]->run (led, rate);
            // The output is as long as the input it was given and aligned to it, so dropping the
            // lead puts it back on the song's own time, where the note starts were measured.
            const std::vector<float> aligned (output.begin() + (long) lead, output.end());
            // Every run's output, its lead taken off, so that the runs line up sample for sample.
            keep (keepFolder, "song " + correctors[c]->name + (r == 0 ? "" : " after " + std::to_string (lead) + " samples"),
                  aligned, rate);
            addRun (columns[c + 1], aligned, runs);
        }

    // The 60 ms, 40 ct and other limits in this text are written out by hand, so they must be
    // changed along with the judge's settings.
    std::printf ("\n## Note starts of the sung line at %.0f Hz\n\nThe kal diphone voice singing %d words (%.1f s at %.0f Hz, "
                 "resampled): median |cents| against the scale note over the first 60 ms of each note, from where the "
                 "input first holds within 40 ct of its sung pitch for 20 of 25 ms, no earlier than 15 ms before the word's place "
                 "in the line; each corrector's mean over %d runs "
                 "after 0 to 12.5 ms of silence, the worst note of any run, and the mean of all.\n\n"
                 "| word | note | sung ct | start s | input |",
                 rate, (int) words.size(), recording.size() / recordingRate, recordingRate, runs);
    for (const auto& c : correctors)
        std::printf (" %s |", c->name.c_str());
    std::printf ("\n| --- | ---: | ---: | ---: | ---: |");
    for (size_t i = 0; i < correctors.size(); ++i)
        std::printf (" ---: |");
    std::printf ("\n");
    for (size_t k = 0; k < words.size(); ++k)
    {
        std::printf ("| %s | %d | %+.0f | %s |", words[k].word.c_str(), words[k].note, words[k].cents, number (starts[k], "%.3f").c_str());
        for (const auto& column : columns)
            std::printf (" %s |", number (column.perNote[k]).c_str());
        std::printf ("\n");
    }
    // The empty cells stand under note, sung ct and start, so that the figures begin in the input
    // column.
    std::printf ("| worst | | | |");
    for (const auto& column : columns)
        std::printf (" %s |", number (column.worst).c_str());
    std::printf ("\n| mean | | | |");
    for (const auto& column : columns)
        std::printf (" %s |", number (column.mean).c_str());
    std::printf ("\n");
    return 0;
}

int usage()
{
    std::fprintf (stderr, "usage: tunejudge --vst3 <bundle> [--rate 48000] [--hq 1|0] [--fat1] [--voice NAME] [--keep DIR] [--song]\n"
                          "       (at least one of --vst3 and --fat1; voices: sampled, diphone, synthetic)\n");
    // A bad command line exits with 2, while a failed render, load or read exits with 1.
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    juce::String bundle, only, keepFolder;
    double rate = 48000.0;
    bool hq = true, withFat1 = false, song = false;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String a (argv[i]);
        // An option that needs a value but comes last matches no branch and ends in the usage
        // text.
        const bool hasValue = i + 1 < argc;
        if (a == "--vst3" && hasValue)
            bundle = argv[++i];
        else if (a == "--rate" && hasValue)
            rate = std::atof (argv[++i]);
        else if (a == "--hq" && hasValue)
            hq = std::atoi (argv[++i]) != 0;
        else if (a == "--voice" && hasValue)
            only = argv[++i];
        else if (a == "--keep" && hasValue)
            keepFolder = argv[++i];
        else if (a == "--fat1")
            withFat1 = true;
        else if (a == "--song")
            song = true;
        else
            return usage();
    }
    // atof gives 0 for text that is not a number, so this also catches an unreadable rate. It
    // ensures at least one corrector too, which the crossing figures of the input rows depend on.
    if ((bundle.isEmpty() && ! withFat1) || rate < 8000.0)
        return usage();

    // Destruction runs in reverse, so this order matters: the correctors hold a reference to the
    // manager and must go before it, and JUCE itself has to outlast both.
    juce::ScopedJuceInitialiser_GUI juce;
    juce::AudioPluginFormatManager manager;
    manager.addDefaultFormats();
    std::vector<std::unique_ptr<Corrector>> correctors;
    juce::String error;
    if (bundle.isNotEmpty())
        correctors.push_back (Corrector::trillith (manager, juce::File (bundle).getFullPathName(), hq, error));
    if (withFat1)
        correctors.push_back (Corrector::fat1 (manager, error));
    for (const auto& c : correctors)
        if (c == nullptr)
        {
            std::fprintf (stderr, "tunejudge: %s\n", error.toRawUTF8());
            return 1;
        }

    // The song needs none of the sustained voices, so it branches off before they are rendered or
    // read.
    if (song)
        return judgeSong (correctors, rate, keepFolder);

    // The recordings, rendered once into a folder of their own.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tunejudge-voices");
    const auto oohs = folder.getChildFile ("oohs-a3.wav"), kal = folder.getChildFile ("kal-ah-a3.wav");
    if (! oohs.existsAsFile() || ! kal.existsAsFile())
    {
        const auto command = juce::String ("bash \"") + TUNEJUDGE_VOICES_SCRIPT + "\" --long \"" + folder.getFullPathName() + "\"";
        if (std::system (command.toRawUTF8()) != 0)
        {
            std::fprintf (stderr, "tunejudge: the voices could not be rendered (%s)\n", command.toRawUTF8());
            return 1;
        }
    }
    // The last voice has no recording, which is what makes sing use the synthesiser. The check
    // below therefore has to exempt it by name.
    std::vector<Voice> voices = { Voice::recorded ("sampled", oohs.getFullPathName().toStdString()),
                                  Voice::recorded ("diphone", kal.getFullPathName().toStdString()), Voice {} };
    voices.back().name = "synthetic";
    for (const auto& v : voices)
        if (v.name != "synthetic" && v.recording.empty())
        {
            std::fprintf (stderr, "tunejudge: cannot read the %s voice in %s\n", v.name.c_str(), folder.getFullPathName().toRawUTF8());
            return 1;
        }

    std::printf ("# Hard tune at %.0f Hz\n\n", rate);
    for (auto& c : correctors)
    {
        // This makes a run before the latency is printed, which stands at -1 until it has been
        // set. A latency of 480 samples at 48000 Hz prints as 10.00 ms, and the offset is what
        // remains after it has been taken out.
        const auto [offset, correlation] = alignment (*c, rate);
        std::printf ("- %s: latency %d samples (%.2f ms); an on-note voice comes out %+.2f ms "
                     "after it (r %.3f). Settings: %s.\n",
                     c->name.c_str(), c->latency, 1000.0 * c->latency / rate, offset, correlation, c->settingsText.c_str());
    }
    for (const auto& v : voices)
        if (! v.recording.empty())
            std::printf ("- %s voice: %.1f s recorded at %.0f Hz, own note %.2f.\n", v.name.c_str(),
                         v.recording.size() / v.recordingRate, v.recordingRate, v.ownNote);

    struct Row
    {
        // One table row for one signal: the input or one corrector's output, for one voice and
        // case.
        std::string voice, kase, processor;
        trltest::CrossingFigures crossing;
        trltest::NoteFigures perNote[3];
    };
    std::vector<Row> rows;
    struct Settle
    {
        std::string voice, step;
        double inputMs;
        // Keyed by the corrector's name, so two correctors must not share one.
        std::map<std::string, double> ms;
    };
    std::vector<Settle> settles;

    const trltest::JudgeSettings judge;
    const int length = (int) (3 * noteSeconds * rate);
    for (const auto& voice : voices)
    {
        if (only.isNotEmpty() && only != juce::String (voice.name))
            continue;
        for (const auto& kase : cases)
        {
            std::fprintf (stderr, "tunejudge: %s, %s\n", voice.name.c_str(), kase.name);
            const auto input = voice.sing (rate, length, [&kase] (double t) { return kase.noteAt (t); });
            keep (keepFolder, voice.name + " " + kase.name + " input", input, rate);
            const auto perNote = [] (const std::vector<trltest::YinFrame>& track, Row& row) {
                // The windows are 0.4 to 2.9, 3.4 to 5.9 and 6.4 to 8.9 s, the same stretches as
                // in Case::targetAt; change both together. The reference is the scale note and not
                // the sung pitch, so an input row shows how far off the singing was.
                for (int k = 0; k < 3; ++k)
                    row.perNote[k] = trltest::judgeNote (track, notes[k], k * noteSeconds + 0.4, (k + 1) * noteSeconds - 0.1);
            };
            Row in { voice.name, kase.name, "input", {}, {} };
            perNote (trltest::yinTrack (input, rate, judge.yin), in);
            // The input's crossing figures come out of judgeCrossings together with an output's,
            // so its row is added first and filled in later. An index is kept because push_back
            // may move the rows and leave a reference dangling.
            const size_t first = rows.size();
            rows.push_back (in);
            for (auto& c : correctors)
            {
                const auto output = c->run (input, rate);
                keep (keepFolder, voice.name + " " + kase.name + " " + c->name, output, rate);
                const auto report = trltest::judgeCrossings (input, output, rate, &Case::targetAt, judge);
                rows[first].crossing = report.input;
                Row out { voice.name, kase.name, c->name, report.output, {} };
                perNote (trltest::yinTrack (output, rate, judge.yin), out);
                rows.push_back (out);
            }
        }
        for (const auto& step : steps)
        {
            // The curve holds from until 0.8 s, glides, and holds to from 0.84 s on.
            const auto noteAt = [&step] (double t) { return glide (step.from, step.to, t - stepAt); };
            const auto input = voice.sing (rate, (int) (stepLength * rate), noteAt, true);
            const auto sung = trltest::yinTrack (input, rate, judge.yin);
            Settle s { voice.name, number (step.from) + " → " + number (step.to), 0.0, {} };
            // The input is timed against the note it sings, step.to, and the output below against
            // the scale note, step.target. For 55.3 to 57.3 those are 57.3 and 57. Both searches
            // end 50 ms before the audio does.
            s.inputMs = 1000.0 * (trltest::settledOnNote (sung, stepAt, stepLength - 0.05, step.to) - stepAt);
            keep (keepFolder, voice.name + " step " + s.step + " input", input, rate);
            for (auto& c : correctors)
            {
                const auto output = c->run (input, rate);
                keep (keepFolder, voice.name + " step " + s.step + " " + c->name, output, rate);
                s.ms[c->name] = trltest::settleAfterStepMs (sung, trltest::yinTrack (output, rate, judge.yin), stepAt,
                                                            stepLength - 0.05, step.to, step.target);
            }
            settles.push_back (s);
        }
    }

    std::printf ("\n## Around the crossings of the target note\n\n"
                 "Largest |cents| within ±12 ms of each crossing (median over crossings); share of frames, where the input "
                 "is voiced, with a YIN aperiodicity over 0.12; share of crossings where a strong harmonic (within 20 dB of "
                 "the loudest, below 5 kHz) dips more than 6 dB under its median over ±40 ms, and the median worst dip.\n\n"
                 "| voice | case | signal | crossings | peak ct | aperiodic %% | dipped %% | worst dip dB |\n"
                 "| --- | --- | --- | ---: | ---: | ---: | ---: | ---: |\n");
    for (const auto& r : rows)
    {
        const auto& f = r.crossing;
        // Without a crossing there is no peak or dip to report, so those cells get a dash. The
        // aperiodic share counts voiced frames and is shown either way.
        const bool any = f.crossings > 0;
        std::printf ("| %s | %s | %s | %d | %s | %s | %s | %s |\n", r.voice.c_str(), r.kase.c_str(), r.processor.c_str(), f.crossings,
                     any ? number (f.peakCents).c_str() : "—", number (100.0 * f.aperiodicShare).c_str(),
                     any ? number (100.0 * f.dippedShare, "%.0f").c_str() : "—", any ? number (f.worstDipDb).c_str() : "—");
    }

    std::printf ("\n## Per note\n\nCents against the scale note over each note's steady stretch (0.4 s in to 0.1 s before its end): "
                 "mean / RMS about the note / 1st–99th percentile spread.\n\n"
                 "| voice | case | signal | G3 | A3 | D4 |\n| --- | --- | --- | --- | --- | --- |\n");
    for (const auto& r : rows)
    {
        std::printf ("| %s | %s | %s |", r.voice.c_str(), r.kase.c_str(), r.processor.c_str());
        for (const auto& n : r.perNote)
            std::printf (" %s / %s / %s |", number (n.mean).c_str(), number (n.rms).c_str(), number (n.spread).c_str());
        std::printf ("\n");
    }

    std::printf ("\n## Legato steps\n\n40 ms raised-cosine steps between notes as sung (the recordings' own wobble taken out): "
                 "when the input settles within 10 ct of its new note (ms after the step starts), and how much later (ms) "
                 "the output settles within 10 ct of the scale note.\n\n| voice | step | input settles |");
    for (const auto& c : correctors)
        std::printf (" %s |", c->name.c_str());
    std::printf ("\n| --- | --- | ---: |");
    for (size_t i = 0; i < correctors.size(); ++i)
        std::printf (" ---: |");
    std::printf ("\n");
    for (const auto& s : settles)
    {
        std::printf ("| %s | %s | %s |", s.voice.c_str(), s.step.c_str(), number (s.inputMs).c_str());
        // The sign is printed because the figure is relative to the input: a negative one means
        // the output settled first. The lookup finds an entry for each corrector, since the step
        // loop stored one for all of them.
        for (const auto& c : correctors)
            std::printf (" %s |", number (s.ms.at (c->name), "%+.1f").c_str());
        std::printf ("\n");
    }
    return 0;
}
