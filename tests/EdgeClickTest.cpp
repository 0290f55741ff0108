#include "DrivenRig.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <cctype>

// Automation without clicks: every continuous parameter of the pitch engine and its stages
// and of every rack module, stepped from one end of its range to the other at block edges,
// adds no broadband burst there. A voice band-limited to 4 kHz is played. The energy above
// 8 kHz (above 20 kHz at 96 kHz) in the loudest short window at a step may stand at most 6 dB
// above the loudest window just before it or just after it.
// Windows are summed over every step, up and down alike, so that what either setting adds to
// the high band counts on both sides; a step is looked for where it comes out at once and
// where it comes out through the module's latency.

using namespace trltest;
using trl::ModuleId;

namespace
{
constexpr int windowLength = 32;
/** High-band power that counts as silence: -70 dBFS RMS in each channel. */
constexpr double floorPower = 2.0e-7;
/** Each value is held at least this long, longer than a glide; the steps, half of them up. */
constexpr double holdSeconds = 0.03;
/** How far before and after a step its neighbours are looked for. */
constexpr double neighbourSeconds = 0.008;
constexpr int steps = 16;

bool isStage (ModuleId id) { return (int) id < (int) ModuleId::freqShift; }

/** The pitch engine's own continuous parameters, besides its stages'. */
const char* const engineGlobals[] = { "pitch", "fine", "glide", "formant", "drive", "mix" };

/** One parameter under test: its identifier, its record and the switch of its stage. */
struct Parameter
{
    juce::String id;
    trl::ParamSpec spec;
    juce::String stageSwitch; // empty for a rack module's slot and for the engine's globals
    int slot = -1;            // a rack module's slot
};

/** A rack module, or the pitch engine with its stages (module -1), at a rate and block size. */
struct Row
{
    int module;
    double rate;
    int block;

    bool engine() const { return module < 0; }
    std::vector<Parameter> parameters() const;
    std::string name() const
    {
        return std::string (engine() ? "pitchEngine" : trl::moduleInfo ((ModuleId) module).idPrefix) + "At"
             + std::to_string ((int) rate) + "Block" + std::to_string (block);
    }
};

std::vector<Parameter> Row::parameters() const
{
    std::vector<Parameter> list;
    const auto slotsOf = [&] (ModuleId id, bool stage)
    {
        const auto& info = trl::moduleInfo (id);
        for (int slot = 0; slot < trl::moduleSlotCount; ++slot)
            if (info.params[slot].id != nullptr && info.params[slot].kind == trl::kindContinuous)
                list.push_back ({ trl::moduleParamId (id, slot), info.params[slot],
                                  stage ? juce::String (info.idPrefix) + "On" : juce::String(), slot });
    };
    if (! engine())
    {
        slotsOf ((ModuleId) module, false);
        return list;
    }
    for (const char* id : engineGlobals)
        for (int g = 0; g < trl::globalCount(); ++g)
            if (juce::String (trl::globalTable()[g].id) == id)
                list.push_back ({ id, trl::globalTable()[g], {} });
    for (int m = 0; m < (int) ModuleId::freqShift; ++m)
        slotsOf ((ModuleId) m, true);
    return list;
}

std::vector<Row> rows()
{
    std::vector<Row> r;
    for (int module = -1; module < trl::moduleCount; ++module)
    {
        if (module >= 0 && (isStage ((ModuleId) module) || trl::moduleCatalogue()[module].make == nullptr))
            continue;
        for (const double rate : { 44100.0, 96000.0 })
            for (const int block : { 64, 512 })
                r.push_back ({ module, rate, block });
    }
    return r;
}

/** A sung vowel band-limited to 4 kHz: harmonics of 180 Hz with a slow vibrato, shaped by
    two formants, with gentle syllables; the right channel has its partials in other phases.
    About -18 dBFS RMS. */
struct Voice
{
    explicit Voice (double sampleRate) : rate (sampleRate)
    {
        for (int k = 1; k <= harmonics; ++k)
        {
            const double hz = 180.0 * k;
            const auto peak = [&] (double centre, double width) { return 1.0 / (1.0 + std::pow ((hz - centre) / width, 2.0)); };
            amplitude[k - 1] = (0.25 + peak (700.0, 150.0) + 0.5 * peak (1200.0, 200.0)) / std::sqrt ((double) k);
        }
    }

    void next (float& left, float& right)
    {
        const double t = (double) i++ / rate;
        phase += 180.0 * std::exp2 (0.15 / 12.0 * std::sin (2.0 * trl::pi * 5.0 * t)) / rate;
        phase -= std::floor (phase);
        double l = 0.0, r = 0.0;
        for (int k = 1; k <= harmonics; ++k)
        {
            l += amplitude[k - 1] * std::sin (2.0 * trl::pi * k * phase);
            r += amplitude[k - 1] * std::sin (2.0 * trl::pi * k * phase + 0.7 * k);
        }
        const double level = 0.042 * (0.75 + 0.25 * std::sin (2.0 * trl::pi * 4.0 * t));
        left = (float) (level * l);
        right = (float) (level * r);
    }

    static constexpr int harmonics = 21; // 21 x 180 Hz x the vibrato stays below 4 kHz
    double rate;
    long i = 0;
    double phase = 0.0;
    double amplitude[harmonics] {};
};

/** The pitch engine, prepared once for the whole row, or one rack module at its defaults,
    built afresh for each parameter. */
class Subject : public DrivenRig
{
public:
    explicit Subject (const Row& row) : rate (row.rate), block (row.block)
    {
        if (! row.engine())
            return;
        processor = std::make_unique<TrillithAudioProcessor>();
        prepareEngine (rate, block);
    }

    /** Readies the parameter at the lower end of its range. */
    void begin (const Row& row, const Parameter& p)
    {
        parameter = p;
        if (processor == nullptr)
        {
            rig = std::make_unique<ModuleRig> ((ModuleId) row.module, rate, block);
            rig->context.pitchHz = 180.0f; // the synths and trackers follow the voice
            latency = rig->module->getLatencySamples();
        }
        else
        {
            if (p.stageSwitch.isNotEmpty())
                setParam (*processor, p.stageSwitch, 1.0f);
            latency = processor->engine.latencySamples;
        }
        set (p.spec.min);
    }

    /** Puts the engine back at its defaults. */
    void end()
    {
        if (processor == nullptr)
            return;
        set (parameter.spec.defaultValue);
        if (parameter.stageSwitch.isNotEmpty())
            setParam (*processor, parameter.stageSwitch, 0.0f);
    }

    void set (float value)
    {
        if (rig != nullptr)
            rig->values[parameter.slot].store (value);
        else
            setParam (*processor, parameter.id, value);
    }

    /** Seconds to run before the first step: the voices' and stages' fades settle. */
    double settleSeconds() const { return (processor != nullptr ? 0.15 : 0.3) + latency / rate; }

    double rate;
    int block;
    int latency = 0;

private:
    Parameter parameter;
};

/** The largest rise of the high band after a step. */
struct Edges
{
    double excessDb = -200.0; // the loudest window after a step against the loudest before it
    double windowDbfs = -200.0; // RMS of the high band in that window, both channels
    int at = 0; // where it starts, in samples after the step
};

Edges measure (Subject& subject, const Row& row, const Parameter& p)
{
    const int block = row.block;
    const double rate = row.rate;
    subject.begin (row, p);

    // The value jumps from one end of the range to the other and holds there for a glide's
    // length and a block more, plus a few blocks chosen at random, so that the steps fall
    // on every part of the voice's cycles.
    const int hold = std::max (2, (int) std::ceil (holdSeconds * rate / block) + 1);
    const long settle = (long) (subject.settleSeconds() * rate) / block + 1;
    std::vector<long> stepBlocks;
    unsigned random = 12345u;
    for (long b = settle; (int) stepBlocks.size() < steps; b += hold + (long) ((random = random * 1664525u + 1013904223u) >> 30))
        stepBlocks.push_back (b);
    const long total = stepBlocks.back() + hold + subject.latency / block + 2;

    const double cutoff = rate > 88200.0 ? 20000.0 : 8000.0;
    auto design = juce::dsp::FilterDesign<double>::designIIRHighpassHighOrderButterworthMethod (cutoff, rate, 8);
    std::vector<juce::dsp::IIR::Filter<double>> highL, highR;
    for (auto& c : design)
    {
        highL.emplace_back (c);
        highR.emplace_back (c);
    }

    Voice voice (rate);
    std::vector<float> left ((size_t) block), right ((size_t) block);
    std::vector<double> power ((size_t) (total * block), 0.0); // of the high band, both channels
    size_t next = 0;
    for (long b = 0; b < total; ++b)
    {
        if (next < stepBlocks.size() && b == stepBlocks[next])
            subject.set (next++ % 2 == 0 ? p.spec.max : p.spec.min);
        for (int i = 0; i < block; ++i)
            voice.next (left[(size_t) i], right[(size_t) i]);
        subject.process (left.data(), right.data(), block);
        for (int i = 0; i < block; ++i)
        {
            double l = left[(size_t) i], r = right[(size_t) i];
            for (size_t s = 0; s < highL.size(); ++s)
            {
                l = highL[s].processSample (l);
                r = highR[s].processSample (r);
            }
            power[(size_t) (b * block + i)] = l * l + r * r;
        }
    }
    subject.end();

    // Windows at a step, starting up to 64 samples after it; windows before it, ending where
    // those begin, and after them, starting a window later, each over longer than a period of
    // the voice, so that its loudest moments are among them.
    const int reach = 64;
    const int firstAt = -windowLength / 2, count = reach - firstAt + 1;
    const int side = (int) (neighbourSeconds * rate);
    const int firstBefore = firstAt - windowLength - side, firstAfter = reach + 2 * windowLength;
    const double samplesPerWindow = (double) windowLength * steps;
    const double floorEnergy = floorPower * samplesPerWindow;

    Edges e;
    // Where a step comes out: at once, and through the latency.
    for (const int edge : { 0, subject.latency })
    {
        // The high band's power around every step, summed over the steps.
        std::vector<double> around ((size_t) (firstAfter + side - firstBefore + windowLength), 0.0);
        for (const long b : stepBlocks)
            for (size_t j = 0; j < around.size(); ++j)
                around[j] += power[(size_t) (b * block + edge + firstBefore + (long) j)];
        const auto windowAt = [&] (int offset)
        {
            double sum = 0.0;
            for (int q = 0; q < windowLength; ++q)
                sum += around[(size_t) (offset - firstBefore + q)];
            return sum;
        };
        const auto loudest = [&] (int first)
        {
            double most = 0.0;
            for (int offset = first; offset < first + side; ++offset)
                most = std::max (most, windowAt (offset));
            return most;
        };
        // A click stands out against both sides; a setting that sounds louder while it
        // glides, or once it is there, is louder on one side only.
        const double neighbours = std::max (loudest (firstBefore), loudest (firstAfter));
        for (int offset = firstAt; offset < firstAt + count; ++offset)
        {
            const double here = windowAt (offset);
            const double excess = 10.0 * std::log10 ((here + floorEnergy) / (neighbours + floorEnergy));
            if (excess > e.excessDb)
            {
                e.excessDb = excess;
                e.at = offset;
                e.windowDbfs = 10.0 * std::log10 (here / samplesPerWindow + 1.0e-30);
            }
        }
    }
    return e;
}

void PrintTo (const Row& row, std::ostream* os) { *os << row.name(); }

class EdgeClick : public ::testing::TestWithParam<Row>
{
};
} // namespace

TEST_P (EdgeClick, EveryContinuousParameterSteppedAtBlockEdgesAddsNoHighBandBurst)
{
    juce::ScopedNoDenormals noDenormals;
    const auto row = GetParam();
    Subject subject (row);
    for (const auto& p : row.parameters())
    {
        const auto e = measure (subject, row, p);
        RecordProperty (p.id.toStdString(), juce::String (e.excessDb, 1).toStdString() + " dB, " + juce::String (e.windowDbfs, 1).toStdString() + " dBFS");
        EXPECT_LE (e.excessDb, 6.0) << p.id << ": the high band " << e.excessDb << " dB above the block before the step, "
                                    << e.at << " samples after it (" << e.windowDbfs << " dBFS RMS)";
    }
}

INSTANTIATE_TEST_SUITE_P (EveryModule, EdgeClick, ::testing::ValuesIn (rows()),
                          [] (const ::testing::TestParamInfo<Row>& p) { return p.param.name(); });
