#pragma once

namespace trl
{
/** A double-precision biquad in transposed direct form II, coefficients
    normalised to a0 = 1. Changing the coefficients keeps the state. */
struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double s1 = 0.0, s2 = 0.0;

    void setCoefficients (double nb0, double nb1, double nb2, double na1, double na2) noexcept
    {
        b0 = nb0;
        b1 = nb1;
        b2 = nb2;
        a1 = na1;
        a2 = na2;
    }

    void copyCoefficientsFrom (const Biquad& other) noexcept
    {
        setCoefficients (other.b0, other.b1, other.b2, other.a1, other.a2);
    }

    /** Bilinear second-order high-pass; t = tan (pi * f / rate). */
    void setHighPass (double t, double q) noexcept
    {
        const double d = 1.0 / (t / q + 1.0 + t * t);
        setCoefficients (d, -2.0 * d, d, 2.0 * (t * t - 1.0) * d, (1.0 - t / q + t * t) * d);
    }

    void clear() noexcept { s1 = s2 = 0.0; }

    double process (double x) noexcept
    {
        const double y = b0 * x + s1;
        s1 = b1 * x + s2 - a1 * y;
        s2 = b2 * x - a2 * y;
        return y;
    }
};
} // namespace trl
