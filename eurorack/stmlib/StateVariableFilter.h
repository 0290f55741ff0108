/*
 * Solves a two-integrator filter sample by sample over strided blocks, with both output kinds
 * sharing the coefficients and the integrator states, which carry over from block to block until
 * Init clears them.
 */
#pragma once

#include "eurorack/stmlib/Dsp.h"

#include <cstddef>

namespace stmlib
{
/** Two-integrator state-variable filter with high-pass and low-pass runs. */
struct StateVariableFilter
{
    float g;
    float r;
    float h;
    float s1;
    float s2;

    void Init() noexcept
    {
        g = 0.0314275101f;
        r = 0.01f;
        h = 0.998699784f;
        s1 = 0.0f;
        s2 = 0.0f;
    }

    void SetCutoffAndQ (float cutoff, float q) noexcept
    {
        g = TanFast (cutoff);
        r = 1.0f / q;
        // h is the closed-form solution of the delay-free feedback loop, so Run gets hp without
        // iterating; it must be recomputed whenever g or r changes. Init's constants fit: 1 / (1 +
        // 0.01 * 0.0314 + 0.0314^2) is about 0.9987.
        h = 1.0f / (1.0f + r * g + g * g);
    }

    void ProcessHighPass (const float* in, float* out, size_t size, size_t stride) noexcept { Run<true> (in, out, size, stride); }
    void ProcessLowPass (const float* in, float* out, size_t size, size_t stride) noexcept { Run<false> (in, out, size, stride); }

private:
    template <bool highPass>
    void Run (const float* in, float* out, size_t size, size_t stride) noexcept
    {
        float a = s1;
        float b = s2;
        for (size_t k = 0; k < size; ++k)
        {
            const float x = *in;
            const float hp = (x - r * a - g * a - b) * h;
            const float bp = g * hp + a;
            a = g * hp + bp;
            const float lp = g * bp + b;
            b = g * bp + lp;
            *out = highPass ? hp : lp;
            in += stride;
            out += stride;
        }
        s1 = a;
        s2 = b;
    }
};
} // namespace stmlib
