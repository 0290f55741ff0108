/*
 * Renders the oscillator and measures the result: zero crossings for the frequency, power off the
 * harmonics for aliasing, and single samples at set phases for the wave shapes. The helper make
 * builds an oscillator ready to run, render collects its samples, and powerAt and aliasShare
 * analyse them. The spectral helpers rely on one-second signals and whole-number frequencies, so
 * that each harmonic completes whole periods and does not leak into others.
 */
#include "engine/DspBasics.h"
#include "engine/Oscillator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using trl::Oscillator;
using Shape = trl::Oscillator::Shape;

namespace
{
std::vector<float> render (Oscillator& osc, int n)
{
    std::vector<float> out ((size_t) n);
    osc.render (out.data(), n);
    return out;
}

// The rate is set before the frequency because the highest frequency allowed is a share of the
// rate.
Oscillator make (Shape shape, double hz, double rate = 48000.0)
{
    Oscillator osc;
    osc.setSampleRate (rate);
    osc.setShape (shape);
    osc.setFrequency (hz);
    return osc;
}

/** Power of the integer-Hz component f of a one-second signal (Goertzel). */
double powerAt (const std::vector<float>& x, double f, double rate)
{
    const double w = 2.0 * trl::pi * f / rate, c = 2.0 * std::cos (w);
    double s1 = 0.0, s2 = 0.0;
    for (const float v : x)
    {
        const double s = v + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // The last two states give the component up to a phase turn, which the squared magnitude below
    // ignores.
    const double re = s1 - s2 * std::cos (w), im = s2 * std::sin (w);
    const double n = (double) x.size();
    // A component above DC has an equal mirror at the negative frequency, hence the factor 2. A
    // sine of amplitude 1 gives 2 * (n / 2)^2 / n^2 = 0.5, its mean square, so the result can be
    // set against a mean of squares.
    return (f == 0.0 ? 1.0 : 2.0) * (re * re + im * im) / (n * n);
}

/** Share of the signal's power that lies off the harmonics of f0 (and DC). */
double aliasShare (const std::vector<float>& x, double f0, double rate)
{
    double total = 0.0;
    for (const float v : x)
        total += (double) v * v;
    total /= (double) x.size();
    double harmonic = powerAt (x, 0.0, rate);
    // For 3100 Hz at 48000 Hz this sums seven harmonics, up to 21700 Hz. The eighth, 24800 Hz,
    // would fold to 23200 Hz, which is no multiple of 3100 and so counts as alias.
    for (double f = f0; f < rate / 2; f += f0)
        harmonic += powerAt (x, f, rate);
    return (total - harmonic) / total;
}
} // namespace

TEST (Oscillator, EveryShapeRunsAtItsFrequency)
{
    for (const auto shape : { Shape::sine, Shape::saw, Shape::pulse, Shape::square, Shape::triangle })
    {
        auto osc = make (shape, 1000.0);
        // Starts away from phase 0, so that the first sample does not sit on a zero crossing.
        osc.setPhase01 (0.1);
        const auto x = render (osc, 48000);
        int rising = 0;
        for (size_t i = 1; i < x.size(); ++i)
            rising += x[i - 1] < 0.0f && x[i] >= 0.0f;
        EXPECT_NEAR (rising, 1000, 1) << (int) shape;
        for (const float v : x)
            ASSERT_LE (std::abs (v), 1.1f);
    }
}

TEST (Oscillator, StepShapesAliasFarLessThanTheirNaiveForms)
{
    constexpr double rate = 48000.0, f0 = 3100.0;
    for (const auto shape : { Shape::saw, Shape::square })
    {
        auto osc = make (shape, f0, rate);
        const auto x = render (osc, 48000);
        std::vector<float> naive (x.size());
        for (size_t i = 0; i < naive.size(); ++i)
        {
            // The plain phase jumps at the wrap with no correction. Its starting point does not
            // matter, as only powers are compared.
            const double p = std::fmod ((double) i * f0 / rate, 1.0);
            naive[i] = shape == Shape::saw ? (float) (2.0 * p - 1.0) : (p < 0.5 ? 1.0f : -1.0f);
        }
        const double corrected = aliasShare (x, f0, rate), plain = aliasShare (naive, f0, rate);
        EXPECT_LT (corrected, plain * 0.1) << (int) shape << ": " << corrected << " vs " << plain;
    }
}

TEST (Oscillator, WaveShapesAtKnownPhases)
{
    struct Case { Shape shape; double phase; float value; float tolerance; };
    const Case cases[] = {
        { Shape::sine, 0.25, 1.0f, 1e-6f },      { Shape::sine, 0.1, (float) std::sin (0.2 * trl::pi), 1e-5f },
        { Shape::sine, 0.7, (float) std::sin (1.4 * trl::pi), 1e-5f },
        { Shape::triangle, 0.0, 0.0f, 1e-6f },   { Shape::triangle, 0.25, 1.0f, 1e-4f },
        { Shape::triangle, 0.5, 0.0f, 1e-6f },   { Shape::triangle, 0.75, -1.0f, 1e-4f },
        // Corners are rounded by 4/3 of the increment; the second +1 case is the phase
        // whose folded value is the most negative 32-bit number.
        { Shape::triangle, (1073741824.0 + 1.0) / 4294967296.0, 1.0f, 1e-4f },
        { Shape::saw, 0.5, 0.0f, 1e-6f },        { Shape::saw, 0.75, 0.5f, 1e-6f },
        { Shape::square, 0.25, 1.0f, 0.0f },     { Shape::square, 0.75, -1.0f, 0.0f },
        { Shape::sine, -0.75, 1.0f, 1e-6f },     // whole periods dropped
    };
    for (const auto& c : cases)
    {
        // At 1 Hz a step is 1/48000 of a period, so the triangle's rounding of about 2.8e-5 stays
        // within the 1e-4 tolerance. Phase -0.75 wraps to 0.25, the top of the sine.
        auto osc = make (c.shape, 1.0);
        osc.setPhase01 (c.phase);
        EXPECT_NEAR (osc.next(), c.value, c.tolerance) << (int) c.shape << " at " << c.phase;
    }
    auto other = make (static_cast<Shape> (7), 100.0);
    EXPECT_EQ (other.next(), 0.0f);
}

TEST (Oscillator, PulseWidthIsHeldInsideThePeriod)
{
    for (const auto& [width, share] : { std::pair { 0.25f, 0.25 }, std::pair { 1.5f, 0.98 }, std::pair { -1.0f, 0.02 } })
    {
        auto osc = make (Shape::pulse, 100.0);
        osc.setPulseWidth (width);
        const auto x = render (osc, 48000);
        int high = 0;
        for (const float v : x)
            high += v > 0.0f;
        // A period is 480 samples, so the tolerance is about one sample per period. Widths of 1.5
        // and -1 are held at 0.98 and 0.02.
        EXPECT_NEAR (high / 48000.0, share, 0.002) << width;
    }
}

TEST (Oscillator, FrequencyAndRateLimits)
{
    auto osc = make (Shape::sine, 30000.0);
    // The upper limit is 21600 Hz at this rate.
    EXPECT_DOUBLE_EQ (osc.getFrequency(), 0.45 * 48000.0);
    osc.setFrequency (0.0);
    EXPECT_DOUBLE_EQ (osc.getFrequency(), 0.01);
    osc.setFrequency (std::nan (""));
    EXPECT_DOUBLE_EQ (osc.getFrequency(), 0.01);
    // A rate of 0 means 44100 Hz: 441 Hz then takes 100 samples a period.
    auto slow = make (Shape::saw, 441.0, 0.0);
    // Phase 0.5 is the middle of the ramp, far from the wrap, where a tiny phase error changes the
    // value slightly instead of making it jump.
    slow.setPhase01 (0.5);
    const auto x = render (slow, 201);
    EXPECT_NEAR (x[100], x[0], 1e-4f);
    EXPECT_NEAR (x[200], x[0], 1e-4f);
}

TEST (Oscillator, MovingKeepsThePhase)
{
    auto a = make (Shape::triangle, 440.0);
    auto b = make (Shape::triangle, 440.0);
    // The output is dropped; this brings both oscillators to the same phase inside a period, so a
    // move that lost the phase would show.
    render (a, 37);
    render (b, 37);
    Oscillator moved (std::move (a));
    // Each comparison advances both sides by one sample, which keeps them in step for the next
    // one.
    EXPECT_EQ (moved.next(), b.next());
    Oscillator assigned;
    assigned = std::move (moved);
    EXPECT_EQ (assigned.next(), b.next());
    assigned.reset();
    b.reset();
    EXPECT_EQ (assigned.next(), b.next());
}
