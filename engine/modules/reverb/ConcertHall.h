#pragma once

#include "engine/modules/reverb/ConcertHallMode.h"

#include <vector>

namespace kesverb
{
/** Stereo hall tank at 48 kHz. The input is decimated to 24 kHz, circulates through
    a figure-eight of nested all-passes held in one circular buffer, and is
    interpolated back to 48 kHz. Works on pairs of samples. */
class ConcertHall
{
public:
    ConcertHall();

    /** Clears every ring and state and sizes the input delay. Allocates. */
    void prepare (double rate);

    /** Plain delay ahead of the tank, realised as at least one sample; applied by prepare. */
    void setInputDelay (float milliseconds) noexcept { inputDelayMs = milliseconds; }

    /** Scales the tank's geometry, 0 to 1 (1 is the full-size mode). */
    void setSize (float size) noexcept;
    /** Sets the sustain, 0 to 1, and the decay gains that follow from it. */
    void setSustain (float sustain) noexcept;

    void setDampingShelf (float gain, float b0, float b1, float c) noexcept;
    void setHighCut (float c, float b0, float b1) noexcept;
    void setLowCut (float c) noexcept;

    /** Delays the input, runs the tank and mixes. Sizes the scratch to n (allocates only when it grows). */
    void render (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n);
    /** One tank step per input pair; floor(n / 2) pairs. */
    void processFull (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n) noexcept;

    const Mode& mode() const noexcept { return geometry; }
    float highDecay() const noexcept { return decayHigh; }
    float lowDecay() const noexcept { return decayLow; }
    float loopLength() const noexcept { return loopLen; }
    int inputDelaySamples() const noexcept { return inputDelayLength; }

private:
    struct AllpassChain
    {
        float state[4] {};
        float process (float in, const float* coefficients) noexcept;
    };

    struct Section
    {
        float c = 0.0f, b0 = 1.0f, b1 = 0.0f, state = 0.0f;
        float process (float x) noexcept
        {
            const float y = b0 * x + state;
            state = b1 * x - c * y;
            return y;
        }
    };

    struct Decimator
    {
        AllpassChain a, b;
        float previousOdd = 0.0f;
        float storedB = 0.0f;
    };

    struct Interpolator
    {
        AllpassChain a, b;
    };

    void applyDecay() noexcept;
    void tankStep (const float* x0, const float* x1, float* y0, float* y1) noexcept;
    float outputSample (int channel, float x) noexcept;

    static constexpr int tankSize = 1 << 18;
    static constexpr int preDelaySize = 1 << 17;
    static constexpr int exchangeSize = 1024;

    double sampleRate = 48000.0;
    std::vector<float> tank;
    std::vector<float> preDelay[2];
    int tankPosition = 0;
    int preDelayPosition[2] {};
    float splitState[2] {};
    float shelfState[2] {};
    Section output[2][3];
    Decimator decimator[2];
    Mode geometry = kMode0;
    float decayHigh = 0.6163288f;
    float decayLow = 0.7242275f;
    float sustain = 0.42048031f;
    float loopLen = 13452.001f;
    float inputAllpassScale = 1.0f;
    float loopAllpassScale = 1.0f;
    float tapGain[4] { 0.734375f, 0.546875f, -0.34375f, 0.3125f };
    float bassMultiplier = 1.5f;
    float dampingCorner = 6000.0f;
    float shelfGain = 0.0630957f, shelfB0 = 0.4752406f, shelfB1 = 0.4045608f, shelfC = 0.1201987f;
    float highCutC = -0.3126819f, highCutB0 = 0.3502225f, highCutB1 = 0.3370957f;
    float lowCutC = -0.9986919f;
    float splitB = 0.07557207f, splitA = 0.9244279f;
    std::vector<float> inputDelayRing[2];
    int inputDelayIndex = 0;
    std::vector<float> scratch[4];
    int inputDelayLength = 1;
    float inputDelayMs = 0.0f;
    float dryGain = 0.0f, wetGain = 1.0f;
    Interpolator interpolator[2];
    std::vector<float> exchange[2];
    int exchangeIndex[2] {};
};
} // namespace kesverb
