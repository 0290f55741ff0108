#pragma once

#include "engine/AtRate.h"
#include "engine/modules/reverb/ConcertHall.h"

#include <memory>

namespace kesdsp
{
/** The concert hall as an engine for any block size and host rate: pairs the
    samples for the hall, maps the shape and sustain controls onto its
    coefficients and runs it at 48 kHz through the resampling runner. */
class HallReverb
{
public:
    static constexpr double hallRate = 48000.0;

    HallReverb();
    ~HallReverb();

    /** Clears the tail and readies the runner for the host rate. Allocates. */
    void prepare (double hostSampleRate);

    /** Plain delay ahead of the tank in milliseconds (at least one sample), applied by prepare. */
    void setInputDelay (float milliseconds) noexcept { inputDelayMs = milliseconds; }

    /** Size, brightness, high cut and low cut, each 0 to 1; only changed values are applied. */
    void setShape (float size, float brightness, float highCut, float lowCut) noexcept;
    /** Sustain 0 to 1; applied when it changed. */
    void setSustain (float sustain) noexcept;

    /** Any block size, at the host rate; in place is allowed. */
    void process (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n) noexcept;
    /** Any block size at 48 kHz; the output is the hall's, one sample later. */
    void processAt48k (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n) noexcept;

    /** Delay of the whole path in host samples. */
    int latency() const noexcept { return runner.latency; }

    const kesverb::ConcertHall& concertHall() const noexcept { return *hall; }
    const AtRate& atRate() const noexcept { return runner; }

private:
    static constexpr int chunk = 63;

    std::unique_ptr<kesverb::ConcertHall> hall;
    float inputStaging[2][chunk + 1] {};
    float outputStaging[2][chunk + 2] {};
    float heldInput[2] {};
    float heldOutput[2] {};
    bool inputCarried = false;
    bool outputCarried = true;
    float storedSustain = -1.0f, storedSize = -1.0f, storedBrightness = -1.0f, storedHighCut = -1.0f, storedLowCut = -1.0f;
    float inputDelayMs = 0.0f;
    AtRate runner;
};
} // namespace kesdsp
