#include "engine/pitch/PitchEngine.h"
#include "engine/pitch/Scales.h"

#include "engine/ModuleRecord.h"

#include <algorithm>
#include <cmath>

namespace trl
{
namespace
{
constexpr int harmony = static_cast<int> (ModuleId::harmony);
constexpr int octaver = static_cast<int> (ModuleId::octaver);
enum HarmonySlot { harmSpread = 4, harmHuman, harmLevel, harmFormant };
enum OctaverSlot { octSub2 = 0, octSub1, octUp1, octTone, octWidth, octFormant };

constexpr float pans[4] = { -1.0f, 1.0f, -0.5f, 0.5f };
constexpr float detune[4] = { 0.18f, -0.18f, 0.09f, -0.09f };
constexpr int octs[3] = { -2, -1, 1 };
} // namespace

void PitchEngine::planHarmony (const float* mono, int numSamples, float shift) noexcept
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

    // The note the main voice sings out.
    const int base = rounded (inputNote + shift);

    for (int j = 0; j < 4; ++j)
    {
        const int lane = firstHarmonyLane + j;
        harmonyOn[j] = false;
        const int k = juce::jlimit (0, 15, rounded (slot (harmony, j)));
        if (k == 0) // OFF
        {
            drainVoice (lane, numSamples);
            continue;
        }

        int interval = 0;
        if (k == 1)
            interval = -12;
        else if (k == 15)
            interval = 12;
        else if (k != 8)
            interval = scales::stepScale (key, scale, base, pitch::intervalDegrees[k]) - base;

        const double ratio = std::exp2 (((double) (detune[j] * human) + (double) ((float) interval + shift)) / 12.0);
        queueVoice (lane, mono, mono, numSamples, ratio, (link ? ratio : 1.0) * formantFactor);

        const float x = pans[j] * spread;
        const float theta = x < -1.0f ? 0.0f : (std::min (x, 1.0f) + 1.0f) * juce::MathConstants<float>::pi * 0.25f;
        harmonyGains[j][0] = std::cos (theta) * level;
        harmonyGains[j][1] = std::sin (theta) * level;
        harmonyOn[j] = true;
    }
}

void PitchEngine::mixHarmony (float* left, float* right, int numSamples) noexcept
{
    for (int j = 0; j < 4; ++j)
    {
        if (! harmonyOn[j])
        {
            harmonyGlides[j][0].jump (0.0f);
            harmonyGlides[j][1].jump (0.0f);
            continue;
        }
        const float* out = workers.output (firstHarmonyLane + j, 0);
        float from, to;
        levelMatch.next (j, out, numSamples, from, to);
        // Level and spread glide in the two gains; a voice that starts fades in.
        auto& glideL = harmonyGlides[j][0];
        auto& glideR = harmonyGlides[j][1];
        glideL.set (harmonyGains[j][0]);
        glideR.set (harmonyGains[j][1]);
        const bool moving = glideL.moving() || glideR.moving();
        const float gainL = glideL.target(), gainR = glideR.target();
        for (int i = 0; i < numSamples; ++i)
        {
            const float y = out[i] * (from + (to - from) * (float) (i + 1) / (float) numSamples);
            left[i] += y * (moving ? glideL.next() : gainL);
            right[i] += y * (moving ? glideR.next() : gainR);
        }
    }
}

void PitchEngine::planOctaver (const float* mono, int numSamples, float shift) noexcept
{
    const bool keep = slot (octaver, octFormant) >= 0.5f;
    double formantFactor = std::exp2 ((double) value (pFormant) / 12.0);
    if (isOn (pLink))
        formantFactor *= std::exp2 ((double) shift / 12.0);

    for (int w = 0; w < 3; ++w)
    {
        const int lane = firstOctaveLane + w;
        const float levelDb = slot (octaver, octSub2 + w);
        octaveOn[w] = false;
        // The bottom of the range means off, once the voice's gain has glided out.
        const bool off = levelDb <= -59.5f;
        if (off && octaveGlides[w].target() <= 0.0f && ! octaveGlides[w].moving())
        {
            drainVoice (lane, numSamples);
            continue;
        }

        // Without "Keep Formant" the formants move with the pitch, like a varispeed tape.
        const double ratio = std::exp2 ((double) octs[w] + (double) shift / 12.0);
        queueVoice (lane, mono, mono, numSamples, ratio, keep ? formantFactor : ratio);
        octaveGains[w] = off ? 0.0f : levelGain (levelDb);
        octaveOn[w] = true;
    }
}

void PitchEngine::mixOctaver (float* left, float* right, int numSamples) noexcept
{
    const float tone = slot (octaver, octTone);
    subToneGlide.set (tone < 20.0f ? 20.0f : std::min (tone, (float) (0.45 * sampleRate)));

    const float width = slot (octaver, octWidth) * 0.01f * 0.012f * (float) sampleRate;

    float* outs[3] {};
    for (int w = 0; w < 3; ++w)
    {
        if (! octaveOn[w])
        {
            octaveGlides[w].jump (0.0f); // a voice that starts fades in
            continue;
        }
        float* const out = workers.output (firstOctaveLane + w, 0);
        float from, to;
        levelMatch.next (4 + w, out, numSamples, from, to);
        for (int i = 0; i < numSamples; ++i)
            out[i] *= from + (to - from) * (float) (i + 1) / (float) numSamples;
        octaveGlides[w].set (octaveGains[w]);
        outs[w] = out;
    }

    // The subs, low-passed at a tone that glides in steps; each gain glides per sample.
    inGlideSteps (numSamples, [&] (int start, int n)
    {
        const float cutoff = subToneGlide.skip (n);
        for (auto& f : subFilters)
            f.setCutoffFrequency (cutoff);
        for (int w = 0; w < 2; ++w)
        {
            if (outs[w] == nullptr)
                continue;
            auto& filter = subFilters[w];
            auto& gain = octaveGlides[w];
            const bool moving = gain.moving();
            for (int i = start; i < start + n; ++i)
            {
                const float y = filter.processSample (0, outs[w][i] * (moving ? gain.next() : gain.target()));
                left[i] += y;
                right[i] += y;
            }
        }
    }, subToneGlide);

    if (outs[2] != nullptr)
    {
        auto& gain = octaveGlides[2];
        const bool moving = gain.moving();
        for (int i = 0; i < numSamples; ++i)
        {
            const float y = outs[2][i] * (moving ? gain.next() : gain.target());
            upOctaveDelay.pushSample (0, y);
            const float late = upOctaveDelay.popSample (0, width);
            left[i] += y;
            right[i] += width > 0.5f ? late : y;
        }
    }
}
} // namespace trl
