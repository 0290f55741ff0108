/*
 * Compresses a stereo block sample by sample. Both channels are coloured by a filter and a
 * saturation curve; their mean is high-passed, read through the detector curve and smoothed into
 * one envelope, whose level in dB gives a single reduction for both channels. That reduction also
 * sets the follower's times for the next sample, and the gliding ratio and threshold are taken
 * over only after it has been computed. reset() must come before the first block, since it sets
 * the rate, the filter state and the glides.
 */
#include "engine/modules/comp/CompEngine.h"

#include "engine/DspBasics.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace trl
{
namespace
{

// Copies the bits instead of casting the pointer, which would break the aliasing rules; the curves
// thus keep their exact single-precision values.
float floatOf (std::uint32_t bits) noexcept
{
    float f;
    std::memcpy (&f, &bits, sizeof f);
    return f;
}

// Rounds to single precision but stays in a double, so the filters take in and hand on
// float-precision values while the gain arithmetic keeps full precision.
double single (double x) noexcept { return static_cast<double> (static_cast<float> (x)); }

double saturate (double x) noexcept
{
    // x + c(x^5 + x^6) turns back at -kSatLimit and grows without bound above full scale,
    // so a hot input would fold over or leave any sane level; hold the input where the
    // curve rises (|x| up to +5 dBFS, at most +8.5 dBFS out).
    x = std::clamp (x, -CompEngine::kSatLimit, CompEngine::kSatLimit);
    const double x2 = x * x;
    const double x5 = x2 * x2 * x;
    // The two powers add up for positive input and work against each other for negative: 1.0
    // becomes about 1.036, while -1.0 stays -1.0.
    return x + CompEngine::kSatCoef * (x5 + x5 * x);
}

// Gives the share of the distance that remains after one sample, such that 1 % is left after ms
// milliseconds. For 10 ms at 44100 Hz that is 0.01 to the power 1/441, about 0.9896.
double followerCoef (double ms, double sampleRate) noexcept
{
    return std::pow (0.01, 1.0 / (ms * sampleRate * 0.001));
}
} // namespace

// The positive curve falls almost linearly to its end; the negative one rises softly
// over its first points and then by about 0.0006 per point.
const std::uint32_t CompEngine::kDetPosBits[200] = {
    0x00000000u, 0xb793a3b6u, 0xb85ca5a1u, 0xb8b7bcb4u, 0xb900934bu, 0xb925483du, 0xb949fd2eu, 0xb96eb220u,
    0xb989b389u, 0xb99c0e01u, 0xb9ae687au, 0xb9c0c2f3u, 0xb9d31d6cu, 0xb9e577e4u, 0xb9f7d25du, 0xba05166bu,
    0xba0e43a7u, 0xba1770e4u, 0xba209e20u, 0xba29cb5cu, 0xba32f899u, 0xba3c25d5u, 0xba455312u, 0xba4e804eu,
    0xba57ad8au, 0xba60dac7u, 0xba6a0803u, 0xba73353fu, 0xba7c627cu, 0xba82c7dcu, 0xba875e7au, 0xba8bf518u,
    0xba908bb7u, 0xba952255u, 0xba99b8f3u, 0xba9e4f91u, 0xbaa2e62fu, 0xbaa77cceu, 0xbaac136cu, 0xbab0aa0au,
    0xbab540a8u, 0xbab9d746u, 0xbabe6de5u, 0xbac30483u, 0xbac79b21u, 0xbacc31bfu, 0xbad0c85du, 0xbad55efbu,
    0xbad9f59au, 0xbade8c38u, 0xbae322d6u, 0xbae7b974u, 0xbaec5012u, 0xbaf0e6b1u, 0xbaf57d4fu, 0xbafa13edu,
    0xbafeaa8bu, 0xbb01a095u, 0xbb03ebe4u, 0xbb063733u, 0xbb088282u, 0xbb0acdd1u, 0xbb0d1920u, 0xbb0f646fu,
    0xbb11afbeu, 0xbb13fb0du, 0xbb16465du, 0xbb1891acu, 0xbb1adcfbu, 0xbb1d284au, 0xbb1f7399u, 0xbb21bee8u,
    0xbb240a37u, 0xbb265586u, 0xbb28a0d5u, 0xbb2aec24u, 0xbb2d3773u, 0xbb2f82c3u, 0xbb31ce12u, 0xbb341961u,
    0xbb3664b0u, 0xbb38afffu, 0xbb3afb4eu, 0xbb3d469du, 0xbb3f91ecu, 0xbb41dd3bu, 0xbb44288au, 0xbb4673d9u,
    0xbb48bf29u, 0xbb4b0a78u, 0xbb4d55c7u, 0xbb4fa116u, 0xbb51ec65u, 0xbb5437b4u, 0xbb568303u, 0xbb58ce52u,
    0xbb5b19a1u, 0xbb5d64f0u, 0xbb5fb040u, 0xbb61fb8fu, 0xbb6446deu, 0xbb66922du, 0xbb68dd7cu, 0xbb6b28cbu,
    0xbb6d741au, 0xbb6fbf69u, 0xbb720ab8u, 0xbb745607u, 0xbb76a156u, 0xbb78eca6u, 0xbb7b37f5u, 0xbb7d8344u,
    0xbb7fce93u, 0xbb810cf1u, 0xbb823299u, 0xbb835840u, 0xbb847de8u, 0xbb85a38fu, 0xbb86c937u, 0xbb87eedeu,
    0xbb891486u, 0xbb8a3a2du, 0xbb8b5fd5u, 0xbb8c857cu, 0xbb8dab24u, 0xbb8ed0ccu, 0xbb8ff673u, 0xbb911c1bu,
    0xbb9241c2u, 0xbb93676au, 0xbb948d11u, 0xbb95b2b9u, 0xbb96d860u, 0xbb97fe08u, 0xbb9923afu, 0xbb9a4957u,
    0xbb9b6effu, 0xbb9c94a6u, 0xbb9dba4eu, 0xbb9edff5u, 0xbba0059du, 0xbba12b44u, 0xbba250ecu, 0xbba37693u,
    0xbba49c3bu, 0xbba5c1e2u, 0xbba6e78au, 0xbba80d32u, 0xbba932d9u, 0xbbaa5881u, 0xbbab7e28u, 0xbbaca3d0u,
    0xbbadc977u, 0xbbaeef1fu, 0xbbb014c6u, 0xbbb13a6eu, 0xbbb26015u, 0xbbb385bdu, 0xbbb4ab65u, 0xbbb5d10cu,
    0xbbb6f6b4u, 0xbbb81c5bu, 0xbbb94203u, 0xbbba67aau, 0xbbbb8d52u, 0xbbbcb2f9u, 0xbbbdd8a1u, 0xbbbefe48u,
    0xbbc023f0u, 0xbbc14998u, 0xbbc26f3fu, 0xbbc394e7u, 0xbbc4ba8eu, 0xbbc5e036u, 0xbbc705ddu, 0xbbc82b85u,
    0xbbc9512cu, 0xbbca76d4u, 0xbbcb9c7cu, 0xbbccc223u, 0xbbcde7cbu, 0xbbcf0d72u, 0xbbd0331au, 0xbbd158c1u,
    0xbbd27e69u, 0xbbd3a410u, 0xbbd4c9b8u, 0xbbd5ef5fu, 0xbbd71507u, 0xbbd83aafu, 0xbbd96056u, 0xbbda85feu,
    0xbbdbaba5u, 0xbbdcd14du, 0xbbddf6f4u, 0xbbdf1c9cu, 0xbbe04243u, 0xbbe167ebu, 0xbbe28d92u, 0xbbe3b33au,
};

const std::uint32_t CompEngine::kDetNegBits[200] = {
    0x00000000u, 0x38bbb1f2u, 0x39bb2bbbu, 0x3a50aaa8u, 0x3ab0f27cu, 0x3afcf80eu, 0x3b247ed0u, 0x3b4a8460u,
    0x3b708cb8u, 0x3b8b4bebu, 0x3b9e52deu, 0x3bb15b35u, 0x3bc464efu, 0x3bd7700du, 0x3bea7c8fu, 0x3bfd8a74u,
    0x3c084cdeu, 0x3c11d535u, 0x3c1b5e3du, 0x3c24e7f7u, 0x3c2e7262u, 0x3c37fd80u, 0x3c41894fu, 0x3c4b15d0u,
    0x3c54a303u, 0x3c5e30e8u, 0x3c67bf7eu, 0x3c714ec7u, 0x3c7adec1u, 0x3c8237b7u, 0x3c870065u, 0x3c8bc96du,
    0x3c9092ceu, 0x3c955c88u, 0x3c9a269au, 0x3c9ef106u, 0x3ca3bbcau, 0x3ca886e7u, 0x3cad525du, 0x3cb21e2du,
    0x3cb6ea55u, 0x3cbbb6d5u, 0x3cc083afu, 0x3cc550e2u, 0x3cca1e6eu, 0x3cceec52u, 0x3cd3ba90u, 0x3cd88926u,
    0x3cdd5815u, 0x3ce2275du, 0x3ce6f6feu, 0x3cebc6f8u, 0x3cf0974bu, 0x3cf567f7u, 0x3cfa38fcu, 0x3cff0a59u,
    0x3d01ee08u, 0x3d045710u, 0x3d06c044u, 0x3d0929a4u, 0x3d0b9332u, 0x3d0dfcebu, 0x3d1066d1u, 0x3d12d0e4u,
    0x3d153b22u, 0x3d17a58eu, 0x3d1a1026u, 0x3d1c7aeau, 0x3d1ee5dbu, 0x3d2150f8u, 0x3d23bc41u, 0x3d2627b7u,
    0x3d28935au, 0x3d2aff29u, 0x3d2d6b24u, 0x3d2fd74cu, 0x3d3243a1u, 0x3d34b021u, 0x3d371ccfu, 0x3d3989a8u,
    0x3d3bf6aeu, 0x3d3e63e1u, 0x3d40d140u, 0x3d433eccu, 0x3d45ac84u, 0x3d481a68u, 0x3d4a8879u, 0x3d4cf6b6u,
    0x3d4f6520u, 0x3d51d3b6u, 0x3d544279u, 0x3d56b168u, 0x3d592084u, 0x3d5b8fccu, 0x3d5dff40u, 0x3d606ee1u,
    0x3d62deafu, 0x3d654ea9u, 0x3d67becfu, 0x3d6a2f22u, 0x3d6c9fa1u, 0x3d6f104du, 0x3d718125u, 0x3d73f229u,
    0x3d76635au, 0x3d78d4b8u, 0x3d7b4642u, 0x3d7db7f8u, 0x3d8014eeu, 0x3d814df5u, 0x3d828713u, 0x3d83c047u,
    0x3d84f992u, 0x3d8632f2u, 0x3d876c69u, 0x3d88a5f6u, 0x3d89df99u, 0x3d8b1953u, 0x3d8c5322u, 0x3d8d8d08u,
    0x3d8ec704u, 0x3d900117u, 0x3d913b3fu, 0x3d92757eu, 0x3d93afd3u, 0x3d94ea3fu, 0x3d9624c0u, 0x3d975f58u,
    0x3d989a06u, 0x3d99d4cau, 0x3d9b0fa4u, 0x3d9c4a95u, 0x3d9d859cu, 0x3d9ec0b9u, 0x3d9ffbecu, 0x3da13736u,
    0x3da27296u, 0x3da3ae0cu, 0x3da4e998u, 0x3da6253bu, 0x3da760f3u, 0x3da89cc2u, 0x3da9d8a7u, 0x3dab14a3u,
    0x3dac50b4u, 0x3dad8cdcu, 0x3daec91au, 0x3db0056eu, 0x3db141d9u, 0x3db27e5au, 0x3db3baf1u, 0x3db4f79eu,
    0x3db63461u, 0x3db7713bu, 0x3db8ae2bu, 0x3db9eb31u, 0x3dbb284du, 0x3dbc6580u, 0x3dbda2c9u, 0x3dbee028u,
    0x3dc01d9du, 0x3dc15b28u, 0x3dc298cau, 0x3dc3d682u, 0x3dc51450u, 0x3dc65234u, 0x3dc7902fu, 0x3dc8ce40u,
    0x3dca0c67u, 0x3dcb4aa4u, 0x3dcc88f8u, 0x3dcdc761u, 0x3dcf05e1u, 0x3dd04478u, 0x3dd18324u, 0x3dd2c1e7u,
    0x3dd400bfu, 0x3dd53fafu, 0x3dd67eb4u, 0x3dd7bdcfu, 0x3dd8fd01u, 0x3dda3c49u, 0x3ddb7ba7u, 0x3ddcbb1cu,
    0x3dddfaa7u, 0x3ddf3a47u, 0x3de079ffu, 0x3de1b9ccu, 0x3de2f9b0u, 0x3de439a9u, 0x3de579b9u, 0x3de6b9e0u,
    0x3de7fa1cu, 0x3de93a6fu, 0x3dea7ad8u, 0x3debbb57u, 0x3decfbecu, 0x3dee3c98u, 0x3def7d5au, 0x3df0be32u,
};

void CompEngine::reset (double rate) noexcept
{
    sampleRate = rate;
    sidechain = {};
    colourLeft = {};
    colourRight = {};
    envelope = 0.0;
    attackCoef = followerCoef (10.0, sampleRate);
    releaseCoef = followerCoef (100.0, sampleRate);
    // The first sample's reduction is computed with these values. The knee state differs from the
    // 0.25 that takeOverParameters() wants, so its first call builds the knee even if ratio and
    // threshold happen to match.
    ratioState = 10.0;
    thresholdState = 0.0;
    kneeState = 10.0;
    kneeWidth = kneeStart = kneeEnd = 0.0;
    ditherValue = kDither;
    for (auto* glide : { &makeupGain, &ratioGlide, &thresholdGlide })
        glide->prepare (sampleRate);
}

double CompEngine::detector (double w) noexcept
{
    const std::uint32_t* curve = w >= 0.0 ? kDetPosBits : kDetNegBits;
    const double position = std::abs (w) * kDetScale;
    // Written as a negation so that a NaN lands here too, as converting it to int would be
    // undefined. Staying below 199 also keeps curve[i + 1] inside the 200 points.
    if (! (position < 199.0))
        return floatOf (curve[199]);
    const int i = static_cast<int> (position);
    const double fraction = position - i;
    const double a = floatOf (curve[i]);
    const double b = floatOf (curve[i + 1]);
    // Linear interpolation between neighbouring points: w = 0.5 gives position 71.07, so the
    // result lies about 7 % of the way from point 71 to point 72.
    return a + (b - a) * fraction;
}

double CompEngine::gainReduction (double levelDb) const noexcept
{
    // The share of each dB above the threshold that is taken away: 0.75 at a ratio of 4, and 0 at
    // a ratio of 1.
    const double slope = 1.0 - 1.0 / ratioState;
    // No slope, or a level of an empty (or broken) envelope: no reduction, never 0 x inf.
    if (slope == 0.0 || ! std::isfinite (levelDb))
        return 0.0;
    if (kneeWidth > 0.0 && levelDb > kneeStart && levelDb < kneeEnd)
    {
        const double over = levelDb - kneeStart;
        // A parabola that starts at 0 and meets the straight line at the knee's end, where both
        // give -slope * kneeWidth / 2. With threshold -18 and ratio 4 the knee runs from -20.25 to
        // -15.75 dB, and a level of -18 dB is reduced by about 0.42 dB.
        return -slope * over * over / (2.0 * kneeWidth);
    }
    const double g = slope * (thresholdState - levelDb);
    // Below the threshold the line turns positive, which would be a boost, so it is cut to 0. At 8
    // dB above it, a ratio of 4 gives -6 dB.
    return g < 0.0 ? g : 0.0;
}

// Runs once per sample and rebuilds the knee only when a value has moved, so resting glides cost
// just the comparisons.
void CompEngine::takeOverParameters (double targetRatio, double targetThreshold) noexcept
{
    bool changed = false;
    if (targetRatio != ratioState)
    {
        ratioState = targetRatio;
        changed = true;
    }
    if (targetThreshold != thresholdState)
    {
        thresholdState = targetThreshold;
        changed = true;
    }
    if (kneeState != 0.25)
    {
        kneeState = 0.25;
        changed = true;
    }
    if (changed)
    {
        // The knee widens with the threshold's distance from 0 dB: -40 dB gives 10 dB, from -45 to
        // -35. At 0 dB the width is 0, and gainReduction() then skips the parabola and its
        // division.
        kneeWidth = 0.25 * std::abs (thresholdState);
        kneeStart = thresholdState - kneeWidth * 0.5;
        kneeEnd = thresholdState + kneeWidth * 0.5;
    }
}

void CompEngine::process (const double* inLeft, const double* inRight, double* outLeft, double* outRight, int numSamples) noexcept
{
    const double fc = sidechainHpf * 480.0 + 20.0;
    sidechain.setHighPass (std::tan (pi * fc / sampleRate), kHpfQ);

    const double F = std::tan (pi * 500.0 / sampleRate);
    const double G = F * F;
    const double H = 1.0 / (F / kColorQ + 1.0 + G);
    const double c0 = (F / kColorQ) * H;
    // A band pass around 500 Hz with unity gain there. Its numerator c0, 0, -c0 blocks 0 Hz and
    // half the sample rate, and the very low Q makes the band extremely broad.
    colourLeft.setCoefficients (c0, 0.0, -c0, 2.0 * (G - 1.0) * H, (1.0 - F / kColorQ + G) * H);
    colourRight.copyCoefficientsFrom (colourLeft);

    // Maps 0..1 to -20..+20 dB, so 0.5 is a gain of 1.
    makeupGain.set (std::pow (10.0, (makeup * 40.0 - 20.0) / 20.0));
    const double r2 = ratio * ratio;
    // The fourth power spreads the low ratios over most of the range: 0 gives 1, 0.5 gives about
    // 7.19 and 1 gives 100. CompModule::process() applies the inverse, so both must change
    // together.
    ratioGlide.set (r2 * r2 * 99.0 + 1.0);
    thresholdGlide.set (threshold * 96.0 - 96.0);

    for (int i = 0; i < numSamples; ++i)
    {
        // Taken before the sign flips, so that the value subtracted from the inputs is the same
        // one added to the outputs below.
        const double d = ditherValue;
        ditherValue = -ditherValue;

        const double pl = single (colourLeft.process (single (inLeft[i] - d)));
        const double pr = single (colourRight.process (single (inRight[i] - d)));
        const double ql = saturate (pl);
        const double qr = saturate (pr);

        // The side chain listens to the signal after the first saturation pass, so the colour
        // influences the compression.
        const double w = single (sidechain.process (single ((ql + qr) * 0.5)));
        const double x = detector (w);
        // One-pole smoothing. The comparison is signed: attack applies whenever the detector value
        // lies above the envelope, not whenever its magnitude is larger.
        envelope = x + (envelope - x) * (x > envelope ? attackCoef : releaseCoef);

        // The envelope can take either sign, hence the abs. An envelope of 0.01 reads -40 + 25.1 =
        // -14.9 dB; one of 0 gives minus infinity, which gainReduction() answers with 0.
        const double level = std::log (std::abs (envelope)) * k20OverLn10 + kDetectorCalibrationDb;
        const double g = gainReduction (level);

        // g is 0 or negative, so deeper reduction slows both times: 15 and 40 ms at rest become 75
        // and 200 ms at -5 dB. They take effect from the next sample.
        attackCoef = followerCoef (15.0 - 12.0 * g, sampleRate);
        releaseCoef = followerCoef (40.0 - 32.0 * g, sampleRate);
        takeOverParameters (ratioGlide.next(), thresholdGlide.next());

        const double K = makeupGain.next();
        const double gain = std::exp (g * kLn10Over20);
        const double dry = 1.0 - mix;
        // The dry share is the raw input, without filter or saturation, and makeup acts on the wet
        // share only. One gain serves both channels, so compression does not shift the stereo
        // balance.
        outLeft[i] = inLeft[i] * dry + gain * saturate (ql) * K * mix + d;
        outRight[i] = inRight[i] * dry + gain * saturate (qr) * K * mix + d;
    }
}
} // namespace trl
