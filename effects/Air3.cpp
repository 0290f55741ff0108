/*
 * Splits each channel into a smoothed ground part and the remainder, and weights the two
 * separately. Both process methods go through render, which works out the gains once per call and
 * then runs tilt on every frame with the history of that channel. The history in left and right
 * carries over between calls, so blocks have to arrive in stream order.
 */
#include "effects/Air3.h"

#include "effects/FrameLoop.h"
#include "effects/HostedEffect.h"

#include <cmath>

namespace kestrun::airwindows::fx_Air3
{

const AudioEffectX::ParameterText Air3::texts[numParams] = {
    { "Air", "" }, { "Gnd", "" }
};

namespace
{
struct Gains
{
    double air, ground, limit, groundCoef;
};

double tilt (double x, Air3::Channel& c, const Gains& g) noexcept
{
    // All differences are taken before the history shifts. They combine into e, which feeds both
    // the stored history and the ground split.
    const double s1 = c.h1 - x, s2 = c.h2 - c.h1, s3 = c.h3 - c.h2, s4 = c.h4 - c.h3;
    const double a1 = s2 - s1, a2 = s3 - s2, a3 = s4 - s3;
    const double b1 = a2 - a1, b2 = a3 - a2;
    const double e = ((s3 + c.h1) + b2) - (b2 + b1) * 0.5;

    // Half the old gain plus half the new magnitude, capped at limit, which is 0.3 at 44.1 kHz.
    const double v = std::fabs (x + e) * 0.5 + c.adaptGain * 0.5;
    c.adaptGain = g.limit < v ? g.limit : v;

    c.h4 = c.h3;
    c.h3 = c.h2;
    c.h2 = c.h1;
    c.h1 = x - e * c.adaptGain;

    // At 44.1 kHz groundCoef is 0.44, so this is 0.56 * x + 0.5 * e.
    const double groundNow = x - (g.groundCoef * x - e * 0.5);
    const double groundAvg = (c.groundPrev + groundNow) * 0.5;
    c.groundPrev = groundNow;

    // With both gains at 1, the default, the two parts add up to x again.
    return groundAvg * g.ground + (x - groundAvg) * g.air;
}
} // namespace

Air3::Air3 (audioMasterCallback master)
    : AudioEffectX (master, effectName, parameters, texts, numParams)
{
}

void Air3::processReplacing (float** inputs, float** outputs, int frames)
{
    render (inputs, outputs, frames);
}

void Air3::processDoubleReplacing (double** inputs, double** outputs, int frames)
{
    render (inputs, outputs, frames);
}

template <typename Sample>
void Air3::render (Sample** inputs, Sample** outputs, int frames)
{
    if (frames <= 0)
        return;

    const double scale = overallScale();
    Gains gains {};
    gains.air = parameters[0] * 2.0;
    // Only a boost is made steeper, and 1 maps to 1, so there is no jump at the branch. A
    // parameter of 1 gives 2 to the power of 4, or 16, at 44.1 kHz.
    if (gains.air > 1.0)
        gains.air = std::pow (gains.air, 3.0 + std::sqrt (scale));
    gains.ground = parameters[1] * 2.0;
    gains.limit = std::sqrt (scale) * 0.3;
    gains.groundCoef = scale * -0.017 + 0.457;

    detail::processFrames (inputs, outputs, frames, seeds, [&] (double& l, double& r)
    {
        l = tilt (l, left, gains);
        r = tilt (r, right, gains);
    });
}

AudioEffect* createEffectInstance (audioMasterCallback master)
{
    return new Air3 (master);
}

} // namespace kestrun::airwindows::fx_Air3

namespace kestrun::airwindows::detail
{
void register_Air3()
{
    registerPort<fx_Air3::Air3>();
}
} // namespace kestrun::airwindows::detail
