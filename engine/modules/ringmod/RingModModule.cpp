/*
 * Ring-modulates each channel with its own engine in the bridge and blends the result with the dry
 * voice. For every block the carrier frequency is worked out from the Freq control and, when Track
 * is up and a pitch is present, from the sung pitch; it is then smoothed and handed to the engines
 * as a note number. Frequency, model and drive glide, so the block is cut into steps and the
 * engines get new parameters before each step is processed. The mixer takes the dry signal first
 * and is prepared with the same latency the module reports.
 */
#include "engine/modules/ringmod/RingModModule.h"

#include "engine/ChoiceIndex.h"
#include "engine/SmoothedTarget.h"

#include <algorithm>
#include <cmath>

namespace trl
{
namespace
{
constexpr ModuleInfo record {
    ModuleId::ringMod, "RING MOD", "rng", 1, "Metallic ring modulator",
    {
        { "Freq", "Frequency", "FREQ", kindContinuous, 1.0f, 5000.0f, 220.0f, skewLog, "Hz", "",
          "Frequency of the carrier that the voice is multiplied with." },
        { "Track", "Track", "TRACK", kindContinuous, 0.0f, 100.0f, 0.0f, skewLinear, "%", "",
          "How far the carrier moves from Frequency towards the sung pitch times Ratio: 100% follows the voice." },
        { "Ratio", "Ratio", "RATIO", kindChoice, 0.0f, 5.0f, 1.0f, skewLinear, "", "0.5|1|1.5|2|3|4",
          "The multiple of the sung pitch that the carrier follows when Track is up." },
        { "Wave", "Wave", "WAVE", kindChoice, 0.0f, 2.0f, 0.0f, skewLinear, "", "SINE|TRIANGLE|SAW",
          "Shape of the carrier wave." },
        { "Spread", "Spread", "SPREAD", kindContinuous, 0.0f, 100.0f, 0.0f, skewLinear, "%", "",
          "Detunes the left and right carriers apart for width: 100% is half a semitone between them." },
        { "Mix", "Mix", "MIX", kindContinuous, 0.0f, 100.0f, 100.0f, skewLinear, "%", "",
          "Blend of the dry voice and the ring modulator." },
        { "Model", "Model", "MODEL", kindContinuous, 0.0f, 100.0f, 100.0f, skewLinear, "%", "",
          "Which ring modulator: 0% is the analog diode ring, warmer and grittier; 100% is the clean digital one; between, a blend." },
        { "Drive", "Drive", "DRIVE", kindContinuous, 0.0f, 100.0f, 0.0f, skewLinear, "%", "",
          "Pushes the ring modulator harder for a dirtier, more saturated sound." },
    }
};

// Ties the enumerators to the record's order, since param looks controls up by slot.
static_assert (slotIs (record, RingModModule::freq, "Freq") && slotIs (record, RingModModule::track, "Track")
               && slotIs (record, RingModModule::ratio, "Ratio") && slotIs (record, RingModModule::wave, "Wave")
               && slotIs (record, RingModModule::spread, "Spread") && slotIs (record, RingModModule::mix, "Mix")
               && slotIs (record, RingModModule::model, "Model") && slotIs (record, RingModModule::drive, "Drive"),
               "the slot names follow the record");
} // namespace

const ModuleInfo& RingModModule::info()
{
    return record;
}

void RingModModule::prepare (const ProcessContext& context)
{
    sampleRate = context.sampleRate > 0.0 ? context.sampleRate : 44100.0;
    maxBlockSize = std::max (1, context.maxBlockSize);
    bridge.prepare (sampleRate, maxBlockSize, 2, WarpsHost::crossModulationDelay(), false);
    // The clamped value is kept for the mixer, the reported latency and the drain time, so the
    // three agree.
    latencySamples = mixer.clampLatency (bridge.latency());
    mixer.prepare (sampleRate, maxBlockSize, latencySamples);
    // A 30 ms glide, 1440 samples at 48 kHz. The 220 Hz set next is replaced at once by reset.
    carrierHz.reset (static_cast<int> (std::floor (0.03 * sampleRate)));
    carrierHz.setCurrentAndTargetValue (220.0f);
    freqGlide.prepare (sampleRate);
    modelAmount.prepare (sampleRate);
    driveAmount.prepare (sampleRate);
    reset();
}

void RingModModule::reset()
{
    bridge.reset();
    // Starts on Freq without a glide. No pitch is known here, so with Track up the carrier moves
    // towards the voice from the next block. The lower limit of 1 Hz matters because
    // multiplicative smoothing and log2 both need a value above zero.
    carrierHz.setCurrentAndTargetValue (std::clamp (param (freq), 1.0f, 5000.0f));
    freqGlide.reset();
    modelAmount.reset();
    driveAmount.reset();
    mixer.setMixPercent (param (mix));
    mixer.reset();
}

int RingModModule::getDrainSamples (double) const
{
    // The 240 extra samples are a fixed count and do not scale with the sample rate.
    return latencySamples + 240;
}

void RingModModule::process (float* left, float* right, int numSamples, const ProcessContext& context)
{
    if (numSamples <= 0)
        return;
    mixer.pushDry (left, right, numSamples);

    const float t = std::clamp (param (track) * 0.01f, 0.0f, 1.0f);
    // With no usable pitch the target falls back to Freq, and the carrier glides back there. The
    // checks also keep zero, negative and infinite pitches out of log2.
    const bool tracking = t > 0.0f && context.pitchHz > 0.0f && std::isfinite (context.pitchHz);
    // 5 is the last index of ratios. A sung 220 Hz at the 1.5 choice gives 330 Hz.
    const float g = tracking ? context.pitchHz * ratios[choiceIndex (param (ratio), 5)] : 0.0f;
    // The carrier heads for Freq, or t of the way from it to the tracked pitch (in octaves),
    // and glides there; while Freq itself glides, the carrier follows it in steps.
    const auto carrierNote = [&] (float f, int n)
    {
        // Interpolating logarithms makes the travel even in pitch: Freq 220 Hz, a tracked 440 Hz
        // and t = 0.5 give 311 Hz, which is note 63 once the carrier has settled.
        if (tracking)
            f = std::exp2 (std::log2 (f) + (std::log2 (g) - std::log2 (f)) * t);
        setTargetApprox (carrierHz, f);
        // Advances the smoothing by the samples this note will cover, so the caller must pass the
        // length of its step, or of the whole block when Freq is at rest.
        carrierHz.skip (n);
        return 12.0f * std::log2 (carrierHz.getCurrentValue() / 440.0f) + 69.0f;
    };
    freqGlide.set (std::clamp (param (freq), 1.0f, 5000.0f));
    // The 0 is a placeholder: while Freq glides, the first step below computes the note before it
    // is used.
    float note = freqGlide.moving() ? 0.0f : carrierNote (freqGlide.target(), numSamples);
    modelAmount.set (std::clamp (param (model) * 0.01f, 0.0f, 1.0f));
    driveAmount.set (std::clamp (param (drive) * 0.01f, 0.0f, 1.0f));
    // A quarter semitone at most, taken off the left note and added to the right, so 100 % puts
    // them half a semitone apart.
    const float detune = std::clamp (param (spread) * 0.01f, 0.0f, 1.0f) * 0.25f;

    WarpsHost::Params p;
    p.channelDrive[0] = 0.0f;
    p.channelDrive[1] = 0.6165f;
    p.shiftAmount = 0.5f;
    // The engine's shape is one above the choice: SINE is 1, TRIANGLE 2, SAW 3.
    p.carrierShape = choiceIndex (param (wave), 2) + 1;
    p.easterEgg = false;
    inGlideSteps (numSamples, [&] (int start, int n)
    {
        if (freqGlide.moving())
            note = carrierNote (freqGlide.skip (n), n);
        // Model moves the algorithm between 0.25 at 0 % and 0.375 at 100 %. skip also advances the
        // glide, so it is called exactly once per step.
        p.modulationAlgorithm = 0.25f + 0.125f * modelAmount.skip (n);
        p.modulationParameter = driveAmount.skip (n);
        // Both engines get the same parameters apart from the note, which is why p is changed
        // between the calls; both must be set before the bridge processes the step.
        p.note = note - detune;
        bridge.host (0).setParams (p);
        p.note = note + detune;
        bridge.host (1).setParams (p);
        bridge.process (left + start, right + start, n);
    }, freqGlide, modelAmount, driveAmount);
    mixer.mixWet (left, right, numSamples, param (mix));
}
} // namespace trl
