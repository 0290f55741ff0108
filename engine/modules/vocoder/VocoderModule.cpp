/*
 * Folds the input to mono and sends it through the engine as the left channel, with a synth
 * carrier on the right when SUPERSAW or CHORD is chosen; the engine makes the other carriers
 * itself. Alongside, the voice's high-passed top end is delayed by the engine's latency and added
 * to the trimmed output, before the dry voice is mixed in. Three fades work together when the
 * Carrier changes: one between the two synths, one for the synths' feed into the engine, and one
 * for the output trim. Their state carries over from block to block, and reset sets it to match
 * the current parameters.
 */
#include "engine/modules/vocoder/VocoderModule.h"

#include "engine/ChoiceIndex.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace trl
{
namespace
{
constexpr ModuleInfo record {
    ModuleId::vocoder, "VOCODER", "voc", 1, "Vocoder on MIDI or pitch",
    {
        { "Carrier", "Carrier", "CARRIER", kindChoice, 0.0f, 4.0f, 0.0f, skewLinear, "", "SAW|PULSE|NOISE|SUPERSAW|CHORD",
          "The sound the voice shapes: SAW, PULSE or NOISE from the internal oscillator, or SUPERSAW and CHORD from a synth that plays the held notes." },
        { "Octave", "Octave", "OCTAVE", kindChoice, 0.0f, 4.0f, 2.0f, skewLinear, "", "-2|-1|0|+1|+2",
          "Moves the carrier up or down by whole octaves." },
        { "Release", "Release", "RELEASE", kindContinuous, 25.0f, 1500.0f, 50.0f, skewLog, "ms", "",
          "How fast the bands fall back when the voice stops: short is crisp and clear, long is smooth and smeared." },
        { "Formant", "Formant", "FORMANT", kindContinuous, -100.0f, 100.0f, 0.0f, skewLinear, "%", "",
          "Shifts the vocoder's formants: down for a bigger voice, up for a smaller one." },
        { "Sibilance", "Sibilance", "SIBILANT", kindContinuous, 0.0f, 100.0f, 30.0f, skewLinear, "%", "",
          "Adds back the voice's own top end, so that S and T sounds stay clear." },
        { "Mix", "Mix", "MIX", kindContinuous, 0.0f, 100.0f, 100.0f, skewLinear, "%", "",
          "Blend of the dry voice and the vocoder." },
        { "Freeze", "Freeze", "FREEZE", kindSwitch, 0.0f, 1.0f, 0.0f, skewLinear, "", "",
          "Holds the current vowel in every band while the carrier goes on playing." },
    }
};

static_assert (slotIs (record, VocoderModule::carrierChoice, "Carrier") && slotIs (record, VocoderModule::octave, "Octave")
               && slotIs (record, VocoderModule::release, "Release") && slotIs (record, VocoderModule::formant, "Formant")
               && slotIs (record, VocoderModule::sibilance, "Sibilance") && slotIs (record, VocoderModule::mix, "Mix")
               && slotIs (record, VocoderModule::freeze, "Freeze"),
               "the slot names follow the record");

constexpr float sibilanceHz = 4000.0f;
// How long the band filters ring after their carrier has gone, beyond the latency.
constexpr double carrierRingSeconds = 0.03;
} // namespace

const ModuleInfo& VocoderModule::info()
{
    return record;
}

// Maps the release time on a logarithmic scale to x from 0 to just under 1, then bends it so that
// the value climbs faster near the long end. 25 ms gives x = 0 and 0.75; 50 ms gives x = 1/6 and
// about 0.772; 1500 ms gives about 0.969. The cap of 0.99 keeps an unfrozen value at or below
// 0.9975, so it cannot reach the 1 that means hold.
float VocoderModule::algorithmFor (float releaseMs, bool frozen) noexcept
{
    if (frozen)
        return 1.0f;
    const float x = releaseMs >= 25.0f ? std::log2 (std::min (releaseMs, 1500.0f) / 25.0f) / 6.0f : 0.0f;
    return 0.75f + 0.25f * std::min (0.99f, 1.0f - std::sqrt (1.0f - std::min (x, 1.0f)));
}

// Finds the drive by bisection, which works because the gain curve rises all the way from 0 at
// drive 0 to 24 at drive 1 and so crosses 4 once. The first try, 0.5, gives 0.375, so the search
// moves to the upper half; it ends near 0.77. Process scales the synth by 0.25 before the engine,
// which this gain of 4 makes up for.
float VocoderModule::unityCarrierDrive() noexcept
{
    double low = 0.0, high = 1.0, middle = 0.5;
    for (int i = 0; i < 60; ++i)
    {
        middle = 0.5 * (low + high);
        const double gain = 24.0 * std::pow (middle, 7.0) - 0.5 * middle * middle * middle + 0.5 * middle;
        if (gain < 4.0)
            low = middle;
        else
            high = middle;
    }
    return static_cast<float> (middle);
}

void VocoderModule::prepare (const ProcessContext& context)
{
    sampleRate = context.sampleRate > 0.0 ? context.sampleRate : 44100.0;
    maxBlockSize = std::max (1, context.maxBlockSize);
    bridge.prepare (sampleRate, maxBlockSize, 1, WarpsHost::vocoderDelay(), true);
    carrierDrive = unityCarrierDrive();
    carrierBuffer.assign (static_cast<size_t> (maxBlockSize), 0.0f);
    fadingSynthBuffer.assign (static_cast<size_t> (maxBlockSize), 0.0f);
    synth.prepare (sampleRate);
    synthFeed.setLength (fadeSeconds, sampleRate);
    // Read after the bridge is prepared, since the sibilance delay, the mixer and the trim hold
    // below are all set from it.
    latencySamples = mixer.clampLatency (bridge.latency());

    const juce::dsp::ProcessSpec mono { sampleRate, static_cast<juce::uint32> (maxBlockSize), 1 };
    sibilanceFilter.prepare (mono);
    sibilanceFilter.setType (juce::dsp::StateVariableTPTFilterType::highpass);
    // Held below half the rate, where the filter would not work.
    sibilanceFilter.setCutoffFrequency (std::min (sibilanceHz, static_cast<float> (0.45 * sampleRate)));
    sibilanceDelay.prepare (mono);
    sibilanceDelay.setMaximumDelayInSamples (4104);
    sibilanceDelay.setDelay (static_cast<float> (latencySamples));
    sibilanceBuffer.assign (static_cast<size_t> (maxBlockSize), 0.0f);
    sibilanceLevel.prepare (sampleRate);

    mixer.prepare (sampleRate, maxBlockSize, latencySamples);
    // Must be set before reset, which fills the carrier ages with it. At 48 kHz the ring adds 1440
    // samples to the latency.
    trimHold = latencySamples + static_cast<int> (carrierRingSeconds * sampleRate);
    reset();
}

void VocoderModule::reset()
{
    bridge.reset();
    for (int j = 0; j < 2; ++j)
    {
        carriers[j].prepare (sampleRate);
        synthSounding[j] = false;
    }
    // Choices 3 and 4 select synth 0 and 1; an internal carrier gives a negative number, which is
    // raised to 0.
    synth.jump (std::max (0, choiceIndex (param (carrierChoice), 4) - 3));
    synthFeed.jumpTo (choiceIndex (param (carrierChoice), 4) >= 3 ? 1.0f : 0.0f);
    sibilanceFilter.reset();
    sibilanceDelay.reset();
    sibilanceLevel.reset();
    oscillatorNote = 48.0f;
    // An age of trimHold means that a carrier has fully left, so none of them holds back the trim
    // after a reset.
    std::fill (std::begin (carrierAge), std::end (carrierAge), trimHold);
    appliedTrim = trimTarget = carrierTrim[choiceIndex (param (carrierChoice), 4)];
    mixer.setMixPercent (param (mix));
    mixer.reset();
}

// Returns the smallest trim among the chosen carrier k and those that may still be heard. Going
// from SAW (1) to NOISE (5), SAW is younger than trimHold at first, so the result stays 1 and
// becomes 5 only once its age gets there. Going back, the 1 applies at once. It must be called
// once per block, as it also ages the carriers by n; the ages stop at trimHold and so cannot
// overflow.
float VocoderModule::trimFor (int k, int n) noexcept
{
    carrierAge[k] = 0;
    float trim = carrierTrim[k];
    for (int j = 0; j < 5; ++j)
    {
        if (carrierAge[j] < trimHold)
            trim = std::min (trim, carrierTrim[j]);
        carrierAge[j] = std::min (trimHold, carrierAge[j] + n);
    }
    return trim;
}

// Two seconds outlast the longest Release setting of 1500 ms.
int VocoderModule::getDrainSamples (double rate) const
{
    return static_cast<int> (2.0 * rate) + latencySamples;
}

// Leaves the finished synth carrier in carrierBuffer. Only the current synth is rendered, unless a
// change between the two is under way; then the old one goes to fadingSynthBuffer and is blended
// in.
void VocoderModule::renderSynths (const ProcessContext& context, int octaveShift, int n) noexcept
{
    for (int j = 0; j < 2; ++j)
    {
        const bool current = synth.current() == j;
        const bool sounding = current || (synth.fading() && synth.previous() == j);
        // A synth that was silent in the last block is not updated meanwhile, so it is prepared
        // again rather than resumed from an old state.
        if (sounding && ! synthSounding[j])
            carriers[j].prepare (sampleRate);
        synthSounding[j] = sounding;
        if (! sounding)
            continue;
        // Synth 0 is SUPERSAW, with a detune of 12; synth 1 is CHORD, plain saws without detune.
        const bool supersaw = j == 0;
        carriers[j].update (context, supersaw ? CarrierKind::supersaw : CarrierKind::saw, octaveShift, supersaw ? 12.0f : 0.0f, 0.0f);
        carriers[j].render (current ? carrierBuffer.data() : fadingSynthBuffer.data(), n);
    }
    if (! synth.fading())
        return;
    for (int i = 0; i < n; ++i)
    {
        const auto s = static_cast<size_t> (i);
        const float from = fadingSynthBuffer[s];
        // The fade value is drawn once per sample: at 0.25 the result is three quarters of the old
        // synth and one quarter of the new.
        carrierBuffer[s] = from + (carrierBuffer[s] - from) * synth.next();
    }
}

void VocoderModule::process (float* left, float* right, int numSamples, const ProcessContext& context)
{
    if (numSamples <= 0)
        return;
    const int n = std::min (numSamples, maxBlockSize);
    mixer.pushDry (left, right, n);

    // A held note goes before the detected pitch. With neither, the last note stays, so the
    // oscillator does not jump when the voice pauses. 220 Hz gives 12 * log2(0.5) + 69 = 57.
    if (context.heldCount > 0)
        oscillatorNote = static_cast<float> (std::clamp (context.heldNotes[0], 0, 127));
    else if (context.pitchHz > 0.0f && std::isfinite (context.pitchHz))
        oscillatorNote = 12.0f * std::log2 (context.pitchHz / 440.0f) + 69.0f;

    const float carrierValue = param (carrierChoice);
    const int k = choiceIndex (carrierValue, 4);
    const int shift = choiceIndex (param (octave), 4) - 2;
    const bool external = k >= 3;

    WarpsHost::Params p;
    p.channelDrive[0] = external ? carrierDrive : 0.0f;
    p.channelDrive[1] = 0.6165f;
    // Shape 0 goes with the carrier fed in from the synths; SAW, PULSE and NOISE become 1, 2 and
    // 3.
    p.carrierShape = external ? 0 : k + 1;
    p.note = std::clamp (oscillatorNote + 12.0f * static_cast<float> (shift), -24.0f, 140.0f);
    p.shiftAmount = 0.5f;
    p.easterEgg = false;
    p.modulationAlgorithm = algorithmFor (param (release), param (freeze) >= 0.5f);
    // Formant -100, 0 and 100 % become 0, 0.5 and 1.
    p.modulationParameter = std::clamp (param (formant) / 200.0f + 0.5f, 0.0f, 1.0f);
    // After a change to an internal carrier the synths play on until their feed has faded to zero,
    // otherwise they would be cut off.
    const bool feeding = external || synthFeed.getPosition() > 0.0f;
    if (external)
    {
        // Coming from an internal carrier, the synth starts afresh and fades in.
        if (synthFeed.getPosition() > 0.0f)
            synth.set (k - 3);
        else
            synth.jump (k - 3);
    }
    // Must follow the choice of synth above, which decides what is rendered. When nothing is fed,
    // both synths are marked silent, so the next use starts them afresh.
    if (feeding)
        renderSynths (context, shift, n);
    else
        synthSounding[0] = synthSounding[1] = false;
    bridge.host (0).setParams (p);

    for (int i = 0; i < n; ++i)
    {
        const float voice = (left[i] + right[i]) * 0.5f;
        sibilanceDelay.pushSample (0, sibilanceFilter.processSample (0, voice));
        sibilanceBuffer[static_cast<size_t> (i)] = sibilanceDelay.popSample (0);
        // From here left is the modulator and right the carrier for the engine, which is why the
        // voice was read from both channels first.
        left[i] = voice;
        right[i] = feeding ? carrierBuffer[static_cast<size_t> (i)] * 0.25f * synthFeed.moveToward (external ? 1.0f : 0.0f) : 0.0f;
    }

    bridge.process (left, right, n);

    // A new trim is reached over the switch fade.
    const float trim = trimFor (k, n);
    if (trim != trimTarget)
    {
        trimTarget = trim;
        // The step grows with the distance, so a move from 1 to 5 takes as long as one from 1 to
        // 2.
        trimStep = std::abs (trim - appliedTrim) * fadeStep (sampleRate);
    }
    sibilanceLevel.set (std::clamp (param (sibilance) * 0.01f, 0.0f, 1.0f));
    for (int i = 0; i < n; ++i)
    {
        appliedTrim = fadeToward (appliedTrim, trimTarget, trimStep);
        // Only the engine's left output is used, and it goes to both sides. The sibilance bypasses
        // the trim, so its level does not depend on the Carrier.
        const float out = left[i] * appliedTrim + sibilanceBuffer[static_cast<size_t> (i)] * sibilanceLevel.next();
        left[i] = out;
        right[i] = out;
    }
    mixer.mixWet (left, right, n, param (mix));
}
} // namespace trl
