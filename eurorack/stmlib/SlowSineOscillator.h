#pragma once

namespace stmlib
{
/** Sine by a two-term recursion; reads 0..1 around 0.5. */
struct SlowSineOscillator
{
    float y1;
    float y0;
    float c;
    float a;

    /** y1 starts at a and y0 at the given value; c sets the frequency. */
    void Init (float start, float current, float coefficient) noexcept
    {
        a = start;
        y1 = start;
        y0 = current;
        c = coefficient;
    }

    float Next() noexcept
    {
        const float t = y0;
        y0 = c * y0 - y1;
        y1 = t;
        return y1 + 0.5f;
    }
};
} // namespace stmlib
