#pragma once

#include "engine/pitch/VoiceCeiling.h"
#include "engine/pitch/VoiceFormant.h"

#include <rubberband/RubberBandLiveShifter.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace trl
{
/** Lets shifters be set up on several threads at once. */
void makeShifterSetUpThreadSafe();

/** One real-time pitch-shifted voice with a fixed, padded delay. Takes any number of
    samples per call and feeds the shifter whole blocks through rings; slews pitch
    changes, conceals short gaps the shifter reports, and measures its own delay once
    per (rate, channels, window), caching it for the whole process.

    The shifter type is a parameter so that tests can script one; the voice is built
    for Rubber Band's live shifter (`RbVoice`). */
template <class Shifter>
class RbVoiceT
{
public:
    /** Counts the shifter's messages and picks up its shortfall reports; prints nothing. */
    struct QuietLogger : Shifter::Logger
    {
        void log (const char* text) override { countError (text); }
        void log (const char* text, double) override { countError (text); }
        void log (const char* text, double, double second) override
        {
            if (text == nullptr)
                return;
            countError (text);
            if (std::strstr (text, "insufficient data at output") != nullptr)
                delivered = (int) second;
        }

        std::atomic<int> errors { 0 };
        int delivered = -1;

    private:
        void countError (const char* text)
        {
            if (text != nullptr && std::strstr (text, "ERROR") != nullptr)
                errors.fetch_add (1, std::memory_order_relaxed);
        }
    };

    /** Pitch scales are whole multiples of 1 / scaleSteps. */
    static constexpr double scaleSteps = 8192.0;
    /** The nearest pitch scale below 1. */
    static constexpr double belowOne = (scaleSteps - 1.0) / scaleSteps;
    /** The most the shifter's scale moves from one block to the next, in cents. */
    static constexpr double slewCents = 150.0;

    /** A ratio on the pitch scale grid, from 1/8 to 8; NaN and anything below 1/8 give 1/8. */
    static double quantiseScale (double ratio) noexcept;

    /** Message thread, processing stopped. Allocates; may measure the delay. A voice
        prepared again for the same rate, channels and window keeps its shifter. */
    void prepare (double rate, int numChannels, bool lowLatencyMode);

    /** Back to silence with pitch and formant scale 1. */
    void reset();

    /** Audio thread: reads and writes `channels` buffers of numSamples each. */
    void process (const float* const* in, float* const* out, int numSamples, bool active) noexcept;

    /** A voice whose shifter has drained takes a pitch scale at once instead of slewing to it. */
    void startAt (double scale) noexcept;

    /** A voice at rest (drained) puts its block boundaries where `stagger` places them
        against the owner's count of samples since reset, `ownerCount`. Its input and
        output waiting in the rings become silence; the delay stays `paddedDelay`. */
    void placeBlocks (int ownerCount) noexcept;

    /** Asked at a start that comes while the voice is at rest (its input quiet for
        `activeDrain` samples and all that waits in its output ring quiet): where in its
        shifter block (0 to blockSize - 1) the start is to fall instead of `phase`. The
        voice then moves its block boundaries as `placeBlocks` does, and `stagger` with
        them; its delay stays. Unset, every start stays where it falls. */
    using StartPlacer = int (*) (void* owner, int phase) noexcept;
    StartPlacer placeStart = nullptr;
    void* startOwner = nullptr;

    /** What `drainLeft` is armed to by an active call: two shifter blocks and the delay. */
    int activeDrain() const noexcept { return 2 * blockSize + paddedDelay; }

    /** How far back, in input samples, a scale change given to the shifter at this
        scale reaches: at or above 1 the shifter changes the audio it takes in next (0);
        below 1 it changes its output, which carries audio it took in long before. */
    double leadAt (double scale) const noexcept;

    /** `leadAt` in whole samples: where, before the block a scale change is given
        with, the audio it reaches begins. */
    int reachBack (double scale) const noexcept { return (int) std::lround (leadAt (scale)); }

    /** The shifter's start delay at a scale (1/8 to 8), from the table built in prepare. */
    double startDelayAt (double scale) const noexcept;

    static constexpr int untimed = -(1 << 30);

    int underflows = 0;
    int minHeadroom = 1 << 30;
    std::unique_ptr<Shifter> shifter;
    std::shared_ptr<QuietLogger> logger;
    std::array<std::vector<float>, 2> inputRing;
    std::array<std::vector<float>, 2> outputRing;
    std::array<std::vector<float>, 2> blockIn;
    std::array<std::vector<float>, 2> blockOut;
    std::array<std::vector<float>, 2> drainOut;
    std::vector<float> silence;
    /** Cuts what a shift raises above the input's spectral top. */
    VoiceCeiling ceiling;
    /** Puts the plainly shifted voice's formants where `formantScale` asks. */
    VoiceFormant formant;
    double sampleRate = 0.0;
    /** The formant scale against the input (1 keeps the formants). */
    double formantScale = 1.0;
    /** Set before `prepare`: the shifter keeps the formants itself (given `formantScale`
        relative to the pitch scale in use) instead of the voice's own filter. It builds a
        voice far down up sooner, at the cost of the input's pitch showing through. */
    bool libraryFormants = false;
    double pitchScale = 1.0;
    double appliedScale = 1.0;
    int drainLeft = 0;
    /** Moves the voice's block boundaries that many samples earlier against its owner's
        count of samples since reset, without changing its delay, so that the voices of
        one owner run their shifter blocks in different host blocks. Reset applies it;
        `placeBlocks` applies it again to a voice at rest. */
    int stagger = 0;
    /** Times the pitch targets: each belongs to the input that lies this many samples
        before the end of its call (negative: after it, input still to come), and waits
        for the shifter block whose change reaches that audio (see `leadAt`). A change
        from one side of 1 to the other sends the audio still inside the shifter out at
        scale 1: going down, the voice holds 1 until the audio before the change has
        passed, so nothing is lost; going up that stretch cannot be helped, and it is
        put where the targets are nearest 1. `untimed`: every target goes to the next
        block. */
    int scaleAge = untimed;
    int channels = 1;
    int blockSize = 512;
    int ringMask = 0;
    int paddedDelay = 0;
    int measuredDelay = 0;
    int readPos = 0;
    int writePos = 0;
    int outRead = 0;
    int outWrite = 0;
    int gapStart = 0;
    int gapLength = 0;
    int concealed = 0;
    int widestGap = 0;
    bool lowLatency = false;
    /** Where in its shifter block the input's latest start came: a sample above `startLevel`
        after at least `startQuiet` samples at or under it; -1 until one came since reset.
        `starts` counts them since reset. */
    int startPhase = -1;
    int starts = 0;
    /** Starts that `placeStart` moved since reset. */
    int startsPlaced = 0;
    float startLevel = 1.0e-5f;
    int startQuiet = 1;

private:
    struct Target
    {
        int due;
        double scale;
    };

    static constexpr double slewPerBlock = slewCents / 100.0; // semitones
    static constexpr int wrapLimit = 1 << 30;
    static constexpr int maxTargets = 1024;     // a power of two
    static constexpr int targetSpacing = 64;    // targets closer than this share a place
    static constexpr int leadSteps = 8;         // start delay table points per octave, 1/8 to 8

    void createShifter();
    std::unique_ptr<Shifter> makeShifter() const;
    /** Lets the shifter meet every range of scales once before it goes live. */
    void warmUp();
    /** The voice's own delay, measured on noise through its rings with no padding. */
    int measureDelay();
    /** A part of a call: a start at rest splits it where it comes. */
    void processPart (const float* const* in, float* const* out, int offset, int n, bool& shortCall) noexcept;
    void runPart (const float* const* in, float* const* out, int offset, int n, bool& shortCall, bool takeTarget) noexcept;
    /** The quiet input samples in a row that leave the shifter at rest. */
    int restQuiet() const noexcept { return std::max (startQuiet, activeDrain()); }
    /** Every channel's input sample at `index` is at or under `startLevel`. */
    bool quietAt (const float* const* in, int index) const noexcept;
    /** Where in the part the first start at rest comes, or -1. */
    int startAtRest (const float* const* in, int offset, int n) const noexcept;
    /** Before a start at rest: moves the blocks where `placeStart` wants the start, if all
        that waits in the output ring is quiet. */
    void placeStartAtRest() noexcept;
    /** Puts the next input sample `lead` samples into its shifter block (see `placeBlocks`). */
    void placeLead (int lead) noexcept;
    void queueTarget() noexcept;
    double targetAt (int position) const noexcept;
    /** The scale of the block about to be shifted; `passed`: the newest audio that went
        out at the scale in use. */
    double blockTarget (double applied, int& passed) const noexcept;
    /** Targets that no lookup can reach any more make way. */
    void dropOldTargets() noexcept;
    /** Slews the applied scale towards `target` and gives it to the shifter. */
    void setScales (Shifter& s, double target, double& applied) noexcept;
    void shiftBlock (Shifter& s, std::array<std::vector<float>, 2>& into) noexcept;
    /** Bridges a short gap of the last block once the block after it is in the ring. */
    void concealPendingGap() noexcept;

    std::vector<Target> targets;
    std::vector<float> startDelays; // the shifter's start delay on a grid of scales
    int targetHead = 0, targetCount = 0;
    double currentTarget = 1.0;
    double appliedFormant = 1.0;
    double unityStartDelay = 0.0;
    int passedTo = 0;
    int preparedRate = 0;
    bool preparedLibraryFormants = false;
    int outToIn = 0; // output ring position + this = position of its audio in the input
    int quietRun = 0; // input samples at or under `startLevel` in a row, up to `restQuiet`
};

using RbVoice = RbVoiceT<RubberBand::RubberBandLiveShifter>;

extern template class RbVoiceT<RubberBand::RubberBandLiveShifter>;
} // namespace trl
