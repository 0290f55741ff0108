/*
 * Generates five waveforms from a 32-bit phase whose overflow is the end of a period. The setters
 * turn frequency and pulse width into phase steps, and next reads the shape at the present phase
 * before adding the increment. All shapes but the sine are corrected within one increment of their
 * edges or corners, which reduces aliasing. The increment starts at 0, so the phase stands still
 * until setSampleRate or a new frequency computes it.
 */
#include "engine/Oscillator.h"

#include "engine/DspBasics.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace trl
{
namespace
{
constexpr double fullPeriod = 4294967296.0; // 2^32

const std::array<float, 1025> sineTable = []
{
    std::array<float, 1025> table {};
    for (int i = 0; i < 1024; ++i)
        table[(size_t) i] = static_cast<float> (std::sin (2.0 * pi * i / 1024.0));
    // One entry beyond the 1024 lets next read index + 1 at the end of the period without
    // wrapping.
    table[1024] = 0.0f;
    return table;
}();

/** A phase as a 32-bit step count, truncated; out-of-range values wrap. */
uint32_t toPhase (double steps) noexcept
{
    // The negated test also catches NaN; the upper bound, 2^64, keeps the conversion to 64 bits
    // defined, and the second cast keeps the low 32 bits.
    if (! (steps >= 0.0) || steps >= 18446744073709551616.0)
        return 0;
    return static_cast<uint32_t> (static_cast<uint64_t> (steps));
}

/** Step correction for an edge at phase `edge`: d is the distance of the phase
    from the edge, after it or before it, measured against the increment. */
double stepCorrection (uint32_t phase, uint32_t edge, uint32_t increment) noexcept
{
    if (increment == 0)
        return 0.0;
    const double dt = increment;
    // Unsigned subtraction wraps, so an edge at 0 is also measured across the end of the period.
    // The correction is -1 on the edge and fades to 0 one increment later; before the edge it
    // climbs from 0 towards 1. Added to a step from -1 to 1, it makes the sample on the edge 0.
    const uint32_t after = phase - edge;
    if (after < increment)
    {
        const double t = after / dt;
        return 2.0 * t - t * t - 1.0;
    }
    const uint32_t before = edge - phase;
    if (before < increment)
    {
        const double t = -(before / dt);
        return t * t + 2.0 * t + 1.0;
    }
    return 0.0;
}

double pulseValue (uint32_t phase, uint32_t width, uint32_t increment) noexcept
{
    const double naive = phase < width ? 1.0 : -1.0;
    // The pulse rises at 0 and falls at width, hence the opposite signs.
    return naive + stepCorrection (phase, 0, increment) - stepCorrection (phase, width, increment);
}

double triangleValue (uint32_t phase, uint32_t increment) noexcept
{
    // In 64 bits: the most negative 32-bit value has no 32-bit absolute value.
    const auto folded = static_cast<int64_t> (static_cast<int32_t> (phase + 0x3FFFFFFFu));
    // Phase 0 gives about 0, a quarter period 1 and three quarters -1.
    double value = static_cast<double> (folded < 0 ? -folded : folded) * (1.0 / 1073741824.0) - 1.0;

    if (increment == 0)
        return value;
    const double dt = increment;
    // At a hundredth of a period per sample the peak is pulled in by 4/3 x 0.01, from 1 to about
    // 0.987; the cube fades this to 0 one increment away.
    const double rounding = (4.0 / 3.0) * (dt / fullPeriod);
    const auto cornerDistance = [phase] (uint32_t corner)
    {
        const uint32_t d = phase - corner;
        return std::min (d, 0u - d);
    };

    const uint32_t toBottom = cornerDistance (0xC0000000u);
    if (toBottom < increment)
    {
        const double x = 1.0 - toBottom / dt;
        value += rounding * x * x * x;
    }
    const uint32_t toTop = cornerDistance (0x40000000u);
    if (toTop < increment)
    {
        const double x = 1.0 - toTop / dt;
        value -= rounding * x * x * x;
    }
    return value;
}
} // namespace

Oscillator::Oscillator() : state (std::make_unique<State>()) {}
Oscillator::~Oscillator() = default;
Oscillator::Oscillator (Oscillator&&) noexcept = default;
Oscillator& Oscillator::operator= (Oscillator&&) noexcept = default;

void Oscillator::updateIncrement() noexcept
{
    state->increment = toPhase (state->frequency * fullPeriod / state->sampleRate);
}

void Oscillator::setSampleRate (double rate) noexcept
{
    state->sampleRate = rate > 0.0 ? static_cast<float> (rate) : 44100.0f;
    updateIncrement();
}

void Oscillator::setShape (Shape shape) noexcept
{
    state->shape = shape;
}

void Oscillator::setFrequency (double hz) noexcept
{
    const double f = hz >= 0.01 ? std::min (hz, 0.45 * state->sampleRate) : 0.01;
    if (f == state->frequency)
        return;
    state->frequency = f;
    updateIncrement();
}

void Oscillator::setPulseWidth (float width) noexcept
{
    const float w = width >= 0.02f ? std::min (width, 0.98f) : 0.02f;
    state->pulseWidth = toPhase (static_cast<double> (w) * fullPeriod);
}

void Oscillator::setPhase01 (double position) noexcept
{
    if (! std::isfinite (position))
        position = 0.0;
    const double p = position - std::floor (position);
    // Rounding can make p exactly 1 for a tiny negative position; toPhase would wrap that to 0, so
    // the last step of the period is taken.
    state->phase = p >= 1.0 ? 0xFFFFFFFFu : toPhase (p * fullPeriod);
}

void Oscillator::reset() noexcept
{
    state->phase = 0;
}

float Oscillator::next() noexcept
{
    auto& s = *state;
    const uint32_t phase = s.phase;
    double value = 0.0;

    switch (s.shape)
    {
        case Shape::sine:
        {
            // The top 10 bits pick the table entry, the low 22 the fraction between entries.
            const uint32_t index = phase >> 22;
            const double frac = (phase & 0x3FFFFFu) * (1.0 / 4194304.0);
            const double a = sineTable[index], b = sineTable[index + 1];
            value = a + (b - a) * frac;
            break;
        }
        case Shape::saw:
            value = phase * (1.0 / 2147483648.0) - 1.0 - stepCorrection (phase, 0, s.increment);
            break;
        case Shape::pulse:
            value = pulseValue (phase, s.pulseWidth, s.increment);
            break;
        case Shape::square:
            value = pulseValue (phase, 0x80000000u, s.increment);
            break;
        case Shape::triangle:
            value = triangleValue (phase, s.increment);
            break;
    }

    s.phase = phase + s.increment;
    return static_cast<float> (value);
}

void Oscillator::render (float* output, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        output[i] = next();
}

double Oscillator::getFrequency() const noexcept
{
    return state->frequency;
}
} // namespace trl
