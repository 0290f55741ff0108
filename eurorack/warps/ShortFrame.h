#pragma once

#include <cstdint>

namespace warps
{
/** Two signed 16-bit samples: carrier and modulator going in, main and auxiliary coming out. */
struct ShortFrame
{
    int16_t l;
    int16_t r;
};
} // namespace warps
