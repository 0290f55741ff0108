#pragma once

#include "engine/CarrierT.h"
#include "engine/ChoiceFade.h"
#include "engine/EqualPowerMix.h"
#include "engine/Fade.h"
#include "engine/Glide.h"
#include "engine/Module.h"
#include "engine/ModuleRecord.h"
#include "engine/WarpsBridge.h"

#include <juce_dsp/juce_dsp.h>

#include <vector>

namespace trl
{
/** The VOCODER rack module: one cross-modulation engine in its vocoder mode imprints
    the voice on the engine's own oscillator or on a synth playing the held notes,
    with the voice's top end added back. A new Carrier cross-fades from the old one over
    the switch fade, and its output trim follows over the same time. */
class VocoderModule : public Module
{
public:
    enum Slot : int
    {
        carrierChoice,
        octave,
        release,
        formant,
        sibilance,
        mix,
        freeze,
    };

    /** Output gain per Carrier choice: SAW, PULSE, NOISE, SUPERSAW, CHORD. */
    static constexpr float carrierTrim[5] = { 1.0f, 2.0f, 5.0f, 1.0f, 1.0f };

    static const ModuleInfo& info();

    /** The engine's algorithm value for a release time, or 1 (hold) when frozen. */
    static float algorithmFor (float releaseMs, bool frozen) noexcept;
    /** The drive for which the engine's input amplifier has a gain of exactly 4. */
    static float unityCarrierDrive() noexcept;

    void prepare (const ProcessContext& context) override;
    void reset() override;
    void process (float* left, float* right, int numSamples, const ProcessContext& context) override;
    int getLatencySamples() const override { return latencySamples; }
    int getDrainSamples (double sampleRate) const override;

    /** The parameters handed to the engine for the last block. */
    const WarpsHost::Params& engineParams() noexcept { return bridge.host (0).params(); }

private:
    double sampleRate = 44100.0;
    int maxBlockSize = 512;
    int latencySamples = 0;
    float oscillatorNote = 48.0f;
    float carrierDrive = 1.0f;
    WarpsBridge bridge;
    // The carrier synths, SUPERSAW and CHORD: a new one fades in over the old, a synth that
    // starts to sound starts afresh, and the synths' carrier fades in and out of the engine's
    // input over the switch fade as the engine fades to and from it.
    CarrierT<8> carriers[2];
    ChoiceFade synth;
    bool synthSounding[2] {};
    Fade synthFeed { Fade::Shape::linear, 0.0f };
    std::vector<float> carrierBuffer, fadingSynthBuffer;
    void renderSynths (const ProcessContext& context, int octaveShift, int n) noexcept;
    juce::dsp::StateVariableTPTFilter<float> sibilanceFilter;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::None> sibilanceDelay { 4104 };
    std::vector<float> sibilanceBuffer;
    Glide<> sibilanceLevel;
    EqualPowerMix mixer { 4096 };

    // The engine's output still carries the previous carrier for a while after a change
    // of Carrier, so a larger trim waits until every carrier with a smaller one has left.
    float appliedTrim = carrierTrim[0], trimTarget = carrierTrim[0], trimStep = 0.0f;
    int trimHold = 0;
    int carrierAge[5] {};
    float trimFor (int k, int n) noexcept;
};
} // namespace trl
