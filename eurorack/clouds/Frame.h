#pragma once

#include <cstdint>

namespace clouds
{
/** One stereo frame of signed 16-bit samples, left then right. */
struct ShortFrame
{
    int16_t l;
    int16_t r;
};

/** One stereo frame of floats; full scale is 1.0. */
struct FloatFrame
{
    float l;
    float r;
};
} // namespace clouds
