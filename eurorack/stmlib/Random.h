#pragma once

#include <cstdint>

namespace stmlib
{
/** 32-bit linear congruential generator; each engine owns one. */
struct Random
{
    uint32_t rng_state_;

    void Seed (uint32_t value) noexcept { rng_state_ = value; }

    uint32_t NextWord() noexcept
    {
        rng_state_ = rng_state_ * 1664525u + 1013904223u;
        return rng_state_;
    }

    /** Two steps at once, for consumers that draw pairs. */
    uint32_t NextWordTwice() noexcept
    {
        rng_state_ = rng_state_ * 0x17385CA9u + 0x47502932u;
        return rng_state_;
    }

    /** 0 to 1 inclusive: the top 128 states round to 2^32 and give exactly 1. */
    float NextFloat() noexcept { return static_cast<float> (NextWord()) * (1.0f / 4294967296.0f); }
};
} // namespace stmlib
