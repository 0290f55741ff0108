#pragma once

#include "eurorack/stmlib/Dsp.h"
#include "eurorack/stmlib/SlowSineOscillator.h"

#include <cstdint>

namespace clouds
{
/** Ring of N samples (a power of two) holding delay lines end to end, with one
    write position that moves back by one every frame. Line k of length L at base B
    has its head at B and its tail at B + L - 1, relative to the write position.
    `T` is float (stored as is) or int16_t (stored with `fractional_bits` fractional
    bits, saturated). */
template <typename T, int32_t N, int32_t fractional_bits = 12>
class DelayLineEngine
{
public:
    static_assert ((N & (N - 1)) == 0, "the ring length is a power of two");

    void Init (T* ring)
    {
        ring_ = ring;
        for (int32_t i = 0; i < N; ++i)
            ring_[i] = T {};
        write_ptr_ = 0;
    }

    /** Starts a frame; the two slow oscillators step once every 32 frames. */
    void Start()
    {
        write_ptr_ = (write_ptr_ - 1) & (N - 1);
        if ((write_ptr_ & 31) == 0)
        {
            lfo_[0].Next();
            lfo_[1].Next();
        }
    }

    float Read (int32_t base, int32_t offset) const { return Load ((write_ptr_ + base + offset) & (N - 1)); }
    float Tail (int32_t base, int32_t length) const { return Read (base, length - 1); }

    float Interpolate (int32_t base, float offset) const
    {
        const auto whole = static_cast<int32_t> (offset);
        const float fraction = offset - static_cast<float> (whole);
        const float a = Read (base, whole);
        const float b = Read (base, whole + 1);
        return a + (b - a) * fraction;
    }

    void Write (int32_t base, int32_t offset, float value) { Store ((write_ptr_ + base + offset) & (N - 1), value); }

    /** acc through the all-pass of line (base, length) with coefficient k. */
    float AllPass (float acc, int32_t base, int32_t length, float k)
    {
        const float d = Tail (base, length);
        acc += k * d;
        Write (base, 0, acc);
        return d - k * acc;
    }

    /** acc through the inverted all-pass of line (base, length). */
    float InvertedAllPass (float acc, int32_t base, int32_t length, float k)
    {
        const float d = Tail (base, length);
        acc -= k * d;
        Write (base, 0, acc);
        return k * acc + d;
    }

    /** The oscillator's value, 0..1. */
    float Lfo (int index) const { return lfo_[index].y1 + 0.5f; }
    stmlib::SlowSineOscillator& oscillator (int index) { return lfo_[index]; }

    int32_t write_position() const { return write_ptr_; }

    /** Clears the ring and the write position. */
    void Clear() { Init (ring_); }

private:
    float Load (int32_t i) const
    {
        if constexpr (sizeof (T) == sizeof (float))
            return ring_[i];
        else
            return static_cast<float> (ring_[i]) * (1.0f / static_cast<float> (1 << fractional_bits));
    }

    void Store (int32_t i, float value)
    {
        if constexpr (sizeof (T) == sizeof (float))
            ring_[i] = value;
        else
            ring_[i] = stmlib::TruncateToShort (value * static_cast<float> (1 << fractional_bits));
    }

    T* ring_;
    int32_t write_ptr_;
    stmlib::SlowSineOscillator lfo_[2];
};
} // namespace clouds
