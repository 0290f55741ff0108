/*
 * Shifts the frequencies of each channel with its own engine and blends the result with the dry
 * signal. process stores the dry input in the mixer, filters the lows out in place, runs both
 * engines in steps while the feedback glides, and mixes at the end. prepare asks the bridge for
 * its latency and gives it to the mixer, so both paths line up.
 */
#include "engine/modules/freqshift/FreqShiftModule.h"

#include <algorithm>
#include <cmath>

namespace trl
{
namespace
{
constexpr ModuleInfo record {
    ModuleId::freqShift, "FREQ SHIFT", "fsh", 0, "Single-sideband shifter",
    {
        { "Shift", "Shift", "SHIFT", kindContinuous, -2000.0f, 2000.0f, 100.0f, skewCentred, "Hz", "",
          "Moves every frequency of the voice up or down by the same number of hertz, for clangy, inharmonic tones." },
        { "Fine", "Fine", "FINE", kindContinuous, -50.0f, 50.0f, 0.0f, skewLinear, "Hz", "",
          "Fine adjustment added to the shift, in hertz." },
        { "Spread", "Spread", "SPREAD", kindContinuous, 0.0f, 100.0f, 0.0f, skewLinear, "%", "",
          "Swings the right channel's shift towards the opposite direction: 100% is the mirror image of the left." },
        { "LowCut", "Low Cut", "LOW CUT", kindContinuous, 20.0f, 1000.0f, 80.0f, skewLog, "Hz", "",
          "High-pass ahead of the shifter, to keep the lows from turning to rumble." },
        { "Mix", "Mix", "MIX", kindContinuous, 0.0f, 100.0f, 100.0f, skewLinear, "%", "",
          "Blend of the dry and the shifted voice." },
        { "Feedback", "Feedback", "FEEDBACK", kindContinuous, 0.0f, 100.0f, 0.0f, skewLinear, "%", "",
          "Feeds the shifted sound back into the shifter for endless rising or falling spirals." },
    }
};

static_assert (slotIs (record, FreqShiftModule::shift, "Shift") && slotIs (record, FreqShiftModule::fine, "Fine")
               && slotIs (record, FreqShiftModule::spread, "Spread") && slotIs (record, FreqShiftModule::lowCutHz, "LowCut")
               && slotIs (record, FreqShiftModule::mix, "Mix") && slotIs (record, FreqShiftModule::feedback, "Feedback"),
               "the slot names follow the record");
} // namespace

const ModuleInfo& FreqShiftModule::info()
{
    return record;
}

// Uses a cube root up to 4 Hz and a logarithm above, which meet at k = 0.4; 2048 Hz reaches k = 1.
// The sign picks the side of 0.5: 100 Hz gives k of about 0.71 and so 0.855, and -100 Hz gives
// 0.145.
float FreqShiftModule::shiftAmountFor (float hz) noexcept
{
    const float a = std::min (std::abs (hz), 2048.0f);
    float k = a <= 4.0f ? std::cbrt (a / 62.5f) : std::log2 (a / 4.0f) / 15.0f + 0.4f;
    k = std::clamp (k, 0.0f, 1.0f);
    return std::clamp (hz >= 0.0f ? 0.5f + 0.5f * k : 0.5f - 0.5f * k, 0.0f, 1.0f);
}

void FreqShiftModule::prepare (const ProcessContext& context)
{
    sampleRate = context.sampleRate > 0.0 ? context.sampleRate : 44100.0;
    maxBlockSize = std::max (1, context.maxBlockSize);
    lowCut.prepare ({ sampleRate, static_cast<juce::uint32> (maxBlockSize), 2 });
    lowCut.setType (juce::dsp::StateVariableTPTFilterType::highpass);
    lowCutGlide.prepare (sampleRate);
    feedbackGlide.prepare (sampleRate);
    bridge.prepare (sampleRate, maxBlockSize, 2, 0, false);
    // The bridge knows its latency only once it is prepared. The mixer and getLatencySamples use
    // the same clamped value.
    latencySamples = mixer.clampLatency (bridge.latency());
    mixer.prepare (sampleRate, maxBlockSize, latencySamples);
    reset();
}

void FreqShiftModule::reset()
{
    bridge.reset();
    lowCut.reset();
    lowCutGlide.reset();
    feedbackGlide.reset();
    mixer.setMixPercent (param (mix));
    mixer.reset();
}

void FreqShiftModule::process (float* left, float* right, int numSamples, const ProcessContext&)
{
    if (numSamples <= 0)
        return;
    // Has to come before the low cut, since all later steps overwrite the input; the dry signal
    // therefore keeps its lows.
    mixer.pushDry (left, right, numSamples);

    const float leftShift = param (shift) + param (fine);
    const float s = param (spread) * 0.01f;
    // With a left shift of 100 Hz the right one is 100 Hz at 0% spread, 0 Hz at 50% and -100 Hz at
    // 100%.
    const float rightShift = s < 0.0f ? leftShift : leftShift * (1.0f - 2.0f * std::min (s, 1.0f));
    const float amount = std::clamp (param (feedback) * 0.01f, 0.0f, 1.0f);

    WarpsHost::Params p;
    p.channelDrive[1] = 1.0f;
    p.modulationAlgorithm = 0.0f;
    p.modulationParameter = 1.0f;
    p.note = 48.0f;
    p.carrierShape = 1;
    p.easterEgg = true;
    feedbackGlide.set (amount);

    lowCutGlide.set (std::clamp (param (lowCutHz), 20.0f, 1000.0f));
    filterGliding (lowCut, lowCutGlide, left, right, numSamples);

    // The engines take their values per call: while the feedback glides they are called in steps.
    inGlideSteps (numSamples, [&] (int start, int n)
    {
        // Advanced once per step, ahead of both setParams calls, so the channels share one
        // feedback value and differ only in their shift.
        p.channelDrive[0] = feedbackGlide.skip (n);
        p.shiftAmount = shiftAmountFor (leftShift);
        bridge.host (0).setParams (p);
        p.shiftAmount = shiftAmountFor (rightShift);
        bridge.host (1).setParams (p);
        bridge.process (left + start, right + start, n);
    }, feedbackGlide);
    for (int i = 0; i < numSamples; ++i)
    {
        // Raises the shifted signal by about 3 dB ahead of the mix, so the dry part is unaffected.
        left[i] *= 1.4142135f;
        right[i] *= 1.4142135f;
    }
    mixer.mixWet (left, right, numSamples, param (mix));
}
} // namespace trl
