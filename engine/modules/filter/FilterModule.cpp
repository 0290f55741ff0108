/*
 * Filters a stereo block in place with a cutoff that follows the input level and an LFO. process
 * sets up the values that hold for the whole block, then walks through it in pieces that end on a
 * 16-sample grid. For each piece it measures the level, works out a target cutoff, lets
 * cutoffSmoother move towards it and passes the result to filterPiece. A state-variable filter
 * makes three of the shapes and a pair of IIR filters the notch; both run all the time, and the
 * type fade picks or blends their outputs.
 */
#include "engine/modules/filter/FilterModule.h"

#include "engine/ChoiceIndex.h"
#include "engine/Level.h"

#include <algorithm>
#include <cmath>

namespace trl
{
namespace
{
constexpr ModuleInfo record {
    ModuleId::filter, "FILTER", "flt", 1, "Sweeping resonant filter",
    {
        { "Type", "Type", "TYPE", kindChoice, 0.0f, 3.0f, 0.0f, skewLinear, "", "LOW PASS|HIGH PASS|BAND PASS|NOTCH",
          "Filter shape: LOW PASS, HIGH PASS, BAND PASS or NOTCH." },
        { "Cutoff", "Cutoff", "CUTOFF", kindContinuous, 40.0f, 18000.0f, 2000.0f, skewLog, "Hz", "",
          "The filter's cutoff frequency, from which the envelope and the LFO move it." },
        { "Reso", "Resonance", "RESO", kindContinuous, 0.0f, 100.0f, 20.0f, skewLinear, "%", "",
          "Emphasis at the cutoff: higher is sharper and more vocal." },
        { "EnvAmt", "Env Amount", "ENV AMT", kindContinuous, -100.0f, 100.0f, 0.0f, skewLinear, "%", "",
          "How far the input level moves the cutoff: +100% is four octaves up at full scale, minus closes it." },
        { "Attack", "Env Attack", "ATTACK", kindContinuous, 1.0f, 200.0f, 10.0f, skewLog, "ms", "",
          "How fast the envelope follows when the voice gets louder." },
        { "Release", "Env Release", "RELEASE", kindContinuous, 10.0f, 2000.0f, 150.0f, skewLog, "ms", "",
          "How fast the envelope falls back when the voice gets quieter." },
        { "LfoRate", "LFO Rate", "LFO RATE", kindContinuous, 0.05f, 20.0f, 1.0f, skewLog, "Hz", "",
          "Speed of the LFO wobble on the cutoff." },
        { "LfoDepth", "LFO Depth", "LFO DPTH", kindContinuous, 0.0f, 100.0f, 0.0f, skewLinear, "%", "",
          "Size of the wobble: 100% is two octaves either way." },
    }
};

static_assert (slotIs (record, FilterModule::Slot::type, "Type")
               && slotIs (record, FilterModule::Slot::cutoff, "Cutoff")
               && slotIs (record, FilterModule::Slot::reso, "Reso")
               && slotIs (record, FilterModule::Slot::envAmt, "EnvAmt")
               && slotIs (record, FilterModule::Slot::attack, "Attack")
               && slotIs (record, FilterModule::Slot::release, "Release")
               && slotIs (record, FilterModule::Slot::lfoRate, "LfoRate")
               && slotIs (record, FilterModule::Slot::lfoDepth, "LfoDepth"),
               "the slot names follow the record");

// Indexed by the Type choice, so the order must match the first three names in the record. The
// notch has no entry here, which is why each lookup first checks that the type is below notchType.
constexpr juce::dsp::StateVariableTPTFilterType svfTypes[] = { juce::dsp::StateVariableTPTFilterType::lowpass,
                                                               juce::dsp::StateVariableTPTFilterType::highpass,
                                                               juce::dsp::StateVariableTPTFilterType::bandpass };
constexpr int notchType = 3;
constexpr float defaultCutoff = 2000.0f;
} // namespace

const ModuleInfo& FilterModule::info()
{
    return record;
}

// Starts a full ramp from wherever the cutoff is now, while an unchanged target leaves a running
// ramp alone. The factor is the per-sample ratio that covers the distance in rampLength steps:
// from 1000 to 2000 Hz in 960 samples it is about 1.00072, which gives about 1012 Hz after 16
// samples. The logarithms need a current and a target that are not zero; process keeps its targets
// at 20 Hz or more.
void FilterModule::CutoffSmoother::setTarget (float value) noexcept
{
    if (Level::sameGain (value, target))
        return;
    if (rampLength > 0)
    {
        target = value;
        countdown = rampLength;
        factor = std::exp ((std::log (target) - std::log (std::abs (current))) / static_cast<float> (rampLength));
    }
    else
        current = target = value;
}

float FilterModule::CutoffSmoother::advance (int n) noexcept
{
    if (countdown > n)
    {
        current *= std::pow (factor, static_cast<float> (n));
        countdown -= n;
    }
    else
    {
        // Landing on the target itself removes the rounding error that the repeated
        // multiplications leave behind.
        countdown = 0;
        current = target;
    }
    return current;
}

void FilterModule::prepare (const ProcessContext& context)
{
    sampleRate = context.sampleRate;
    const auto block = static_cast<juce::uint32> (std::max (1, context.maxBlockSize));
    svf.prepare ({ sampleRate, block, 2 });
    svfFrom.prepare ({ sampleRate, block, 2 });
    type.prepare (sampleRate);
    // Passes the signal unchanged until filterPiece sets a notch. Six values make a second-order
    // filter, so the reset below already sizes its state for the notch coefficients to come.
    const std::array<float, 6> passThrough { 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f };
    for (auto* notch : { &notchLeft, &notchRight })
    {
        *notch->coefficients = passThrough;
        notch->reset();
    }
    envelope.prepare ({ sampleRate, block, 1 });
    envelope.setLevelCalculationType (juce::dsp::BallisticsFilterLevelCalculationType::peak);
    cutoffSmoother = CutoffSmoother {};
    // The ramp lasts 20 ms, or 960 samples at 48 kHz. The smoother is set up here and not in
    // reset, so a reset alone keeps the cutoff where it was.
    cutoffSmoother.rampLength = static_cast<int> (std::floor (0.02 * sampleRate));
    cutoffSmoother.current = cutoffSmoother.target = defaultCutoff;
    reset();
}

void FilterModule::reset()
{
    svf.reset();
    svfFrom.reset();
    // Takes the chosen type at once, without a fade. For the notch the state-variable filter keeps
    // the type it had.
    type.jump (choiceIndex (param (Slot::type), notchType));
    if (type.current() < notchType)
        svf.setType (svfTypes[type.current()]);
    notchLeft.reset();
    notchRight.reset();
    envelope.reset();
    // The LFO gives one value per control interval, so it has to count in intervals: 3000 per
    // second at 48 kHz. With the full sample rate it would run 16 times too slowly.
    lfo.setSampleRate (sampleRate / controlInterval);
    lfo.setShape (Oscillator::Shape::sine);
    lfo.setPhase01 (0.0);
    intervalPosition = 0;
    lfoValue = 0.0f;
}

// Filters up to one control interval at a fixed cutoff and overwrites the input. Outside a fade
// one filter's output is used; during one, the old and the new type are blended sample by sample.
void FilterModule::filterPiece (float* left, float* right, int n, float hz, float q) noexcept
{
    svf.setCutoffFrequency (hz);
    const auto coefficients = juce::dsp::IIR::ArrayCoefficients<float>::makeNotch (sampleRate, hz, q);
    *notchLeft.coefficients = coefficients;
    *notchRight.coefficients = coefficients;

    const bool toNotch = type.current() >= notchType;
    if (! type.fading())
    {
        for (int i = 0; i < n; ++i)
        {
            // Both filters run although one of them goes unheard, so that a later change of type
            // fades to a filter whose state already follows the signal.
            const float l = svf.processSample (0, left[i]), r = svf.processSample (1, right[i]);
            const float nl = notchLeft.processSample (left[i]), nr = notchRight.processSample (right[i]);
            left[i] = toNotch ? nl : l;
            right[i] = toNotch ? nr : r;
        }
        return;
    }

    // From one state-variable type to another the old one's output comes from a copy of the
    // filter taken at the change; from or to the notch the state-variable filter keeps the
    // type it has.
    const bool fromNotch = type.previous() >= notchType;
    const bool twoTypes = ! fromNotch && ! toNotch;
    if (twoTypes)
        svfFrom.setCutoffFrequency (hz);
    for (int i = 0; i < n; ++i)
    {
        const float a = type.next();
        const float l = svf.processSample (0, left[i]), r = svf.processSample (1, right[i]);
        const float nl = notchLeft.processSample (left[i]), nr = notchRight.processSample (right[i]);
        const float toL = toNotch ? nl : l, toR = toNotch ? nr : r;
        float fromL = fromNotch ? nl : l, fromR = fromNotch ? nr : r;
        if (twoTypes)
        {
            fromL = svfFrom.processSample (0, left[i]);
            fromR = svfFrom.processSample (1, right[i]);
        }
        // The weight a belongs to the new type: at 0.25 the output is still three quarters the old
        // one.
        left[i] = fromL + (toL - fromL) * a;
        right[i] = fromR + (toR - fromR) * a;
    }
}

void FilterModule::process (float* left, float* right, int numSamples, const ProcessContext&)
{
    using namespace kestrun::unit;

    // Maps the resonance exponentially from a Q of 0.5 at 0% through about 2.4 at 50% to 12 at
    // 100%.
    const float q = static_cast<float> (std::pow (24.0, std::clamp (param (Slot::reso) * 0.01, 0.0, 1.0)) * 0.5);
    svf.setResonance (q);

    // The copy has to be taken before svf gets its new type, so that the old sound carries on from
    // the same state.
    if (type.set (choiceIndex (param (Slot::type), notchType)))
    {
        const int from = type.previous(), to = type.current();
        if (from < notchType && to < notchType)
        {
            svfFrom = svf; // the same size: the state is copied, nothing allocated
            svfFrom.setType (svfTypes[from]);
        }
        if (to < notchType)
            svf.setType (svfTypes[to]);
    }
    // A fade can run on into later blocks, where the copy would otherwise keep the resonance it
    // was taken with.
    if (type.fading())
        svfFrom.setResonance (q);

    envelope.setAttackTime (static_cast<float> (param (record, Slot::attack)));
    envelope.setReleaseTime (static_cast<float> (param (record, Slot::release)));
    lfo.setFrequency (param (record, Slot::lfoRate));

    const double e = param (record, Slot::envAmt) * 0.01;
    const double l = param (record, Slot::lfoDepth) * 0.01;
    const auto& cutoffs = record.params[Slot::cutoff];
    const double c = applyToControl (character, entry::filterCutoff, param (record, Slot::cutoff), cutoffs.min, cutoffs.max);
    const double top = 0.45 * sampleRate;

    for (int start = 0; start < numSamples;)
    {
        // Pieces end on the control grid, which runs on across blocks.
        const int n = std::min (numSamples - start, controlInterval - intervalPosition);
        float* l0 = left + start;
        float* r0 = right + start;

        // Reads the piece before filterPiece overwrites it, and uses the envelope's last value for
        // the whole piece. Rectifying each channel before averaging keeps opposite phases from
        // cancelling.
        float v = 0.0f;
        for (int i = 0; i < n; ++i)
            v = envelope.processSample (0, (std::abs (l0[i]) + std::abs (r0[i])) * 0.5f);

        // A piece that finishes an interval begun in the previous block reuses that interval's
        // value, so block boundaries do not speed up the LFO.
        if (intervalPosition == 0)
            lfoValue = lfo.next();

        // Sums both movements in octaves: a level of 0.5 with the amount at 50% gives 0.5 * 0.5 *
        // 4 = 1 octave, which takes 2000 Hz to 4000. Levels above full scale count as 1.
        const double octaves = std::min (static_cast<double> (v), 1.0) * e * 4.0 + lfoValue * l * 2.0;
        const double target = std::min (std::max (c * std::exp2 (octaves), 20.0), top);
        cutoffSmoother.setTarget (static_cast<float> (target));
        const float hz = cutoffSmoother.advance (n);

        filterPiece (l0, r0, n, hz, q);

        start += n;
        intervalPosition = (intervalPosition + n) % controlInterval;
    }
}

int FilterModule::getDrainSamples (double) const
{
    return 1024;
}
} // namespace trl
