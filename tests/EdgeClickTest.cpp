#include "DrivenRig.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <cctype>
#include <cstring>
#include <stdexcept>

// Automation without clicks: every continuous parameter of the pitch engine and its stages
// and of every rack module, automated the ways a host does, adds no broadband burst at block
// edges. A voice band-limited to 3.5 kHz is played; what counts is the energy above 8 kHz
// (above 20 kHz at 96 kHz).
// - Stepped from one end of its range to the other and held: the loudest short window at a
//   step may stand at most 6 dB above the loudest window just before it or just after it.
//   Windows are summed over every step, up and down alike, so that what either setting adds
//   to the high band counts on both sides; a step is looked for where it comes out at once
//   and where it comes out through the module's latency.
// - A new value every block, as an automation lane sends it (a smooth sweep across the
//   range and back, and values at random): the same rule with every block edge a step,
//   where a block is long enough to hold its neighbours; and the loudest window stays at
//   -70 dBFS or below, or within 6 dB of the loudest that the same moves give when they
//   come smoothly (a value every 8 samples, ramped between the blocks' values), so that
//   what the blocks add counts and what moving the setting itself sounds like does not.
//   The lane is played twice over and the quieter of its halves counts, so that a burst a
//   stage makes now and then of its own, held or moving, does not.

using namespace trltest;
using trl::ModuleId;

namespace
{
constexpr int windowLength = 32;
/** High-band power that counts as silence: -70 dBFS RMS in each channel. */
constexpr double floorPower = 2.0e-7;
/** Each value is held at least this long, longer than the longest glide (30 ms and its
    follower); the steps, half of them up. */
constexpr double holdSeconds = 0.04;
/** How far before and after a step its neighbours are looked for. */
constexpr double neighbourSeconds = 0.008;
constexpr int steps = 16;
/** Automated every block for this long, in halves that each count: a sweep goes across the
    range and back in each. */
constexpr double automatedSeconds = 2.0;
/** The loudest window that counts as clean while automated. */
constexpr double cleanDbfs = -70.0;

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

/** How the host automates: steps held for a while, or a new value every block. */
enum class Automation
{
    step,
    sweep,
    random
};

/** A rack module, or the pitch engine with its stages (module -1), at a rate and block size. */
struct Row
{
    int module;
    double rate;
    int block;
    Automation automation = Automation::step;

    bool engine() const { return module < 0; }
    std::vector<Parameter> parameters() const;
    std::string name() const
    {
        static const char* const suffix[] = { "", "Sweep", "Random" };
        return std::string (engine() ? "pitchEngine" : trl::moduleInfo ((ModuleId) module).idPrefix) + "At"
             + std::to_string ((int) rate) + "Block" + std::to_string (block) + suffix[(int) automation];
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

std::vector<Row> rows (std::initializer_list<Automation> automations)
{
    std::vector<Row> r;
    for (int module = -1; module < trl::moduleCount; ++module)
    {
        if (module >= 0 && (isStage ((ModuleId) module) || trl::moduleCatalogue()[module].make == nullptr))
            continue;
        for (const auto automation : automations)
            for (const double rate : { 44100.0, 96000.0 })
                for (const int block : { 64, 512 })
                    r.push_back ({ module, rate, block, automation });
    }
    return r;
}

/** A sung vowel band-limited to 3.5 kHz: harmonics of 180 Hz with a slow vibrato, shaped by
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

    static constexpr int harmonics = 19; // 19 x 180 Hz x the vibrato stays below 3.5 kHz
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
        processor = std::make_unique<TrillithAudioProcessor>();
        if (row.engine())
            prepareEngine (rate, block);
    }

    /** Readies the parameter at the lower end of its range. */
    void begin (const Row& row, const Parameter& p)
    {
        parameter = p;
        range = processor->apvts.getParameter (p.id);
        jassert (range != nullptr);
        if (! row.engine())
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
        if (rig != nullptr)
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

    /** Sets the value at a proportion of the parameter's range, as a host's lane does. */
    void setProportion (double proportion) { set (range->convertFrom0to1 ((float) std::clamp (proportion, 0.0, 1.0))); }

    /** Seconds to run before the first step: the voices' and stages' fades settle, and
        GRANULAR, which plays its grains from the last second it heard, has heard that much. */
    double settleSeconds() const
    {
        const bool records = rig != nullptr && rig->id == ModuleId::granular;
        return (rig == nullptr ? 0.15 : records ? 1.3 : 0.3) + latency / rate;
    }

    double rate;
    int block;
    int latency = 0;

private:
    Parameter parameter;
    const juce::RangedAudioParameter* range = nullptr;
};

/** Plays the voice through the subject block by block and keeps the power of its output's
    high band, both channels summed, sample by sample. */
struct Playback
{
    Playback (Subject& s, double rate) : subject (s), voice (rate), left ((size_t) s.block), right ((size_t) s.block)
    {
        const double cutoff = rate > 88200.0 ? 20000.0 : 8000.0;
        for (auto& c : juce::dsp::FilterDesign<double>::designIIRHighpassHighOrderButterworthMethod (cutoff, rate, 8))
        {
            highL.emplace_back (c);
            highR.emplace_back (c);
        }
    }

    /** The next block; `before` may set the parameter first, given the block's number. */
    template <typename Before>
    void block (Before&& before)
    {
        before (blocks());
        play (subject.block);
    }

    /** The next n samples (at most a block) in one call. */
    void play (int n)
    {
        for (int i = 0; i < n; ++i)
            voice.next (left[(size_t) i], right[(size_t) i]);
        subject.process (left.data(), right.data(), n);
        for (int i = 0; i < n; ++i)
        {
            double l = left[(size_t) i], r = right[(size_t) i];
            for (size_t s = 0; s < highL.size(); ++s)
            {
                l = highL[s].processSample (l);
                r = highR[s].processSample (r);
            }
            power.push_back (l * l + r * r);
            whole.push_back ((double) left[(size_t) i] * left[(size_t) i] + (double) right[(size_t) i] * right[(size_t) i]);
        }
    }

    void blocks (long count)
    {
        for (long b = 0; b < count; ++b)
            block ([] (long) {});
    }

    long blocks() const { return (long) power.size() / subject.block; }

    /** RMS of each channel's high band in the loudest window of [from, to), in dBFS. */
    double loudestDbfs (size_t from, size_t to) const
    {
        double sum = 0.0, most = 0.0;
        for (size_t i = from; i < to; ++i)
        {
            sum += power[i];
            if (i >= from + windowLength)
                sum -= power[i - windowLength];
            if (i + 1 >= from + windowLength)
                most = std::max (most, sum);
        }
        return 10.0 * std::log10 (most / (2.0 * windowLength) + 1.0e-30);
    }

    Subject& subject;
    Voice voice;
    std::vector<float> left, right;
    std::vector<juce::dsp::IIR::Filter<double>> highL, highR;
    std::vector<double> power;
    std::vector<double> whole; // both channels' power, the whole band
};

/** The largest rise of the high band after a step. */
struct Edges
{
    double excessDb = -200.0; // the loudest window at a step against the loudest beside it
    double windowDbfs = -200.0; // RMS of the high band in that window, both channels
    int at = 0; // where it starts, in samples after the step
};

/** Window starts, in samples from a step, [first, first + count). */
struct Span
{
    int first, count;
};

/** The loudest window at the steps (starting in `at`) against the loudest of those before
    (`before`) and after (`after`) them, each window's power summed over the steps; a step
    is looked for where it comes out at once and where it comes out through the latency. */
Edges edgeExcess (const Playback& run, const std::vector<long>& stepBlocks, Span before, Span at, Span after)
{
    const int block = run.subject.block;
    const double samplesPerWindow = (double) windowLength * (double) stepBlocks.size();
    const double floorEnergy = floorPower * samplesPerWindow;
    const int first = before.first, last = std::max (at.first + at.count, after.first + after.count) + windowLength;

    Edges e;
    for (const int edge : { 0, run.subject.latency })
    {
        std::vector<double> around ((size_t) (last - first), 0.0);
        for (const long b : stepBlocks)
            for (size_t j = 0; j < around.size(); ++j)
                around[j] += run.power[(size_t) (b * block + edge + first + (long) j)];
        const auto windowAt = [&] (int offset)
        {
            double sum = 0.0;
            for (int q = 0; q < windowLength; ++q)
                sum += around[(size_t) (offset - first + q)];
            return sum;
        };
        const auto loudest = [&] (Span span)
        {
            double most = 0.0;
            for (int offset = span.first; offset < span.first + span.count; ++offset)
                most = std::max (most, windowAt (offset));
            return most;
        };
        // A click stands out against both sides; a setting that sounds louder while it
        // glides, or once it is there, is louder on one side only.
        const double neighbours = std::max (loudest (before), loudest (after));
        for (int offset = at.first; offset < at.first + at.count; ++offset)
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

/** Windows at a step start up to this many samples after it. */
constexpr int reach = 64;
constexpr Span atStep { -windowLength / 2, reach + windowLength / 2 + 1 };

Edges measureSteps (Subject& subject, const Row& row, const Parameter& p)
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

    Playback run (subject, rate);
    size_t next = 0;
    while (run.blocks() < total)
        run.block ([&] (long b)
        {
            if (next < stepBlocks.size() && b == stepBlocks[next])
                subject.set (next++ % 2 == 0 ? p.spec.max : p.spec.min);
        });
    subject.end();

    // Windows before the step, ending where those at it begin, and after them, starting a
    // window later, each over longer than a period of the voice, so that its loudest
    // moments are among them.
    const int side = (int) (neighbourSeconds * rate);
    return edgeExcess (run, stepBlocks, { atStep.first - windowLength - side, side }, atStep,
                       { reach + 2 * windowLength, side });
}

/** What a new value every block does to the high band. */
struct Automated
{
    double loudestDbfs = -200.0; // the loudest window while automated block by block
    double smoothDbfs = -200.0;  // the loudest window while the same moves come smoothly
    bool edgesTold = false;      // whether the blocks are long enough for the edge rule
    Edges edges;
};

/** The parameter's path, as a proportion of its range at the start of each block: a sweep
    from the top to the bottom and back, or values at random. */
std::vector<double> lane (const Row& row)
{
    const auto count = (size_t) std::ceil (automatedSeconds * row.rate / row.block);
    std::vector<double> values (count);
    unsigned random = 2024u;
    for (size_t b = 0; b < count; ++b)
        values[b] = row.automation == Automation::sweep
                        ? 0.5 + 0.5 * std::cos (2.0 * trl::pi * (double) b * row.block / row.rate * 2.0 / automatedSeconds)
                        : (double) ((random = random * 1664525u + 1013904223u) >> 8) / 16777216.0;
    return values;
}

/** How the lane's values reach the subject: at the start of every block, as a host sends
    them, or smoothly, every 8 samples with the value ramped across each block from its own
    value to the next block's, or from the previous block's to its own, as a host with
    sample-accurate automation sends them. */
enum class Delivery
{
    blocks,
    rampAhead,
    rampBehind
};

/** Plays the lane from its first value. The high band's power is kept from the lane's first
    block on, until its last has come out. */
Playback playLane (Subject& subject, const Row& row, const Parameter& p, const std::vector<double>& values, Delivery delivery)
{
    const int block = row.block;
    subject.begin (row, p);
    Playback run (subject, row.rate);
    run.blocks ((long) (subject.settleSeconds() * row.rate) / block + 1);
    subject.setProportion (values.front());
    run.blocks ((long) std::ceil ((0.1 * row.rate + subject.latency) / block));

    const size_t first = run.power.size();
    if (delivery == Delivery::blocks)
    {
        const long start = run.blocks();
        while ((size_t) (run.blocks() - start) < values.size())
            run.block ([&] (long b) { subject.setProportion (values[(size_t) (b - start)]); });
    }
    else
    {
        constexpr int step = 8;
        const auto total = (long) (values.size() * (size_t) block);
        const auto at = [&] (long b) { return values[(size_t) std::clamp (b, 0L, (long) values.size() - 1)]; };
        for (long s = 0; s < total; s += step)
        {
            const long b = s / block;
            const double along = (double) (s % block) / block;
            const double from = delivery == Delivery::rampAhead ? at (b) : at (b - 1);
            const double to = delivery == Delivery::rampAhead ? at (b + 1) : at (b);
            subject.setProportion (from + (to - from) * along);
            run.play (step);
        }
    }
    run.blocks ((long) subject.latency / block + 2);
    subject.end();
    run.power.erase (run.power.begin(), run.power.begin() + (long) first);
    return run;
}

/** The loudest window of the quieter half of the lane: what the blocks do to every move
    shows in both halves, a burst that the subject makes now and then of its own in one. */
double loudestOfBothHalves (const Playback& run, size_t laneSamples)
{
    const size_t half = laneSamples / 2;
    return std::min (run.loudestDbfs (0, half + windowLength), run.loudestDbfs (half, run.power.size()));
}

Automated measureEveryBlock (Subject& subject, const Row& row, const Parameter& p)
{
    const int block = row.block;
    const auto values = lane (row);
    Automated a;
    for (const auto delivery : { Delivery::rampAhead, Delivery::rampBehind })
    {
        const auto smooth = playLane (subject, row, p, values, delivery);
        a.smoothDbfs = std::max (a.smoothDbfs, loudestOfBothHalves (smooth, values.size() * (size_t) block));
    }
    const auto run = playLane (subject, row, p, values, Delivery::blocks);
    a.loudestDbfs = loudestOfBothHalves (run, values.size() * (size_t) block);

    // Every block edge is a step: its neighbours lie inside the blocks on either side.
    const Span before { -block + atStep.first + atStep.count + windowLength, 0 };
    const Span after { reach + 2 * windowLength, 0 };
    const int roomBefore = atStep.first - windowLength - before.first, roomAfter = block + atStep.first - windowLength - after.first;
    a.edgesTold = roomBefore > 0 && roomAfter > 0;
    if (a.edgesTold)
    {
        std::vector<long> edges;
        for (long b = 1; b < (long) values.size(); ++b)
            edges.push_back (b);
        a.edges = edgeExcess (run, edges, { before.first, roomBefore }, atStep, { after.first, roomAfter });
    }
    return a;
}

void PrintTo (const Row& row, std::ostream* os) { *os << row.name(); }

class EdgeClick : public ::testing::TestWithParam<Row>
{
};

class EveryBlockAutomation : public ::testing::TestWithParam<Row>
{
};

std::string rowName (const ::testing::TestParamInfo<Row>& p) { return p.param.name(); }
} // namespace

TEST_P (EdgeClick, EveryContinuousParameterSteppedAtBlockEdgesAddsNoHighBandBurst)
{
    juce::ScopedNoDenormals noDenormals;
    const auto row = GetParam();
    Subject subject (row);
    for (const auto& p : row.parameters())
    {
        const auto e = measureSteps (subject, row, p);
        RecordProperty (p.id.toStdString(), juce::String (e.excessDb, 1).toStdString() + " dB, " + juce::String (e.windowDbfs, 1).toStdString() + " dBFS");
        EXPECT_LE (e.excessDb, 6.0) << p.id << ": the high band " << e.excessDb << " dB above the block before the step, "
                                    << e.at << " samples after it (" << e.windowDbfs << " dBFS RMS)";
    }
}

TEST_P (EveryBlockAutomation, EveryContinuousParameterSetEveryBlockAddsNoHighBandBurst)
{
    juce::ScopedNoDenormals noDenormals;
    const auto row = GetParam();
    Subject subject (row);
    for (const auto& p : row.parameters())
    {
        const auto a = measureEveryBlock (subject, row, p);
        RecordProperty (p.id.toStdString(), juce::String (a.loudestDbfs, 1).toStdString() + " dBFS (smoothly " + juce::String (a.smoothDbfs, 1).toStdString()
                                                + " dBFS), edges " + juce::String (a.edges.excessDb, 1).toStdString() + " dB");
        EXPECT_LE (a.loudestDbfs, std::max (cleanDbfs, a.smoothDbfs + 6.0))
            << p.id << ": the high band reaches " << a.loudestDbfs << " dBFS; the same moves made smoothly give " << a.smoothDbfs << " dBFS";
        if (a.edgesTold)
        {
            EXPECT_LE (a.edges.excessDb, 6.0) << p.id << ": the high band " << a.edges.excessDb << " dB above the rest of the block, "
                                              << a.edges.at << " samples after its edge (" << a.edges.windowDbfs << " dBFS RMS)";
        }
    }
}

INSTANTIATE_TEST_SUITE_P (EveryModule, EdgeClick, ::testing::ValuesIn (rows ({ Automation::step })), rowName);
INSTANTIATE_TEST_SUITE_P (EveryModule, EveryBlockAutomation, ::testing::ValuesIn (rows ({ Automation::sweep, Automation::random })), rowName);

// Controls swept as a host's lane sweeps them, choices too: a value every 512-sample block,
// across the range and back once a second, on the held vowel, the module on and its mix all
// wet. Against the same set-up held still at five settings across the range (every choice of
// a short list), the sweep may stand at most 3 dB louder than the loudest of them, its high
// band at most 10 dB above theirs (or at -70 dBFS), and its block edges add no burst (the
// edge rule above).
namespace
{
struct SweptControl
{
    ModuleId id;
    const char* slot;
    std::vector<std::pair<const char*, float>> setUp; // besides the defaults
    double highFloorDbfs = cleanDbfs;                 // a high band that counts as clean
};

const SweptControl sweptControls[] = {
    // The hall moves its delays in whole steps as its size changes, each a faint click: its
    // band above 8 kHz stands near -60 dBFS while Size moves, where held it has none.
    { ModuleId::reverb, "Size", { { "Mix", 100.0f } }, -55.0 },
    { ModuleId::delay, "Time", { { "Mix", 100.0f } } },
    { ModuleId::delay, "Sync", { { "Mix", 100.0f } } },
    { ModuleId::filter, "Type", {} },
    { ModuleId::vocoder, "Formant", { { "Mix", 100.0f } } },
    { ModuleId::vocoder, "Carrier", { { "Mix", 100.0f } } },
    { ModuleId::ringMod, "Wave", { { "Mix", 100.0f } } },
    { ModuleId::ringMod, "Freq", { { "Mix", 100.0f } } },
    { ModuleId::granular, "Pitch", { { "Mix", 100.0f } } },
};

constexpr double sweepRate = 48000.0;
constexpr int sweepBlock = 512;
constexpr double sweptSeconds = 2.0;
/** Windows of the level and high-band comparisons: 10 ms. */
constexpr int levelWindow = 480;

Parameter parameterOf (const SweptControl& c)
{
    const auto& info = trl::moduleInfo (c.id);
    for (int slot = 0; slot < trl::moduleSlotCount; ++slot)
        if (info.params[slot].id != nullptr && std::strcmp (info.params[slot].id, c.slot) == 0)
            return { trl::moduleParamId (c.id, slot), info.params[slot], {}, slot };
    throw std::invalid_argument (c.slot);
}

/** The loudest window of a power trace from `from` on, in dBFS RMS per channel. */
double loudestWindowDbfs (const std::vector<double>& power, size_t from)
{
    double sum = 0.0, most = 0.0;
    for (size_t i = from; i < power.size(); ++i)
    {
        sum += power[i];
        if (i >= from + levelWindow)
            sum -= power[i - levelWindow];
        most = std::max (most, sum);
    }
    return 10.0 * std::log10 (most / (2.0 * levelWindow) + 1.0e-30);
}

struct Heard
{
    double levelDbfs, highDbfs;
};

Heard heardFrom (const Playback& run, size_t from)
{
    return { loudestWindowDbfs (run.whole, from), loudestWindowDbfs (run.power, from) };
}

/** The held settings, as proportions of the range: five across it, or every choice. */
std::vector<double> heldProportions (const trl::ParamSpec& spec)
{
    const int choices = (int) (spec.max - spec.min) + 1;
    std::vector<double> v;
    if (spec.kind == trl::kindChoice && choices <= 5)
        for (int k = 0; k < choices; ++k)
            v.push_back ((double) k / (choices - 1));
    else
        v = { 0.0, 0.25, 0.5, 0.75, 1.0 };
    return v;
}

void PrintTo (const SweptControl& c, std::ostream* os) { *os << trl::moduleInfo (c.id).idPrefix << c.slot; }

class ControlSweep : public ::testing::TestWithParam<SweptControl>
{
};
} // namespace

TEST_P (ControlSweep, SweptOnceASecondStaysNearItsHeldSettingsWithoutBursts)
{
    juce::ScopedNoDenormals noDenormals;
    const auto& control = GetParam();
    const Row row { (int) control.id, sweepRate, sweepBlock };
    const auto p = parameterOf (control);
    Subject subject (row);
    const auto start = [&] (double proportion)
    {
        subject.begin (row, p);
        for (const auto& [slot, value] : control.setUp)
            subject.rig->set (slot, value);
        subject.setProportion (proportion);
        subject.rig->module->reset();
    };
    const long settle = (long) (subject.settleSeconds() * sweepRate) / sweepBlock + 1;
    const long swept = (long) (sweptSeconds * sweepRate) / sweepBlock;

    Heard held { -200.0, -200.0 };
    for (const double proportion : heldProportions (p.spec))
    {
        start (proportion);
        Playback run (subject, sweepRate);
        run.blocks (settle + swept);
        const auto h = heardFrom (run, (size_t) (settle * sweepBlock));
        held = { std::max (held.levelDbfs, h.levelDbfs), std::max (held.highDbfs, h.highDbfs) };
    }

    start (0.0);
    Playback run (subject, sweepRate);
    run.blocks (settle);
    const long first = run.blocks();
    while (run.blocks() < first + swept)
        run.block ([&] (long b)
        {
            const double t = (double) ((b - first) * sweepBlock) / sweepRate;
            subject.setProportion (0.5 - 0.5 * std::cos (2.0 * trl::pi * t));
        });
    const auto sweep = heardFrom (run, (size_t) (first * sweepBlock));

    std::vector<long> edges;
    for (long b = first + 1; b < run.blocks() - 1; ++b)
        edges.push_back (b);
    const Span before { -sweepBlock + atStep.first + atStep.count + windowLength, 0 };
    const Span after { reach + 2 * windowLength, 0 };
    const int roomBefore = atStep.first - windowLength - before.first, roomAfter = sweepBlock + atStep.first - windowLength - after.first;
    const auto e = edgeExcess (run, edges, { before.first, roomBefore }, atStep, { after.first, roomAfter });

    RecordProperty ("held", juce::String (held.levelDbfs, 1).toStdString() + " dBFS, high band " + juce::String (held.highDbfs, 1).toStdString());
    RecordProperty ("swept", juce::String (sweep.levelDbfs, 1).toStdString() + " dBFS, high band " + juce::String (sweep.highDbfs, 1).toStdString()
                                 + ", edges " + juce::String (e.excessDb, 1).toStdString() + " dB");
    EXPECT_LE (sweep.levelDbfs, held.levelDbfs + 3.0) << p.id << ": swept " << sweep.levelDbfs << " dBFS, held at most " << held.levelDbfs;
    EXPECT_LE (sweep.highDbfs, std::max (control.highFloorDbfs, held.highDbfs + 10.0))
        << p.id << ": the high band reaches " << sweep.highDbfs << " dBFS swept, " << held.highDbfs << " held";
    EXPECT_LE (e.excessDb, 6.0) << p.id << ": the high band " << e.excessDb << " dB above the rest of the block, " << e.at
                                << " samples after its edge (" << e.windowDbfs << " dBFS RMS)";
}

INSTANTIATE_TEST_SUITE_P (Controls, ControlSweep, ::testing::ValuesIn (sweptControls),
                          [] (const ::testing::TestParamInfo<SweptControl>& p)
                          { return std::string (trl::moduleInfo (p.param.id).idPrefix) + p.param.slot; });
