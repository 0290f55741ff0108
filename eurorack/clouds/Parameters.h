#pragma once

#include <cstdint>

namespace clouds
{
enum PlaybackMode : int32_t
{
    PLAYBACK_MODE_GRANULAR = 0,
    PLAYBACK_MODE_STRETCH = 1,
    PLAYBACK_MODE_LOOPING_DELAY = 2,
    PLAYBACK_MODE_SPECTRAL = 3,
    PLAYBACK_MODE_LAST = 4 // nothing carved yet
};

/** Sample format of a recording buffer. */
enum Resolution : int32_t
{
    RESOLUTION_16_BIT = 0,
    RESOLUTION_8_BIT_MU_LAW = 3
};

enum GrainQuality : int32_t
{
    GRAIN_QUALITY_LOW = 0,
    GRAIN_QUALITY_MEDIUM = 1,
    GRAIN_QUALITY_HIGH = 2
};

/** The engine's controls. The host writes the fields up to `gate` before each
    block; the processor derives the mode-specific ones. */
struct Parameters
{
    float position;
    float size;
    float pitch; // semitones
    float density;
    float texture;
    float dryWet;
    float stereoSpread;
    float feedback;
    float reverb;

    bool freeze;
    bool trigger;
    bool gate;

    struct
    {
        float overlap;
        float windowShape;
        float stereoSpread;
        bool useDeterministicSeed;
    } granular;

    struct
    {
        float quantization;
        float refreshRate;
        float phaseRandomization;
        float warp;
    } spectral;
};
} // namespace clouds
