/*
 * Turns a note and a modulation signal into a block of one waveform, chosen through a table of
 * member functions. The pitched shapes ramp from the frequency the last block ended on and store
 * their phase and filter state at the end, so that blocks join up. An instance has one set of that
 * state, shared by the shapes it renders. Noise uses the note only as a filter cutoff.
 */
#include "eurorack/warps/Oscillator.h"

#include "eurorack/stmlib/Dsp.h"
#include "eurorack/stmlib/Resources.h"
#include "eurorack/warps/Resources.h"

#include <cmath>
#include <cstdint>

namespace warps
{
// The order must match OscillatorShape, whose value is the index.
const Oscillator::RenderFn Oscillator::fn_table_[OSCILLATOR_SHAPE_LAST] = {
    &Oscillator::RenderSine,
    &Oscillator::RenderPolyblep<OSCILLATOR_SHAPE_TRIANGLE>,
    &Oscillator::RenderPolyblep<OSCILLATOR_SHAPE_SAW>,
    &Oscillator::RenderPolyblep<OSCILLATOR_SHAPE_PULSE>,
    &Oscillator::RenderNoise,
};

void Oscillator::Init (float sampleRate) noexcept
{
    one_over_sample_rate_ = 1.0f / sampleRate;
    frequency_ = 100.0f / sampleRate;
    phase_ = 0.0f;
    high_ = false;
    next_sample_ = 0.0f;
    lp_state_ = 0.0f;
    previous_sample_ = 0.0f;
    envelope_ = 0.0f;
    filter_.Init();
}

float Oscillator::NoteToFrequency (float note) noexcept
{
    // fmax/fmin also turn a NaN note into the lowest one.
    const float scaled = std::fmin (std::fmax (note * 256.0f, -12288.0f), 53247.0f);
    // Index 0 is note -48, and as 12288 is a multiple of 256 the low 8 bits stay the semitone
    // fraction below zero too. Note 60.5 gives 15488: coarse entry 108, fine entry 128.
    const int32_t x = static_cast<int32_t> (scaled);
    // The fine table is the pitch-ratio table: 2^(i / 3072) within one semitone.
    return lut_midi_to_f_high[(x + 12288) >> 8] * stmlib::lut_pitch_ratio_low[x & 255];
}

float Oscillator::RenderSine (float note, const float* modulation, float* out, size_t size, stmlib::Random&) noexcept
{
    stmlib::BlockRamp frequency (frequency_, NoteToFrequency (note), size);
    float phase = phase_;
    for (size_t k = 0; k < size; ++k)
    {
        phase += frequency.Next();
        if (phase >= 1.0f)
            phase -= 1.0f;
        // A modulation of 1 shifts by half a cycle. Double holds the limit 2147483647 exactly,
        // where float would round it up out of the int32_t range.
        double shift = static_cast<double> (modulation[k]) * 2147483648.0;
        shift = shift < -2147483648.0 ? -2147483648.0 : (shift > 2147483647.0 ? 2147483647.0 : shift);
        const uint32_t position = static_cast<uint32_t> (phase * 4294967296.0f)
                                  + static_cast<uint32_t> (static_cast<int32_t> (shift));
        // The unsigned sum wraps at a full cycle. Its top 10 bits pick a segment and the rest the
        // place within it, so the table needs an entry 1024.
        const uint32_t i = position >> 22;
        const float w = static_cast<float> (position << 10) * (1.0f / 4294967296.0f);
        const float a = lut_sin[i];
        const float b = lut_sin[i + 1];
        out[k] = a + (b - a) * w;
    }
    phase_ = phase;
    frequency_ = frequency.value;
    return 1.0f;
}

template <OscillatorShape shape>
float Oscillator::RenderPolyblep (float note, const float* modulation, float* out, size_t size, stmlib::Random&) noexcept
{
    const float startFrequency = frequency_;
    stmlib::BlockRamp frequency (frequency_, NoteToFrequency (note), size);
    float phase = phase_;
    float pending = next_sample_;
    float state = lp_state_;
    float previous = previous_sample_;
    bool high = high_;

    for (size_t k = 0; k < size; ++k)
    {
        float increment = (modulation[k] + 1.0f) * frequency.Next();
        // Modulation of -1 or less must not stop or reverse the phase, nor make the divisions by
        // increment below fail.
        if (increment <= 0.0f)
            increment = 1.0e-7f;
        phase += increment;
        float carry = 0.0f;

        if (shape == OSCILLATOR_SHAPE_TRIANGLE)
        {
            if (! high && phase >= 0.5f)
            {
                // t is the time since the step, in samples. The correction spans two samples, so
                // output runs one sample late through pending: phase 0.52 and increment 0.05 give
                // t = 0.4, which adds 0.08 to the pending sample and takes 0.18 from this one.
                const float t = (phase - 0.5f) / increment;
                pending += 0.5f * t * t;
                carry = -0.5f * (1.0f - t) * (1.0f - t);
                high = true;
            }
            if (phase >= 1.0f)
            {
                phase -= 1.0f;
                const float t = phase / increment;
                pending -= 0.5f * t * t;
                carry += 0.5f * (1.0f - t) * (1.0f - t);
                high = false;
            }
            carry += phase >= 0.5f ? 1.0f : 0.0f;
            // Leaky integration makes the square a triangle. Scaling by increment holds its height
            // across pitch: about 4 x increment per sample over half a cycle is a swing of 2.
            state += ((pending - 0.5f) * 128.0f - state) * increment * 0.0625f;
            out[k] = state;
            pending = carry;
        }
        else
        {
            if (phase >= 1.0f)
            {
                phase -= 1.0f;
                const float t = phase / increment;
                pending -= 0.5f * t * t;
                carry = 0.5f * (1.0f - t) * (1.0f - t);
            }
            if (shape == OSCILLATOR_SHAPE_SAW)
            {
                state += (2.0f * pending - 1.0f - state) * 0.3f;
                out[k] = state;
            }
            else
            {
                // The difference of successive saw samples is small except at the wrap, which
                // leaves one pulse per cycle.
                state += (previous - pending - state) * 0.25f;
                out[k] = 4.0f * state;
                previous = pending;
            }
            pending = carry + phase;
        }
    }

    phase_ = phase;
    frequency_ = frequency.value;
    next_sample_ = pending;
    lp_state_ = state;
    previous_sample_ = previous;
    high_ = high;
    // Pulses are sparser at low pitch, so the gain rises: 0.0048 cycles per sample gives 5, 0.0023
    // gives 10.
    return shape == OSCILLATOR_SHAPE_PULSE ? 0.025f / (startFrequency + 0.0002f) : 1.0f;
}

void Oscillator::Duck (const float* a, const float* b, float* out, size_t size) noexcept
{
    for (size_t k = 0; k < size; ++k)
    {
        stmlib::AsymmetricFollow (envelope_, b[k] * b[k], 0.01f, 0.0001f);
        // The gate is shut once the smoothed power of b reaches 1/32; at 1/64 it is 0.5, an equal
        // mix.
        const float gate = std::fmax (0.0f, 1.0f - 32.0f * envelope_);
        out[k] = b[k] + (a[k] - b[k]) * gate;
    }
}

float Oscillator::RenderNoise (float note, const float* modulation, float* out, size_t size, stmlib::Random& random) noexcept
{
    const float target = NoteToFrequency (note);
    for (size_t k = 0; k < size; ++k)
        out[k] = 2.0f * random.NextFloat() - 1.0f;
    Duck (out, modulation, out, size);

    const float c = 4.0f * target;
    const float c2 = c * c;
    // A polynomial for tan(pi x c), with the cutoff at four times the note's frequency.
    const float g = c * (3.14159274f + c2 * (10.3353662f + c2 * (40.820698f + c2 * (161.205307f + c2 * (86.4620361f + c2 * 2799.88354f)))));
    filter_.g = g;
    filter_.r = 1.0f;
    filter_.h = 1.0f / (1.0f + g + g * g);
    filter_.ProcessLowPass (out, out, size, 1);
    return 1.0f;
}
} // namespace warps
