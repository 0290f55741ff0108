#pragma once

#include <cmath>

namespace trl
{
/** One EQ band as a trapezoidal state-variable filter: the output is a mix of the input
    and the band-pass and low-pass states. Its two integrator states stay bounded when the
    coefficients change under a running signal, so a band can be swept or jumped without
    the bursts a direct-form biquad gives; at fixed settings it has the response of the
    matching bilinear (cookbook) filter. */
struct EqBand
{
    double a1 = 1.0, a2 = 0.0, a3 = 0.0;      // filter
    double m0 = 1.0, m1 = 0.0, m2 = 0.0;      // output mix
    double ic1 = 0.0, ic2 = 0.0;

    void clear() noexcept { ic1 = ic2 = 0.0; }

    /** amplitude is 10^(dB / 40); t is tan (pi * f / rate). */
    void setHighPass (double t, double q) noexcept           { set (t, 1.0 / q, 1.0, -1.0 / q, -1.0); }
    void setBell (double t, double q, double amplitude) noexcept
    {
        const double k = 1.0 / (q * amplitude);
        set (t, k, 1.0, k * (amplitude * amplitude - 1.0), 0.0);
    }
    void setLowShelf (double t, double q, double amplitude) noexcept
    {
        const double k = 1.0 / q;
        set (t / std::sqrt (amplitude), k, 1.0, k * (amplitude - 1.0), amplitude * amplitude - 1.0);
    }
    void setHighShelf (double t, double q, double amplitude) noexcept
    {
        const double k = 1.0 / q;
        const double a2n = amplitude * amplitude;
        set (t * std::sqrt (amplitude), k, a2n, k * (1.0 - amplitude) * amplitude, 1.0 - a2n);
    }

    float process (float x) noexcept
    {
        const double v0 = x;
        const double v3 = v0 - ic2;
        const double v1 = a1 * ic1 + a2 * v3;
        const double v2 = ic2 + a2 * ic1 + a3 * v3;
        ic1 = 2.0 * v1 - ic1;
        ic2 = 2.0 * v2 - ic2;
        return static_cast<float> (m0 * v0 + m1 * v1 + m2 * v2);
    }

private:
    void set (double g, double k, double n0, double n1, double n2) noexcept
    {
        a1 = 1.0 / (1.0 + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
        m0 = n0;
        m1 = n1;
        m2 = n2;
    }
};
} // namespace trl
