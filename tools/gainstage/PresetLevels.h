#pragma once

#include "core/Presets.h"
#include "tools/gainstage/RecordedPhrase.h"
#include "tools/gainstage/SungPhrase.h"

#include <juce_core/juce_core.h>

#include <array>
#include <iterator>
#include <map>
#include <vector>

namespace trl::gainstage
{
/** The rate and block size every preset is played at. */
inline constexpr double rate = phraseRate;
inline constexpr int blockSize = 512;

/** The notes held through the phrase for a preset that plays MIDI notes (MIDI mode, keys as
    the scale, the vocoder or the talkbox), on every phrase: G3, B3, D4 and G4, the G3 struck
    last. */
const std::vector<int>& heldNotes();
bool wantsHeldNotes (const FactoryPreset& preset);

/** What a setting does to a phrase: its true peak and its integrated loudness. */
struct Level
{
    double peakDb = -200.0;    // dBFS true peak (4x oversampled), both channels
    double loudness = -200.0;  // LUFS (ITU-R BS.1770), both channels
    double burstDb = 0.0;      // the loudest 10 ms window over the 90th percentile of windows, dB
};

/** Both channels of what a setting made of a phrase. */
struct Rendered
{
    std::vector<float> left, right;
};

/** Plays a phrase (and the tail that follows it) through a fresh processor at the preset's
    settings, or at the default settings for an empty preset, offline. */
Rendered render (const FactoryPreset& preset, const std::vector<float>& phrase);
Rendered render (const FactoryPreset& preset, Phrase phrase);
Rendered render (const FactoryPreset& preset, Recording recording);

/** The true peak, loudness and burst of a render. */
Level levelOf (const Rendered& rendered);

/** A render's loudest 10 ms window (both channels' mean square): how far it lies over the
    90th percentile of the render's windows (dB), where it starts and its level (dBFS). */
struct Burst
{
    double overDb = 0.0, atSeconds = 0.0, windowDb = -200.0;
};
Burst burstOf (const Rendered& rendered);

/** The highest peak of a signal between its samples as well as on them, found at four times
    its rate, in dBFS. */
double truePeakDb (const std::vector<float>& signal);

/** A setting's level on every recording the presets are staged on, in the order of
    `recordings`. */
using Levels = std::array<Level, std::size (recordings)>;
Levels measure (const FactoryPreset& preset);

/** SHA-256 of a render's samples as they lie in memory, left then right: equal digests are
    the same sound to the bit. */
juce::String digestOf (const Rendered& rendered);

/** Integrated loudness of a stereo signal by ITU-R BS.1770: K-weighted, 400 ms blocks
    overlapping by 75 %, gated at -70 LUFS and 10 LU below the ungated mean. */
double integratedLoudness (const std::vector<float>& left, const std::vector<float>& right, double sampleRate);

/** What the limits ask of a preset's output level. */
struct Limits
{
    static constexpr double peakDb = -1.0;  // no preset's true peak lies above this
    static constexpr double margin = 0.5;   // what the level values keep clear of the limits
    static constexpr double peakRoom = 1.5; // a peak this close to the limit leaves no room to raise
    // LU by which a preset's phrases may lie further apart than its window is wide (no factory
    // preset's do now; the stager's own cases go to 7)
    static constexpr double spreadBeyondWindow = 7.0;
    // dB by which a preset's loudest 10 ms window may lie over the 90th percentile of its
    // windows on a phrase (the presets' widest now is 11.6, Talkbox Wah on speech; a filter
    // that lifted large shifts down burst to 18-22)
    static constexpr double burstDb = 17.0;
};

/** What a preset is staged on: its highest true peak over the recordings, and its loudness
    offset on each, in LU against the default state's loudness on the same phrase. */
struct Staging
{
    double peakDb = -200.0;
    std::array<double, std::size (recordings)> offsets {};

    double loudest() const noexcept;
    double quietest() const noexcept;
    /** How far apart its phrases lie, LU: what no output level changes. */
    double spread() const noexcept { return loudest() - quietest(); }
    /** The same preset with its output level `db` higher. */
    Staging raisedBy (double db) const noexcept;
};
Staging stagingOf (const Levels& preset, const Levels& reference);

/** Where a preset's loudness offsets may lie, in LU against the default state's, and where
    they are put: within 3 LU of it, centred on it, or, for a preset whose name asks for a
    whisper, from 9 LU below it to 3 LU above, centred as near 6 LU below as the window allows. */
struct LoudnessWindow
{
    double lowest, highest, aim;
    bool contains (double offset, double margin = 0.0) const noexcept
    {
        return offset >= lowest + margin && offset <= highest - margin;
    }
    double width() const noexcept { return highest - lowest; }
};
LoudnessWindow loudnessWindow (const juce::String& presetName);

/** Whether a preset's own peak keeps it from being raised: some phrase lies below the window
    while its peak stands as close to the limit as the output levels go. */
bool heldBackByPeak (const Staging& staging, const LoudnessWindow& window);

/** The phrases that meet the window: inside it, or below it while the preset is held back by
    its peak. */
int phrasesWithin (const Staging& staging, const LoudnessWindow& window);

/** The most phrases that any one output level could put inside the window, peaks aside. */
int mostWithin (const Staging& staging, const LoudnessWindow& window);

/** Whether some output level can put every phrase inside the window. */
bool spreadFits (const Staging& staging, const LoudnessWindow& window);

/** Whether a preset meets the limits: its peak at the limit or below, and every phrase within
    its window; a preset whose phrases lie too far apart for that has as many within it as any
    output level could put there, and they lie at most `Limits::spreadBeyondWindow` further
    apart than the window is wide. */
bool meetsLimits (const Staging& staging, const LoudnessWindow& window);

/** The output level a preset should have, in tenths of a dB within the output range: its
    present one when every phrase sits inside the window with room to spare, else, of those
    that keep its peak clear of the limit, the one that puts the most phrases inside the
    window, and of those one that leaves none above it, then the one whose phrases keep the
    most room to its edges and are centred nearest where it aims. */
float outputFor (float presentDb, const Staging& staging, const LoudnessWindow& window);

/** The factory document with the "output" value of the presets named in `outputs` set (or
    added as the last parameter); every other character stays as it was. */
juce::String withOutputs (const juce::String& document, const std::map<juce::String, float>& outputs);

/** A preset's "output" value, 0 dB when it lists none. */
float outputOf (const FactoryPreset& preset);
} // namespace trl::gainstage
