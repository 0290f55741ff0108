/*
 * Bends a stereo signal through one of five curves. For each sample the channel lambda applies
 * input gain, the averaging stages before the curve, the curve itself, the averaging stages after
 * it, output gain and the mix. The curve, the gains and the stage counts are worked out once per
 * call, the stage counts from the sample rate. Each channel has its own averaging memories, which
 * carry over between calls.
 */
#include "effects/Distortion.h"

#include "effects/FrameLoop.h"
#include "effects/HostedEffect.h"
#include "effects/UnitRange.h"

#include <algorithm>
#include <cmath>

namespace kestrun::airwindows::fx_Distortion
{

const AudioEffectX::ParameterText Distortion::texts[numParams] = {
    { "Input", "dB" }, { "Mode", "" }, { "Output", "dB" }, { "Dry/Wet", "" }
};

namespace
{
const char* const curveNames[] = { "Density", "Drive", "Spiral", "Mojo", "Dyno" };

double clampTo (double x, double limit) noexcept
{
    return x < -limit ? -limit : (x > limit ? limit : x);
}

// Curves 0 to 2 clamp first and stay flat beyond their limit. Curves 3 and 4 have no clamp, so a
// loud input runs past the peak of the sine and is folded back.
double shape (double x, int curve) noexcept
{
    switch (curve)
    {
        case 0:
            return std::sin (clampTo (x, 1.570796326794897));
        case 1:
        {
            const double c = clampTo (x, 1.0);
            // Beyond 1 in either direction k stays at 0.6, so the magnitude holds at (1 - 0.36) *
            // 1.5 = 0.96.
            const double k = (x >= -1.0 && x <= 1.0) ? 0.6 * std::fabs (x) : 0.6;
            return (c - c * k * k) * 1.5;
        }
        case 2:
        {
            // The limit is the square root of pi / 2, where the sine reaches 1 and the output is 1
            // / 1.2533, about 0.8. Zero is answered directly because the division would be 0 / 0.
            const double c = clampTo (x, 1.2533141373155);
            return c == 0.0 ? 0.0 : std::sin (c * std::fabs (c)) / std::fabs (c);
        }
        case 3:
        {
            const double p = std::pow (std::fabs (x), 0.25);
            return p > 0.0 ? std::sin (x * p * 3.141592653589793 * 0.5) / p * 0.987654321 : x;
        }
        case 4:
        {
            const double p = std::pow (std::fabs (x), 4.0);
            // p can underflow to 0 for a tiny x that is not 0 itself. Such an x passes unchanged
            // instead of being divided by 0.
            return p > 0.0 ? std::sin (x * p) / p * 1.1654321 : x;
        }
        default:
            return x;
    }
}

// Each stage averages its input with its own input one frame earlier.
double average (double x, double* memory, int stages) noexcept
{
    for (int s = 0; s < stages; ++s)
    {
        // The memory keeps the stage's input, not its average, so x is stored before t replaces
        // it. The array must hold at least as many entries as there are stages.
        const double t = (memory[s] + x) * 0.5;
        memory[s] = x;
        x = t;
    }
    return x;
}
} // namespace

Distortion::Distortion (audioMasterCallback master)
    : AudioEffectX (master, effectName, parameters, texts, numParams)
{
}

void Distortion::processReplacing (float** inputs, float** outputs, int frames)
{
    render (inputs, outputs, frames);
}

void Distortion::processDoubleReplacing (double** inputs, double** outputs, int frames)
{
    render (inputs, outputs, frames);
}

void Distortion::getParameterDisplay (int index, char* text)
{
    if (index == 0 || index == 2)
        writeDisplay ((parameters[index] - 0.5) * 24.0, text);
    else if (index == 1)
    {
        // The factor matches the one in render, so the name shown is that of the curve in use. The
        // range test protects the array index, and a value outside it leaves text unchanged.
        const double scaled = static_cast<double> (parameters[1]) * 4.999;
        if (scaled >= 0.0 && scaled < 5.0)
            writeText (curveNames[static_cast<int> (scaled)], text);
    }
    else
        AudioEffectX::getParameterDisplay (index, text);
}

template <typename Sample>
void Distortion::render (Sample** inputs, Sample** outputs, int frames)
{
    if (frames <= 0)
        return;

    // The mode picks the curve, so it is kept within 0..1.
    const int curve = static_cast<int> (detail::unitRange (parameters[1]) * 4.999);
    // A parameter of 0.5 means 0 dB and a gain of 1, while 1 means +12 dB, a gain of about 3.98.
    const double outputGain = std::pow (10.0, ((parameters[2] - 0.5) * 24.0) / 20.0);
    const double inputGain = std::pow (10.0, ((parameters[0] - 0.5) * 24.0) / 20.0);
    const int stages = static_cast<int> (std::floor (getSampleRate() / 25000.0));
    const int preStages = std::clamp (stages, 0, maxStages);
    // At 192 kHz there are 7 stages before the curve and 7 / 2 - 1 = 2 after it. Below 100 kHz
    // none follow the curve, and the cap of 8 gives 3, exactly the size of the post arrays.
    const int postStages = stages < 4 ? 0 : std::max (2, std::min (stages, maxStages) / 2) - 1;
    const float wetValue = parameters[3];
    const double wet = wetValue, dry = 1.0 - wet;

    const auto channel = [&] (double x, double* pre, double* post)
    {
        // Taken before the input gain, so the mix blends in the untouched input.
        const double drySample = x;
        x = average (x * inputGain, pre, preStages);
        x = shape (x, curve);
        x = average (x, post, postStages);
        if (outputGain != 1.0)
            x *= outputGain;
        return wetValue == 1.0f ? x : drySample * dry + x * wet;
    };

    detail::processFrames (inputs, outputs, frames, seeds, [&] (double& left, double& right)
    {
        left = channel (left, preL, postL);
        right = channel (right, preR, postR);
    });
}

AudioEffect* createEffectInstance (audioMasterCallback master)
{
    return new Distortion (master);
}

} // namespace kestrun::airwindows::fx_Distortion

namespace kestrun::airwindows::detail
{
void register_Distortion()
{
    registerPort<fx_Distortion::Distortion>();
}
} // namespace kestrun::airwindows::detail
