#pragma once

namespace warps
{
/** Poles of the two all-pass chains, in stage order (even stages in-phase, odd quadrature). */
inline constexpr float lut_ap_poles[17] = {
    0.99991745f, 0.99971604f, 0.99938977f, 0.99879527f, 0.99767184f, 0.99552798f,
    0.99143153f, 0.98361999f, 0.96880168f, 0.94097668f, 0.88971472f, 0.79847848f,
    0.64546841f, 0.41181087f, 0.097256668f, -0.27753863f, -0.71763569f,
};

/** Two chains of first-order all-passes whose outputs stay 90 degrees apart over the
    audio band at 96 kHz. */
struct QuadratureNetwork
{
    static constexpr int kMaxStages = 17;

    struct Stage
    {
        float x_prev;
        float y_prev;
        float c;
    };

    Stage stages_[kMaxStages];
    int num_stages_;

    void Init() noexcept
    {
        num_stages_ = kMaxStages;
        for (int k = 0; k < kMaxStages; ++k)
            stages_[k] = { 0.0f, 0.0f, -lut_ap_poles[k] };
    }

    void Process (float x, float* in_phase, float* quadrature) noexcept
    {
        float i = x;
        float q = x;
        for (int k = 0; k < num_stages_; ++k)
        {
            Stage& s = stages_[k];
            float& u = (k & 1) == 0 ? i : q;
            const float y = s.c * (u - s.y_prev) + s.x_prev;
            s.x_prev = u;
            s.y_prev = y;
            u = y;
        }
        *in_phase = i;
        *quadrature = q;
    }
};
} // namespace warps
