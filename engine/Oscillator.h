#pragma once

#include <cstdint>
#include <memory>

namespace trl
{
/** Phase-accumulator oscillator with five band-limited shapes; a full period is
    2^32 phase steps. Movable, not copyable: the state lives on the heap. */
class Oscillator
{
public:
    enum class Shape : int
    {
        sine = 0,
        saw,
        pulse,
        square,
        triangle
    };

    Oscillator();
    ~Oscillator();
    Oscillator (Oscillator&&) noexcept;
    Oscillator& operator= (Oscillator&&) noexcept;
    Oscillator (const Oscillator&) = delete;
    Oscillator& operator= (const Oscillator&) = delete;

    /** Rates of 0 or below (and NaN) become 44100 Hz. */
    void setSampleRate (double rate) noexcept;
    void setShape (Shape shape) noexcept;
    /** Held to 0.01 Hz .. 0.45 x the sample rate; NaN counts as 0.01 Hz. */
    void setFrequency (double hz) noexcept;
    /** Edge of the pulse shape as a part of the period, held to 0.02..0.98. */
    void setPulseWidth (float width) noexcept;
    /** Position in the period, 0..1; whole periods are dropped. */
    void setPhase01 (double position) noexcept;
    void reset() noexcept;

    /** The value at the present phase; then the phase moves on by one sample. */
    float next() noexcept;
    void render (float* output, int numSamples) noexcept;

    double getFrequency() const noexcept;

private:
    struct State
    {
        uint32_t phase = 0;
        uint32_t increment = 0;
        uint32_t pulseWidth = 0x80000000u;
        Shape shape = Shape::saw;
        float sampleRate = 44100.0f;
        double frequency = 110.0;
    };

    void updateIncrement() noexcept;

    std::unique_ptr<State> state;
};
} // namespace trl
