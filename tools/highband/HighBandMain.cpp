// Measures what shifting settings put above a voice's own spectral top: each case plays a
// recorded voice (tests/fixtures, at 48 kHz) through a fresh processor and prints the
// output's energy above 9.5 kHz and above 5 kHz against its whole, beside the input's.
// Usage: trillith_highband DIR [CASE]     renders every case (or the one named) into DIR
//                                         (32-bit float WAV) and prints the figures
//        trillith_highband --compare A B  compares two such directories over 5 ms windows:
//                                         the loudest window above 8 kHz in each (against the
//                                         render's mean power) and the most any window above
//                                         8 kHz rose from A to B
//        trillith_highband --bursts K N [LIST] every N-th factory preset from the K-th (or those
//                                         whose indices LIST names, comma-separated) on every
//                                         staging recording: its loudest 10 ms window against
//                                         the render's 90th percentile of windows; with
//                                         TRILLITH_BURST_DUMP=DIR each render's left channel
//                                         is written there
#include "tools/gainstage/PresetLevels.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

using namespace trl::gainstage;

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;

std::vector<float> readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr || (int) std::lround (reader->sampleRate) != (int) rate)
        return {};
    juce::AudioBuffer<float> buffer (1, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, false);
    return { buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples() };
}

bool writeWav (const juce::File& file, const std::vector<float>& x)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (file.createOutputStream().release(), rate, 1, 32, {}, 0));
    if (writer == nullptr)
        return false;
    const float* channels[] = { x.data() };
    return writer->writeFromFloatArrays (channels, 1, (int) x.size());
}

/** Shares of the energy above `edges` (Hz) against the whole, in dB, from Hann frames. */
std::vector<double> bandShares (const std::vector<float>& x, std::initializer_list<double> edges, int order = 12)
{
    const int size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<double> high (edges.size(), 0.0);
    double all = 0.0;
    std::vector<float> data ((size_t) (2 * size));
    for (size_t at = 0; at + (size_t) size <= x.size(); at += (size_t) size / 2)
    {
        std::fill (data.begin(), data.end(), 0.0f);
        for (int i = 0; i < size; ++i)
            data[(size_t) i] = x[at + (size_t) i] * (float) (0.5 - 0.5 * std::cos (2.0 * pi * i / size));
        fft.performFrequencyOnlyForwardTransform (data.data());
        for (int b = 1; b < size / 2; ++b)
        {
            const double p = (double) data[(size_t) b] * data[(size_t) b];
            all += p;
            size_t k = 0;
            for (double e : edges)
                high[k++] += b * rate / size > e ? p : 0.0;
        }
    }
    std::vector<double> db;
    for (double h : high)
        db.push_back (10.0 * std::log10 (std::max (h, 1.0e-30) / std::max (all, 1.0e-30)));
    return db;
}

/** Energy above 8 kHz in 5 ms windows (256-point Hann frames every 240 samples), in dB
    against the signal's mean power. */
std::vector<double> highWindows (const std::vector<float>& x)
{
    constexpr int order = 8, size = 1 << order, hop = 240;
    juce::dsp::FFT fft (order);
    double mean = 0.0;
    for (float v : x)
        mean += (double) v * v;
    mean = std::max (mean / std::max<size_t> (x.size(), 1), 1.0e-30);
    std::vector<double> out;
    std::vector<float> data ((size_t) (2 * size));
    for (size_t at = 0; at + (size_t) size <= x.size(); at += hop)
    {
        std::fill (data.begin(), data.end(), 0.0f);
        for (int i = 0; i < size; ++i)
            data[(size_t) i] = x[at + (size_t) i] * (float) (0.5 - 0.5 * std::cos (2.0 * pi * i / size));
        fft.performFrequencyOnlyForwardTransform (data.data());
        double p = 0.0;
        for (int b = 1; b < size / 2; ++b)
            if (b * rate / size > 8000.0)
                p += (double) data[(size_t) b] * data[(size_t) b];
        out.push_back (10.0 * std::log10 (std::max (p / (0.375 * size * size / 2.0), 1.0e-30) / mean));
    }
    return out;
}

struct Case
{
    juce::String label;
    trl::FactoryPreset preset;
    std::function<const std::vector<float>&()> input;
    bool held = false; // a note cut from its middle: measured from 0.4 s to its end, past its cut edges
};

trl::FactoryPreset settings (const juce::String& name, std::initializer_list<std::pair<const char*, juce::var>> values)
{
    trl::FactoryPreset p;
    p.name = name;
    for (const auto& [id, value] : values)
        p.params.set (id, value);
    return p;
}

std::vector<Case> cases()
{
    static const auto aah = readWav (juce::File (TRILLITH_VOICE_FIXTURES).getChildFile ("aahs-a3-lp-48k.wav"));
    const auto rec = [] (Recording r) { return [r]() -> const std::vector<float>& { return recordedPhrase (r); }; };
    const auto aahs = []() -> const std::vector<float>& { return aah; };

    std::vector<Case> all {
        { "aah-robot-c5", settings ("ROBOT C5", { { "mode", "ROBOT" }, { "pitch", 0 } }), aahs, true },
        { "words-robot-c5", settings ("ROBOT C5", { { "mode", "ROBOT" }, { "pitch", 0 } }), rec (Recording::words) },
        { "words-transpose+12", settings ("TRANSPOSE +12", { { "mode", "TRANSPOSE" }, { "pitch", 12 } }), rec (Recording::words) },
    };
    for (const auto r : { Recording::speech, Recording::oohs })
    {
        const juce::String name = nameOf (r);
        all.push_back ({ name + "-tune", settings ("TUNE", { { "mode", "TUNE" } }), rec (r) });
        for (const int st : { -3, 3 })
            all.push_back ({ name + "-transpose" + (st > 0 ? "+" : "") + juce::String (st),
                             settings ("TRANSPOSE", { { "mode", "TRANSPOSE" }, { "pitch", st } }), rec (r) });
    }
    for (const auto& p : trl::factoryPresets())
        if (p.category == "Robot" || p.name == "Octave Robot")
            all.push_back ({ "words-" + p.name.replace (" ", "_"), p, rec (Recording::words) });
    return all;
}

int render (const juce::File& dir, const juce::String& only)
{
    dir.createDirectory();
    std::printf ("| case | input >9.5 kHz dB | output >9.5 kHz dB | input >5 kHz dB | output >5 kHz dB |\n|---|---|---|---|---|\n");
    for (const auto& c : cases())
    {
        if (only.isNotEmpty() && c.label != only)
            continue;
        const auto& in = c.input();
        if (in.empty())
        {
            std::fprintf (stderr, "%s: no input\n", c.label.toRawUTF8());
            return 1;
        }
        const auto out = trl::gainstage::render (c.preset, in);
        if (! writeWav (dir.getChildFile (c.label + ".wav"), out.left))
            return 1;
        auto measured = out.left;
        auto source = in;
        if (c.held)
        {
            const auto from = (size_t) (0.4 * rate);
            measured = { out.left.begin() + (long) from, out.left.begin() + (long) in.size() };
            source = { in.begin() + (long) from, in.end() };
        }
        const auto a = bandShares (source, { 9500.0, 5000.0 });
        const auto b = bandShares (measured, { 9500.0, 5000.0 });
        std::printf ("| %s | %.1f | %.1f | %.1f | %.1f |\n", c.label.toRawUTF8(), a[0], b[0], a[1], b[1]);
        std::fflush (stdout);
    }
    return 0;
}

int compare (const juce::File& before, const juce::File& after)
{
    std::printf ("| case | loudest 5 ms >8 kHz before dB | after dB | most a window rose dB | that window after dB | at s |\n|---|---|---|---|---|---|\n");
    for (const auto& c : cases())
    {
        const auto a = highWindows (readWav (before.getChildFile (c.label + ".wav")));
        const auto b = highWindows (readWav (after.getChildFile (c.label + ".wav")));
        if (a.empty() || a.size() != b.size())
        {
            std::fprintf (stderr, "%s: renders missing or of different lengths\n", c.label.toRawUTF8());
            return 1;
        }
        double loudA = -300.0, loudB = -300.0, rose = -300.0, roseAt = -300.0, when = 0.0;
        for (size_t i = 0; i < a.size(); ++i)
        {
            loudA = std::max (loudA, a[i]);
            loudB = std::max (loudB, b[i]);
            if (b[i] > -100.0 && b[i] - a[i] > rose) // windows with anything in them
            {
                rose = b[i] - a[i];
                roseAt = b[i];
                when = (double) i * 240.0 / rate;
            }
        }
        std::printf ("| %s | %.1f | %.1f | %+.1f | %.1f | %.2f |\n", c.label.toRawUTF8(), loudA, loudB, rose, roseAt, when);
    }
    return 0;
}
/** Every k-th of n factory presets on every recording: the loudest 10 ms window against the
    render's 90th percentile of windows, in dB, and where it lies. */
int bursts (int k, int n, const juce::String& only)
{
    const auto& presets = trl::factoryPresets();
    const auto wanted = juce::StringArray::fromTokens (only, ",", "");
    for (int i = k; i < presets.size(); i += n)
    {
        if (only.isNotEmpty() && ! wanted.contains (juce::String (i)))
            continue;
        for (auto recording : recordings)
        {
            const auto out = trl::gainstage::render (presets.getReference (i), recording);
            if (const char* dump = std::getenv ("TRILLITH_BURST_DUMP"))
                writeWav (juce::File (dump).getChildFile (juce::String (i) + "-" + nameOf (recording) + ".wav"), out.left);
            const auto burst = burstOf (out);
            std::printf ("%3d %-28s %-7s %6.1f dB at %5.2f s, window %6.1f dBFS\n", i, presets.getReference (i).name.toRawUTF8(),
                         nameOf (recording), burst.overDb, burst.atSeconds, burst.windowDb);
            std::fflush (stdout);
        }
    }
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    if (argc == 4 && juce::String (argv[1]) == "--compare")
        return compare (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]),
                        juce::File::getCurrentWorkingDirectory().getChildFile (argv[3]));
    if ((argc == 4 || argc == 5) && juce::String (argv[1]) == "--bursts")
        return bursts (std::atoi (argv[2]), std::atoi (argv[3]), argc == 5 ? argv[4] : "");
    if (argc == 2 || argc == 3)
        return render (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]), argc == 3 ? argv[2] : "");
    std::fprintf (stderr, "usage: trillith_highband DIR [CASE] | --compare BEFORE AFTER | --bursts K N [LIST]\n");
    return 2;
}
