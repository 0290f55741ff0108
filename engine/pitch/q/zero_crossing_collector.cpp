/*
 * Sizes the ring of edges and, between frames, moves the stored edges back by half a window.
 */
#include "zero_crossing_collector.h"

#include <cmath>

namespace cycfi::q
{
zero_crossing_collector::zero_crossing_collector (float hysteresis, std::uint32_t window)
    : windowSize (window), hyst (hysteresis)
{
    std::size_t size = 1;
    // A power of two lets the mask wrap indices: window 384 needs 192, so 256.
    while (size < windowSize / 2)
        size <<= 1;
    edges.assign (size, info {});
    mask = size - 1;
}

std::uint32_t zero_crossing_collector::window_for (double lowest_freq, double sps)
{
    const auto n = std::uint32_t (float (2.0 / lowest_freq) * float (sps));
    // Rounds up to a multiple of 64: 129 gives 192.
    if (n > 128)
        return 64 * ((n + 63) / 64);
    return 128;
}

void zero_crossing_collector::shift_frame()
{
    const std::int32_t half = std::int32_t (windowSize / 2);
    for (std::size_t i = 0; i < count; ++i)
    {
        info& e = newest (i);
        e.leading_edge -= half;
        if (e.trailing_edge != open_edge)
        {
            e.trailing_edge -= half;
            // Edges run from newest to oldest, so once one has left the window, all older ones
            // have too.
            if (e.trailing_edge < 0)
            {
                count = i;
                break;
            }
        }
    }

    ready = false;
    previousFramePeak = framePeak;
    framePeak = 0.0f;
}
} // namespace cycfi::q
