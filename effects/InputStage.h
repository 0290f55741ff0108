#pragma once

namespace kestrun::airwindows::detail
{

// The input stage of the delay-line ports: two leaky accumulators that take
// turns (by the caller's flip flag) and a value to write that adds the input
// to the one in turn.
struct InputStage
{
    double previous = 0.0;
    double a = 0.0;
    double b = 0.0;

    // The value to write for the guarded input x.
    double process (double x, bool flip) noexcept { return lift (x, flip) + x; }

    // The accumulator in turn after taking x: what process() adds to the input.
    double lift (double x, bool flip) noexcept
    {
        const double d = previous - x;
        double nextA, nextB, out;
        if (flip)
        {
            nextA = a + d;
            nextB = b - d;
            out = nextA;
        }
        else
        {
            nextB = b + d;
            nextA = a - d;
            out = nextB;
        }
        b = (nextB - (nextB - nextA) * 0.00390625) / 1.0001;
        a = (nextA - (nextA - b) * 0.00390625) / 1.0001;
        previous = x;
        return out;
    }
};

} // namespace kestrun::airwindows::detail
