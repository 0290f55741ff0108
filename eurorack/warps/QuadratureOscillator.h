#pragma once

#include <cstddef>

namespace warps
{
/** A pair of signals 90 degrees apart from the wave tables, at a signed frequency in Hz. */
class QuadratureOscillator
{
public:
    void Init (float sampleRate) noexcept
    {
        one_over_sample_rate_ = 1.0f / sampleRate;
        phase_ = 0.0f;
        frequency_ = 0.0f;
        shape_ = 0.0f;
    }

    /** shape 0 the sine pair, 0.5 the harmonics pair, 1 the buzzy pair. */
    void Render (float shape, float frequency, float* in_phase, float* quadrature, size_t size) noexcept;

    float phase() const noexcept { return phase_; }

private:
    float one_over_sample_rate_;
    float phase_;
    float frequency_;
    float shape_;
};
} // namespace warps
