#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <memory>
#include <vector>

namespace trl
{
/** Keeps a shifted voice under the spectral top of the input it came from. The
    shifter's formant mode moves partials above the input's top up with the pitch
    (a voice with nothing above 5 kHz, raised 15 semitones, gains a band at 10 to
    12 kHz); from a shift of 4 semitones up, this low-passes the shifted output at the
    input's top (raised by the formant scale where the formants move up). It never
    boosts, and passes the output untouched at smaller shifts, down or not at all.

    The top is read from short spectra of the input around the audio each output
    block carries (the highest of the frames one block before, at and after it), so
    the cut-off needs no look-ahead of the output and adds no delay. The cut-off
    follows in the log domain, quickly up and more slowly down; the low-pass
    (8th-order Butterworth as four state-variable stages) stays stable while it moves
    and fades in and out over 10 ms. */
class VoiceCeiling
{
public:
    /** Message thread: allocates for blocks of `blockSize`. */
    void prepare (double rate, int numChannels, int blockSize);

    /** Back to silence, filter out. */
    void reset() noexcept;

    /** Audio thread. `block`: one shifter block of output per channel; `ring`, `mask`:
        the input ring; `centre`: the ring position of the input in the block's middle;
        `newest`: the end of the input written so far; `shiftedAt`: the ring position of the
        middle of the input block the shifter just took, `pitchScale` the scale it took it
        at; `formantScale`: the formant scale against the input, which moves the envelope's
        top. Audio that went in under `enterFrom` stays as it is. */
    void process (float* const* block, const std::array<std::vector<float>, 2>& ring, int mask, int centre,
                  int newest, int shiftedAt, double pitchScale, double formantScale) noexcept;

    /** The scale the audio of the block `process` is about to be given went into the
        shifter at (the arguments as `process` takes them). */
    double scaleAt (int centre, int shiftedAt, double pitchScale) const noexcept;

    /** The pitch scales from which the filter comes in, and under which it goes (4 and
        3 semitones up): smaller shifts only stretch the voice's own top a little. */
    static constexpr double enterFrom = 1.2599210;
    static constexpr double leaveBelow = 1.1892071;

    /** The input's top, where the cut-off goes: the frequency above which a frame holds
        this share of the energy of the loudest frame of late (so a cut there takes next
        to nothing the input had). */
    static constexpr double topShare = 1.0e-5;

private:
    /** The input's top in Hz for the frame centred at `centre`; -1 for silence. */
    double topAt (const std::array<std::vector<float>, 2>& ring, int mask, int centre, int newest) noexcept;

    struct Stage
    {
        float ic1 = 0.0f, ic2 = 0.0f;
    };
    static constexpr int stages = 4;
    static constexpr int step = 16; // samples per cut-off update

    std::unique_ptr<juce::dsp::FFT> fft;
    std::vector<float> window, frame;
    std::vector<double> power;
    std::array<std::array<Stage, stages>, 2> state {};
    static constexpr int heldFrames = 3;
    std::array<double, heldFrames> recentTops {};
    unsigned topCount = 0;
    double rate = 48000.0;
    double hz = 0.0;         // cut-off in use
    double openAbove = 0.0;  // a ceiling at or above this lets the output through
    double rise = 0.0, fall = 0.0; // per-step log-domain coefficients
    double loudest = 0.0, loudestFall = 1.0; // the loudest frame of late, its fall per frame
    float weight = 0.0f;     // 0: output as shifted, 1: filtered
    float fadeStep = 0.0f;
    int channels = 1;
    int blockSize = 512;
    int frameSize = 1024;
    struct Taken
    {
        int at;
        double scale;
    };
    std::array<Taken, 64> scales {}; // the blocks the shifter took: longer than its delay
    unsigned scaleCount = 0;
    bool raised = false; // the last block was shifted up enough for the filter
};
} // namespace trl
