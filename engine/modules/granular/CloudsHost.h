#pragma once

#include <memory>

namespace trl
{
/** Owns one granular processor with the memory it works in, set up for stereo
    granular processing, and runs it on blocks of exactly 32 float frames. */
class CloudsHost
{
public:
    static constexpr int blockSize = 32;
    static constexpr int largeBufferBytes = 118784;
    static constexpr int smallBufferBytes = 65408;

    /** The engine's controls; the head of the processor's parameter record. */
    struct Params
    {
        float position = 0.0f;
        float size = 0.5f;
        float pitch = 0.0f; // semitones
        float density = 0.5f;
        float texture = 0.5f;
        float dryWet = 1.0f;
        float stereoSpread = 0.0f;
        float feedback = 0.0f;
        float reverb = 0.0f;
        bool freeze = false;
    };

    /** Allocates the engine's memory and resets it. */
    CloudsHost();
    ~CloudsHost();

    CloudsHost (const CloudsHost&) = delete;
    CloudsHost& operator= (const CloudsHost&) = delete;

    /** Clears the recording and every grain, reseeds the engine's random state with
        33 and sets the engine up again. Allocates nothing. */
    void reset();

    /** The parameters for the next block. */
    void setParams (const Params& params);
    const Params& params() const;

    void setBypass (bool bypass);

    /** Runs 32 frames. Input samples are limited to -1..32767/32768 (NaN is 0);
        the outputs may alias the inputs. */
    void process (const float* inLeft, const float* inRight, float* outLeft, float* outRight);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace trl
