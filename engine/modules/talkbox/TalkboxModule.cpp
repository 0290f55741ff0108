/*
 * Folds the stereo input to mono, renders a synth carrier of the same length, lets the talkbox
 * combine the two, then sets the level and blends the result with the delayed dry voice.
 * Preparation starts the engine first, because the reported latency and the mixer's delay both
 * follow from the engine's frame length. A reset repeats the start with the stored rate and block
 * size and leaves the latency as it was. Processing relies on an earlier prepare, which gives the
 * two scratch buffers their size.
 */
#include "engine/modules/talkbox/TalkboxModule.h"

#include "engine/ChoiceIndex.h"
#include "engine/DspBasics.h"

#include <algorithm>
#include <cmath>

namespace trl
{
namespace
{
constexpr ModuleInfo record {
    ModuleId::talkbox, "TALKBOX", "tbx", 1, "Synth that talks",
    {
        { "Carrier", "Carrier", "CARRIER", kindChoice, 0.0f, 2.0f, 0.0f, skewLinear, "", "SAW|PULSE|SUPERSAW",
          "The synth sound that the voice shapes." },
        { "Quality", "Quality", "QUALITY", kindChoice, 0.0f, 2.0f, 1.0f, skewLinear, "", "LOW|MID|HIGH",
          "How finely the synth follows the shape of the mouth: LOW is coarse and lo-fi, HIGH the most detailed." },
        { "Octave", "Octave", "OCTAVE", kindChoice, 0.0f, 4.0f, 2.0f, skewLinear, "", "-2|-1|0|+1|+2",
          "Moves the synth up or down by whole octaves." },
        { "Detune", "Detune", "DETUNE", kindContinuous, 0.0f, 50.0f, 0.0f, skewLinear, "ct", "",
          "Detunes the synth's oscillators against each other for a thicker sound, in cents." },
        { "Glide", "Glide", "GLIDE", kindContinuous, 0.0f, 1000.0f, 0.0f, skewCentred, "ms", "",
          "How long the synth slides from one note to the next." },
        { "Level", "Level", "LEVEL", kindContinuous, -24.0f, 12.0f, 0.0f, skewLinear, "dB", "",
          "Output level of the talkbox." },
        { "Mix", "Mix", "MIX", kindContinuous, 0.0f, 100.0f, 100.0f, skewLinear, "%", "",
          "Blend of the dry voice and the talkbox." },
    }
};

static_assert (slotIs (record, TalkboxModule::carrierKind, "Carrier") && slotIs (record, TalkboxModule::quality, "Quality")
               && slotIs (record, TalkboxModule::octave, "Octave") && slotIs (record, TalkboxModule::detune, "Detune")
               && slotIs (record, TalkboxModule::glide, "Glide") && slotIs (record, TalkboxModule::level, "Level")
               && slotIs (record, TalkboxModule::mix, "Mix"),
               "the slot names follow the record");

// Indexed by the Carrier choice, so the entries must stay in the order of SAW|PULSE|SUPERSAW in
// the record.
constexpr CarrierKind kinds[3] { CarrierKind::saw, CarrierKind::pulse, CarrierKind::supersaw };
// Engine parameter 3 for each Quality choice: LOW sends 0.2, MID 0.6 and HIGH 1.0.
constexpr double qualities[3] { 0.2, 0.6, 1.0 };
} // namespace

const ModuleInfo& TalkboxModule::info()
{
    return record;
}

void TalkboxModule::prepare (const ProcessContext& context)
{
    sampleRate = context.sampleRate > 0.0 ? context.sampleRate : 44100.0;
    maxBlock = context.maxBlockSize < 2 ? 1 : context.maxBlockSize;
    modulator.assign ((size_t) maxBlock, 0.0f);
    carrierBuffer.assign ((size_t) maxBlock, 0.0f);
    outputLevel.prepare (sampleRate);
    startEngine();

    // A carrier sample comes out when the frame after the one it was written into is
    // read back (2N samples), plus about one sample of the half-band filters in the
    // band of the synth's harmonics. The voice's envelope lands as late.
    latencySamples = mixer.clampLatency (2 * talkbox.frameLength() + 1);
    mixer.prepare (sampleRate, maxBlock, latencySamples);
    resetAroundEngine();
}

void TalkboxModule::reset()
{
    startEngine();
    resetAroundEngine();
}

// Quality is not sent here: process sends it with every block, so only the values that never
// change need restoring after a restart.
void TalkboxModule::startEngine()
{
    talkbox.prepare (sampleRate, maxBlock);
    talkbox.setParameter (0, 1.0); // wet gain 0.5
    talkbox.setParameter (1, 0.0); // no dry
    talkbox.setParameter (2, 0.0); // the first input is the voice
}

void TalkboxModule::resetAroundEngine()
{
    carrier.prepare (sampleRate);
    mixer.setMixPercent (limitTo (param (mix), 0.0f, 100.0f));
    mixer.reset();
}

void TalkboxModule::process (float* left, float* right, int numSamples, const ProcessContext& context)
{
    if (numSamples <= 0)
        return;
    // The scratch buffers hold maxBlock samples, so no more than that may be rendered into them.
    const int n = std::min (numSamples, maxBlock);
    // The dry voice has to be stored now, because the talkbox writes its output over left and
    // right further down.
    mixer.pushDry (left, right, n);

    talkbox.setParameter (3, qualities[choiceIndex (param (quality), 2)]);
    // The octave choice runs from 0 to 4, so taking off 2 gives a shift of -2 to +2; the default
    // choice 2 leaves the pitch alone.
    carrier.update (context, kinds[choiceIndex (param (carrierKind), 2)], choiceIndex (param (octave), 4) - 2,
                    limitTo (param (detune), 0.0f, 50.0f), limitTo (param (glide), 0.0f, 1000.0f));
    carrier.render (carrierBuffer.data(), n);

    // Halving the sum keeps a voice that is equal on both sides at its own level: 0.6 and 0.6 give
    // 0.6.
    for (int i = 0; i < n; ++i)
        modulator[(size_t) i] = (left[i] + right[i]) * 0.5f;
    talkbox.process (modulator.data(), carrierBuffer.data(), left, right, n);

    // The panel's -24..+12 dB is -39..-3 dB on the talkbox output.
    outputLevel.apply (left, right, n, limitTo (param (level), -24.0f, 12.0f) - 15.0f);

    mixer.mixWet (left, right, n, limitTo (param (mix), 0.0f, 100.0f));
}

// At 48 kHz this is 2400 + 2048 = 4448 samples on top of the latency.
int TalkboxModule::getDrainSamples (double rate) const
{
    // Silence must first pass the two frames (and the dry path's delay) before the
    // talkbox's own decay begins.
    return latencySamples + (int) (0.05 * rate) + 2048;
}
} // namespace trl
