/*
 * Derives the filter coefficients once from corner, sample rate and q, then filters one sample per
 * call against its own stored history, so samples must arrive in order and separate signals need
 * separate instances.
 */
#pragma once

#include "fast_math.h"

#include <cmath>

namespace cycfi::q
{
// Second-order high-pass (RBJ form) at a fixed corner frequency.
class highpass
{
public:
    highpass (double frequency, double sps, double q)
    {
        const long double omega = 2.0L * 3.14159265358979323846264338327950288L
                                  * (long double) frequency / (long double) sps;
        const long double sinOmega = std::sin (omega);
        const long double cosOmega = std::cos (omega);
        const long double alpha = sinOmega / (2.0L * (long double) q);
        const long double a0 = 1.0L + alpha;

        b0 = float ((1.0L + cosOmega) / 2.0L / a0);
        b1 = float (-(1.0L + cosOmega) / a0);
        b2 = b0;
        a1 = float (-2.0L * cosOmega / a0);
        a2 = float ((1.0L - alpha) / a0);
    }

    float operator() (float s)
    {
        const float y = b0 * s + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = s;
        y2 = y1;
        // The flushed value is both fed back and returned, so a decaying tail ends at exact zero.
        y1 = flush_tiny (y);
        return y1;
    }

private:
    float b0, b1, b2, a1, a2;
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
};
} // namespace cycfi::q
