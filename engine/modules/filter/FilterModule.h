#pragma once

#include "engine/ChoiceFade.h"
#include "engine/Module.h"
#include "engine/ModuleRecord.h"
#include "engine/Oscillator.h"

#include <juce_dsp/juce_dsp.h>

namespace trl
{
/** The FILTER rack module: a resonant low-pass, high-pass, band-pass or notch whose
    cutoff an envelope follower and an LFO sweep. The cutoff moves in steps of 16
    samples counted across blocks, so the sweep does not depend on the block size. */
class FilterModule : public Module
{
public:
    /** Parameter slots, in the order of the record. */
    struct Slot
    {
        enum : int
        {
            type,
            cutoff,
            reso,
            envAmt,
            attack,
            release,
            lfoRate,
            lfoDepth,
        };
    };

    /** Samples between two cutoff steps, and between two LFO values. */
    static constexpr int controlInterval = 16;

    static const ModuleInfo& info();

    void prepare (const ProcessContext& context) override;
    void reset() override;
    void process (float* left, float* right, int numSamples, const ProcessContext& context) override;
    int getDrainSamples (double sampleRate) const override;

    /** The cutoff in Hz, gliding exponentially over a ramp to each new target. */
    struct CutoffSmoother
    {
        float current = 2000.0f;
        float target = 2000.0f;
        int countdown = 0;
        float factor = 1.0f;
        int rampLength = 0;

        void setTarget (float value) noexcept;
        /** Moves on by n samples and gives the cutoff reached. */
        float advance (int n) noexcept;
    };

    const CutoffSmoother& cutoff() const noexcept { return cutoffSmoother; }

private:
    void filterPiece (float* left, float* right, int n, float hz, float q) noexcept;

    double sampleRate = 44100.0;
    juce::dsp::StateVariableTPTFilter<float> svf;
    juce::dsp::StateVariableTPTFilter<float> svfFrom; // the old state-variable type, while a fade runs
    ChoiceFade type;
    juce::dsp::IIR::Filter<float> notchLeft, notchRight;
    juce::dsp::BallisticsFilter<float> envelope;
    Oscillator lfo;
    CutoffSmoother cutoffSmoother;
    int intervalPosition = 0; // samples of the current control interval already run, across blocks
    float lfoValue = 0.0f;
};
} // namespace trl
