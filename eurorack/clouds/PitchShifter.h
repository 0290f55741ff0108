/*
 * Shifts pitch in place, frame by frame, by reading a short delay line at a moving delay. Init
 * must bind the ring before Clear or Process runs. Both channels follow one phase, so their taps
 * jump at the same moments.
 */
#pragma once

#include "eurorack/clouds/DelayLineEngine.h"
#include "eurorack/clouds/Frame.h"

#include <cstddef>
#include <cstdint>

namespace clouds
{
/** Transposition by two cross-faded delay taps sweeping at the pitch ratio; one
    2048-word line per channel in a shared 16-bit ring. */
class PitchShifter
{
public:
    static constexpr int32_t kRingSize = 4096;
    static constexpr size_t kBytes = kRingSize * sizeof (int16_t);

    void Init (int16_t* ring)
    {
        engine_.Init (ring);
        phase_ = 0.0f;
        ratio_ = 1.0f;
        // Below the 2048-word spacing of the lines, so the left taps stay out of the right line.
        size_ = 2047.0f;
    }

    /** Clears the lines and the write position. */
    void Clear()
    {
        engine_.Clear();
        phase_ = 0.0f;
    }

    void set_ratio (float ratio) { ratio_ = ratio; }
    void set_size (float size) { size_ = size; }
    float size() const { return size_; }

    void Process (FloatFrame* frame)
    {
        engine_.Start();
        // The delay changes by 1 - ratio samples per frame: at ratio 2 it shrinks by one, so the
        // taps read at double speed. The single wraps below need steps smaller than 1.
        phase_ += (1.0f - ratio_) / size_;
        if (phase_ >= 1.0f)
            phase_ -= 1.0f;
        if (phase_ < 0.0f)
            phase_ += 1.0f;
        // Tap a has weight 0 where the phase wraps, and tap b has weight 0 at phase 0.5, where it
        // wraps, so both jumps are silent.
        const float tri = 2.0f * (phase_ >= 0.5f ? 1.0f - phase_ : phase_);
        const float a = phase_ * size_;
        float b = a + size_ * 0.5f;
        if (b >= size_)
            b -= size_;
        frame->l = Shift (kLeft, frame->l, a, b, tri);
        frame->r = Shift (kRight, frame->r, a, b, tri);
    }

private:
    static constexpr int32_t kLeft = 0;
    static constexpr int32_t kRight = 2048;

    float Shift (int32_t base, float x, float a, float b, float tri)
    {
        engine_.Write (base, 0, x);
        return engine_.Interpolate (base, a) * tri + engine_.Interpolate (base, b) * (1.0f - tri);
    }

    DelayLineEngine<int16_t, kRingSize, 15> engine_;
    float phase_;
    float ratio_;
    float size_;
};
} // namespace clouds
