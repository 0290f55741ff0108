/*
 * Filters a stereo block in place through four bands in series, with separate filter state for
 * each channel. process hands the panel values to per-slot glides, cuts the block into short
 * pieces while a glide moves, and has makeCoefficients turn the glided values in current into
 * filter settings before such a piece runs. When the values rest, the settings are kept and the
 * block runs in one go. prepare has to come first, since the glides and the frequency warp depend
 * on the sample rate.
 */
#include "engine/modules/eq/EqModule.h"

#include "engine/DspBasics.h"

#include <algorithm>
#include <cmath>

namespace trl
{
namespace
{
constexpr ModuleInfo record {
    ModuleId::eq, "EQ", "eq", 2, "Shelves, bell, low cut",
    {
        { "Low", "Low Gain", "LOW", kindContinuous, -18.0f, 18.0f, 0.0f, skewLinear, "dB", "",
          "Boost or cut of the low shelf." },
        { "LowFreq", "Low Freq", "LOW FREQ", kindContinuous, 40.0f, 600.0f, 120.0f, skewLog, "Hz", "",
          "Corner frequency of the low shelf." },
        { "Mid", "Mid Gain", "MID", kindContinuous, -18.0f, 18.0f, 0.0f, skewLinear, "dB", "",
          "Boost or cut of the mid bell." },
        { "MidFreq", "Mid Freq", "MID FREQ", kindContinuous, 150.0f, 10000.0f, 2000.0f, skewLog, "Hz", "",
          "Centre frequency of the mid bell." },
        { "MidQ", "Mid Q", "MID Q", kindContinuous, 0.3f, 8.0f, 1.0f, skewLog, "", "",
          "Width of the mid bell: higher is narrower." },
        { "High", "High Gain", "HIGH", kindContinuous, -18.0f, 18.0f, 0.0f, skewLinear, "dB", "",
          "Boost or cut of the high shelf." },
        { "HighFreq", "High Freq", "HI FREQ", kindContinuous, 1500.0f, 18000.0f, 8000.0f, skewLog, "Hz", "",
          "Corner frequency of the high shelf." },
        { "LowCut", "Low Cut", "LOW CUT", kindContinuous, 20.0f, 600.0f, 80.0f, skewLog, "Hz", "",
          "12 dB/oct high-pass for rumble and plosives; fully left (20 Hz) is off." },
    }
};

// The slots index the record, the targets and both glide arrays, so an order changed on one side
// only stops the build here.
static_assert (slotIs (record, EqModule::Slot::low, "Low")
               && slotIs (record, EqModule::Slot::lowFreq, "LowFreq")
               && slotIs (record, EqModule::Slot::mid, "Mid")
               && slotIs (record, EqModule::Slot::midFreq, "MidFreq")
               && slotIs (record, EqModule::Slot::midQ, "MidQ")
               && slotIs (record, EqModule::Slot::high, "High")
               && slotIs (record, EqModule::Slot::highFreq, "HighFreq")
               && slotIs (record, EqModule::Slot::lowCut, "LowCut"),
               "the slot names follow the record");
} // namespace

const ModuleInfo& EqModule::info()
{
    return record;
}

namespace
{
// About 1 / sqrt (2), which makes the second-order low cut maximally flat; both shelves share it.
constexpr double shelfQ = 0.7071;
} // namespace

// Decides which of the two glide arrays serves a slot. Setting, testing and advancing all ask
// here, so they agree; a slot left out is treated as a gain.
bool EqModule::isFrequencyOrWidth (int slot) noexcept
{
    return slot == Slot::lowFreq || slot == Slot::midFreq || slot == Slot::midQ || slot == Slot::highFreq || slot == Slot::lowCut;
}

void EqModule::prepare (const ProcessContext& context)
{
    sampleRate = context.sampleRate;
    for (auto& glide : gainGlides)
        glide.prepare (sampleRate);
    for (auto& glide : frequencyGlides)
        glide.prepare (sampleRate);
    reset();
}

void EqModule::reset()
{
    for (auto& band : bands)
        for (auto& filter : band)
            filter.clear();
    for (auto& glide : gainGlides)
        glide.reset();
    for (auto& glide : frequencyGlides)
        glide.reset();
    // Makes the next process compute coefficients even when every glide already rests.
    primed = false;
    lastVoicing = -1;
}

// Packs the unit and the link switch into one number that process compares with the previous
// block's: unit 2 gives 4 unlinked and 5 linked.
int EqModule::voicingKey() const noexcept
{
    if (character == nullptr)
        return 0;
    return character->unit.load (std::memory_order_relaxed) * 2 + (character->linked.load (std::memory_order_relaxed) ? 1 : 0);
}

bool EqModule::voicesChannelsApart() const noexcept
{
    if (character == nullptr || character->table == nullptr || character->linked.load (std::memory_order_relaxed))
        return false;
    const int unit = character->unit.load (std::memory_order_relaxed);
    if (unit < 1 || unit > 3)
        return false;
    const auto& table = *character->table;
    // One differing value is enough, and the scan takes in every entry of the table, not just
    // those the EQ looks up.
    for (int e = 0; e < table.numEntries; ++e)
    {
        const auto& values = table.entries[e].values;
        if (values[0][unit] != values[1][unit] || values[0][unit] != values[2][unit])
            return true;
    }
    return false;
}

void EqModule::makeCoefficients (const float (&values)[moduleSlotCount])
{
    using namespace kestrun::unit;

    // Stays below half the sample rate, where the tangent in warp would run to infinity: at 44.1
    // kHz the limit is 19845 Hz.
    const double top = 0.45 * sampleRate;
    const auto frequency = [top] (double raw) { return std::clamp<double> (raw, 20.0, top); };
    const auto warp = [this] (double hz) { return std::tan (pi * hz / sampleRate); };

    // The low cut takes no voicing, so both channels get the same setting.
    for (auto& filter : bands[0])
        filter.setHighPass (warp (frequency (values[Slot::lowCut])), shelfQ);

    const bool apart = voicesChannelsApart();
    const double bellQ = std::clamp (values[Slot::midQ], 0.1f, 20.0f);

    for (int ch = 0; ch < 2; ++ch)
    {
        const Use use = ! apart ? Use::single : (ch == 0 ? Use::left : Use::right);
        const auto voicedFrequency = [&] (int e, float raw)
        { return warp (applyToControl (character, e, frequency (raw), 20.0, top, use)); };
        // The root halves the gain in dB, so +12 dB gives about 2 instead of 4. The limits of the
        // Low slot serve all three gains, which holds only while their ranges in the record are
        // equal.
        const auto amplitude = [&] (int e, float raw)
        { return std::sqrt (dbToGain (applyToControl (character, e, raw, record.params[Slot::low].min, record.params[Slot::low].max, use))); };

        bands[1][ch].setLowShelf (voicedFrequency (entry::eqLowFreq, values[Slot::lowFreq]), shelfQ, amplitude (entry::eqLowGain, values[Slot::low]));
        bands[2][ch].setBell (voicedFrequency (entry::eqMidFreq, values[Slot::midFreq]), bellQ, amplitude (entry::eqMidGain, values[Slot::mid]));
        bands[3][ch].setHighShelf (voicedFrequency (entry::eqHighFreq, values[Slot::highFreq]), shelfQ,
                                   amplitude (entry::eqHighGain, values[Slot::high]));
    }
}

bool EqModule::gliding() const noexcept
{
    for (int slot = 0; slot < moduleSlotCount; ++slot)
        if (isFrequencyOrWidth (slot) ? frequencyGlides[slot].moving() : gainGlides[slot].moving())
            return true;
    return false;
}

void EqModule::process (float* left, float* right, int numSamples, const ProcessContext&)
{
    float targets[moduleSlotCount];
    for (int slot = 0; slot < moduleSlotCount; ++slot)
        targets[slot] = param (slot);

    const int voicing = voicingKey();
    // A new voicing moves no glide, so it has to force new coefficients itself, as does the first
    // block after a reset.
    bool stale = voicing != lastVoicing || ! primed;
    lastVoicing = voicing;
    for (int slot = 0; slot < moduleSlotCount; ++slot)
    {
        if (isFrequencyOrWidth (slot))
            frequencyGlides[slot].set (targets[slot]);
        else
            gainGlides[slot].set (targets[slot]);
    }

    // Looks at both ends of the glide: a gain on its way from 6 to 0 dB has a target of 0 but must
    // sound until current gets there too.
    const auto gainOn = [&] (int slot) { return std::abs (current[slot]) > 0.01f || std::abs (targets[slot]) > 0.01f; };
    float* channels[2] { left, right };

    for (int start = 0; start < numSamples;)
    {
        const bool moving = gliding();
        const int n = moving ? std::min (glideStep, numSamples - start) : numSamples - start;
        if (moving || stale)
        {
            for (int slot = 0; slot < moduleSlotCount; ++slot)
                current[slot] = isFrequencyOrWidth (slot) ? frequencyGlides[slot].skip (n) : gainGlides[slot].skip (n);
            makeCoefficients (current);
            primed = true;
        }
        stale = false;

        // The low cut counts as off up to 20.5 Hz, which covers the panel's minimum of 20 Hz.
        const bool active[numBands] { current[Slot::lowCut] > 20.5f || targets[Slot::lowCut] > 20.5f, gainOn (Slot::low), gainOn (Slot::mid), gainOn (Slot::high) };
        for (int b = 0; b < numBands; ++b)
            for (int ch = 0; ch < 2; ++ch)
            {
                auto& filter = bands[b][ch];
                if (! active[b])
                {
                    // An idle band drops its state, so it starts from silence when it is switched
                    // back in.
                    filter.clear();
                    continue;
                }
                float* x = channels[ch] + start;
                for (int i = 0; i < n; ++i)
                    x[i] = filter.process (x[i]);
            }
        start += n;
    }
}

int EqModule::getDrainSamples (double) const
{
    return 2048;
}
} // namespace trl
