/*
 * Maps the five COMP parameters, read by their row number in the table below, onto the engine's
 * normalised controls and runs the engine in double precision. Threshold, ratio and sidechain
 * frequency also pass through the character adjustment before they are scaled. Moving a table row
 * means changing the matching param index in process.
 */
#include "engine/CompModule.h"

#include <algorithm>
#include <cmath>

namespace trl
{
const ModuleInfo& CompModule::info()
{
    static const ModuleInfo record {
        ModuleId::comp, "COMP", "cmp", 2, "Compressor with colour",
        {
            { "Thresh", "Threshold", "THRESH", kindContinuous, -60.0f, 0.0f, -18.0f, skewLinear, "dB", "",
              "Level above which the compressor starts to turn the voice down." },
            { "Ratio", "Ratio", "RATIO", kindContinuous, 1.0f, 20.0f, 3.0f, skewLog, "", "",
              "How hard the compressor turns the voice down above the threshold." },
            { "Makeup", "Makeup", "MAKEUP", kindContinuous, -20.0f, 20.0f, 0.0f, skewLinear, "dB", "",
              "Gain after the compressor, to win back the level it takes." },
            { "ScHpf", "Sidechain HPF", "SC HPF", kindContinuous, 20.0f, 500.0f, 20.0f, skewLog, "Hz", "",
              "Keeps the lows out of the compressor's detector, so that bass and plosives do not pump it." },
            { "Mix", "Mix", "MIX", kindContinuous, 0.0f, 100.0f, 100.0f, skewLinear, "%", "",
              "Blend of the dry and the compressed voice, for parallel compression." },
        }
    };
    return record;
}

void CompModule::prepare (const ProcessContext& context)
{
    // Stored before reset, which hands this rate to the engine.
    sampleRate = context.sampleRate;
    buffers.prepare (context.maxBlockSize);
    reset();
}

void CompModule::reset()
{
    // A new engine drops all old state, but also its rate, so the reset after it is required.
    engine = CompEngine {};
    engine.reset (sampleRate);
}

void CompModule::process (float* left, float* right, int numSamples, const ProcessContext&)
{
    using namespace kestrun::unit;

    const double thresh = std::clamp<double> (param (0), -60.0, 0.0);
    const double t = applyToControl (character, entry::compThreshold, thresh, -60.0, 0.0);
    // Maps -96..0 dB to 0..1: a t of -18 gives 78 / 96 = 0.8125.
    engine.threshold = (t + 96.0) / 96.0;

    const double ratio = std::clamp<double> (param (1), 1.0, 20.0);
    const double r = applyToControl (character, entry::compRatio, ratio, 1.0, 20.0);
    // The fourth root spreads out the low ratios: r = 1 gives 0, and r = 20 gives about 0.66.
    engine.ratio = std::pow ((r - 1.0) / 99.0, 0.25);

    const double m = param (2);
    // Maps -20..20 dB to 0..1, so that 0 dB sits at 0.5; values outside are held at the ends.
    engine.makeup = m < -20.0 ? 0.0 : (std::min (m, 20.0) + 20.0) / 40.0;

    const double hpf = std::clamp<double> (param (3), 20.0, 500.0);
    const double h = applyToControl (character, entry::compSidechain, hpf, 20.0, 500.0);
    engine.sidechainHpf = (h - 20.0) / 480.0;

    engine.mix = std::clamp (param (4) * 0.01, 0.0, 1.0);

    buffers.run (left, right, numSamples,
                 [this] (const double* inL, const double* inR, double* outL, double* outR, int n)
                 { engine.process (inL, inR, outL, outR, n); });
}

int CompModule::getDrainSamples (double rate) const
{
    // Half a second, 24000 samples at 48 kHz.
    return static_cast<int> (0.5 * rate);
}
} // namespace trl
