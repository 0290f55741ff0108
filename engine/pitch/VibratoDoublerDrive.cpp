#include "engine/pitch/PitchEngine.h"

#include "engine/ModuleRecord.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace trl
{
namespace
{
constexpr int doublerId = static_cast<int> (ModuleId::doubler);
constexpr int vibratoId = static_cast<int> (ModuleId::vibrato);
enum DoublerSlot { dblDetune = 0, dblDelay, dblSpread, dblTone, dblLevel };
enum VibratoSlot { vibRate = 0, vibDepth, vibOnset, vibRise, vibHuman, vibSync };

// Clamp to 0..1 that also turns a NaN into 0.
float unit (double x) noexcept { return x > 0.0 ? (x < 1.0 ? (float) x : 1.0f) : 0.0f; }
} // namespace

void PitchEngine::prepareGlides() noexcept
{
    for (auto& pair : harmonyGlides)
        for (auto& glide : pair)
            glide.prepare (sampleRate);
    for (auto& glide : octaveGlides)
        glide.prepare (sampleRate);
    for (auto* glide : { &doublerLevelGlide, &doublerSpreadGlide, &doublerDelayGlide, &doublerDetuneGlide, &vibDepthGlide,
                         &vibOnsetGlide, &vibRiseGlide })
        glide->prepare (sampleRate);
    subToneGlide.prepare (sampleRate);
    doublerDelayNow = -1.0f;
    doublerToneGlide.prepare (sampleRate);
    vibRateGlide.prepare (sampleRate);
}

void PitchEngine::drainStage (StageFade& fade, AwEffect& effect, int numSamples, LinearDelay* feed, float delay) noexcept
{
    if (fade.drainLeft <= 0 || numSamples <= 0)
        return;
    float* const l = scratch[sStageL].data();
    float* const r = scratch[sStageR].data();
    if (feed == nullptr)
    {
        std::fill (l, l + numSamples, 0.0f);
        std::fill (r, r + numSamples, 0.0f);
    }
    else
    {
        for (int i = 0; i < numSamples; ++i)
        {
            feed->pushSample (0, 0.0f);
            feed->pushSample (1, 0.0f);
            l[i] = feed->popSample (0, delay);
            r[i] = feed->popSample (1, delay);
        }
    }
    effect.process (l, r, numSamples);
    fade.drainLeft -= numSamples;
}

void PitchEngine::runVibrato (float* left, float* right, int numSamples, bool voiced) noexcept
{
    const bool on = isOn (pVibOn);
    if (! on && vibratoFade.gain.getPosition() <= 0.0f)
    {
        drainStage (vibratoFade, vibrato, numSamples);
        depthEnvelope.setCurrentAndTargetValue (0.0f);
        vibratoFade.resting = true;
        vibratoFade.holdLeft = 0;
        return;
    }
    // A start from rest takes the depth where it belongs and waits until the effect's
    // delay line holds the voice as far back as the sweep reads.
    const bool starting = std::exchange (vibratoFade.resting, false);

    double rate = slot (vibratoId, vibRate);
    if (slot (vibratoId, vibSync) >= 0.5f)
        rate = std::max (bpm, 30.0) * 4.0 / 60.0; // one cycle per sixteenth note
    // The period glides, so that the delay swing, which follows it, moves at an even pace.
    vibRateGlide.set (1.0 / rate);
    vibDepthGlide.set (slot (vibratoId, vibDepth));
    vibOnsetGlide.set (slot (vibratoId, vibOnset));
    vibRiseGlide.set (slot (vibratoId, vibRise));

    // The effect reads its values once per call: while a control glides it is called in steps,
    // short ones, since its read point moves by the swing that the rate and depth set.
    float* const l = scratch[sStageL].data();
    float* const r = scratch[sStageR].data();
    inGlideSteps<2> (numSamples, [&] (int start, int n)
    {
        const bool rateGliding = vibRateGlide.moving();
        const double period = vibRateGlide.skip (n);
        const double stepRate = rateGliding ? 1.0 / period : rate;
        const float depth = vibDepthGlide.skip (n);
        const float onsetMs = vibOnsetGlide.skip (n);
        const float riseMs = vibRiseGlide.skip (n);

        // Waits for the onset after the note began, then rises to full depth.
        float e = 0.0f;
        if (voiced || onsetSamples != 0)
        {
            const double onset = onsetMs * 0.001 * sampleRate;
            const double rise = std::max (riseMs * 0.001 * sampleRate, 1.0);
            e = (float) juce::jlimit (0.0, 1.0, ((double) onsetSamples - onset) / rise);
        }
        if (starting && start == 0)
            depthEnvelope.setCurrentAndTargetValue (e);
        else
            depthEnvelope.setTargetValue (e);
        const double env = depthEnvelope.skip (n);

        // The inverse of the effect's curves: the sweep advances w radians per sample,
        // peaks at the set depth and wobbles its rate at 0.7 Hz.
        const double w = 2.0 * pi * stepRate / sampleRate;
        const double u = 1.4 * pi / sampleRate;
        const double h = slot (vibratoId, vibHuman) * 0.01 * 0.15;
        vibrato.send (0, unit (std::pow (w, 1.0 / 6.0) - 0.1));
        const auto depthParameter = [&] (double envelope) { return unit (std::cbrt ((std::exp2 (envelope * depth / 1200.0) - 1.0) / (4.0 * std::sqrt (w)))); };
        vibrato.send (1, depthParameter (env));
        vibrato.send (2, unit (std::pow (u, 1.0 / 6.0) - 0.1));
        vibrato.send (3, unit (std::cbrt (w * h / std::sqrt (u))));
        if (starting && start == 0)
        {
            // The sweep reads up to twice its full depth, as the effect takes it, behind the
            // newest sample; the effect's input stage settles within 512 samples of a start.
            const double fullDepth = std::pow ((double) depthParameter (1.0), 3.0) * 4.0 / std::sqrt (w);
            vibratoFade.holdLeft = (int) std::ceil (2.0 * fullDepth) + 3 + 512;
        }

        std::copy (left + start, left + start + n, l + start);
        std::copy (right + start, right + start + n, r + start);
        vibrato.process (l + start, r + start, n);
        for (int i = start; i < start + n; ++i)
        {
            const float g = vibratoFade.next (on);
            left[i] += (l[i] - left[i]) * g;
            right[i] += (r[i] - right[i]) * g;
        }
    }, vibRateGlide, vibDepthGlide, vibOnsetGlide, vibRiseGlide);
}

void PitchEngine::runDoubler (float* left, float* right, int numSamples) noexcept
{
    const bool on = isOn (pDblOn);
    const float delay = (float) std::max (0.0, std::min (0.06 * sampleRate, slot (doublerId, dblDelay) * 0.001 * sampleRate));
    if (! on && doublerFade.gain.getPosition() <= 0.0f)
    {
        drainStage (doublerFade, doubler, numSamples, &doublerDelay, delay); // the takes' delay empties too
        // At rest the takes' delay stands where it is set, so that a start does not slew to it.
        doublerDelayGlide.jump (delay);
        doublerDelayNow = delay;
        return;
    }

    const double cents = juce::jlimit (0.0, 42.0, (double) slot (doublerId, dblDetune));
    doublerDetuneGlide.set (juce::jlimit (0.5f, 1.0f, (float) ((std::sqrt (40.0 * (std::exp2 (cents / 1200.0) - 1.0)) + 1.0) * 0.5)));

    const float tone = slot (doublerId, dblTone);
    doublerSpreadGlide.set (slot (doublerId, dblSpread) * 0.01f);
    doublerToneGlide.set (tone < 20.0f ? 20.0f : std::min (tone, (float) (0.45 * sampleRate)));
    doublerLevelGlide.set (levelGain (slot (doublerId, dblLevel)));
    if (! doublerToneGlide.moving())
        doublerTone.setCutoffFrequency (doublerToneGlide.target());

    if (numSamples < 1)
        return;
    doublerDelayGlide.set (delay);

    // While the stage fades, the takes' input fades with it, so that they start and end
    // on a faded voice however late they come out.
    float* const l = scratch[sStageL].data();
    float* const r = scratch[sStageR].data();
    // The delay moves by at most a quarter sample per sample, so that the takes bend by a
    // quarter of their pitch at most however fast it is moved.
    constexpr float fastest = 0.25f;
    const bool fading = ! on || doublerFade.gain.getPosition() < 1.0f;
    StageFade inputFade = doublerFade;
    for (int i = 0; i < numSamples; ++i)
    {
        const float aim = doublerDelayGlide.next();
        if (doublerDelayNow < 0.0f || std::abs (aim - doublerDelayNow) <= fastest)
            doublerDelayNow = aim;
        else
            doublerDelayNow += aim > doublerDelayNow ? fastest : -fastest;
        const float d = doublerDelayNow;
        const float g = fading ? inputFade.next (on) : 1.0f;
        doublerDelay.pushSample (0, left[i] * g);
        doublerDelay.pushSample (1, right[i] * g);
        l[i] = doublerDelay.popSample (0, d);
        r[i] = doublerDelay.popSample (1, d);
    }

    // The effect reads its detune once per call: while it glides it is called in steps.
    inGlideSteps (numSamples, [&] (int start, int n)
    {
        doubler.send (0, doublerDetuneGlide.skip (n));
        doubler.process (l + start, r + start, n);
    }, doublerDetuneGlide);

    // Spread and level glide per sample, the tone in steps.
    if (doublerSpreadGlide.moving() || std::abs (doublerSpreadGlide.target() - 1.0f) >= 1.0e-6f)
        for (int i = 0; i < numSamples; ++i)
        {
            const float m = (l[i] + r[i]) * 0.5f;
            const float s = (l[i] - r[i]) * 0.5f * doublerSpreadGlide.next();
            l[i] = m + s;
            r[i] = m - s;
        }

    // The takes are added to the lead; the tone filter runs on every sample.
    inGlideSteps (numSamples, [&] (int start, int n)
    {
        if (doublerToneGlide.moving())
            doublerTone.setCutoffFrequency (doublerToneGlide.skip (n));
        for (int i = start; i < start + n; ++i)
        {
            const float g = doublerFade.next (on) * doublerLevelGlide.next();
            left[i] += doublerTone.processSample (0, l[i]) * g;
            right[i] += doublerTone.processSample (1, r[i]) * g;
        }
    }, doublerToneGlide);
}

void PitchEngine::runDrive (float* left, float* right, int numSamples) noexcept
{
    driveAmount.setTargetValue (value (pDrive));
    const bool moving = driveAmount.isSmoothing();
    if (numSamples <= 0 || (! moving && driveAmount.getCurrentValue() <= 0.001f))
        return;

    // The unit voicing changes how hard the drive is hit, not the level around it.
    double dbL = 0.0, dbR = 0.0;
    const bool voicedL = kestrun::unit::lookup (character, kestrun::unit::entry::driveDrive, kestrun::unit::Use::left, dbL);
    const bool voicedR = kestrun::unit::lookup (character, kestrun::unit::entry::driveDrive, kestrun::unit::Use::right, dbR);
    const bool voiced = voicedL || voicedR;
    const float gainL = (float) std::pow (10.0, dbL / 20.0);
    const float gainR = (float) std::pow (10.0, dbR / 20.0);

    // While the amount moves the effect takes it in short steps, so that each step it
    // hears is small (a step in its drive is a step in its level).
    const int step = moving ? glideStep : std::max (1, numSamples);
    for (int start = 0; start < numSamples; start += step)
    {
        const int n = std::min (step, numSamples - start);
        const float d = driveAmount.skip (n);
        if (! moving && d <= 0.001f)
            return;

        // Saturation comes in stages of 0.6: the output level falls with each stage.
        const float amount = unit (0.1 * d);
        drive.send (0, amount);
        double s = 4.0 * (double) amount * (double) amount;
        int k = 0;
        while (s > 0.6)
        {
            s -= 0.6;
            ++k;
        }
        drive.send (2, unit (std::pow (std::pow (1.6, k) * (1.0 + s), -0.75)));
        drive.send (3, unit (d));

        float* const l = left + start;
        float* const r = right + start;
        if (voiced)
            for (int i = 0; i < n; ++i)
            {
                l[i] *= gainL;
                r[i] *= gainR;
            }
        drive.process (l, r, n);
        if (voiced)
            for (int i = 0; i < n; ++i)
            {
                l[i] /= gainL;
                r[i] /= gainR;
            }
    }
}
} // namespace trl
