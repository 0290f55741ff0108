/*
 * Mixes up to four harmony voices and three octave voices into a left and a right buffer, adding
 * to what is there. Both run methods take a voice along one path: startFade, fadedInput, its
 * shifter, its onset delay, level matching, then gliding gains. A voice that is switched off stays
 * on this path until its fade is silent, and only then is it drained instead. Voices run one after
 * another because they share the scratch buffers. Onset delays (1 to 4, then 5 to 7) and
 * level-match slots (0 to 3, then 4 to 6) are numbered across both methods and must not overlap.
 */
#include "engine/pitch/PitchEngine.h"
#include "engine/pitch/Scales.h"

#include "engine/ModuleRecord.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace trl
{
namespace
{
constexpr int harmony = static_cast<int> (ModuleId::harmony);
constexpr int octaver = static_cast<int> (ModuleId::octaver);
// Slots 0 to 3 hold the four voices' interval choices and are read by voice index, so the names
// start at 4.
enum HarmonySlot { harmSpread = 4, harmHuman, harmLevel, harmFormant };
enum OctaverSlot { octSub2 = 0, octSub1, octUp1, octTone, octWidth, octFormant };

constexpr float pans[4] = { -1.0f, 1.0f, -0.5f, 0.5f };
// In semitones at full "human": 0.18 is 18 cents. The signs alternate, so the voices of a pair
// drift apart and not together.
constexpr float detune[4] = { 0.18f, -0.18f, 0.09f, -0.09f };
// In the order of the first three octaver slots, as one index reads both; the first two are the
// subs.
constexpr int octs[3] = { -2, -1, 1 };
} // namespace

void PitchEngine::runHarmony (float* left, float* right, int numSamples, float shift) noexcept
{
    const int key = rounded (value (pKey));
    int scale = rounded (value (pScale));
    if (scale < 0 || scale >= scales::numScales)
        scale = 0;
    const float spread = slot (harmony, harmSpread) * 0.01f;
    const float human = slot (harmony, harmHuman) * 0.01f;
    const float level = levelGain (slot (harmony, harmLevel));
    const double formantFactor = std::exp2 ((double) slot (harmony, harmFormant) / 12.0 + (double) value (pFormant) / 12.0);
    const bool link = isOn (pLink);
    float* const out = scratch[sVoice].data();
    const float* in[1] = { nullptr };
    float* outs[1] = { out };

    // The note the main voice sings out.
    const int base = rounded (inputNote + shift);
    const bool stageOn = isOn (pHarmOn);

    for (int j = 0; j < 4; ++j)
    {
        // The clamp also keeps the index into the interval table within 0 to 15.
        const int k = juce::jlimit (0, 15, rounded (slot (harmony, j)));
        const bool on = stageOn && k != 0; // OFF silences the voice
        auto& fade = harmonyFades[j];
        auto& glideL = harmonyGlides[j][0];
        auto& glideR = harmonyGlides[j][1];
        if (! on && fade.silent())
        {
            drainVoice (harmonyVoices[j], numSamples);
            glideL.reset(); // a voice that starts takes its gains at once
            glideR.reset();
            continue;
        }

        if (k != 0)
        {
            // Semitones from the sung note: 1 is an octave down, 15 an octave up and 8 stays in
            // unison. Other choices step through the scale, so their size changes with the note.
            int interval = 0;
            if (k == 1)
                interval = -12;
            else if (k == 15)
                interval = 12;
            else if (k != 8)
                interval = scales::stepScale (key, scale, base, pitch::intervalDegrees[k]) - base;

            // The main shift is included, so the harmony follows the corrected note. With interval
            // 12, shift 0 and full detune on the first voice, the exponent is 12.18 / 12 and the
            // ratio about 2.021.
            const double ratio = std::exp2 (((double) (detune[j] * human) + (double) ((float) interval + shift)) / 12.0);
            startFade (fade, harmonyVoices[j], on, ratio);
            in[0] = fadedInput (tappedInput (j, wantedTap (ratio), numSamples), fade, on, numSamples);
            runVoice (harmonyVoices[j], in, outs, numSamples, ratio, (link ? ratio : 1.0) * formantFactor);
            onsetDelays[1 + j].target = onsetHold (ratio, onsetDelays[1 + j]);
        }
        else
        {
            // With no interval chosen the voice is off, so this only clears the wait; the ratio is
            // not used.
            startFade (fade, harmonyVoices[j], on, 1.0);
            in[0] = fadedInput (tappedInput (j, voiceTaps[j], numSamples), fade, on, numSamples);
            placeAtRest (harmonyVoices[j]);
            harmonyVoices[j].process (in, outs, numSamples, true); // fades out at its last pitch and tap
        }
        onsetDelays[1 + j].process (outs, numSamples);

        const float x = pans[j] * spread;
        // Equal-power panning: -1 gives angle 0 (left only), 0 gives pi/4 (about 0.707 on both
        // sides), 1 gives pi/2 (right only).
        const float theta = x < -1.0f ? 0.0f : (std::min (x, 1.0f) + 1.0f) * juce::MathConstants<float>::pi * 0.25f;
        // Level and spread glide in the two gains.
        glideL.set (std::cos (theta) * level);
        glideR.set (std::sin (theta) * level);
        float from, to;
        if (fade.holdLeft > 0 && fade.holdLeft <= numSamples)
            levelMatch.restart (j);
        levelMatch.next (j, out, numSamples, from, to);
        for (int i = 0; i < numSamples; ++i)
        {
            // The match gain ramps over the chunk and reaches its end value on the last sample,
            // where the next chunk takes over.
            const float y = out[i] * (from + (to - from) * (float) (i + 1) / (float) numSamples) * outputGain (fade, on);
            left[i] += y * glideL.next();
            right[i] += y * glideR.next();
        }
    }
}

// Returns the input itself once fully faded in; otherwise a faded copy in shared scratch, which
// the next voice's call overwrites.
const float* PitchEngine::fadedInput (const float* mono, VoiceFade& fade, bool on, int numSamples) noexcept
{
    if (on && fade.input.getPosition() >= 1.0f)
        return mono;
    float* const faded = scratch[sVoiceIn].data();
    const float target = on ? 1.0f : 0.0f;
    for (int i = 0; i < numSamples; ++i)
    {
        faded[i] = mono[i] * fade.input.moveToward (target);
    }
    return faded;
}

void PitchEngine::startFade (VoiceFade& fade, RbVoice& voice, bool on, double ratio) noexcept
{
    if (! on)
    {
        // Clearing the wait lets a voice switched off before it was heard start afresh when it
        // comes back on.
        fade.holdLeft = 0;
        return;
    }
    // Called every chunk, so a voice already sounding or waiting must not be started again.
    if (fade.output.getPosition() > 0.0f || fade.holdLeft > 0)
        return;

    // A start from silence: a drained shifter takes its pitch at once, and the output waits
    // until the faded-in voice has come through, as much later as its shifter starts later.
    voice.startAt (ratio);
    // The last term is the length of a full fade in samples: a step of 0.01 would add 100.
    fade.holdLeft = voice.paddedDelay + (int) std::lround (std::max ((double) onsetReserve, onsetLag (ratio)))
                  + (int) std::ceil (1.0f / voiceFadeStep);
}

void PitchEngine::runOctaver (float* left, float* right, int numSamples, float shift) noexcept
{
    const bool keep = slot (octaver, octFormant) >= 0.5f;
    double formantFactor = std::exp2 ((double) value (pFormant) / 12.0);
    if (isOn (pLink))
        formantFactor *= std::exp2 ((double) shift / 12.0);

    // The subs' tone glides in steps, the same for both: where each step starts, and its cutoff.
    const float tone = slot (octaver, octTone);
    // Kept below half the sample rate: at 48000 the highest cutoff is 21600.
    subToneGlide.set (tone < 20.0f ? 20.0f : std::min (tone, (float) (0.45 * sampleRate)));
    std::array<int, chunkSize + 1> stepStarts {};
    std::array<float, chunkSize + 1> cutoffs {};
    int steps = 0;
    inGlideSteps (std::min (numSamples, chunkSize), [&] (int start, int n)
    {
        stepStarts[(size_t) steps] = start;
        // The glide advances here once per chunk; advancing it inside each sub's loop would run it
        // twice as fast.
        cutoffs[(size_t) steps++] = subToneGlide.skip (n);
    }, subToneGlide);
    // An end mark, so that the last step also has a next start to stop at; the arrays have one
    // extra place for it.
    stepStarts[(size_t) steps] = numSamples;

    // Percent to samples, up to 12 ms: full width at 48000 is 576 samples.
    const float width = slot (octaver, octWidth) * 0.01f * 0.012f * (float) sampleRate;
    float* const out = scratch[sVoice].data();
    const float* in[1] = { nullptr };
    float* outs[1] = { out };

    const bool stageOn = isOn (pOctOn);
    for (int w = 0; w < 3; ++w)
    {
        // The bottom of the range means off.
        const float levelDb = slot (octaver, octSub2 + w);
        const bool on = stageOn && levelDb > -59.5f;
        auto& fade = octaveFades[w];
        auto& gain = octaveGlides[w];
        if (! on && fade.silent())
        {
            drainVoice (octaveVoices[w], numSamples);
            gain.reset(); // a voice that starts takes its level at once
            continue;
        }

        // Without "Keep Formant" the formants move with the pitch, like a varispeed tape.
        const double ratio = std::exp2 ((double) octs[w] + (double) shift / 12.0);
        startFade (fade, octaveVoices[w], on, ratio);
        in[0] = fadedInput (tappedInput (4 + w, wantedTap (ratio), numSamples), fade, on, numSamples);
        runVoice (octaveVoices[w], in, outs, numSamples, ratio, keep ? formantFactor : ratio);
        onsetDelays[5 + w].target = onsetHold (ratio, onsetDelays[5 + w]);
        onsetDelays[5 + w].process (outs, numSamples);

        float from, to;
        if (fade.holdLeft > 0 && fade.holdLeft <= numSamples)
            levelMatch.restart (4 + w);
        levelMatch.next (4 + w, out, numSamples, from, to);
        if (on)
            gain.set (levelGain (levelDb)); // a voice switched off fades out at its level
        if (w < 2)
        {
            auto& filter = subFilters[w];
            for (int s = 0; s < steps; ++s)
            {
                filter.setCutoffFrequency (cutoffs[(size_t) s]);
                for (int i = stepStarts[(size_t) s]; i < stepStarts[(size_t) s + 1]; ++i)
                {
                    const float g = gain.next() * outputGain (fade, on);
                    const float y = filter.processSample (0, out[i] * g * (from + (to - from) * (float) (i + 1) / (float) numSamples));
                    left[i] += y;
                    right[i] += y;
                }
            }
        }
        else
        {
            for (int i = 0; i < numSamples; ++i)
            {
                const float g = gain.next() * outputGain (fade, on);
                const float y = out[i] * g * (from + (to - from) * (float) (i + 1) / (float) numSamples);
                // Fed even at zero width, so that the delay already holds recent audio when the
                // width is raised.
                upOctaveDelay.pushSample (0, y);
                const float late = upOctaveDelay.popSample (0, width);
                left[i] += y;
                // Only the right side is delayed, which spreads the upper octave; under half a
                // sample both sides get the same signal.
                right[i] += width > 0.5f ? late : y;
            }
        }
    }
}
} // namespace trl
