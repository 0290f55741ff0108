/*
 * Plays factory presets offline through a new processor and turns the stereo result into a true
 * peak, an integrated loudness and a burst figure, from which an output level is chosen. `measure`
 * renders and measures the recordings; `stagingOf` subtracts a reference's loudness from the
 * result, phrase by phrase, so both must be in the same order. The window and limit checks then
 * work on those numbers alone, and `outputFor` searches candidate levels without rendering again.
 * `withOutputs` edits the chosen values into the preset document as text. Results pass from step
 * to step by value, and the caller links the steps.
 */
#include "tools/gainstage/PresetLevels.h"

#include "core/PluginProcessor.h"
#include "engine/Biquad.h"
#include "tools/gainstage/Interpolate.h"

#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>
#include <cmath>

namespace trl::gainstage
{
namespace
{
constexpr double pi = juce::MathConstants<double>::pi;
/** The silence played after the phrase, so that echoes and tails count. */
constexpr double tailSeconds = 1.0;

/** The two stages of the K-weighting at a rate: a high shelf of +4 dB above about 1.7 kHz
    and a high-pass at about 38 Hz. */
std::pair<Biquad, Biquad> kWeighting (double sampleRate)
{
    std::pair<Biquad, Biquad> stages;
    double k = std::tan (pi * 1681.974450955533 / sampleRate);
    const double q = 0.7071752369554196;
    const double vh = std::pow (10.0, 3.999843853973347 / 20.0);
    const double vb = std::pow (vh, 0.4996667741545416);
    double a0 = 1.0 + k / q + k * k;
    // Dividing by a0 gives unit gain at 0 Hz and a gain of vh, about 1.585 or +4 dB, at the top of
    // the band.
    stages.first.setCoefficients ((vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
                                  2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0);

    k = std::tan (pi * 38.13547087602444 / sampleRate);
    const double hq = 0.5003270373238773;
    a0 = 1.0 + k / hq + k * k;
    // The numerator is left undivided by a0, which makes the gain at the top of the band a0
    // instead of 1: about 1.005, or 0.04 dB, at 48 kHz.
    stages.second.setCoefficients (1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / hq + k * k) / a0);
    return stages;
}

// Takes a mean power summed over the channels. The floor keeps the logarithm finite, so silence
// reads -300.691.
double meanSquareToLoudness (double sum) { return -0.691 + 10.0 * std::log10 (std::max (sum, 1.0e-30)); }
} // namespace

const std::vector<int>& heldNotes()
{
    static const std::vector<int> notes { 59, 62, 67, 55 };
    return notes;
}

bool wantsHeldNotes (const FactoryPreset& preset)
{
    const auto& p = preset.params;
    return p.getWithDefault ("mode", {}).toString() == "MIDI" || p.getWithDefault ("keySource", {}).toString() == "MIDI"
        || (bool) p.getWithDefault ("vocOn", false) || (bool) p.getWithDefault ("tbxOn", false);
}

Rendered render (const FactoryPreset& preset, Phrase which)
{
    return render (preset, sungPhrase (which));
}

Rendered render (const FactoryPreset& preset, Recording recording)
{
    return render (preset, recordedPhrase (recording));
}

// Feeds the mono phrase to both channels block by block, then zeros once it runs out. The output
// is not shifted back by the latency, so the sound starts that much later in the result, and the
// length is extended to keep the end of the tail.
Rendered render (const FactoryPreset& preset, const std::vector<float>& phrase)
{
    TrillithAudioProcessor processor;
    applyPreset (processor.apvts, preset);
    processor.setNonRealtime (true);
    processor.prepareToPlay (rate, blockSize);

    // The latency is read after the preset is applied and the processor prepared, since a
    // processor may set it in either step.
    const int length = (int) phrase.size() + processor.getLatencySamples() + (int) (tailSeconds * rate);
    std::vector<float> left ((size_t) length), right ((size_t) length);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (int start = 0; start < length; start += blockSize)
    {
        const int n = std::min (blockSize, length - start);
        // The last block may be shorter than `blockSize`; the final argument shrinks the buffer
        // without allocating again.
        buffer.setSize (2, n, false, false, true);
        for (int i = 0; i < n; ++i)
        {
            const auto at = (size_t) (start + i);
            const float x = at < phrase.size() ? phrase[at] : 0.0f;
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);
        }
        // The processor may leave events in the buffer, and the first block's note-ons would
        // otherwise be sent again with later blocks.
        midi.clear();
        // No note-off follows, so the notes stay held through the tail as well.
        if (start == 0 && wantsHeldNotes (preset))
            for (const int note : heldNotes())
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
        processor.processBlock (buffer, midi);
        std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + n, left.begin() + start);
        std::copy (buffer.getReadPointer (1), buffer.getReadPointer (1) + n, right.begin() + start);
    }
    processor.releaseResources();
    return { std::move (left), std::move (right) };
}

Level levelOf (const Rendered& rendered)
{
    Level level;
    level.peakDb = std::max (truePeakDb (rendered.left), truePeakDb (rendered.right));
    level.loudness = integratedLoudness (rendered.left, rendered.right, rate);
    level.burstDb = burstOf (rendered).overDb;
    return level;
}

Burst burstOf (const Rendered& rendered)
{
    // Windows lie end to end, and a remainder shorter than 10 ms at the end is dropped.
    const size_t w = (size_t) (0.01 * rate);
    std::vector<double> windows;
    for (size_t s = 0; s + w <= std::min (rendered.left.size(), rendered.right.size()); s += w)
    {
        double sum = 0.0;
        for (size_t j = s; j < s + w; ++j)
            sum += 0.5 * ((double) rendered.left[j] * rendered.left[j] + (double) rendered.right[j] * rendered.right[j]);
        // The small term puts a silent window at -200 dB instead of minus infinity. A constant
        // full-scale signal reads 0 dB, a full-scale sine about -3 dB.
        windows.push_back (10.0 * std::log10 (sum / (double) w + 1.0e-20));
    }
    Burst burst;
    if (windows.empty())
        return burst;
    const auto loudest = std::max_element (windows.begin(), windows.end());
    burst.windowDb = *loudest;
    burst.atSeconds = (double) (loudest - windows.begin()) * 0.01;
    // `nth_element` reorders what it is given, while `loudest` still points into `windows`, hence
    // the copy.
    auto sorted = windows;
    // With 100 windows this picks index 90 in rising order. With ten or fewer it picks the last,
    // the loudest itself, so `overDb` is 0.
    std::nth_element (sorted.begin(), sorted.begin() + (std::ptrdiff_t) (sorted.size() * 9 / 10), sorted.end());
    burst.overDb = *loudest - sorted[sorted.size() * 9 / 10];
    return burst;
}

double truePeakDb (const std::vector<float>& signal)
{
    float peak = 0.0f;
    for (const float x : upsample (signal, 4))
        peak = std::max (peak, std::abs (x));
    // An empty or silent signal reads -200 dB.
    return 20.0 * std::log10 (std::max ((double) peak, 1.0e-10));
}

Levels measure (const FactoryPreset& preset)
{
    Levels levels;
    // The enum value serves as the index, so the values in `recordings` must be distinct and run
    // from 0 to one below their number.
    for (const auto recording : recordings)
        levels[(size_t) recording] = levelOf (render (preset, recording));
    return levels;
}

// Hashes the float bytes, not their values: 0.0f and -0.0f compare equal but give different
// digests.
juce::String digestOf (const Rendered& rendered)
{
    juce::MemoryBlock bytes;
    bytes.append (rendered.left.data(), rendered.left.size() * sizeof (float));
    bytes.append (rendered.right.data(), rendered.right.size() * sizeof (float));
    return juce::SHA256 (bytes).toHexString();
}

// `right` is read up to the length of `left` and must be at least as long.
double integratedLoudness (const std::vector<float>& left, const std::vector<float>& right, double sampleRate)
{
    // K-weighted power of both channels, summed per sample.
    std::vector<double> power (left.size());
    // The filters carry state from sample to sample, so each channel needs its own pair.
    auto [shelfL, highL] = kWeighting (sampleRate);
    auto [shelfR, highR] = kWeighting (sampleRate);
    for (size_t i = 0; i < left.size(); ++i)
    {
        const double l = highL.process (shelfL.process (left[i]));
        const double r = highR.process (shelfR.process (right[i]));
        power[i] = l * l + r * r;
    }

    // Mean power of every whole 400 ms block, a new block every 100 ms.
    const auto blockLength = (size_t) std::lround (0.4 * sampleRate), hop = (size_t) std::lround (0.1 * sampleRate);
    // One second at 48 kHz gives blocks of 19200 samples at steps of 4800, seven in all. A signal
    // shorter than 400 ms gives none and ends up at the silence floor.
    std::vector<double> blocks;
    for (size_t start = 0; start + blockLength <= power.size(); start += hop)
    {
        double sum = 0.0;
        for (size_t i = start; i < start + blockLength; ++i)
            sum += power[i];
        blocks.push_back (sum / (double) blockLength);
    }

    // Averages powers, not decibels, over the blocks strictly above the gate; 0 when none pass.
    const auto gatedMean = [&] (double gate)
    {
        double sum = 0.0;
        int count = 0;
        for (const double z : blocks)
            if (meanSquareToLoudness (z) > gate)
            {
                sum += z;
                ++count;
            }
        return count > 0 ? sum / count : 0.0;
    };
    // If the blocks above -70 average -20 LUFS, the second pass gates at -30. If none pass, this
    // value falls far below -70 and the fixed gate holds.
    const double relativeGate = meanSquareToLoudness (gatedMean (-70.0)) - 10.0;
    return meanSquareToLoudness (gatedMean (std::max (-70.0, relativeGate)));
}

// The match is case-sensitive. The aim need not be the window's middle: the whisper window's
// middle is -3 while its aim is -6, and the aim matters only as the last criterion in
// `placementOf`.
LoudnessWindow loudnessWindow (const juce::String& presetName)
{
    // A whisper is quieter than the sung voice, never louder than it.
    if (presetName.contains ("Whisper"))
        return { -9.0, 3.0, -6.0 };
    return { -3.0, 3.0, 0.0 };
}

double Staging::loudest() const noexcept { return *std::max_element (offsets.begin(), offsets.end()); }

double Staging::quietest() const noexcept { return *std::min_element (offsets.begin(), offsets.end()); }

// Shifts the measured numbers by the same amount, which holds as long as the output level acts as
// a plain gain on the finished sound.
Staging Staging::raisedBy (double db) const noexcept
{
    auto raised = *this;
    raised.peakDb += db;
    for (auto& offset : raised.offsets)
        offset += db;
    return raised;
}

Staging stagingOf (const Levels& preset, const Levels& reference)
{
    Staging staging;
    for (size_t p = 0; p < preset.size(); ++p)
    {
        staging.peakDb = std::max (staging.peakDb, preset[p].peakDb);
        staging.offsets[p] = preset[p].loudness - reference[p].loudness;
    }
    return staging;
}

namespace
{
/** How well an output level places a preset, compared field by field, larger is better:
    the phrases inside the window, whether none lies above it (of two levels that leave one
    phrase out, the quieter: louder than the window is what a producer hears first), the
    least room an inside phrase keeps to its edges (up to the margin) and how near the aim the
    middle of all the phrases lies, the last two in hundredths of an LU. */
std::array<long, 4> placementOf (const Staging& staging, const LoudnessWindow& window)
{
    long inside = 0;
    // Starting at the margin caps the reward: in a window from -3 to 3, an offset of 0 scores 0.5
    // and one of 2.8 scores 0.2.
    double room = Limits::margin;
    for (const double offset : staging.offsets)
        if (window.contains (offset))
        {
            ++inside;
            room = std::min ({ room, offset - window.lowest, window.highest - offset });
        }
    const double middle = 0.5 * (staging.loudest() + staging.quietest());
    const auto hundredths = [] (double lu) { return std::lround (lu * 100.0); };
    // Arrays compare from the first element on, so the order here is the order of priority.
    // Rounding lets levels that differ by floating-point noise tie, which leaves the choice to the
    // smallest change in `outputFor`.
    return { inside, staging.loudest() <= window.highest ? 1L : 0L, inside > 0 ? hundredths (room) : 0L,
             -hundredths (std::abs (middle - window.aim)) };
}
} // namespace

bool heldBackByPeak (const Staging& staging, const LoudnessWindow& window)
{
    // The peak threshold comes to -2.5 dBFS: with a phrase below the window, a peak of -2 counts
    // as held back and one of -3 does not.
    return staging.quietest() < window.lowest && staging.peakDb >= Limits::peakDb - Limits::peakRoom;
}

int phrasesWithin (const Staging& staging, const LoudnessWindow& window)
{
    const bool held = heldBackByPeak (staging, window);
    // A phrase above the window does not count even when the preset is held back, since lowering
    // the level is still possible.
    return (int) std::count_if (staging.offsets.begin(), staging.offsets.end(), [&] (double offset)
                                { return window.contains (offset) || (offset < window.lowest && held); });
}

int mostWithin (const Staging& staging, const LoudnessWindow& window)
{
    // Some best level puts the quietest phrase it holds on the window's lower edge.
    int most = 0;
    // Offsets of 0, 2 and 7 in a window 6 wide give two from 0 (0 and 2), two from 2 (2 and 7) and
    // one from 7, so the answer is 2.
    for (const double low : staging.offsets)
        most = std::max (most, (int) std::count_if (staging.offsets.begin(), staging.offsets.end(), [&] (double offset)
                                                    { return offset >= low && offset <= low + window.width(); }));
    return most;
}

bool spreadFits (const Staging& staging, const LoudnessWindow& window)
{
    return staging.spread() <= window.width();
}

bool meetsLimits (const Staging& staging, const LoudnessWindow& window)
{
    if (staging.peakDb > Limits::peakDb)
        return false;
    if (spreadFits (staging, window))
        return phrasesWithin (staging, window) == (int) staging.offsets.size();
    // For a window 6 LU wide this accepts a spread of up to 13 LU. Phrases held back by the peak
    // count towards the number reached, but `mostWithin` ignores peaks.
    return phrasesWithin (staging, window) >= mostWithin (staging, window)
        && staging.spread() <= window.width() + Limits::spreadBeyondWindow;
}

float outputFor (float presentDb, const Staging& staging, const LoudnessWindow& window)
{
    const auto inside = [&] (double offset) { return window.contains (offset, Limits::margin); };
    // A level that already sits clear of the limits is returned untouched, not rounded to tenths,
    // so small changes in the measurements do not move it.
    if (staging.peakDb <= Limits::peakDb - Limits::margin && std::all_of (staging.offsets.begin(), staging.offsets.end(), inside))
        return presentDb;

    // Every level of the output's range in tenths; of equal placements the smallest change wins.
    const double present = (double) presentDb;
    const auto change = [&] (int tenths) { return std::abs (tenths / 10.0 - present); };
    // Also the result, as -24.0 dB, when no candidate keeps the peak low enough.
    int best = -240;
    std::array<long, 4> bestPlacement {};
    bool found = false;
    for (int t = -240; t <= 120; ++t)
    {
        // The staging was measured at the present level, so only the difference is applied: from
        // -2.0, the candidate -3.0 shifts it by -1.0 dB.
        const auto raised = staging.raisedBy (t / 10.0 - present);
        if (raised.peakDb > Limits::peakDb - Limits::margin)
            continue;
        const auto placement = placementOf (raised, window);
        // `found` lets the first allowed level in whatever its placement, as the initial zeros are
        // not a real score.
        if (! found || placement > bestPlacement || (placement == bestPlacement && change (t) < change (best)))
        {
            best = t;
            bestPlacement = placement;
            found = true;
        }
    }
    return (float) (best / 10.0);
}

float outputOf (const FactoryPreset& preset)
{
    return (float) (double) preset.params.getWithDefault ("output", 0.0);
}

namespace
{
juce::String decibels (float value)
{
    // A small negative value such as -0.04 rounds to "-0.0", which is written without the sign.
    const auto text = juce::String (value, 1);
    return text == "-0.0" ? juce::String ("0.0") : text;
}

/** The text between the first pair of double quotes of a line. */
juce::String quoted (const juce::String& line)
{
    return line.fromFirstOccurrenceOf ("\"", false, false).upToFirstOccurrenceOf ("\"", false, false);
}
} // namespace

// Works on lines, not on parsed JSON, and relies on the exact indentation: six spaces before
// "name" and "params", eight before a parameter, with the name ahead of the params. Line breaks
// come back as "\n".
juce::String withOutputs (const juce::String& document, const std::map<juce::String, float>& outputs)
{
    juce::StringArray lines; // after a final line break, an empty last line: joined, the same text
    lines.addLines (document);

    juce::String name;
    bool inParams = false, listed = false;
    for (int i = 0; i < lines.size(); ++i)
    {
        const auto& line = lines[i];
        if (line.startsWith ("      \"name\": "))
        {
            // Parsing the value as JSON resolves escapes, so the name can match the map's keys.
            name = juce::JSON::fromString (line.fromFirstOccurrenceOf (":", false, false).trim().trimCharactersAtEnd (",")).toString();
            continue;
        }
        if (line.startsWith ("      \"params\": {"))
        {
            inParams = true;
            listed = false;
            continue;
        }
        if (! inParams)
            continue;
        const auto found = outputs.find (name);
        if (line.startsWith ("        \"") && quoted (line) == "output")
        {
            // Set even for a preset that is not in `outputs`; an existing line is rewritten with
            // its trailing comma kept.
            listed = true;
            if (found != outputs.end())
                lines.set (i, "        \"output\": " + decibels (found->second) + (line.trimEnd().endsWithChar (',') ? "," : ""));
        }
        else if (line.startsWith ("      }"))
        {
            inParams = false;
            // A missing entry already means 0 dB, as in `outputOf`, so a zero is not added.
            if (! listed && found != outputs.end() && found->second != 0.0f)
            {
                // The former last parameter needs a comma before the new one; an opening brace,
                // when the params are empty, does not.
                if (! lines[i - 1].trimEnd().endsWithChar ('{'))
                    lines.set (i - 1, lines[i - 1] + ",");
                // The insertion can move the stored strings, so `line` must not be read after it.
                lines.insert (i, "        \"output\": " + decibels (found->second));
                ++i;
            }
        }
    }
    return lines.joinIntoString ("\n");
}
} // namespace trl::gainstage
