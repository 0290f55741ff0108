/*
 * Runs the voice through a pre-delay, the hall and a mid/side width stage, then blends it with a
 * dry copy taken before any of them. The panel values are turned into the hall's 0 to 1 controls
 * in applyControls, which runs once a block, or once per glide step while the high cut is moving.
 * Size follows its control at a limited speed, and high cut and width glide. The hall's latency is
 * known only after it has been prepared, so prepare hands it to the mixer last.
 */
#include "engine/modules/reverb/ReverbModule.h"

#include <algorithm>
#include <cmath>

namespace trl
{
namespace
{
constexpr ModuleInfo record {
        ModuleId::reverb, "REVERB", "rev", 3, "Deep vocal hall",
        {
            { "Sustain", "Sustain", "SUSTAIN", kindContinuous, 0.0f, 100.0f, 42.0f, skewLinear, "%", "",
              "How long the tail hangs on, to 60 dB down: about 1.1 s up to 20 %, then rising steeply: 6.6 s at 42 %, 12 s at 50 %, 46 s at 75 %." },
            { "Size", "Size", "SIZE", kindContinuous, 0.0f, 100.0f, 60.0f, skewLinear, "%", "",
              "Size of the hall." },
            { "PreDelay", "Pre-Delay", "PRE-DLY", kindContinuous, 0.0f, 250.0f, 20.0f, skewCentred, "ms", "",
              "Gap between the voice and the start of the reverb, to keep the words clear." },
            { "Damp", "Damping", "DAMP", kindContinuous, 0.0f, 100.0f, 100.0f, skewLinear, "%", "",
              "Treble lost on every trip round the hall: 0 % keeps the tail bright, 100 % darkens it by 24 dB above 6 kHz." },
            { "LowCut", "Low Cut", "LOW CUT", kindContinuous, 20.0f, 800.0f, 120.0f, skewLog, "Hz", "",
              "High-pass on the reverb, to keep its lows from muddying the voice." },
            { "Width", "Width", "WIDTH", kindContinuous, 0.0f, 150.0f, 100.0f, skewLinear, "%", "",
              "Stereo width of the reverb: 0 is mono, 100 % the hall as it is, 150 % wider still." },
            { "Mix", "Mix", "MIX", kindContinuous, 0.0f, 100.0f, 25.0f, skewLinear, "%", "",
              "Blend of the dry voice and the reverb." },
            { "HighCut", "High Cut", "HI CUT", kindContinuous, 1000.0f, 20000.0f, 8000.0f, skewLog, "Hz", "",
              "Low-pass on the reverb, for a darker or brighter tail." },
        }
};

// param is read by slot number, so an entry moved in the record without its enumerator would make
// a control drive the wrong setting; this stops the build instead.
static_assert (slotIs (record, ReverbModule::sustain, "Sustain") && slotIs (record, ReverbModule::size, "Size")
               && slotIs (record, ReverbModule::preDelay, "PreDelay") && slotIs (record, ReverbModule::damp, "Damp")
               && slotIs (record, ReverbModule::lowCut, "LowCut") && slotIs (record, ReverbModule::width, "Width")
               && slotIs (record, ReverbModule::mix, "Mix") && slotIs (record, ReverbModule::highCut, "HighCut"),
               "the slot names follow the record");

constexpr float sizeSlewPerSecond = 1.0f;

float unitRange (double x) noexcept { return (float) std::clamp (x, 0.0, 1.0); }
} // namespace

const ModuleInfo& ReverbModule::info()
{
    return record;
}

ReverbModule::ReverbModule() : hall (std::make_unique<kesdsp::HallReverb>()) {}

void ReverbModule::prepare (const ProcessContext& context)
{
    sampleRate = context.sampleRate > 0.0 ? context.sampleRate : 44100.0;
    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) std::max (1, context.maxBlockSize), 2 };
    preDelayLine.prepare (spec);
    // Slightly longer than the 0.25 s limit in process: at 48 kHz, 12480 samples against 12000.
    preDelayLine.setMaximumDelayInSamples ((int) std::ceil (0.26 * sampleRate));
    mixer.prepare (sampleRate, context.maxBlockSize, latency);
    highCutGlide.prepare (sampleRate);
    widthGlide.prepare (sampleRate);

    // The pre-delay the user dials is this module's delay line; the hall adds none.
    hall->setInputDelay (0.0f);
    // reset prepares the hall, and with it the runner whose latency is read next, so these steps
    // cannot be swapped.
    reset();

    latency = std::clamp (hall->latency(), 0, maxLatency);
    mixer.setWetLatency (latency);
}

void ReverbModule::reset()
{
    // The controls have to be applied after this call, since it discards the values the hall
    // remembers as set.
    hall->prepare (sampleRate);
    highCutGlide.reset();
    widthGlide.reset();
    // Jumps straight to the control; the speed limit applies only in process.
    sizeNow = unitRange (param (size) / 100.0);
    applyControls (voicedHighCut());
    preDelayLine.reset();
    mixer.setWetProportion (mixProportion());
    mixer.reset();
}

float ReverbModule::mixProportion() const noexcept
{
    return unitRange (param (mix) / 100.0);
}

double ReverbModule::voicedHighCut() const noexcept
{
    return kestrun::unit::applyToControl (character, kestrun::unit::entry::reverbDamping, param (highCut), 1000.0, 20000.0);
}

void ReverbModule::applyControls (double hc) noexcept
{
    using namespace kestrun::unit;

    // Nearly undoes the hall's own curve, so that the cutoff lands on the Hz asked for: 8000 Hz
    // becomes about 0.59, which the hall maps back to about 8000. Clamping before the power keeps
    // a value below 100 Hz from giving a negative base and so NaN.
    const float highCutShape = unitRange (std::pow (std::clamp ((hc - 100.0) / 19900.0, 0.0, 1.0), 0.5701469779014587));
    // Damping is brightness reversed: 100 % gives 0, the full 24 dB of loss. The low cut inverts
    // the hall's 10 to 1500 Hz line, so 120 Hz becomes 0.074.
    hall->setShape (sizeNow, 1.0f - param (damp) / 100.0f, highCutShape, unitRange ((param (lowCut) - 10.0) / 1490.0));

    double s = param (sustain) / 100.0;
    double v = 0.0;
    // When the character has a decay entry it scales the sustain through a power: v = 2 gives a
    // factor of 1.23, taking 0.42 to 0.52. Without an entry the control is used as it is.
    if (lookup (character, entry::reverbDecay, Use::single, v))
        s = std::clamp (std::pow (v, 0.2976190476190476) * s, 0.0, 1.0);
    hall->setSustain (unitRange (s));
}

void ReverbModule::process (float* left, float* right, int numSamples, const ProcessContext&)
{
    // Must come first, because everything below overwrites left and right in place.
    mixer.pushDry (left, right, numSamples);

    // The hall keeps its contents when its size changes, and a size that moves fast piles them
    // up (a sweep once a second swelled it 5 dB): it follows the control at a full range a second.
    const float most = sizeSlewPerSecond * (float) numSamples / (float) sampleRate;
    // At 48 kHz a block of 512 samples can move the size by at most 0.0107, so a full sweep takes
    // a second whatever the block size.
    sizeNow = std::clamp (unitRange (param (size) / 100.0), sizeNow - most, sizeNow + most);
    highCutGlide.set (voicedHighCut());
    // While the high cut moves, the glide steps below apply the controls instead, each with its
    // own value.
    if (! highCutGlide.moving())
        applyControls (highCutGlide.target());

    // 20 ms at 48 kHz is 960 samples. The delay is fractional and the line interpolates linearly.
    const float d = std::max (0.0f, (float) std::min (0.25 * sampleRate, param (preDelay) * 0.001 * sampleRate));
    preDelayLine.setDelay (d);
    for (int i = 0; i < numSamples; ++i)
    {
        // Pushing before popping lets a delay of 0 return the current sample.
        preDelayLine.pushSample (0, left[i]);
        preDelayLine.pushSample (1, right[i]);
        left[i] = preDelayLine.popSample (0);
        right[i] = preDelayLine.popSample (1);
    }

    inGlideSteps (numSamples, [this, left, right] (int start, int n)
    {
        if (highCutGlide.moving())
            applyControls (highCutGlide.skip (n));
        hall->process (left + start, right + start, left + start, right + start, n);
    }, highCutGlide);

    widthGlide.set (std::clamp (param (width) / 100.0f, 0.0f, 1.5f));
    // At a settled width of 1 the sum and difference would just rebuild the input, so the loop is
    // skipped. It has to run while the glide moves, as next is what advances it.
    if (widthGlide.moving() || std::abs (widthGlide.target() - 1.0f) >= 0.000001f)
        for (int i = 0; i < numSamples; ++i)
        {
            const float mid = (left[i] + right[i]) * 0.5f;
            // With left 1, right 0 and a width of 1.5, mid is 0.5 and side 0.75, giving 1.25 and
            // -0.25. At width 0 both channels equal mid.
            const float side = (left[i] - right[i]) * 0.5f * widthGlide.next();
            left[i] = mid + side;
            right[i] = mid - side;
        }

    mixer.setWetProportion (mixProportion());
    mixer.mixWet (left, right, numSamples);
}
} // namespace trl
