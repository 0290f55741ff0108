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
using Coefficients = juce::dsp::IIR::ArrayCoefficients<float>;

constexpr float shelfQ = 0.7071f;
constexpr float notComputed = -1.0e9f;

float gainFactor (double dB) noexcept
{
    return static_cast<float> (dbToGain (dB));
}
} // namespace

void EqModule::prepare (const ProcessContext& context)
{
    sampleRate = context.sampleRate;
    const std::array<float, 6> passThrough { 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f };
    for (auto& band : bands)
        for (auto& filter : band)
        {
            *filter.coefficients = passThrough;
            filter.reset();
        }
    reset();
}

void EqModule::reset()
{
    for (auto& band : bands)
        for (auto& filter : band)
            filter.reset();
    std::fill (std::begin (lastValues), std::end (lastValues), notComputed);
}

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

    const double top = 0.45 * sampleRate;
    const auto frequency = [top] (float raw) { return std::clamp<double> (raw, 20.0, top); };

    const auto lowCutFilter = Coefficients::makeHighPass (sampleRate, static_cast<float> (frequency (values[Slot::lowCut])), shelfQ);
    for (auto& filter : bands[0])
        *filter.coefficients = lowCutFilter;

    const bool apart = voicesChannelsApart();
    const float bellQ = std::clamp (values[Slot::midQ], 0.1f, 20.0f);

    for (int ch = 0; ch < 2; ++ch)
    {
        const Use use = ! apart ? Use::single : (ch == 0 ? Use::left : Use::right);
        const auto voicedFrequency = [&] (int e, float raw)
        { return static_cast<float> (applyToControl (character, e, frequency (raw), 20.0, top, use)); };
        const auto voicedGain = [&] (int e, float raw)
        { return gainFactor (applyToControl (character, e, raw, record.params[Slot::low].min, record.params[Slot::low].max, use)); };

        *bands[1][ch].coefficients = Coefficients::makeLowShelf (sampleRate, voicedFrequency (entry::eqLowFreq, values[Slot::lowFreq]), shelfQ,
                                                                 voicedGain (entry::eqLowGain, values[Slot::low]));
        *bands[2][ch].coefficients = Coefficients::makePeakFilter (sampleRate, voicedFrequency (entry::eqMidFreq, values[Slot::midFreq]), bellQ,
                                                                   voicedGain (entry::eqMidGain, values[Slot::mid]));
        *bands[3][ch].coefficients = Coefficients::makeHighShelf (sampleRate, voicedFrequency (entry::eqHighFreq, values[Slot::highFreq]), shelfQ,
                                                                  voicedGain (entry::eqHighGain, values[Slot::high]));
    }
}

void EqModule::process (float* left, float* right, int numSamples, const ProcessContext&)
{
    float values[moduleSlotCount];
    for (int slot = 0; slot < moduleSlotCount; ++slot)
        values[slot] = param (slot);

    const int voicing = voicingKey();
    if (! std::equal (std::begin (values), std::end (values), std::begin (lastValues)) || voicing != lastVoicing)
    {
        std::copy (std::begin (values), std::end (values), std::begin (lastValues));
        lastVoicing = voicing;
        makeCoefficients (values);
    }

    const bool active[numBands] { values[Slot::lowCut] > 20.5f, std::abs (values[Slot::low]) > 0.01f,
                                  std::abs (values[Slot::mid]) > 0.01f, std::abs (values[Slot::high]) > 0.01f };
    float* channels[2] { left, right };
    for (int b = 0; b < numBands; ++b)
    {
        if (! active[b])
            continue;
        for (int ch = 0; ch < 2; ++ch)
        {
            juce::dsp::AudioBlock<float> block (&channels[ch], 1, static_cast<size_t> (numSamples));
            bands[b][ch].process (juce::dsp::ProcessContextReplacing<float> (block));
        }
    }
}

int EqModule::getDrainSamples (double) const
{
    return 2048;
}
} // namespace trl
