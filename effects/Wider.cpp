/*
 * Splits the stereo signal into mid and side, shapes each with its own curve, delays the side
 * slightly and blends the recombined channels with the input. render() fixes the curves, the delay
 * and the blend once per block; the frame loop then carries only the delay line and its position
 * from call to call.
 */
#include "effects/Wider.h"

#include "effects/FrameLoop.h"
#include "effects/HostedEffect.h"
#include "effects/UnitRange.h"

#include <algorithm>
#include <cmath>

namespace kestrun::airwindows::fx_Wider
{

const AudioEffectX::ParameterText Wider::texts[numParams] = {
    { "Width", "" }, { "Center", "" }, { "Dry/Wet", "" }
};

namespace
{
// Saturation (shape above 0) or expansion (below 0) of a mid or side signal.
struct Shaper
{
    explicit Shaper (double shapeValue) noexcept
        : shape (shapeValue), amount (std::fabs (shapeValue)), keep (1.0 - std::fabs (shapeValue))
    {
    }

    double operator() (double x) const noexcept
    {
        if (shape == 0.0)
            return x;
        const double angle = std::min (1.57079633, std::fabs (x) * 1.57079633);
        // Both curves meet at 0 and 1 and bend opposite ways. For x = 0.5, shape 0.5 gives 0.25 +
        // 0.707 * 0.5 = 0.604, and shape -0.5 gives 0.25 + 0.293 * 0.5 = 0.396. Beyond 1 the curve
        // part stays at 1 while the linear part goes on growing.
        const double c = shape > 0.0 ? std::sin (angle) : 1.0 - std::cos (angle);
        return x > 0.0 ? x * keep + c * amount : x * keep - c * amount;
    }

    double shape, amount, keep;
};
} // namespace

Wider::Wider (audioMasterCallback master)
    : AudioEffectX (master, effectName, parameters, texts, numParams)
{
}

void Wider::processReplacing (float** inputs, float** outputs, int frames)
{
    render (inputs, outputs, frames);
}

void Wider::processDoubleReplacing (double** inputs, double** outputs, int frames)
{
    render (inputs, outputs, frames);
}

void Wider::getParameterDisplay (int index, char* text)
{
    if (index == 0 || index == 1)
        writeDisplay (parameters[index] * 2.0 - 1.0, text);
    else
        AudioEffectX::getParameterDisplay (index, text);
}

template <typename Sample>
void Wider::render (Sample** inputs, Sample** outputs, int frames)
{
    if (frames <= 0)
        return;

    // Width and Center steer the delay length, so they are kept within 0..1.
    const double sideShape = detail::unitRange (parameters[0]) * 2.0 - 1.0;
    const double midShape = detail::unitRange (parameters[1]) * 2.0 - 1.0;
    const double wetHalf = parameters[2] * 0.5;
    // Equal shapes give no delay. The widest difference gives sin(1)^4 * 20, about 10 samples
    // times the rate scale; the even power drops the sign, so it is the side that is late
    // whichever shape is larger.
    const double spread = std::sin ((sideShape - midShape) * 0.5);
    // Far below the line's length at any real rate; the bound keeps reads inside it.
    const double delay = std::min (std::pow (spread, 4.0) * 20.0 * overallScale(), span - 2.0);
    const int whole = static_cast<int> (std::floor (delay));
    const double frac = delay - whole;
    const Shaper side (sideShape), mid (midShape);

    detail::processFrames (inputs, outputs, frames, seeds, [&] (double& left, double& right)
    {
        double s = side (left - right);
        const double m = mid (left + right);

        // Also sets up the first frame, since pos starts at 0.
        if (pos < 1 || pos > span)
            pos = span;
        if (delay > 0.0)
        {
            delayBuffer[pos] = s;
            delayBuffer[pos + span] = s;
            // As pos moves downwards, pos + whole holds the value written that many frames ago. A
            // delay of 2.25 takes 0.75 of the value 2 frames back and 0.25 of the one 3 back.
            s = delayBuffer[pos + whole + 1] * frac + delayBuffer[pos + whole] * (1.0 - frac);
        }
        --pos;

        left = (m + s) * wetHalf + left * (1.0 - wetHalf);
        right = (m - s) * wetHalf + right * (1.0 - wetHalf);
    });
}

AudioEffect* createEffectInstance (audioMasterCallback master)
{
    return new Wider (master);
}

} // namespace kestrun::airwindows::fx_Wider

namespace kestrun::airwindows::detail
{
void register_Wider()
{
    registerPort<fx_Wider::Wider>();
}
} // namespace kestrun::airwindows::detail
