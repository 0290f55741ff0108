/*
 * Turns the module's controls, given in dB, Hz, percent and ratio, into the normalised values the
 * compressor engine expects, then runs the engine over the block. Three of them pass through
 * applyToControl first, while makeup and mix are converted directly. The conversions mirror the
 * formulas at the top of CompEngine::process(), so a change of range on one side needs the same
 * change on the other.
 */
#include "engine/modules/comp/CompModule.h"

#include <algorithm>
#include <cmath>

namespace trl
{
namespace
{
constexpr ModuleInfo record {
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

static_assert (slotIs (record, CompModule::Slot::thresh, "Thresh")
               && slotIs (record, CompModule::Slot::ratio, "Ratio")
               && slotIs (record, CompModule::Slot::makeup, "Makeup")
               && slotIs (record, CompModule::Slot::scHpf, "ScHpf")
               && slotIs (record, CompModule::Slot::mix, "Mix"),
               "the slot names follow the record");
} // namespace

const ModuleInfo& CompModule::info()
{
    return record;
}

void CompModule::prepare (const ProcessContext& context)
{
    sampleRate = context.sampleRate;
    buffers.prepare (context.maxBlockSize);
    reset();
}

void CompModule::reset()
{
    // A new engine also puts its public parameters back to their defaults; process() sets them
    // again at each block. It starts out at 44100 Hz, so the reset with the real rate must follow.
    engine = CompEngine {};
    engine.reset (sampleRate);
}

void CompModule::process (float* left, float* right, int numSamples, const ProcessContext&)
{
    using namespace kestrun::unit;

    const auto& specs = record.params;

    const double t = applyToControl (character, entry::compThreshold, param (record, Slot::thresh), specs[Slot::thresh].min, specs[Slot::thresh].max);
    // -18 dB becomes 78 / 96 = 0.8125, which the engine turns back into -18.
    engine.threshold = (t + 96.0) / 96.0;

    const double r = applyToControl (character, entry::compRatio, param (record, Slot::ratio), specs[Slot::ratio].min, specs[Slot::ratio].max);
    // Undoes the engine's fourth power: a ratio of 3 gives (2 / 99)^0.25, about 0.377. A ratio
    // below 1 would make pow return NaN, so the control's minimum must stay at 1 or above.
    engine.ratio = std::pow ((r - 1.0) / 99.0, 0.25);

    engine.makeup = (param (record, Slot::makeup) + 20.0) / 40.0;

    const double h = applyToControl (character, entry::compSidechain, param (record, Slot::scHpf), specs[Slot::scHpf].min, specs[Slot::scHpf].max);
    // The control's 20 to 500 Hz map exactly onto 0..1.
    engine.sidechainHpf = (h - 20.0) / 480.0;

    engine.mix = param (record, Slot::mix) * 0.01;

    // The engine works in double and needs outputs apart from its inputs, while left and right are
    // float and processed in place; the buffers bridge the two.
    buffers.run (left, right, numSamples,
                 [this] (const double* inL, const double* inR, double* outL, double* outR, int n)
                 { engine.process (inL, inR, outL, outR, n); });
}

int CompModule::getDrainSamples (double rate) const
{
    // Half a second at the rate passed in, so 24000 samples at 48 kHz.
    return static_cast<int> (0.5 * rate);
}
} // namespace trl
