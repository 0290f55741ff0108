/*
 * Turns a stereo block into a pitch-climbing reverb, working in place on the caller's buffers. A
 * dry copy is set aside, the pre-delayed input plus scaled feedback goes through the reverb, and
 * the pitch voice shifts the reverb's output into voiceOut, which feedbackLine keeps for a later
 * block. Last, the unshifted reverb output is blended with the dry copy. prepare must run before
 * process, since it sizes the buffers and delays and ends in reset, which is where the reverb
 * itself is prepared.
 */
#include "engine/modules/shimmer/ShimmerModule.h"

#include "engine/ChoiceIndex.h"
#include "engine/DspBasics.h"

#include <algorithm>
#include <cmath>

namespace trl
{
namespace
{
// The Interval choices must keep the order of the intervals array in the header, because the
// semitones are looked up by position: choice 3, "-12", reads -12.0f.
constexpr ModuleInfo record {
    ModuleId::shimmer, "SHIMMER", "shm", 3, "Octave-up reverb glow",
    {
        { "Sustain", "Sustain", "SUSTAIN", kindContinuous, 0.0f, 100.0f, 70.0f, skewLinear, "%", "",
          "How long the shimmer tail rings on." },
        { "Interval", "Interval", "INTERVAL", kindChoice, 0.0f, 5.0f, 0.0f, skewLinear, "", "+12|+7|+5|-12|+19|+24",
          "The interval, in semitones, by which the sound climbs on every pass round the loop." },
        { "Shimmer", "Shimmer", "SHIMMER", kindContinuous, 0.0f, 100.0f, 50.0f, skewLinear, "%", "",
          "How much of the pitched reverb is fed back, so that the glow builds up and climbs." },
        { "Size", "Size", "SIZE", kindContinuous, 0.0f, 100.0f, 60.0f, skewLinear, "%", "",
          "Size of the space." },
        { "Damp", "Damping", "DAMP", kindContinuous, 0.0f, 100.0f, 40.0f, skewLinear, "%", "",
          "Darkens the tail: 0 % is the brightest." },
        { "PreDelay", "Pre-Delay", "PRE-DLY", kindContinuous, 0.0f, 250.0f, 20.0f, skewCentred, "ms", "",
          "Gap between the voice and the start of the shimmer." },
        { "Mod", "Modulation", "MOD", kindContinuous, 0.0f, 100.0f, 30.0f, skewLinear, "%", "",
          "Slow detuning in the tail, for a lusher, moving sound." },
        { "Mix", "Mix", "MIX", kindContinuous, 0.0f, 100.0f, 35.0f, skewLinear, "%", "",
          "Blend of the dry voice and the shimmer." },
    }
};

// Parameters are read by enum position, so moving a record entry without moving its enumerator
// stops the build here.
static_assert (slotIs (record, ShimmerModule::sustain, "Sustain")
               && slotIs (record, ShimmerModule::interval, "Interval")
               && slotIs (record, ShimmerModule::shimmer, "Shimmer")
               && slotIs (record, ShimmerModule::size, "Size")
               && slotIs (record, ShimmerModule::damp, "Damp")
               && slotIs (record, ShimmerModule::preDelay, "PreDelay")
               && slotIs (record, ShimmerModule::mod, "Mod")
               && slotIs (record, ShimmerModule::mix, "Mix"),
               "the slot names follow the record");

/** 1 - percent / 100 held to 0..1, and 1 for a negative percentage. */
float inverted (float percent) noexcept
{
    return percent < 0.0f ? 1.0f : limitToUnit (1.0f - percent / 100.0f);
}

constexpr int voiceChunk = 512;
} // namespace

const ModuleInfo& ShimmerModule::info()
{
    return record;
}

double ShimmerModule::pitchScaleFor (float intervalChoice) noexcept
{
    // An octave doubles the scale, so +12 gives exp2(1) = 2 and +7 gives about 1.498, before
    // quantiseScale.
    return RbVoice::quantiseScale (std::exp2 (static_cast<double> (intervals[choiceIndex (intervalChoice, 5)]) / 12.0));
}

double ShimmerModule::voiceRateFor (double rate) noexcept
{
    // 96000 / 44100 floors to 2, so the voice runs at 48000; 192000 floors to 4 and gives 48000
    // too. The lower bound of 1 keeps a rate below 44100 from dividing by zero.
    return rate / std::clamp (std::floor (rate / 44100.0), 1.0, 4.0);
}

void ShimmerModule::prepare (const ProcessContext& context)
{
    sampleRate = context.sampleRate;
    largestBlock = context.maxBlockSize < 2 ? 1 : context.maxBlockSize;
    const juce::dsp::ProcessSpec spec { sampleRate, static_cast<juce::uint32> (largestBlock), 2 };

    preDelayLine.prepare (spec);
    // Slightly more room than the 0.25 s that process allows: 12480 samples against 12000 at 48
    // kHz.
    preDelayLine.setMaximumDelayInSamples (static_cast<int> (std::ceil (0.26 * sampleRate)));

    voice.prepare (voiceRateFor (sampleRate), 2, false);
    voiceRunner.prepare (sampleRate, voiceRateFor (sampleRate), 0);

    feedbackLine.prepare (spec);
    feedbackLine.setMaximumDelayInSamples (2 * largestBlock + 8);
    // process reads a whole block of feedback before it writes that block's own. With a delay of
    // one largest block, each read lands on a sample pushed in an earlier block; a shorter delay
    // would reach samples not yet written.
    feedbackLine.setDelay (static_cast<float> (largestBlock));

    for (auto& v : voiceOut)
        v.assign (static_cast<size_t> (largestBlock), 0.0f);

    rampLength = static_cast<int> (std::floor (0.05 * sampleRate));
    dampGlide.prepare (sampleRate);

    mixer.prepare (sampleRate, largestBlock, 0);

    reset();
}

void ShimmerModule::reset()
{
    reverb.prepare (sampleRate);
    // Slots 3 and 5 are set only here; the other values are sent again in every block.
    reverb.send (3, 1.0f);
    reverb.send (5, 1.0f);
    voice.reset();
    voiceRunner.reset();
    preDelayLine.reset();
    dampGlide.reset();
    feedbackLine.reset();
    // The feedback starts from zero, so the next block ramps it up to the Shimmer setting.
    current = target = 0.0f;
    stepsLeft = 0;
    mixer.setWetProportion (wetProportion());
    mixer.reset();
}

float ShimmerModule::wetProportion() const noexcept
{
    return limitToUnit (param (mix) / 100.0f);
}

void ShimmerModule::sendReverbValues() noexcept
{
    // Sustain and damping are sent upside down: a Sustain of 70 % becomes 0.3.
    reverb.send (0, inverted (param (sustain)));
    dampGlide.set (inverted (param (damp)));
    reverb.send (2, limitToUnit (param (mod) / 100.0f));
    reverb.send (4, limitToUnit (param (size) / 100.0f));
}

void ShimmerModule::followShimmer() noexcept
{
    // Full Shimmer gives a loop gain of 0.5, and 50 % gives 0.25, so the fed-back signal is at
    // least halved before it re-enters the reverb.
    const float g = 0.5f * limitToUnit (param (shimmer) / 100.0f);
    // Compared with the target, not the current gain, so an unchanged setting lets a running ramp
    // finish instead of restarting it in each block.
    if (std::abs (g - target) <= 1.0e-7f)
        return;
    if (rampLength > 0)
    {
        target = g;
        stepsLeft = rampLength;
        step = (g - current) / static_cast<float> (rampLength);
    }
    else
    {
        current = target = g;
    }
}

float ShimmerModule::nextGain() noexcept
{
    if (stepsLeft <= 0)
        return target;
    --stepsLeft;
    // The last step lands on the target itself, so rounding errors from the additions do not
    // remain.
    current = stepsLeft == 0 ? target : current + step;
    return current;
}

void ShimmerModule::process (float* left, float* right, int numSamples, const ProcessContext&)
{
    if (numSamples <= 0)
        return;
    // Samples beyond the prepared block size are left as they came in.
    const int n = std::min (numSamples, largestBlock);

    mixer.pushDry (left, right, n);

    sendReverbValues();
    voice.pitchScale = pitchScaleFor (param (interval));
    followShimmer();

    const float d = static_cast<float> (std::min (0.25 * sampleRate, static_cast<double> (param (preDelay)) * 0.001 * sampleRate));
    preDelayLine.setDelay (d >= 0.0f ? d : 0.0f);

    for (int j = 0; j < n; ++j)
    {
        preDelayLine.pushSample (0, left[j]);
        preDelayLine.pushSample (1, right[j]);
        const float gain = nextGain();
        // Feedback joins after the pre-delay, so only the first pass waits for it. Pushing before
        // popping lets a pre-delay of 0 pass the current sample straight through.
        left[j] = preDelayLine.popSample (0) + gain * feedbackLine.popSample (0);
        right[j] = preDelayLine.popSample (1) + gain * feedbackLine.popSample (1);
    }

    // The reverb runs in stretches, each with the damping the glide has reached, so a turned knob
    // does not jump.
    inGlideSteps (n, [this, left, right] (int start, int count)
    {
        reverb.send (1, dampGlide.skip (count));
        reverb.process (left + start, right + start, count);
    }, dampGlide);

    // A fault in the reverb must not circulate in the loop.
    for (int j = 0; j < n; ++j)
    {
        if (! std::isfinite (left[j]))
            left[j] = 0.0f;
        if (! std::isfinite (right[j]))
            right[j] = 0.0f;
    }

    if (voiceRunner.active)
    {
        voiceRunner.process (left, right, voiceOut[0].data(), voiceOut[1].data(), n, [this] (float* l, float* r, int count)
        {
            const float* in[2] = { l, r };
            float* out[2] = { l, r };
            voice.process (in, out, count, true);
        });
    }
    else
    {
        for (int offset = 0; offset < n; offset += voiceChunk)
        {
            const int count = std::min (voiceChunk, n - offset);
            const float* in[2] = { left + offset, right + offset };
            // The voice writes to its own buffers because left and right must still hold the
            // reverb output for the final mix.
            float* out[2] = { voiceOut[0].data() + offset, voiceOut[1].data() + offset };
            voice.process (in, out, count, true);
        }
    }

    for (int j = 0; j < n; ++j)
    {
        feedbackLine.pushSample (0, voiceOut[0][(size_t) j]);
        feedbackLine.pushSample (1, voiceOut[1][(size_t) j]);
    }

    // The shifted sound is not mixed in directly; it is heard only after passing through the
    // reverb again.
    mixer.setWetProportion (wetProportion());
    mixer.mixWet (left, right, n);
}
} // namespace trl
