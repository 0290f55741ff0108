/*
 * Makes the carrier speak by linear prediction: frames of the modulator are analysed, and the
 * resulting filter is applied to the carrier. The work is done at half the sample rate, with a
 * half-band filter before and after it. Two frames half a frame apart are cross-faded, and each
 * buffer hands out its last result while it collects new input. initialize allocates the buffers
 * and recalculate builds the window, so both must run before doProcessing.
 */
#include "engine/modules/talkbox/TalkBoxProcessor.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace trl_mda_Steinberg::Vst::mda
{
namespace
{
/** One step of the polyphase half-band (all-pass branches 0.3 and 0.77). */
inline float halfBand (float* d, float x) noexcept
{
    const float p = d[0] + 0.3f * x;
    d[0] = d[1];
    d[1] = x - 0.3f * p;
    const float q = d[2] + 0.77f * d[4];
    d[2] = d[3];
    d[3] = d[4] - 0.77f * q;
    d[4] = x;
    return p + q;
}

inline void flushTiny (float* d) noexcept
{
    // Stops decaying filter states from lingering as extremely small numbers, which can be slow to
    // compute. d[4] is left out because the next input replaces it.
    for (int i = 0; i < 4; ++i)
        if (std::abs (d[i]) < 1.0e-10f)
            d[i] = 0.0f;
}
} // namespace

TalkBoxProcessor::TalkBoxProcessor()
{
    params = std::make_unique<double[]> (4);
    numParams = 4;
}

TalkBoxProcessor::~TalkBoxProcessor()
{
    terminate();
}

tresult TalkBoxProcessor::initialize (FUnknown* context)
{
    const tresult result = AudioEffect::initialize (context);
    if (result != kResultOk)
        return result;

    addInputBus (true);
    addInputBus (false); // side input
    addOutputBus (true);

    params[0] = 0.5;
    params[1] = 0.0;
    params[2] = 0.0;
    params[3] = 1.0;

    // Frees the buffers of an earlier initialize, which would otherwise leak.
    terminate();
    for (float** buffer : { &carrier0, &carrier1, &window, &analysis0, &analysis1 })
        *buffer = new float[maxFrame] {};

    // recalculate builds the window only when the length changes; a length of 1 differs from any
    // it computes, so the first call does build it.
    frame = 1;
    clearSignal();
    return kResultOk;
}

tresult TalkBoxProcessor::terminate()
{
    for (float** buffer : { &carrier0, &carrier1, &window, &analysis0, &analysis1 })
    {
        // The pointers are nulled afterwards, so terminate can run again, as it does from the
        // destructor.
        delete[] *buffer;
        *buffer = nullptr;
    }
    return AudioEffect::terminate();
}

void TalkBoxProcessor::clearSignal() noexcept
{
    position = 0;
    emphasis = 0.0f;
    toggle = 0;
    held = 0.0f;
    std::fill (std::begin (carrierFilter), std::end (carrierFilter), 0.0f);
    std::fill (std::begin (outputFilter), std::end (outputFilter), 0.0f);
    for (float* buffer : { analysis0, analysis1, carrier0, carrier1 })
        if (buffer != nullptr)
            std::fill (buffer, buffer + maxFrame, 0.0f);
}

tresult TalkBoxProcessor::setActive (bool state)
{
    if (state)
        recalculate();
    else
        clearSignal();
    return kResultOk;
}

void TalkBoxProcessor::recalculate()
{
    const float fs = std::clamp ((float) processSetup.sampleRate, 8000.0f, 96000.0f);
    swap = params[2] > 0.5 ? 1 : 0;

    // Counted in half-rate samples: 44100 Hz gives 720, which lasts about 33 ms.
    const int32 n = std::min ((int32) (fs * 0.01633f), maxFrame);
    // At 44100 Hz the order runs from 4 at quality 0 to 22 at quality 1.
    predictionOrder = (int32) ((params[3] * (double) 0.0004f + (double) 0.0001f) * (double) fs);

    if (n != frame && window != nullptr)
    {
        frame = n;
        float p = 0.0f;
        const float dp = 6.2831855f / (float) frame;
        for (int32 i = 0; i < frame; ++i)
        {
            window[i] = 0.5f - 0.5f * std::cos (p);
            p += dp;
        }
    }

    // Squared for a finer range at the low end: a wet value of 0.5 gives 0.125 and 1 gives 0.5,
    // while a dry value of 1 gives 2.
    wet = (float) (0.5 * params[0] * params[0]);
    dry = (float) (2.0 * params[1] * params[1]);
}

void TalkBoxProcessor::doProcessing (ProcessData& data)
{
    if (data.numInputs < 1 || data.numOutputs < 1 || window == nullptr)
        return;

    const float* modulator = data.inputs[0].channelBuffers32[0];
    const float* carrier = data.inputs[0].channelBuffers32[1];
    if (swap != 0)
        std::swap (modulator, carrier);
    // An active side input replaces the modulator, whatever the swap chose.
    if (isInputActive (1) && data.numInputs > 1)
        modulator = data.inputs[1].channelBuffers32[0];
    float* out0 = data.outputs[0].channelBuffers32[0];
    float* out1 = data.outputs[0].channelBuffers32[1];

    const int32 n = frame;
    int32 p0 = position;
    // Only p0 is kept between blocks; both positions wrap at n, so the half-frame distance can be
    // worked out again.
    int32 p1 = (position + n / 2) % n;

    for (int32 s = 0; s < data.numSamples; ++s)
    {
        const float o = modulator[s];
        const float x = halfBand (carrierFilter, carrier[s]);

        // Every second sample does the frame work, but the carrier filter above runs on each one
        // to keep its state right.
        if (toggle++ != 0)
        {
            toggle = 0;
            carrier0[p0] = x;
            carrier1[p1] = x;

            // The difference from the previous half-rate sample lifts the high frequencies before
            // analysis.
            const float e = o - emphasis;
            emphasis = o;

            float w = window[p0];
            // The slot still holds the last frame's result, so it must be read before the new
            // input overwrites it.
            held = analysis0[p0] * w;
            analysis0[p0] = e * w;
            if (++p0 >= n)
            {
                lpc (analysis0, carrier0, n, predictionOrder);
                p0 = 0;
            }

            // Half a frame apart, the two windows add up to 1. When p0 wraps, its weight is near
            // 0, which hides the join between frames.
            w = 1.0f - w;
            held += analysis1[p1] * w;
            analysis1[p1] = e * w;
            if (++p1 >= n)
            {
                lpc (analysis1, carrier1, n, predictionOrder);
                p1 = 0;
            }
        }

        const float y = halfBand (outputFilter, held);
        const float out = wet * y + dry * o;
        out0[s] = out;
        out1[s] = out;
    }

    position = p0;
    flushTiny (carrierFilter);
    flushTiny (outputFilter);
}

// Replaces a frame of modulator with the carrier filtered to match its spectrum and level, using
// autocorrelation, a recursion for the coefficients and a lattice filter.
void TalkBoxProcessor::lpc (float* buffer, const float* carrier, int32 n, int32 order) noexcept
{
    float r[maxOrder] {}, k[maxOrder] {}, z[maxOrder] {};
    order = std::clamp (order, (int32) 0, maxOrder - 1);

    for (int32 j = 0; j <= order; ++j)
    {
        float sum = 0.0f;
        for (int32 i = 0; i < n - j; ++i)
            sum += buffer[i] * buffer[i + j];
        r[j] = sum;
    }
    // Raising the zero-lag energy by 0.1 % keeps the recursion stable on strongly tonal frames.
    r[0] *= 1.001f;

    if (r[0] < 0.00001f)
    {
        std::fill (buffer, buffer + n, 0.0f);
        return;
    }

    float gain = 0.0f;
    if (order > 0)
    {
        // Levinson-Durbin: reflection coefficients and the residual energy.
        float a[maxOrder] {}, previous[maxOrder] {};
        float e = r[0];
        for (int32 i = 1; i <= order; ++i)
        {
            k[i] = -r[i];
            for (int32 j = 1; j < i; ++j)
            {
                // The old coefficients are saved because each update below also needs its mirror
                // entry, which may already have changed.
                previous[j] = a[j];
                k[i] -= a[j] * r[i - j];
            }
            if (std::abs (e) < 1.0e-20f)
            {
                e = 0.0f;
                break;
            }
            k[i] /= e;
            a[i] = k[i];
            for (int32 j = 1; j < i; ++j)
                a[j] = previous[j] + k[i] * previous[i - j];
            // With r[0] = 1, r[1] = 0.5 and order 1, k[1] is -0.5, e falls to 0.75 and the gain is
            // about 0.866.
            e *= 1.0f - k[i] * k[i];
        }
        gain = e < 1.0e-20f ? 0.0f : std::sqrt (e);
    }
    else
    {
        gain = r[0] < 1.0e-20f ? 0.0f : std::sqrt (r[0]);
    }

    // Coefficients below 1 in size keep the lattice filter from running away.
    for (int32 i = 1; i <= order; ++i)
        k[i] = std::clamp (k[i], -0.995f, 0.995f);

    for (int32 i = 0; i < n; ++i)
    {
        float v = gain * carrier[i];
        // Counting down means z[j - 1] still holds the previous sample's value when it is read.
        for (int32 j = order; j > 0; --j)
        {
            v -= k[j] * z[j - 1];
            z[j] = z[j - 1] + k[j] * v;
        }
        buffer[i] = z[0] = v;
    }
}
} // namespace trl_mda_Steinberg::Vst::mda
