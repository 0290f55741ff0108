#pragma once

#include <memory>

namespace trl
{
/** Owns one cross-modulation engine and runs it on 60-sample blocks of float
    carrier and modulator, converted to 16-bit frames and back. */
class WarpsHost
{
public:
    static constexpr int blockSize = 60;

    /** What a module hands over; copied into the engine's parameter block. */
    struct Params
    {
        float channelDrive[2] { 0.0f, 0.0f }; // carrier level, modulator level
        float modulationAlgorithm = 0.0f;
        float modulationParameter = 0.0f;
        float shiftAmount = 0.5f;            // also the phase shift
        float note = 48.0f;                  // MIDI note of the internal oscillator
        int carrierShape = 1;                // 0 external carrier, 1 to 3 internal oscillator
        bool easterEgg = false;              // frequency-shifter mode
    };

    /** Allocates, places and initialises the engine. */
    WarpsHost();
    ~WarpsHost();
    WarpsHost (const WarpsHost&) = delete;
    WarpsHost& operator= (const WarpsHost&) = delete;

    /** Clears and reinitialises the engine; the parameters given last are kept. */
    void reset() noexcept;
    void setParams (const Params& params) noexcept;
    void setBypass (bool bypass) noexcept;
    const Params& params() const noexcept;

    /** One block of exactly 60 samples. carrier and second may be null; without a
        carrier the engine's carrier input is silent (the modulator when bypassed). */
    void process (const float* carrier, const float* modulator, float* out, float* second) noexcept;

    /** Delay of the cross-modulation path in 96 kHz samples, as measured on an impulse. */
    static int crossModulationDelay() noexcept;
    /** Delay of the vocoder in 96 kHz samples: its longest band delay, at most 256. */
    static int vocoderDelay() noexcept;

    /** A float sample as a 16-bit engine sample: clipped, truncated; NaN gives 0. */
    static short toShort (float x) noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace trl
