#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <vector>

namespace kesdsp
{
/** Runs a stereo block engine that only works at one fixed internal rate inside
    the host's rate. The host signal is converted to the internal rate, handed to
    the engine in place and converted back; the whole path is delayed by a whole
    number of host samples (`latency`). When both rates are equal the runner is
    inactive and its owner calls the engine directly. */
class AtRate
{
public:
    /** Longest run of host samples converted per engine call. */
    static constexpr int chunkSize = 256;

    AtRate() = default;
    ~AtRate() = default;

    /** Designs the filters, finds the latency, sizes the buffers and resets.
        `engineLatency` is the engine's own delay in internal samples. Allocates. */
    void prepare (double hostSampleRate, double innerSampleRate, int engineLatency);

    /** Gain at DC of a windowed-sinc interpolator converting at the given speed. */
    static double passGain (double speedRatio);

    /** Clears all signal state; does nothing while inactive. */
    void reset() noexcept;

    /** Converts n host samples through the engine, a callable taking
        (float* left, float* right, int count) that processes internal-rate
        samples in place. Output may alias input. Only while `active`. */
    template <typename Engine>
    void process (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numSamples, Engine&& engine) noexcept
    {
        for (int offset = 0; offset < numSamples; offset += chunkSize)
        {
            const int k = juce::jmin (chunkSize, numSamples - offset);
            const int made = convertIn (inLeft + offset, inRight + offset, k);

            if (made > 0)
            {
                engine (innerBuffer[0].data(), innerBuffer[1].data(), made);
                queueOutput (made);
            }

            convertOut (outLeft + offset, outRight + offset, k);
        }
    }

    float outputGain = 1.0f;
    double innerRate = 48000.0;
    double hostRate = 48000.0;
    double hostToInner = 1.0;
    double innerToHost = 1.0;
    double inputDelay = 0.0;
    double innerDelay = 0.0;
    double outputPhase = 0.0;
    bool active = false;
    bool hasInputFilter = false;
    bool hasOutputFilter = false;
    int inputReserve = 1;
    int outputReserve = 1;
    int latency = 0;
    int prefill = 1;
    int inputCapacity = 0;
    int maxInnerPerChunk = 0;
    int outputCapacity = 0;
    int inputCount = 0;
    int outputCount = 0;

private:
    using Interpolator = juce::Interpolators::WindowedSinc;
    using Fir = juce::dsp::FIR::Filter<float>;
    using FirCoefficients = juce::dsp::FIR::Coefficients<float>::Ptr;

    /** Queues k host samples and makes as many internal samples as they allow. */
    int convertIn (const float* left, const float* right, int k) noexcept;
    /** Filters m fresh internal samples and appends them to the output queue. */
    void queueOutput (int m) noexcept;
    /** Writes k host samples from the output queue. */
    void convertOut (float* left, float* right, int k) noexcept;

    /** A Kaiser low-pass with an odd number of taps, or a one-tap pass for none. */
    static FirCoefficients designLowpass (double fromRate, double toRate, bool& designed);
    /** Host samples of delay for a zero prefill that makes the path whole. */
    void findLatency();

    Interpolator inputInterpolator[2];
    Interpolator outputInterpolator[2];
    Fir inputFilter[2];
    Fir outputFilter[2];
    std::vector<float> inputQueue[2];
    std::vector<float> innerBuffer[2];
    std::vector<float> outputQueue[2];
};
} // namespace kesdsp
