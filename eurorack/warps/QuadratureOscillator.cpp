/*
 * Reads two waveforms at one shared phase, blending linearly between table entries and between
 * neighbouring table pairs. Frequency and shape ramp across the block from where the last one
 * ended, and a negative frequency runs the phase backwards.
 */
#include "eurorack/warps/QuadratureOscillator.h"

#include "eurorack/stmlib/Dsp.h"
#include "eurorack/warps/WaveTables.h"

namespace warps
{
void QuadratureOscillator::Render (float shape, float frequency, float* in_phase, float* quadrature, size_t size) noexcept
{
    float f = frequency * one_over_sample_rate_;
    // At a quarter cycle per sample at most, a single addition or subtraction is enough to wrap
    // the phase.
    f = f < -0.25f ? -0.25f : (f > 0.25f ? 0.25f : f);
    stmlib::BlockRamp frequencyRamp (frequency_, f, size);
    stmlib::BlockRamp shapeRamp (shape_, shape, size);
    float phase = phase_;

    for (size_t n = 0; n < size; ++n)
    {
        phase += frequencyRamp.Next();
        if (phase <= 0.0f)
            phase += 1.0f;
        else if (phase >= 1.0f)
            phase -= 1.0f;
        // A phase that lands on exactly 1 reads as 0, inside the table.
        const float wrapped = phase >= 1.0f ? phase - 1.0f : phase;

        // Staying below 2 keeps k at 0 or 1, so the highest table read is 2 x 1 + 3 = 5, the last
        // one. Shape 0.5 gives k = 0 with w near 1.
        const float s = stmlib::ClampIndex (shapeRamp.Next() * 1.9999f, 0.0f, 1.9999f);
        const int k = static_cast<int> (s);
        const float w = s - static_cast<float> (k);
        const float position = stmlib::ClampIndex (wrapped, 0.0f, 1.0f) * 1024.0f;
        const int i = static_cast<int> (position);
        const float u = position - static_cast<float> (i);
        const auto read = [i, u] (const float* t) { return t[i] + (t[i + 1] - t[i]) * u; };

        const float i0 = read (wav_table[2 * k]);
        const float i1 = read (wav_table[2 * k + 2]);
        const float q0 = read (wav_table[2 * k + 1]);
        const float q1 = read (wav_table[2 * k + 3]);
        in_phase[n] = i0 + (i1 - i0) * w;
        quadrature[n] = q0 + (q1 - q0) * w;
    }

    phase_ = phase;
    frequency_ = frequencyRamp.value;
    shape_ = shapeRamp.value;
}
} // namespace warps
