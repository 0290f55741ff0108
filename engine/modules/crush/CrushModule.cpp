/*
 * Crushes a stereo block in place by driving a hosted effect with the panel's settings. A block is
 * copied as dry, raised by the drive, crushed in short steps while rate and depth glide, lowered
 * by the same drive plus the output setting, then blended with the dry copy. `prepare` hands the
 * sample rate to each stage and ends in `reset`, which restarts the effect from the present
 * settings. The two gain stages ramp in dB, sample by sample, so that level changes do not click.
 */
#include "engine/modules/crush/CrushModule.h"

#include "engine/DryWet.h"
#include "engine/DspBasics.h"

#include <algorithm>
#include <cmath>

namespace trl
{
namespace
{
constexpr ModuleInfo record {
    ModuleId::crush, "CRUSH", "cru", 1, "Bits and sample rate",
    {
        { "Bits", "Bits", "BITS", kindContinuous, 1.0f, 16.0f, 12.0f, skewLinear, "", "",
          "Bit depth: fewer bits give more grit and noise, 16 is nearly clean." },
        { "Rate", "Sample Rate", "RATE", kindContinuous, 500.0f, 44100.0f, 26040.0f, skewLog, "Hz", "",
          "Sample rate of the crushed sound: lower it for aliasing and a lo-fi digital edge." },
        { "Drive", "Drive", "DRIVE", kindContinuous, -24.0f, 24.0f, 0.0f, skewLinear, "dB", "",
          "Level into the crusher; the output is brought back by the same amount." },
        { "Output", "Output", "OUTPUT", kindContinuous, -24.0f, 12.0f, 0.0f, skewLinear, "dB", "",
          "Output level after the crusher." },
        { "Mix", "Mix", "MIX", kindContinuous, 0.0f, 100.0f, 100.0f, skewLinear, "%", "",
          "Blend of the dry voice and the crushed sound." },
    }
};

// Parameters are read by slot index, so a record reordered without its enum has to fail here, at
// compile time.
static_assert (slotIs (record, CrushModule::Slot::bits, "Bits")
               && slotIs (record, CrushModule::Slot::rate, "Rate")
               && slotIs (record, CrushModule::Slot::drive, "Drive")
               && slotIs (record, CrushModule::Slot::output, "Output")
               && slotIs (record, CrushModule::Slot::mix, "Mix"),
               "the slot names follow the record");

constexpr int effectRate = 0, effectRez = 1, effectDryWet = 2;
// Full scale of the rate control: a Rate of 44100 Hz makes the ratio in `setReduction` exactly 1.
constexpr double nominalRate = 44100.0;
} // namespace

const ModuleInfo& CrushModule::info()
{
    return record;
}

void CrushModule::prepare (const ProcessContext& context)
{
    sampleRate = context.sampleRate;
    driveLevel.prepare (sampleRate);
    outputLevel.prepare (sampleRate);
    rateGlide.prepare (sampleRate);
    rezGlide.prepare (sampleRate, 0.03);
    prepareMixer (mixer, context);
    // Comes last because `reset` uses the stored sample rate and the prepared glides and mixer.
    reset();
}

void CrushModule::reset()
{
    effect.prepare (sampleRate);
    effect.send (effectDryWet, 1.0f);
    // The fresh effect glides from its defaults over its first block: give it the
    // present settings as its starting point, so a re-prepare makes no jump.
    rateGlide.reset();
    rezGlide.reset();
    setReduction();
    sendReduction (0);
    effect.settle();
    mixer.setWetMixProportion (static_cast<float> (param (record, Slot::mix) * 0.01));
    mixer.reset();
}

void CrushModule::setReduction() noexcept
{
    // The cube root inverts the effect's cubic rate law.
    const double r = param (record, Slot::rate);
    // The default 26040 Hz gives cbrt (0.590) = 0.839, and 500 Hz gives about 0.225. The clamp
    // holds the result within 0 to 1.
    rateGlide.set (static_cast<float> (std::clamp (std::cbrt (r / nominalRate), 0.0, 1.0)));

    // 1 bit sends 0, 16 bits send 1.
    const auto& bits = record.params[Slot::bits];
    // 12 bits give (12 - 1) / 15 = 0.733. Scaling by the record's own limits keeps the ends at 0
    // and 1 if the range is changed.
    rezGlide.set (static_cast<float> ((param (record, Slot::bits) - bits.min) / (bits.max - bits.min)));
}

void CrushModule::sendReduction (int n) noexcept
{
    effect.send (effectRate, rateGlide.skip (n));
    effect.send (effectRez, rezGlide.skip (n));
}

void CrushModule::process (float* left, float* right, int numSamples, const ProcessContext&)
{
    const StereoBlock stereo (left, right, numSamples);
    // The dry copy has to be taken before the drive, since the later stages overwrite left and
    // right.
    mixer.pushDrySamples (stereo.block);

    setReduction();

    const double d = param (record, Slot::drive);
    driveLevel.apply (left, right, numSamples, static_cast<float> (d));
    inGlideSteps (numSamples, [this, left, right] (int start, int n)
    {
        // The glides advance by n before the samples run, so each step is crushed with the values
        // due at its end.
        sendReduction (n);
        effect.process (left + start, right + start, n);
    }, rateGlide, rezGlide);
    // Drive 12 dB with Output -3 dB applies +12 in front and -15 here, which leaves -3 dB overall.
    outputLevel.apply (left, right, numSamples, static_cast<float> (param (Slot::output) - d));

    mixer.setWetMixProportion (static_cast<float> (param (record, Slot::mix) * 0.01));
    mixer.mixWetSamples (stereo.block);
}

void CrushModule::DbGlide::prepare (double rate) noexcept
{
    currentDb = targetDb = stepDb = 0.0f;
    countdown = 0;
    // 882 samples at 44100 Hz.
    rampLength = static_cast<int> (std::floor (0.02 * rate));
}

void CrushModule::DbGlide::apply (float* left, float* right, int numSamples, float dB) noexcept
{
    // A target that arrives during a glide starts a full new ramp from the present dB value, so
    // the gain does not jump. From 0 to 12 dB over 882 samples the step is about 0.0136 dB. With a
    // ramp length of 0 the new value is taken at once.
    if (dB != targetDb)
    {
        targetDb = dB;
        countdown = rampLength;
        if (rampLength > 0)
            stepDb = (dB - currentDb) / static_cast<float> (rampLength);
        else
            currentDb = dB;
    }

    if (countdown == 0)
    {
        const float g = dbToGain (targetDb);
        // At unity gain the samples are left untouched, bit for bit.
        if (std::abs (g - 1.0f) < 1.0e-7f)
            return;
        for (int i = 0; i < numSamples; ++i)
        {
            left[i] *= g;
            right[i] *= g;
        }
        return;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        // The last step lands on the target itself, so rounding errors summed over the ramp do not
        // remain, and the next block takes the constant-gain path above.
        if (countdown > 0)
            currentDb = --countdown == 0 ? targetDb : currentDb + stepDb;
        const float g = dbToGain (currentDb);
        left[i] *= g;
        right[i] *= g;
    }
}

int CrushModule::getDrainSamples (double) const
{
    return 256;
}
} // namespace trl
