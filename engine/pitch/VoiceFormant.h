#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <memory>
#include <vector>

namespace trl
{
/** Puts a plainly shifted voice's formants where the formant scale asks. A plain shift
    by s moves the input's spectral envelope E by s as well; this filters each shifted
    block with C(f) = E(f / formantScale) / E(f / s), E taken from the input at the
    place the block's audio came from, so formant scale 1 keeps the input's formants.

    E must not resolve harmonics (a shift that keeps them would keep the old pitch's
    comb in the output): it joins the spectrum's harmonic peaks (a running maximum as
    wide as the frame's own pitch period in Hz, at least 150 Hz) and smooths that over
    the same width, in dB. C is a minimum-phase FIR designed per block from log |C| by
    folding its real cepstrum, so it adds no latency; the coefficients glide from one
    block's filter to the next. C is levelled so that the block it filters keeps its
    energy. Where C is 1 (the formants go where the shift puts them,
    or the input is silent) the block passes untouched. */
class VoiceFormant
{
public:
    /** Message thread: allocates for blocks of `blockSize`. */
    void prepare (double rate, int numChannels, int blockSize);

    /** Back to silence, filter out. */
    void reset() noexcept;

    /** Audio thread. `block`: one shifter block of output per channel; `ring`, `mask`:
        the input ring; `centre`: the ring position of the input in the block's middle;
        `newest`: the end of the input written so far; `pitchScale`: the scale the block's
        audio was shifted by; `formantScale`: where its formants go against the input's. */
    void process (float* const* block, const std::array<std::vector<float>, 2>& ring, int mask, int centre,
                  int newest, double pitchScale, double formantScale) noexcept;

    /** Whether the last block was filtered. */
    bool filtering() const noexcept { return ! (fromIdentity && toIdentity); }

    /** The most C boosts and cuts, in dB: where a shift down brings up what lay above the
        input's top, the envelope there is no more than its floor. */
    static constexpr double mostBoostDb = 15.0;
    static constexpr double mostCutDb = 40.0;
    /** The most C's level is moved to keep the block's level, either way, in dB. */
    static constexpr double mostLiftDb = 24.0;

private:
    /** The input's envelope (dB per analysis bin) for the frame around `centre`; false
        for silence. */
    bool envelopeAt (const std::array<std::vector<float>, 2>& ring, int mask, int centre, int newest) noexcept;
    /** The minimum-phase filter for log |C| (natural log) per design bin into `into`. */
    void design (std::vector<float>& into) noexcept;
    double envelopeDbAt (double hz) const noexcept;
    /** The power spectrum of the frame in `analysis` (zero-padded to twice its length) into `power`. */
    void framePower() noexcept;
    /** The frame's autocorrelation from `power` into `analysis`, one value per lag. */
    void frameAutocorrelation() noexcept;
    /** The block's power spectrum into `blockPower`. */
    void measureBlock (const float* const* block) noexcept;
    /** The power a filter of log |C| `logC` passes of the measured block, against its own. */
    double gainOnBlock (const std::vector<float>& logC) const noexcept;

    static constexpr int step = 16; // samples per coefficient update

    std::unique_ptr<juce::dsp::FFT> halfFft, designFft;
    std::vector<float> window, windowCorrelation, analysis;
    std::vector<double> power, levels, peaks, envelopeDb;
    std::vector<int> candidates; // bins of the running maximum
    std::vector<juce::dsp::Complex<float>> packed, packedOut, halfTwiddle; // the analysis's half-size transform
    std::vector<juce::dsp::Complex<float>> cepstrum, spectrum, bins, designTwiddle; // the design's half-size transforms
    std::vector<float> logMagnitude, fromLog, toLog; // log |C| per design bin: being designed, the glide's start, its end
    std::vector<double> blockPower;
    std::vector<float> from, to, taps; // the filters glided between, and the one in use (reversed)
    std::array<std::vector<float>, 2> history; // the last taps - 1 samples, then the block
    double rate = 48000.0;
    double binHz = 1.0;
    double pitchHz = 0.0; // the analysed frame's fundamental, 0 if it has none
    int channels = 1;
    int blockSize = 512;
    int frameSize = 2048;
    int designSize = 1024;
    int length = 256; // taps
    int designHop = 512;  // samples from one design to the next, at least a block
    int sinceDesign = 0;  // samples since the last
    bool fromIdentity = true, toIdentity = true;
};
} // namespace trl
