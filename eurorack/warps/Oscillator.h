#pragma once

#include "eurorack/stmlib/Random.h"
#include "eurorack/stmlib/StateVariableFilter.h"

#include <cstddef>

namespace warps
{
enum OscillatorShape
{
    OSCILLATOR_SHAPE_SINE,
    OSCILLATOR_SHAPE_TRIANGLE,
    OSCILLATOR_SHAPE_SAW,
    OSCILLATOR_SHAPE_PULSE,
    OSCILLATOR_SHAPE_NOISE,
    OSCILLATOR_SHAPE_LAST
};

/** Internal carrier: sine, band-limited triangle, saw and pulse train, or filtered
    noise drawn from the owning engine's generator. The modulation input is the
    carrier channel scaled to +-1. */
class Oscillator
{
public:
    void Init (float sampleRate) noexcept;

    /** Renders one block of a shape; returns the gain the vocoder applies to it. */
    float Render (OscillatorShape shape, float note, const float* modulation, float* out, size_t size, stmlib::Random& random) noexcept
    {
        return (this->*fn_table_[shape]) (note, modulation, out, size, random);
    }

    float RenderSine (float note, const float* modulation, float* out, size_t size, stmlib::Random& random) noexcept;
    template <OscillatorShape shape>
    float RenderPolyblep (float note, const float* modulation, float* out, size_t size, stmlib::Random& random) noexcept;
    float RenderNoise (float note, const float* modulation, float* out, size_t size, stmlib::Random& random) noexcept;

    /** Lets a signal b take the place of a while its level is up: out = b + (a - b) x gate. */
    void Duck (const float* a, const float* b, float* out, size_t size) noexcept;

    /** Cycles per sample of a MIDI note at 96 kHz, in 1/256 semitone steps. */
    static float NoteToFrequency (float note) noexcept;

    float frequency() const noexcept { return frequency_; }
    float phase() const noexcept { return phase_; }

private:
    using RenderFn = float (Oscillator::*) (float, const float*, float*, size_t, stmlib::Random&);
    static const RenderFn fn_table_[OSCILLATOR_SHAPE_LAST];

    bool high_;
    float phase_;
    float frequency_;
    float next_sample_;
    float lp_state_;
    float previous_sample_;
    float envelope_;
    float one_over_sample_rate_;
    stmlib::StateVariableFilter filter_;
};
} // namespace warps
