#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace cycfi::q
{
// Peak envelope from three staggered peak holders: each holder is
// cleared in turn after the hold time, so the envelope follows a falling
// signal within three hold periods without ripple at the period's rate.
class peak_envelope_follower
{
public:
    explicit peak_envelope_follower (std::uint16_t hold_samples)
        : hold (hold_samples)
    {
    }

    float operator() (float s)
    {
        const float a = std::abs (s);
        for (auto& h : holders)
            h = std::max (h, a);

        if (tick++ == hold)
        {
            tick = 0;
            holders[index] = 0.0f;
            index = (index + 1) % 3;
        }

        return std::max ({ holders[0], holders[1], holders[2] });
    }

private:
    float holders[3] = { 0.0f, 0.0f, 0.0f };
    std::uint16_t hold;
    std::uint16_t tick = 0;
    unsigned index = 0;
};
} // namespace cycfi::q
