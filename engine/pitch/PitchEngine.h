#pragma once

#include "core/UnitCharacter.h"
#include "engine/AwEffect.h"
#include "engine/DspBasics.h"
#include "engine/Fade.h"
#include "engine/Glide.h"
#include "engine/pitch/BendLine.h"
#include "engine/pitch/PitchTracker.h"
#include "engine/ProcessContext.h"
#include "engine/pitch/RbVoice.h"
#include "engine/pitch/VibratoPredictor.h"
#include "engine/pitch/VoiceLevelMatch.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace trl
{
namespace pitch
{
/** Scale degrees of each harmony voice choice ("OFF", "-OCT", "-7TH" ... "+OCT"). */
inline constexpr int intervalDegrees[16] = { 0, -7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7 };
} // namespace pitch

/** The first stage of the chain: tracks the voice, moves it by the shift of the
    selected mode, adds harmony and octave voices, runs the vibrato, doubler and
    drive stages and mixes the result with the dry voice, in place. */
class PitchEngine
{
public:
    /** Linear 15 ms fade of a stage switch, and the silence still owed to its
        effect after it faded out. */
    struct StageFade
    {
        Fade gain { Fade::Shape::linear, 0.0f };
        int drainLeft = 0;
        int drainSamples = 0;
        int holdLeft = 0;     // samples the gain waits at 0 before it fades in
        bool resting = false; // faded out and at rest: a start waits until the effect holds the voice

        /** The gain of the next sample; `on` is the stage switch. Fading out only
            runs while the gain was above 0 at the start of the chunk. */
        float next (bool on) noexcept
        {
            if (on && holdLeft > 0)
            {
                --holdLeft;
                drainLeft = drainSamples;
                return gain.getPosition();
            }
            const float g = gain.moveToward (on ? 1.0f : 0.0f);
            if (g > 0.0f)
                drainLeft = drainSamples;
            return g;
        }
    };

    /** Global parameters the engine reads, in binding order. */
    enum Global : int
    {
        pMode, pPitch, pFine, pGlide, pFormant, pLink, pKeySource, pKey, pScale, pDrive, pMix, pFreeze,
        pHarmOn, pOctOn, pDblOn, pVibOn, pWhamOn,
        numGlobals
    };

    using Smoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;
    using AlignDelay = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::None>;
    using LinearDelay = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear>;

    PitchEngine();
    /** Gives up a measurement of the floor tables under way. */
    ~PitchEngine();

    /** Binds the parameters and the unit voicing once. */
    void connect (juce::AudioProcessorValueTreeState& state, const kestrun::unit::UnitCharacter* unitCharacter);

    /** Message thread, processing stopped. Allocates; ends with reset, and with the
        floor tables' measurement started where they are not there yet. */
    void prepare (double sampleRate, int maxBlockSize, bool lowLatencyMode);

    /** Clears the signal state and rebuilds the hosted effects. */
    void reset();

    /** Audio thread: processes a stereo block in place and writes the pitch fields
        of the context. Never allocates or locks. */
    void process (float* left, float* right, int numSamples, const juce::MidiBuffer& midi, ProcessContext& context);

    /** Held notes, the followed note and the velocity from the block's MIDI. */
    void handleMidi (const juce::MidiBuffer& midi) noexcept;

    /** The chunk's total shift in semitones from the detected pitch (0 when unvoiced). */
    float computeShift (float hz, int numSamples) noexcept;

    /** Harmony and octave voices: each sounding voice is run over the chunk and
        added to the wet signal; a silent one is drained. */
    void runHarmony (float* left, float* right, int numSamples, float shift) noexcept;
    void runOctaver (float* left, float* right, int numSamples, float shift) noexcept;
    void runVibrato (float* left, float* right, int numSamples, bool voiced) noexcept;
    void runDoubler (float* left, float* right, int numSamples) noexcept;
    void runDrive (float* left, float* right, int numSamples) noexcept;

    /** Shortfalls of every voice: calls a voice could not fill and shifter errors,
        less the short blocks that were patched. */
    int getUnderflows() const;
    /** Short shifter blocks that were patched. */
    int getConcealed() const;

    static constexpr int chunkSize = 128;
    static constexpr int scratchSize = 512;
    static constexpr int maxHeld = 16;
    static constexpr int unvoicedLimit = 1 << 30;

    const kestrun::unit::UnitCharacter* character = nullptr;
    const std::atomic<float>* raw[numGlobals] {};
    const std::atomic<float>* stage[5][8] {};

    double sampleRate = 44100.0;
    int maxBlock = 512;
    int latencySamples = 0;
    int trackerLatency = 0;
    /** Samples from a change of pitch to the tracker's report of it: its nominal
        latency and the measured rest. */
    int reportDelay = 0;
    bool lowLatency = false;

    PitchTracker tracker;
    RbVoice mainVoice;
    RbVoice harmonyVoices[4];
    RbVoice octaveVoices[3];
    /** With the quality on: the main voice's fast corrections, on its input. */
    BendLine bendLine;
    /** With the quality off: the note a regular vibrato reaches by the time its correction does. */
    VibratoPredictor vibratoAhead;
    /** Samples since reset, modulo the voices' block size: where their blocks are placed. */
    int voiceClock = 0;
    AlignDelay dryAlign;
    AlignDelay mixAlign;
    /** The mono input for the harmony and octave voices, each read at its own tap. */
    std::vector<float> voiceInput;
    int voiceInputWrite = 0;
    // The input's mid, delayed by the whole latency: what the lead's level is kept at.
    std::vector<float> levelRing;
    int levelRingWrite = 0;
    int voiceTaps[7] {};
    /** A voice's tap move under way: the tap it fades from and the samples left. */
    struct TapMove
    {
        int from = 0;
        int left = 0;
    };
    TapMove tapMoves[7] {};
    int tapFadeLength = 1;

    /** A voice's output held back after its shifter, so that the voice starts where the
        report puts it: a shifter builds a voice up the later the farther it shifts. While
        the voice sounds the delay glides at a fixed speed, and only for a change of more
        than `deadband`; where all it would pass over is silence it takes its target at once.
        Silence is digital silence, or a level far under the voice's own recent level and
        near the quietest it has been lately: the noise floor between words. A shifter builds
        a start over a floor differently from one out of digital silence, so the delay keeps
        what the last quiet stretch was, for the hold of the voice's next start. */
    struct OnsetDelay
    {
        void prepare (int maxDelay, int numChannels, double sampleRate);
        void reset (int samples) noexcept;
        /** Delays each channel in place over a chunk. */
        void process (float* const* io, int numSamples) noexcept;
        /** Follows a sample's mean square; whether it counts as sound. */
        bool sounds (double power, bool overSilence) noexcept;
        /** Takes what the voice is quiet over while it has been quiet longer than the ring. */
        void noteQuiet() noexcept;
        /** While all the ring holds is quiet, so that the hold a voice sounds with never moves
            for it: takes where in its shifter block (0 to 1) the voice's latest start came, the
            voice's `count`th, and forgets it once the sound it began has gone by. */
        void noteStart (int count, int phase, int blockSize) noexcept
        {
            if (quiet <= reach + 4)
                return;
            if (count != startsTaken && phase >= 0 && blockSize > 0)
            {
                startPhase = (double) phase / blockSize;
                startsTaken = count;
                sounded = false;
            }
            else if (sounded)
            {
                startPhase = -1.0;
            }
        }

        std::array<std::vector<float>, 2> ring;
        int channels = 1;
        int mask = 0;
        int written = 0;
        int quiet = 0;          // samples since the last one that was not silence
        int reach = 0;          // the longest delay the ring holds
        double delay = 0.0;     // samples, now
        double target = 0.0;    // samples
        double speed = 0.0;     // samples of delay per sample while it glides
        double deadband = 0.0;  // samples
        bool moving = false;
        // Mean squares: the voice's short-term level, the loudest it has been lately
        // (falling slowly) and the quietest (rising slowly).
        double level = 0.0, loudest = 0.0, quietest = 0.0;
        double levelCoeff = 0.0, loudFall = 1.0, floorRise = 1.0;
        int heard = 0;   // samples since the last one of digital silence, up to `settle`
        int settle = 1;  // samples the level takes to settle
        int zeros = 0;       // samples of digital silence in a row, up to `zerosLong`
        int zerosLong = 1;   // a run this long is silence to the shifter
        int floorHeard = 0;  // samples quiet but above digital silence, since it last sounded or
                             // was silent, up to `floorLong`
        int floorLong = 1;   // a floor once it lasts this long
        // What the last quiet stretch was: digital silence, or a floor this far (dB) under the
        // loudest the voice had been.
        bool overFloor = false, quietStretch = false;
        double floorDepth = 0.0;
        double startPhase = -1.0; // below 0 while no start is taken
        int startsTaken = 0;
        bool sounded = false; // the voice sounded since its start was taken
        // Set once the lags over a floor are there: until then a floor counts as silence.
        const std::atomic<bool>* floorLagsReady = nullptr;
    };
    /** The lead first, then the harmony and the octave voices. */
    OnsetDelay onsetDelays[8];
    /** The onset of a voice at each semitone of shift from -36 to 36 and four places in a
        shifter block, in samples against scale 1, after digital silence and over a faint
        and a loud floor (`OnsetFloor`);
        measured once per rate and quality, kept for the whole process. Prepare measures
        the table from silence; the floor tables are measured afterwards on a thread of the
        engine's own, and are there once `floorsReady` is set (released after they are
        written; they never change after). */
    enum OnsetFloor : int { fromSilence, overFaintFloor, overLoudFloor, numOnsetFloors };
    using OnsetTables = std::array<std::vector<float>, numOnsetFloors>;
    struct OnsetLags
    {
        OnsetTables tables;
        std::atomic<bool> floorsReady { false };
        bool floorsMeasuring = false; // under the cache's lock
    };
    const OnsetLags* onsetLags = nullptr;
    /** Whether the floor tables of the rate and quality prepared are there. */
    bool floorLagsReady() const noexcept;
    /** Waits at most `timeoutMs` while the floor tables are being measured; whether they
        are there. Not on the audio thread. */
    bool waitForFloorLags (int timeoutMs) const;
    /** What the report holds for the voices' onsets: the latest of a lead within an octave,
        at most 1167 samples with the quality on and 1238 with it off (up to 48 kHz). */
    int onsetReserve = 0;
    /** With the quality on the voice reaches the shifter as late as the tracker reports its
        pitch, but a note's first readings come from frames that reach past that audio: a voice
        gliding into its note is read where it goes, not where it is, and the tracker lets go of
        a voice before its last stretch reaches the shifter. In TUNE the pitch is looked for
        again in the audio the chunk's shift is given to (`voiceInput`, two periods against the
        next two around the chunk's middle), within two semitones of the reading; this is the
        span copied out of the ring for it. */
    std::vector<float> periodSpan;
    static constexpr double pitchFloorHz = 55.0; // below it the reading is taken as it is
    /** The pitch of the audio the chunk's shift belongs to, near the tracker's reading `hz`
        (the reading itself where that audio holds no clear period near it, or with the
        quality off). The chunk's input is already in `voiceInput`. */
    float pitchAtShifter (float hz, int numSamples) noexcept;
    /** The pitch of the clear period within two semitones of `hz` in the audio the chunk's
        shift belongs to; 0 where there is none. */
    float periodNear (float hz, int numSamples) noexcept;
    float followedHz = 0.0f; // the pitch last followed at the shifter, 0 once it was lost
    float readHz = 0.0f;     // the pitch at the shifter of the tracker's last reading
    int followedSamples = 0; // samples since the tracker last read a pitch
    bool following = false;  // the chunk's pitch is followed past the tracker's last reading
    /** The tracker's readings, each with the count of input samples it came after: the
        context is given the one that is as old as the voices are held back, so that the
        rack follows the pitch of the audio it hears. */
    struct Reading
    {
        long long at = 0;
        float hz = 0.0f, clarity = 0.0f;
    };
    std::vector<Reading> readings;
    long long readingsTaken = 0, readingShown = -1, samplesTaken = 0;

    // Shift state
    int tuneTarget = -1;
    const float tuneHysteresis = 0.15f;
    float inputNote = 0.0f;
    int unvoicedSamples = unvoicedLimit;
    Smoother correction;
    Smoother diveShift;
    float glideMs = -1.0f;
    float diveGlideMs = -1.0f;
    float heldShift = 0.0f;
    int lastTarget = -1;
    /** The note the correction aimed at in the last chunk and what was added to it (semitones),
        and whether the chunk's shift went to a new note. */
    float shiftAim = -1000.0f;
    float aimShift = 0.0f;
    bool newNote = false;
    /** The correction targets of the voiced chunks since the voice last went unvoiced or
        changed note (a ring, enough for 50 ms down to chunks of 32 samples at 163 kHz),
        with the samples and the aim of each, and the correction the hold keeps while unvoiced. */
    struct RecentTarget
    {
        float value = 0.0f;
        int samples = 0;
        float aim = 0.0f;
    };
    std::array<RecentTarget, 256> recentTargets {};
    int recentHead = 0, recentCount = 0;
    float heldCorrection = 0.0f, lastCorrection = 0.0f;

    AwEffect vibrato { "Vibrato", "engine.vibrato" };
    StageFade vibratoFade;
    Smoother depthEnvelope;
    int onsetSamples = 0;
    juce::dsp::StateVariableTPTFilter<float> subFilters[2];
    LinearDelay upOctaveDelay;
    AwEffect doubler { "StereoDoubler", "engine.doubler" };
    StageFade doublerFade;
    LinearDelay doublerDelay;
    juce::dsp::StateVariableTPTFilter<float> doublerTone;
    AwEffect drive { "Drive", "engine.drive" };
    Smoother driveAmount;
    Smoother mixAmount;

    int heldNotes[maxHeld] {};
    int heldCount = 0;
    int lastNote = -1;
    float lastVelocity = 0.0f;

    enum Scratch : int { sTracker, sMono, sVoice, sWetL, sWetR, sStageL, sStageR, sVoiceIn, numScratch };
    std::vector<float> scratch[numScratch];

    VoiceLevelMatch levelMatch;
    /** Switch fade of a harmony or octave voice. Its input fades at once, so that the
        shifter starts and stops on a faded voice; its output fades out at once and fades
        in once a start from silence has come through the shifter. */
    struct VoiceFade
    {
        Fade input { Fade::Shape::linear, 0.0f }, output { Fade::Shape::linear, 0.0f };
        int holdLeft = 0; // samples before the output may fade in

        bool silent() const noexcept { return input.getPosition() <= 0.0f && output.getPosition() <= 0.0f; }
        void jump (bool on) noexcept
        {
            input.jumpTo (on ? 1.0f : 0.0f);
            output.jumpTo (on ? 1.0f : 0.0f);
            holdLeft = 0;
        }
    };
    VoiceFade harmonyFades[4];
    VoiceFade octaveFades[3];
    float voiceFadeStep = 0.001f;
    // What the stages' controls set glides there, so that automation does not click: the
    // harmony voices' gains per side, the octave voices' gains and the subs' tone, the
    // doubler's level, spread and tone, and the vibrato's period, depth, onset and rise.
    Glide<> harmonyGlides[4][2];
    Glide<> octaveGlides[3];
    FrequencyGlide subToneGlide;
    Glide<> doublerLevelGlide, doublerSpreadGlide, doublerDelayGlide, doublerDetuneGlide;
    float doublerDelayNow = -1.0f; // the takes' delay after its glide and speed limit; below 0 until set
    FrequencyGlide doublerToneGlide;
    Glide<double> vibRateGlide;
    Glide<> vibDepthGlide, vibOnsetGlide, vibRiseGlide;

    /** Set on the audio thread when a stage's output ran away (and was silenced before
        the next stage); its owner starts the engine afresh and clears it. */
    bool runaway = false;

    double bpm = 120.0;
    std::atomic<float> displayInputNote { 0.0f };
    std::atomic<float> displayOutputNote { 0.0f };

private:
    /** The main voice first, then the harmony and the octave voices. */
    std::array<RbVoice*, 8> voices() noexcept
    {
        return { &mainVoice, &harmonyVoices[0], &harmonyVoices[1], &harmonyVoices[2], &harmonyVoices[3],
                 &octaveVoices[0], &octaveVoices[1], &octaveVoices[2] };
    }
    std::array<const RbVoice*, 8> voices() const noexcept
    {
        return { &mainVoice, &harmonyVoices[0], &harmonyVoices[1], &harmonyVoices[2], &harmonyVoices[3],
                 &octaveVoices[0], &octaveVoices[1], &octaveVoices[2] };
    }

    float value (Global g) const noexcept
    {
        return raw[g] != nullptr ? raw[g]->load (std::memory_order_relaxed) : 0.0f;
    }
    /** Choices and notes round to the nearest integer, halves away from zero. */
    static int rounded (float x) noexcept { return (int) std::lround (x); }
    /** A level in dB as a gain; -100 dB or less is silence. */
    static float levelGain (float dB) noexcept { return dbToGain (dB); }
    bool isOn (Global g) const noexcept { return value (g) >= 0.5f; }
    float slot (int module, int index) const noexcept
    {
        const auto* p = stage[module][index];
        return p != nullptr ? p->load (std::memory_order_relaxed) : 0.0f;
    }

    template <size_t n>
    static bool silent (const VoiceFade (&fades)[n]) noexcept
    {
        return std::all_of (fades, fades + n, [] (const VoiceFade& f) { return f.silent(); });
    }
    /** The gain of a voice's output for the next sample. */
    float outputGain (VoiceFade& fade, bool on) const noexcept
    {
        if (on && fade.holdLeft > 0 && --fade.holdLeft > 0)
            return fade.output.getPosition();
        return fade.output.moveToward (on ? 1.0f : 0.0f);
    }
    /** Readies a voice's fade for the chunk: a start from silence holds the output back. */
    void startFade (VoiceFade& fade, RbVoice& voice, bool on, double ratio) noexcept;
    /** A switched-off voice keeps hearing silence until its drain counter runs out. */
    static void drainVoice (RbVoice& voice, int numSamples) noexcept;
    /** Runs a sounding voice over its chunk with its pitch ratio and formant scale. */
    void runVoice (RbVoice& voice, const float* const* in, float* const* out, int numSamples, double ratio,
                   double formant) noexcept;
    /** The main voice with the quality on: the bend line takes the fast part of the
        shift, the shifter the slow part. */
    void runBentVoice (float* left, float* right, int numSamples, float shift, double formant) noexcept;
    /** Brings the lead's chunk to the level of the input it came from while its pitch is shifted. */
    void keepLeadLevel (const float* inL, const float* inR, float* left, float* right, int numSamples, bool shifted) noexcept;
    /** A voice that starts from rest takes its shifter blocks where the voices running
        take fewest. */
    void placeAtRest (RbVoice& voice) noexcept;
    /** How busy each eighth of a shifter block would make the host blocks for a voice that
        takes its place there (lower is better), among the other voices running. */
    void placeScores (const RbVoice& voice, long long (&scores)[8]) const noexcept;
    /** Where the lead's start at rest, at `phase` of its shifter block, is to fall: where the
        reserve holds it, or where it builds up soonest, on the voices' grid of eighths. */
    int leadStartPlace (int phase) const noexcept;
    static int placeLeadStart (void* engine, int phase) noexcept
    {
        return static_cast<const PitchEngine*> (engine)->leadStartPlace (phase);
    }
    /** The chunk's pitch ratio, that the lead's start at rest is placed by. */
    double leadRatio = 1.0;
    /** Samples by which the tracker's report of a pitch change comes later than
        its nominal latency; measured once per rate. */
    static int trackerReportDelay (double rate);
    /** How much later than at scale 1 a voice builds up at a ratio (samples), out of
        digital silence or over one of the floors, for a start at `phase` (0 to 1) of its
        shifter block; with a phase below 0, the mean over the block. */
    double onsetLag (double ratio, OnsetFloor floor = fromSilence, double phase = -1.0) const noexcept;
    /** What a voice at a ratio is held back after its shifter: the rest of the report's
        reserve, for a start after what its delay was last quiet over, at the place in the
        shifter block the delay took for its start (`OnsetDelay::noteStart`), if any. */
    double onsetHold (double ratio, const OnsetDelay& delay) const noexcept;
    /** Finds `onsetLags` for the rate and quality, measuring the table from silence
        where it is not there yet. */
    void measureOnsetLags();
    /** Starts measuring the floor tables of the rate and quality where they are not there
        and nothing measures them. */
    void startFloorMeasurement();
    /** Measures the table from silence, or the two floor tables, on fresh one-channel
        voices, in `workers` threads; false when `cancel` was set meanwhile. */
    static bool measureOnsetTables (double rate, bool lowLatency, bool overFloors, OnsetTables& into, int workers,
                                    const std::atomic<bool>* cancel);
    /** Gives up the floor tables' measurement under way and joins its thread. */
    void stopFloorMeasurement() noexcept;
    /** Measures the floor tables of `floorRate` and `floorLowLatency` after prepare; its
        results go to that rate and quality's cache entry, whichever the engine is at. */
    std::thread floorMeasuring;
    std::atomic<bool> floorCancel { false };
    int floorRate = 0;
    bool floorLowLatency = false;
    /** The tap a harmony or octave voice (0 to 6) wants at a ratio: a voice that builds
        up later than the report's reserve takes its input that much earlier, as far as
        the voices' input delay allows. */
    int wantedTap (double ratio) const noexcept;
    /** The chunk of a voice's input at a tap; a sounding voice moves its tap only for a
        change of interval, cross-fading over 5 ms across calls. */
    const float* tappedInput (int voice, int wanted, int numSamples) noexcept;
    /** A voice's input over the chunk as its fade moves towards on or off: the input
        itself while the voice is fully on, else a faded copy. */
    const float* fadedInput (const float* mono, VoiceFade& fade, bool on, int numSamples) noexcept;
    /** Silences a stage's output where it ran away, before the next stage hears it. */
    void guardStage (float* left, float* right, int numSamples) noexcept;
    /** Feeds a faded-out stage's effect silence while its drain lasts, through `feed`
        (delayed by `delay` samples) where there is one. */
    void drainStage (StageFade& fade, AwEffect& effect, int numSamples, LinearDelay* feed = nullptr, float delay = 0.0f) noexcept;
    /** Records a voiced chunk's correction target and the note it aims at. */
    void rememberTarget (float target, float aim, int numSamples) noexcept;
    /** The smallest correction target of the note's last 50 ms voiced (the current
        target when none is recorded). */
    float settledCorrection() const noexcept;
    /** A new ramp length that stops a ramp in progress where it is. */
    static void restartRamp (Smoother& s, int steps) noexcept;
    /** Readies the stages' glides for the rate; each takes its next setting at once. */
    void prepareGlides() noexcept;
};
} // namespace trl
