/*
 * Converts two channels from the host's rate to a fixed inner rate and back, with a total delay of
 * a whole number of host samples. prepare() designs the filters, measures the gain, searches for
 * the latency and sizes the queues. For each chunk convertIn() fills the inner buffer, the
 * engine's result is taken from there by queueOutput(), and convertOut() delivers host samples.
 * The two queues carry the remainders between chunks, and a stock of zeros in the output queue
 * covers the uneven pace of the conversions.
 */
#include "engine/AtRate.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kesdsp
{
namespace
{
constexpr int interpolatorDelay = 100;   // samples of the windowed sinc's own delay
constexpr float stopBandDb = -90.0f;

// The sum of the taps is the filter's gain for a constant signal, which prepare() cancels in the
// output gain.
double coefficientSum (const juce::dsp::FIR::Coefficients<float>& set)
{
    double sum = 0.0;
    const auto* c = set.getRawCoefficients();
    for (int i = 0; i < set.coefficients.size(); ++i)
        sum += c[i];
    return sum;
}

int tapCount (const juce::dsp::FIR::Coefficients<float>& set) { return (int) set.coefficients.size(); }

/** Moves the samples after the first `consumed` of a linear queue to its front. */
void dropFront (std::vector<float>& queue, int consumed, int remaining) noexcept
{
    if (consumed > 0 && remaining > 0)
        std::memmove (queue.data(), queue.data() + consumed, (size_t) remaining * sizeof (float));
}
} // namespace

AtRate::FirCoefficients AtRate::designLowpass (double fromRate, double toRate, bool& designed)
{
    // Runs at the faster rate, ahead of the conversion down to the slower one.
    designed = false;
    const double slower = std::min (fromRate, toRate);
    const double faster = std::max (fromRate, toRate);
    const double pass = std::min (0.45 * slower, 20000.0);
    // What lies between half the slower rate and this edge folds back to above the pass band. From
    // 96000 to 44100 the pass edge is 19845 and the stop edge 24255. From 48000 that same stop
    // edge exceeds the 24000 the signal can hold, so no filter is made.
    const double stop = slower - pass;

    if (fromRate > toRate && stop < 0.5 * faster)
    {
        const auto cutoff = (float) ((pass + stop) * 0.5);
        double width = (stop - pass) / faster;

        for (;;)
        {
            auto set = juce::dsp::FilterDesign<float>::designFIRLowpassKaiserMethod (cutoff, faster, (float) width, stopBandDb);
            // An odd count gives a delay of whole samples, (taps - 1) / 2, which the latency sum
            // relies on: 101 taps delay by 50. Narrowing the transition adds taps until the count
            // is odd.
            if (tapCount (*set) % 2 == 1)
            {
                designed = true;
                return set;
            }
            width *= 0.99;
        }
    }

    FirCoefficients unity = new juce::dsp::FIR::Coefficients<float> (1);
    unity->getRawCoefficients()[0] = 1.0f;
    return unity;
}

// Measures the interpolator's gain for a constant signal: it feeds ones, lets about 256 of them
// pass to fill the history, then averages 64 outputs to even out the ripple between phases. It
// uses about 256 + 65 * speedRatio ones, so the 2048 last up to a ratio of about 27.
double AtRate::passGain (double speedRatio)
{
    Interpolator interpolator;
    std::vector<float> ones (2048, 1.0f);
    int used = 0;
    float sample = 0.0f;

    const int settle = (int) std::ceil (256.0 / speedRatio);
    for (int i = 0; i < settle; ++i)
        used += interpolator.process (speedRatio, ones.data() + used, &sample, 1);

    double sum = 0.0;
    for (int i = 0; i < 64; ++i)
    {
        used += interpolator.process (speedRatio, ones.data() + used, &sample, 1);
        sum += sample;
    }
    return sum / 64.0;
}

void AtRate::prepare (double hostSampleRate, double innerSampleRate, int engineLatency)
{
    hostRate = hostSampleRate;
    innerRate = innerSampleRate;
    active = hostRate != innerRate && hostRate > 0.0;

    if (! active)
    {
        latency = engineLatency;
        return;
    }

    hostToInner = hostRate / innerRate;
    innerToHost = innerRate / hostRate;
    // The most input samples one output can use up: 96000 to 44100 is a ratio of 2.18, so 3 must
    // be waiting.
    inputReserve = (int) std::ceil (hostToInner);
    outputReserve = (int) std::ceil (innerToHost);

    // A one-tap unity set stands in where a direction needs no filter.
    auto inputSet = designLowpass (hostRate, innerRate, hasInputFilter);
    auto outputSet = designLowpass (innerRate, hostRate, hasOutputFilter);

    // Fresh filters: JUCE's FIR filter keeps its write position across a reset,
    // which would point past the state of a shorter set.
    for (int ch = 0; ch < 2; ++ch)
    {
        inputFilter[ch] = Fir (inputSet);
        outputFilter[ch] = Fir (outputSet);
    }

    const double inputSum = hasInputFilter ? coefficientSum (*inputSet) : 1.0;
    const double outputSum = hasOutputFilter ? coefficientSum (*outputSet) : 1.0;
    outputGain = (float) (1.0 / (passGain (hostToInner) * inputSum * passGain (innerToHost) * outputSum));

    // Counted in host samples, whereas innerDelay is in inner samples; findLatency() brings them
    // together through the ratio.
    inputDelay = (hasInputFilter ? (tapCount (*inputSet) - 1) / 2 : 0) + interpolatorDelay;
    innerDelay = engineLatency + (hasOutputFilter ? (tapCount (*outputSet) - 1) / 2 : 0) + interpolatorDelay;

    // Must come before the sizing and the reset, which use the prefill and output phase it sets.
    findLatency();

    const int innerPerChunk = (int) std::ceil ((inputReserve + chunkSize) / hostToInner);
    inputCapacity = inputReserve + chunkSize + 8;
    maxInnerPerChunk = innerPerChunk + 8;
    outputCapacity = prefill + 4 * (outputReserve + inputReserve) + innerPerChunk + 72;

    for (int ch = 0; ch < 2; ++ch)
    {
        inputQueue[ch].assign ((size_t) inputCapacity, 0.0f);
        innerBuffer[ch].assign ((size_t) maxInnerPerChunk, 0.0f);
        outputQueue[ch].assign ((size_t) outputCapacity, 0.0f);
    }

    reset();
}

// Tries ever longer whole-sample delays and keeps the first that never runs the output dry. Each
// one fixes the number of zeros c to queue and the phase u to start from, with c - u equal to the
// exact prefill wanted.
void AtRate::findLatency()
{
    const double r = hostToInner;
    const double q = innerToHost;
    const double E = inputDelay;
    const double D = innerDelay;
    const int steps = (int) std::max (hostRate, innerRate);

    for (int e = (int) std::floor (D * r + E);;)
    {
        ++e;
        // Solves e = E + (D + a) * r for a. With E = 100, D = 100 and r = 2, e = 301 gives a =
        // 0.5, hence one zero and a phase of 0.5.
        const double a = (e - E) / r - D;   // zero prefill giving exactly e host samples of delay
        // The tolerance stops a rounding error just above a whole number from costing one more
        // zero; the limit below then lifts the slightly negative phase to 0.
        const int c = (int) std::ceil (a - 1e-9);
        if (c < 1)
            continue;

        const double u = juce::jlimit (0.0, 0.999999999, c - a);

        // Steady running, one host sample at a time, must never starve the output.
        int fill = c - 1;
        // Models the state reset() leaves: one zero already consumed, the output interpolator at
        // phase u, and a fresh input interpolator that takes a sample before its first output.
        int waiting = 0;
        double outPos = u;
        double inPos = 1.0;
        bool starved = false;

        for (int step = 0; step < steps && ! starved; ++step)
        {
            ++waiting;
            // The same rule as in convertIn(): an inner sample is made only while a full reserve
            // is waiting. The two must change together, or the latency found here no longer holds.
            while (waiting >= inputReserve)
            {
                while (inPos >= 1.0)
                {
                    --waiting;
                    inPos -= 1.0;
                }
                inPos += r;
                ++fill;
            }

            if (fill < outputReserve)
            {
                starved = true;
                break;
            }

            while (outPos >= 1.0)
            {
                --fill;
                outPos -= 1.0;
            }
            outPos += q;
        }

        if (! starved)
        {
            latency = e;
            prefill = c;
            outputPhase = u;
            return;
        }
    }
}

void AtRate::reset() noexcept
{
    if (! active)
        return;

    for (int ch = 0; ch < 2; ++ch)
    {
        inputInterpolator[ch].reset();
        outputInterpolator[ch].reset();
        inputFilter[ch].reset();
        outputFilter[ch].reset();
        std::fill (outputQueue[ch].begin(), outputQueue[ch].end(), 0.0f);

        // Consumes one zero and leaves the interpolator at the output phase.
        float discarded = 0.0f;
        outputInterpolator[ch].process (outputPhase, outputQueue[ch].data(), &discarded, 1);
    }

    inputCount = 0;
    // One of the prefill zeros has just gone into the interpolator.
    outputCount = prefill - 1;
}

// Queues k host samples and returns how many inner samples it made, which may be 0. k must not
// exceed chunkSize, since the queue has room for that plus the leftover.
int AtRate::convertIn (const float* left, const float* right, int k) noexcept
{
    for (int j = 0; j < k; ++j)
    {
        float l = left[j];
        float r = right[j];
        if (hasInputFilter)
        {
            l = inputFilter[0].processSample (l);
            r = inputFilter[1].processSample (r);
        }
        inputQueue[0][(size_t) (inputCount + j)] = l;
        inputQueue[1][(size_t) (inputCount + j)] = r;
    }
    inputCount += k;

    int made = 0;
    int consumed = 0;
    if (inputCount >= inputReserve)
    {
        while (made < maxInnerPerChunk)
        {
            const int used = inputInterpolator[0].process (hostToInner, inputQueue[0].data() + consumed, innerBuffer[0].data() + made, 1);
            // Both interpolators run at one ratio from the same phase, so they use the same number
            // of samples and one count serves both.
            inputInterpolator[1].process (hostToInner, inputQueue[1].data() + consumed, innerBuffer[1].data() + made, 1);
            consumed += used;
            ++made;
            if (inputCount - consumed < inputReserve)
                break;
        }
    }

    inputCount -= consumed;
    dropFront (inputQueue[0], consumed, inputCount);
    dropFront (inputQueue[1], consumed, inputCount);
    return made;
}

// Filters m processed inner samples and appends them; samples beyond the queue's capacity still
// pass through the filter but are not stored.
void AtRate::queueOutput (int m) noexcept
{
    for (int j = 0; j < m; ++j)
    {
        float l = innerBuffer[0][(size_t) j];
        float r = innerBuffer[1][(size_t) j];
        if (hasOutputFilter)
        {
            l = outputFilter[0].processSample (l);
            r = outputFilter[1].processSample (r);
        }
        if (outputCount < outputCapacity)
        {
            outputQueue[0][(size_t) outputCount] = l;
            outputQueue[1][(size_t) outputCount] = r;
            ++outputCount;
        }
    }
}

void AtRate::convertOut (float* left, float* right, int k) noexcept
{
    int consumed = 0;
    for (int j = 0; j < k; ++j)
    {
        // With too few samples queued it plays silence and leaves queue and interpolator
        // untouched, so the waiting samples are heard later, not lost.
        if (outputCount - consumed < outputReserve)
        {
            left[j] = 0.0f;
            right[j] = 0.0f;
            continue;
        }

        float l = 0.0f, r = 0.0f;
        const int used = outputInterpolator[0].process (innerToHost, outputQueue[0].data() + consumed, &l, 1);
        outputInterpolator[1].process (innerToHost, outputQueue[1].data() + consumed, &r, 1);
        consumed += used;
        left[j] = l * outputGain;
        right[j] = r * outputGain;
    }

    outputCount -= consumed;
    dropFront (outputQueue[0], consumed, outputCount);
    dropFront (outputQueue[1], consumed, outputCount);
}
} // namespace kesdsp
