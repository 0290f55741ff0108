/*
 * Checks the layer that runs Airwindows ports: the seeded random numbers, the port base class, the
 * registry that builds hosted effects by name, and the holder that keeps one effect for the
 * engine. A seed made from owner, slot and effect name feeds a generator, which gives a port its
 * dither seeds while it is built, so equal keys must yield bit-identical audio. Small test ports
 * and a recording effect take the place of real ones. Registered factories are shared by the whole
 * process, so the tests that replace them put them back afterwards.
 */
#include "effects/AudioEffectX.h"
#include "effects/DitherSeeds.h"
#include "effects/FrameLoop.h"
#include "effects/HostedEffect.h"
#include "effects/Random.h"
#include "effects/RandomScope.h"
#include "effects/Registry.h"
#include "engine/AwEffect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace aw = kestrun::airwindows;

namespace
{

// A small port on the frame: a one-pole smoother whose coefficient follows the
// sample rate, then a gain. Smoothing 0 and gain 1 pass the guarded input.
class ProbePort final : public AudioEffectX
{
public:
    static constexpr const char* effectName = "Wider";

    // The base gets the address of `parameters` before that member's initialisers have run, so the
    // base constructor may keep the pointer but must not rely on the values behind it.
    explicit ProbePort (audioMasterCallback master)
        : AudioEffectX (master, effectName, parameters, texts, 2)
    {
    }

    void processReplacing (float** inputs, float** outputs, int frames) override { render (inputs, outputs, frames); }
    void processDoubleReplacing (double** inputs, double** outputs, int frames) override { render (inputs, outputs, frames); }

    void getParameterDisplay (int index, char* text) override
    {
        // Gain is shown in percent, so 0.5 reads "50.00". Other indices, including ones out of
        // range, go to the base class.
        if (index == 0)
            writeDisplay (parameters[0] * 100.0f, text);
        else
            AudioEffectX::getParameterDisplay (index, text);
    }

    // Lets a test compare the noise state of two ports after they have run.
    aw::detail::DitherSeeds& noise() { return seeds; }

private:
    template <typename Sample>
    void render (Sample** inputs, Sample** outputs, int frames)
    {
        const double gain = parameters[0];
        // Smoothing 0 gives a coefficient of exactly 1, so the state reaches the input in one
        // step. Smoothing 0.5 gives 1 / 51 where overallScale() is 1, and less at higher rates.
        // Both values are read once per call, so a change applies from the next block on.
        const double coefficient = 1.0 / (1.0 + parameters[1] * 100.0 * overallScale());
        // processFrames supplies the guarded input as doubles and writes back what the lambda
        // leaves in them. It also advances the seeds, for the float and the double path alike.
        aw::detail::processFrames (inputs, outputs, frames, seeds, [&] (double& left, double& right)
        {
            stateL += (left - stateL) * coefficient;
            stateR += (right - stateR) * coefficient;
            left = stateL * gain;
            right = stateR * gain;
        });
    }

    // "Smoothing" has nine characters, one more than a parameter name keeps, so the tests can see
    // it cut to "Smoothin".
    static constexpr ParameterText texts[2] = { { "Gain", "%" }, { "Smoothing", "" } };

    float parameters[2] = { 1.0f, 0.0f };
    double stateL = 0.0;
    double stateR = 0.0;
    // Filled from the generator in scope while the port is constructed, so a repeatable port needs
    // a RandomScope around its construction.
    aw::detail::DitherSeeds seeds;
};

// A port whose construction fails while `failing` is set; it inverts the signal.
class FlakyPort final : public AudioEffectX
{
public:
    static constexpr const char* effectName = "Air3";
    // One flag for the whole class, because a test has to reach constructions that happen inside a
    // factory or a reset. It outlives the test that sets it, so it has to end up false again.
    static inline bool failing = false;

    explicit FlakyPort (audioMasterCallback master)
        : AudioEffectX (master, effectName, parameters, texts, 1)
    {
        if (failing)
            throw std::runtime_error ("construction failed");
    }

    void processReplacing (float** inputs, float** outputs, int frames) override { render (inputs, outputs, frames); }
    void processDoubleReplacing (double** inputs, double** outputs, int frames) override { render (inputs, outputs, frames); }

private:
    template <typename Sample>
    void render (Sample** inputs, Sample** outputs, int frames)
    {
        // Inverting the signal makes a working port easy to tell from audio that is merely passed
        // through.
        aw::detail::processFrames (inputs, outputs, frames, seeds, [] (double& left, double& right) {
            left = -left;
            right = -right;
        });
    }

    static constexpr ParameterText texts[1] = { { "Air", "" } };
    float parameters[1] = { 0.5f };
    aw::detail::DitherSeeds seeds;
};

constexpr const char* tenNames[] = { "Drive", "StereoDoubler", "Vibrato", "Distortion", "DeRez3",
                                     "Air3", "Wider", "ChorusEnsemble", "PitchDelay", "Galactic3" };

aw::EffectFactory probeFactory()
{
    // The seed belongs to the hosted effect, not to the factory, so one factory can serve any
    // number of slots with different noise.
    return [] (uint64_t seed) -> std::unique_ptr<aw::Effect> { return std::make_unique<aw::detail::HostedEffect<ProbePort>> (seed); };
}

// Test effects take real names; afterwards every unit's own factory goes back.
class EffectFrameRegistry : public ::testing::Test
{
protected:
    void SetUp() override
    {
        aw::available(); // the one-time registration has run, so it cannot overwrite what a test registers
        // A fatal failure in SetUp keeps the test body from running against a factory it did not
        // expect.
        ASSERT_TRUE (aw::detail::registerEffect ("Wider", probeFactory()));
    }

    void TearDown() override { aw::detail::registerAll(); }
};

using EffectFrameHosted = EffectFrameRegistry;
using EffectFrameHolder = EffectFrameRegistry;

struct Stereo
{
    explicit Stereo (size_t frames, float value = 0.0f) : left (frames, value), right (frames, value) {}
    std::vector<float> left, right;
    float* channels[2] = { nullptr, nullptr };
    float** pointers()
    {
        // The pointers are set again on each call because a copied Stereo also copies `channels`,
        // which would still point into the vectors of the original.
        channels[0] = left.data();
        channels[1] = right.data();
        return channels;
    }
    int frames() const { return static_cast<int> (left.size()); }
};

Stereo testSignal (size_t frames)
{
    Stereo s (frames);
    for (size_t i = 0; i < frames; ++i)
    {
        s.left[i] = static_cast<float> (0.5 * std::sin (0.031 * static_cast<double> (i)));
        // The right channel differs in level and pitch and gets a 0.1 pulse on each seventh frame,
        // so swapped or mixed channels would show. There is no randomness, so two calls with the
        // same length give equal signals.
        s.right[i] = static_cast<float> (0.25 * std::sin (0.017 * static_cast<double> (i)) + (i % 7 == 0 ? 0.1 : 0.0));
    }
    return s;
}

Stereo processed (aw::Effect& effect, Stereo input)
{
    // Works in place on the by-value copy, so the caller's signal stays as it was and can be used
    // for the next effect.
    effect.process (input.pointers(), input.pointers(), input.frames());
    return input;
}

bool sameBits (const Stereo& a, const Stereo& b)
{
    // Bytes are compared instead of values, so 0.0 and -0.0 count as different and equal NaN
    // patterns as the same. The right channels are taken to be as long as the left ones, as the
    // constructor makes them.
    return a.left.size() == b.left.size()
        && std::memcmp (a.left.data(), b.left.data(), a.left.size() * sizeof (float)) == 0
        && std::memcmp (a.right.data(), b.right.data(), a.right.size() * sizeof (float)) == 0;
}

// A port built under a fresh generator of the given seed.
std::unique_ptr<ProbePort> portSeededWith (uint64_t seed)
{
    // The generator is declared before the scope so that it outlives it. Both end on return, and
    // the port keeps the dither seeds it drew while being built.
    aw::detail::Random generator (seed);
    const aw::detail::RandomScope scope (generator);
    return std::make_unique<ProbePort> (nullptr);
}

template <typename Fn>
void onFreshThread (Fn&& fn)
{
    // A new thread starts with a fallback generator that no earlier test has drawn from. The join
    // comes before the return, so lambdas may capture the caller's locals by reference.
    std::thread thread (std::forward<Fn> (fn));
    thread.join();
}

} // namespace

// ---------------------------------------------------------------------------
// Random numbers

TEST (EffectFrameRandom, FreshThreadFallbackDrawsFromSeedZero)
{
    std::vector<int> draws;
    onFreshThread ([&] { for (int i = 0; i < 3; ++i) draws.push_back (aw::detail::rand()); });
    // The same first two numbers return in the dither seed test, where a generator is seeded with
    // 0 explicitly.
    EXPECT_EQ (draws, (std::vector<int> { 2732, 10799, 9845 }));
}

TEST (EffectFrameRandom, OnlyTheThirtyTwoBitFoldOfTheSeedMatters)
{
    // The high and low halves are both 1 and cancel in the fold, 1 xor 1 = 0, so this generator
    // must follow the one seeded with 0.
    aw::detail::Random folded (0x0000000100000001ull), zero (0), one (1);
    bool oneDiffers = false;
    for (int i = 0; i < 2000; ++i)
    {
        const int z = zero.next();
        ASSERT_EQ (folded.next(), z) << "draw " << i;
        ASSERT_GE (z, 0);
        ASSERT_LE (z, 32767);
        // Guards against a generator that ignores its seed, which would pass the equality check
        // above without proving anything.
        oneDiffers = oneDiffers || one.next() != z;
    }
    EXPECT_TRUE (oneDiffers);
}

TEST (EffectFrameRandom, ScopesNestAndRestoreTheFallback)
{
    onFreshThread ([] {
        aw::detail::Random outer (11), inner (22);
        // Twins with the same seeds, drawn from directly, predict what the free function must
        // return inside each scope.
        aw::detail::Random expectOuter (11), expectInner (22);
        {
            const aw::detail::RandomScope a (outer);
            EXPECT_EQ (aw::detail::rand(), expectOuter.next());
            {
                const aw::detail::RandomScope b (inner);
                EXPECT_EQ (aw::detail::rand(), expectInner.next());
                EXPECT_EQ (aw::detail::rand(), expectInner.next());
            }
            // The outer generator goes on with its second draw, so the inner scope neither
            // advanced nor restarted it.
            EXPECT_EQ (aw::detail::rand(), expectOuter.next());
        }
        EXPECT_EQ (aw::detail::rand(), 2732); // the fallback, untouched by the scoped draws
    });
}

TEST (EffectFrameRandom, DitherSeedsComeFromTheFirstNonZeroDraws)
{
    {
        aw::detail::Random generator (0);
        const aw::detail::RandomScope scope (generator);
        const aw::detail::DitherSeeds seeds;
        // A dither seed is 2^32 minus the draw: 4294967296 - 2732 = 4294964564. The left channel
        // takes the first usable draw and the right channel the next.
        EXPECT_EQ (seeds.left, (uint64_t { 1 } << 32) - 2732);
        EXPECT_EQ (seeds.right, (uint64_t { 1 } << 32) - 10799);
    }

    // A seed whose first draw is 0: that draw is skipped.
    uint64_t seed = 0;
    // Finds such a seed by trial, which avoids a fixed number that would depend on the details of
    // the generator.
    while (aw::detail::Random (seed).next() != 0)
        ++seed;
    aw::detail::Random expected (seed);
    expected.next();
    const int second = expected.next(), third = expected.next();
    // The case needs exactly one zero to skip; another zero here would shift the expected draws.
    ASSERT_NE (second, 0);
    ASSERT_NE (third, 0);

    aw::detail::Random generator (seed);
    const aw::detail::RandomScope scope (generator);
    const aw::detail::DitherSeeds seeds;
    EXPECT_EQ (seeds.left, (uint64_t { 1 } << 32) - static_cast<uint64_t> (second));
    EXPECT_EQ (seeds.right, (uint64_t { 1 } << 32) - static_cast<uint64_t> (third));
}

// ---------------------------------------------------------------------------
// Seeds of the registry

TEST (EffectFrameSeed, FnvOverOwnerSlotAndNameWithSeparators)
{
    // A fixed value pins the hash itself. If it changed, each slot's noise would change with it,
    // even though the other checks could still pass.
    EXPECT_EQ (aw::seedFor ("c", { "a", "b" }), 0x3fae46fc8499a3afull);

    // The separators keep the three strings apart.
    const uint64_t seeds[] = { aw::seedFor ("c", { "a", "b" }), aw::seedFor ("c", { "ab", "" }),
                               aw::seedFor ("c", { "", "ab" }), aw::seedFor ("bc", { "a", "" }),
                               aw::seedFor ("", { "a", "bc" }), aw::seedFor ("c", { "b", "a" }) };
    // Five of the six inputs spell "abc" when owner, slot and name are joined in that order, so
    // without separators they would collide; the sixth swaps owner and slot. Each pair is compared
    // once.
    for (size_t i = 0; i < std::size (seeds); ++i)
        for (size_t j = i + 1; j < std::size (seeds); ++j)
            EXPECT_NE (seeds[i], seeds[j]) << i << " vs " << j;
}

// ---------------------------------------------------------------------------
// The port frame

TEST (EffectFramePort, ParameterStorageAndTexts)
{
    ProbePort port (nullptr);
    EXPECT_EQ (port.getNumParameters(), 2);
    EXPECT_EQ (port.getSampleRate(), 44100.0f);

    port.setParameter (0, 1.5f);
    EXPECT_EQ (port.getParameter (0), 1.5f); // stored unclamped
    // Index 2 is one past the end and -1 is below the start: writes there are dropped and reads
    // give 0.
    port.setParameter (2, 0.3f);
    port.setParameter (-1, 0.3f);
    EXPECT_EQ (port.getParameter (2), 0.0f);
    EXPECT_EQ (port.getParameter (-1), 0.0f);

    struct Case { int index; float value; const char* name; const char* display; const char* label; };
    // Two decimals are written and the text is then cut to eight characters: 100000.00 has nine,
    // so its last zero goes. For Gain the value is multiplied first, so 1000 becomes the same
    // text.
    const Case cases[] = {
        { 0, 0.5f, "Gain", "50.00", "%" },
        { 1, 0.25f, "Smoothin", "0.25", "" },     // names keep 8 characters
        { 1, 100000.0f, "Smoothin", "100000.0", "" }, // so do displays
        { 1, -10000.0f, "Smoothin", "-10000.0", "" },
        { 0, 1000.0f, "Gain", "100000.0", "%" },
    };
    for (const auto& c : cases)
    {
        port.setParameter (c.index, c.value);
        char name[16], display[16], label[16];
        // Filling the buffers with a visible character exposes a missing terminator as well as a
        // write that goes too far.
        std::memset (name, 'x', sizeof (name));
        std::memset (display, 'x', sizeof (display));
        std::memset (label, 'x', sizeof (label));
        port.getParameterName (c.index, name);
        port.getParameterDisplay (c.index, display);
        port.getParameterLabel (c.index, label);
        EXPECT_STREQ (name, c.name);
        EXPECT_STREQ (display, c.display);
        EXPECT_STREQ (label, c.label);
        EXPECT_EQ (display[9], 'x'); // nothing written past the NUL after the eighth character
    }

    // A bad index leaves the caller's buffer alone; it is not even emptied, so callers need to
    // initialise it themselves.
    char untouched[16] = "keep";
    port.getParameterName (2, untouched);
    port.getParameterDisplay (2, untouched);
    port.getParameterLabel (-1, untouched);
    EXPECT_STREQ (untouched, "keep");
}

TEST (EffectFramePort, NamesProgramChunkAndCanDo)
{
    ProbePort port (nullptr);

    char text[80];
    std::memset (text, 'x', sizeof (text));
    EXPECT_TRUE (port.getEffectName (text));
    EXPECT_STREQ (text, "Wider");
    // The name is padded with zeros through index 64, far beyond its own length, so a caller's
    // buffer needs at least 65 bytes.
    EXPECT_EQ (text[63], '\0');
    EXPECT_EQ (text[64], '\0');
    EXPECT_EQ (text[65], 'x');
    EXPECT_TRUE (port.getProductString (text));
    EXPECT_STREQ (text, "airwindows Wider");
    EXPECT_TRUE (port.getVendorString (text));
    EXPECT_STREQ (text, "airwindows");
    EXPECT_EQ (port.getPlugCategory(), 1);
    EXPECT_EQ (port.getVendorVersion(), 1000);

    port.getProgramName (text);
    EXPECT_STREQ (text, "Default");
    char longName[] = "A program name that is far too long";
    port.setProgramName (longName);
    port.getProgramName (text);
    // The program name keeps 24 characters, and the final "f" is the 24th.
    EXPECT_STREQ (text, "A program name that is f");

    // The match is on the whole string: "plugAsSends" has one letter too many and gets -1.
    char send[] = "plugAsSend", insert[] = "plugAsChannelInsert", stereo[] = "x2in2out", other[] = "plugAsSends";
    EXPECT_EQ (port.canDo (send), 1);
    EXPECT_EQ (port.canDo (insert), 1);
    EXPECT_EQ (port.canDo (stereo), 1);
    EXPECT_EQ (port.canDo (other), -1);

    port.setParameter (0, 0.75f);
    port.setParameter (1, 0.125f);
    void* chunk = nullptr;
    // Two floats of four bytes each. The block is allocated for the caller, who has to free it.
    ASSERT_EQ (port.getChunk (&chunk, false), 8);
    ASSERT_NE (chunk, nullptr);
    EXPECT_EQ (static_cast<float*> (chunk)[0], 0.75f);
    EXPECT_EQ (static_cast<float*> (chunk)[1], 0.125f);
    std::free (chunk);

    float in[2] = { 1.5f, -0.5f };
    // Values from a chunk are limited to 0 to 1, unlike those passed to setParameter, so 1.5
    // becomes 1 and -0.5 becomes 0.
    EXPECT_EQ (port.setChunk (in, sizeof (in), false), 0);
    EXPECT_EQ (port.getParameter (0), 1.0f);
    EXPECT_EQ (port.getParameter (1), 0.0f);
    // A NaN gets through that limit and is stored, while the value after it is still read
    // normally.
    in[0] = std::numeric_limits<float>::quiet_NaN();
    in[1] = 0.5f;
    port.setChunk (in, sizeof (in), false);
    EXPECT_TRUE (std::isnan (port.getParameter (0)));
    EXPECT_EQ (port.getParameter (1), 0.5f);

    // A block shorter than the parameter set: only the whole values in it are read.
    const float shortChunk[1] = { 0.25f };
    // Four bytes hold one value, so parameter 0 changes and parameter 1 keeps the 0.5 from the
    // previous chunk.
    port.setChunk (const_cast<float*> (shortChunk), sizeof (shortChunk), false);
    EXPECT_EQ (port.getParameter (0), 0.25f);
    EXPECT_EQ (port.getParameter (1), 0.5f);
}

TEST (EffectFramePort, SilenceEntersAsTinyNoiseAndZeroOutputIsDithered)
{
    // The fixed seed makes the noise the same in each run, so the bounds below cannot pass or fail
    // by chance. The scope covers all three ports of this test.
    aw::detail::Random generator (5);
    const aw::detail::RandomScope scope (generator);

    // Unity: the guard's replacement comes through, positive and changing.
    ProbePort unity (nullptr);
    Stereo silence (256);
    unity.processReplacing (silence.pointers(), silence.pointers(), silence.frames());
    for (size_t i = 0; i < silence.left.size(); ++i)
    {
        ASSERT_GT (silence.left[i], 0.0f);
        ASSERT_LT (silence.left[i], 5.08e-8f);
        ASSERT_GT (silence.right[i], 0.0f);
        ASSERT_LT (silence.right[i], 5.08e-8f);
    }
    // Consecutive frames and the two channels must differ, so the replacement is noise and not a
    // constant offset.
    EXPECT_NE (silence.left[0], silence.left[1]);
    EXPECT_NE (silence.left[0], silence.right[0]);

    // Inputs at and above the threshold are left alone.
    {
        ProbePort fresh (nullptr);
        // With zero frames the channel arrays are not touched, so null pointers are allowed.
        fresh.processDoubleReplacing (nullptr, nullptr, 0);
        // The double path adds no dither, so exact comparison is possible. The values 1e-22 and
        // -1e-22 are tiny but must not be taken for silence.
        double l[2] = { 1.0e-22, -1.0e-22 }, r[2] = { 0.25, -1.0 };
        double* ch[2] = { l, r };
        fresh.processDoubleReplacing (ch, ch, 2);
        EXPECT_EQ (l[0], 1.0e-22);
        EXPECT_EQ (l[1], -1.0e-22);
        EXPECT_EQ (r[0], 0.25);
        EXPECT_EQ (r[1], -1.0);
    }

    // Gain 0 makes an exact zero, which still receives dither of up to about 5.4e-8.
    ProbePort mute (nullptr);
    // The input below is 1.0, so the silence guard does not act on it; whatever appears in the
    // output comes from the dither alone.
    mute.setParameter (0, 0.0f);
    Stereo out (4096, 1.0f);
    mute.processReplacing (out.pointers(), out.pointers(), out.frames());
    float peak = 0.0f;
    int nonZero = 0;
    for (const float v : out.left)
    {
        peak = std::max (peak, std::fabs (v));
        nonZero += v != 0.0f ? 1 : 0;
    }
    EXPECT_LT (peak, 5.5e-8f);
    // The lower bound matters too: over 4096 frames the dither has to come close to its full
    // range, which a much weaker one would not.
    EXPECT_GT (peak, 4.0e-8f);
    EXPECT_EQ (nonZero, out.frames());
}

TEST (EffectFramePort, ZeroFramesChangesNothing)
{
    // Two ports with equal seeds: one gets the empty calls and the other does not, so any
    // difference later comes from those calls.
    const auto first = portSeededWith (9), second = portSeededWith (9);
    first->setParameter (1, 0.5f);
    second->setParameter (1, 0.5f);

    Stereo untouched (8, 0.5f);
    first->processReplacing (untouched.pointers(), untouched.pointers(), 0);
    // A negative count is treated like zero.
    first->processReplacing (untouched.pointers(), untouched.pointers(), -3);
    EXPECT_EQ (untouched.left, std::vector<float> (8, 0.5f));

    Stereo x = testSignal (300), y = testSignal (300);
    first->processReplacing (x.pointers(), x.pointers(), x.frames());
    second->processReplacing (y.pointers(), y.pointers(), y.frames());
    // Smoothing is on, so the match covers the filter state as well as the dither seeds.
    EXPECT_TRUE (sameBits (x, y));
}

TEST (EffectFramePort, DoublePathIsTheFloatPathBeforeItsDither)
{
    const auto floatPort = portSeededWith (77), doublePort = portSeededWith (77);
    for (ProbePort* p : { floatPort.get(), doublePort.get() })
    {
        // A rate other than the default brings the rate-dependent coefficient into the comparison.
        p->setSampleRate (48000.0f);
        p->setParameter (0, 0.8f);
        p->setParameter (1, 0.05f);
    }

    const Stereo input = testSignal (2048);
    Stereo f = input;
    std::vector<double> dl (input.left.begin(), input.left.end()), dr (input.right.begin(), input.right.end());
    double* d[2] = { dl.data(), dr.data() };

    // Separate output buffers on the float path, in place on the double path.
    Stereo source = input;
    // The float output starts out holding the input as well, but is fully overwritten. Using a
    // separate source buffer lets the test check that the input is not written to.
    floatPort->processReplacing (source.pointers(), f.pointers(), f.frames());
    doublePort->processDoubleReplacing (d, d, f.frames());

    int ditherMoved = 0;
    for (size_t i = 0; i < f.left.size(); ++i)
    {
        for (const auto& [fv, dv] : { std::pair<float, double> { f.left[i], dl[i] }, { f.right[i], dr[i] } })
        {
            const float rounded = static_cast<float> (dv);
            // The size of one float step at this magnitude: the gap from the rounded value to the
            // next larger float.
            const float ulp = std::nextafter (std::fabs (rounded), std::numeric_limits<float>::infinity()) - std::fabs (rounded);
            // The float result may differ by the rounding to float plus the dither, so the
            // allowance is a step and a half instead of equality.
            ASSERT_LE (std::fabs (static_cast<double> (fv) - dv), 1.5 * ulp) << "frame " << i;
            ditherMoved += fv != rounded ? 1 : 0;
        }
    }
    // Counts both channels, so more than 204 of 4096 samples must have moved; a float path without
    // dither would fail here.
    EXPECT_GT (ditherMoved, f.frames() / 10);
    EXPECT_EQ (source.left, input.left); // the input buffers are only read

    // Both paths must advance the seeds equally, even though the double path does not use them for
    // dither.
    EXPECT_EQ (floatPort->noise().left, doublePort->noise().left);
    EXPECT_EQ (floatPort->noise().right, doublePort->noise().right);
}

// ---------------------------------------------------------------------------
// Registry and hosted instances

TEST_F (EffectFrameRegistry, UnknownNamesGiveNothingAndLaterCallsWork)
{
    // Lookup is exact and case-sensitive: a miss returns null instead of throwing, and no entry is
    // created by it.
    EXPECT_EQ (aw::create ("NoSuchEffect", { "Trillith", "x" }), nullptr);
    EXPECT_EQ (aw::create ("wider", { "Trillith", "x" }), nullptr);
    EXPECT_EQ (aw::create ("", { "Trillith", "x" }), nullptr);
    const auto effect = aw::create ("Wider", { "Trillith", "x" });
    ASSERT_NE (effect, nullptr);
    EXPECT_STREQ (effect->name(), "Wider");
    EXPECT_EQ (effect->seed(), aw::seedFor ("Wider", { "Trillith", "x" }));
}

TEST_F (EffectFrameRegistry, ListsEveryNameOnceInByteOrder)
{
    for (const char* name : tenNames)
        ASSERT_TRUE (aw::detail::registerEffect (name, probeFactory()));
    EXPECT_TRUE (aw::detail::registerEffect ("Drive", probeFactory())); // replaces, keeps one entry

    // Order follows the byte values and not the order of registration: "DeRez3" comes before
    // "Distortion" because 'e' is below 'i', and "Drive" follows with 'r'.
    EXPECT_EQ (aw::available(), (std::vector<std::string> { "Air3", "ChorusEnsemble", "DeRez3", "Distortion", "Drive",
                                                            "Galactic3", "PitchDelay", "StereoDoubler", "Vibrato", "Wider" }));
}

TEST_F (EffectFrameRegistry, AFailingFactoryGivesNoInstance)
{
    // The exception stops inside create and the caller gets null, so code that builds effects has
    // to test the pointer.
    ASSERT_TRUE (aw::detail::registerEffect ("Galactic3", [] (uint64_t) -> std::unique_ptr<aw::Effect> { throw std::runtime_error ("no"); }));
    EXPECT_EQ (aw::create ("Galactic3", { "Trillith", "shimmer" }), nullptr);

    // An empty factory can be registered, but create then returns null just as it does for one
    // that throws.
    ASSERT_TRUE (aw::detail::registerEffect ("Galactic3", aw::EffectFactory {}));
    EXPECT_EQ (aw::create ("Galactic3", { "Trillith", "shimmer" }), nullptr);

    EXPECT_NE (aw::create ("Wider", { "Trillith", "width" }), nullptr);
}

TEST_F (EffectFrameHosted, SameKeyGivesTheSameNoiseAndAnotherSlotOther)
{
    const auto a = aw::create ("Wider", { "Trillith", "width" });
    const auto b = aw::create ("Wider", { "Trillith", "width" });
    const auto c = aw::create ("Wider", { "Trillith", "chorus" });
    ASSERT_TRUE (a && b && c);
    EXPECT_EQ (a->seed(), b->seed());
    EXPECT_NE (a->seed(), c->seed());

    // With silent input the output is nothing but noise, so this compares the seeds and not the
    // processing.
    const Stereo silence (512);
    const Stereo outA = processed (*a, silence), outB = processed (*b, silence), outC = processed (*c, silence);
    EXPECT_TRUE (sameBits (outA, outB));
    EXPECT_FALSE (sameBits (outA, outC));

    const Stereo signal = testSignal (512);
    // Both instances have the same history by now, so they must stay equal on a second block too.
    EXPECT_TRUE (sameBits (processed (*a, signal), processed (*b, signal)));
}

TEST_F (EffectFrameHosted, InterfaceTextsAndUnknownIndices)
{
    const auto effect = aw::create ("Wider", { "Trillith", "width" });
    ASSERT_NE (effect, nullptr);
    EXPECT_EQ (effect->numParameters(), 2);
    EXPECT_EQ (effect->parameterName (0), "Gain");
    EXPECT_EQ (effect->parameterName (1), "Smoothin");
    effect->setParameter (0, 0.5f);
    EXPECT_EQ (effect->parameterDisplay (0), "50.00");
    EXPECT_EQ (effect->getParameter (0), 0.5f);
    // The hosted effect starts from an empty string, so an index the port ignores comes back as ""
    // to the caller.
    EXPECT_EQ (effect->parameterName (2), "");
    EXPECT_EQ (effect->parameterDisplay (-1), "");
    EXPECT_EQ (effect->getParameter (7), 0.0f);
}

TEST_F (EffectFrameHosted, ResetBehavesLikeAFreshInstance)
{
    const aw::SeedKey key { "Trillith", "width" };
    const auto used = aw::create ("Wider", key);
    used->setSampleRate (96000.0);
    used->setParameter (0, 0.9f);
    used->setParameter (1, 0.3f);
    // Moves the filter state and the dither seeds away from their starting values, so a reset that
    // missed either one would be heard in the comparison.
    processed (*used, testSignal (1000));
    used->reset();
    EXPECT_EQ (used->getParameter (0), 0.9f);
    EXPECT_EQ (used->getParameter (1), 0.3f);

    const auto fresh = aw::create ("Wider", key);
    fresh->setSampleRate (96000.0);
    fresh->setParameter (0, 0.9f);
    fresh->setParameter (1, 0.3f);

    const Stereo signal = testSignal (700);
    // This also covers the sample rate: if the reset had gone back to 44100, the smoothing
    // coefficient would differ from that of the fresh instance.
    EXPECT_TRUE (sameBits (processed (*used, signal), processed (*fresh, signal)));

    // The double path after reset matches too.
    used->reset();
    // The first fresh instance has already processed a block, so its state and seeds have moved on
    // and another one is needed.
    const auto fresh2 = aw::create ("Wider", key);
    fresh2->setSampleRate (96000.0);
    fresh2->setParameter (0, 0.9f);
    fresh2->setParameter (1, 0.3f);
    std::vector<double> l1 (300, 0.25), r1 (300, -0.5), l2 = l1, r2 = r1;
    double* c1[2] = { l1.data(), r1.data() };
    double* c2[2] = { l2.data(), r2.data() };
    used->process (c1, c1, 300);
    fresh2->process (c2, c2, 300);
    EXPECT_EQ (l1, l2);
    EXPECT_EQ (r1, r2);
}

TEST_F (EffectFrameHosted, AFailedBuildGivesNothingAndAFailedResetPassesAudio)
{
    ASSERT_TRUE (aw::detail::registerEffect ("Air3", [] (uint64_t seed) -> std::unique_ptr<aw::Effect> {
        return std::make_unique<aw::detail::HostedEffect<FlakyPort>> (seed);
    }));
    const aw::SeedKey key { "Trillith", "air" };

    FlakyPort::failing = true;
    // The exception from the port's constructor passes through the factory and ends in create as
    // null.
    EXPECT_EQ (aw::create ("Air3", key), nullptr);

    FlakyPort::failing = false;
    const auto effect = aw::create ("Air3", key);
    ASSERT_NE (effect, nullptr);
    const Stereo signal = testSignal (64);
    // The comparison allows a few float steps because the output is dithered.
    EXPECT_FLOAT_EQ (processed (*effect, signal).left[5], -signal.left[5]);

    FlakyPort::failing = true;
    // Unlike create, reset lets the exception out. The effect object survives without a port, so
    // it reports no parameters and passes audio on.
    EXPECT_THROW (effect->reset(), std::runtime_error);
    EXPECT_EQ (effect->numParameters(), 0);
    EXPECT_EQ (effect->parameterName (0), "");
    // Bit equality here means that no dither is added while there is no port.
    EXPECT_TRUE (sameBits (processed (*effect, signal), signal));

    FlakyPort::failing = false;
    // The effect keeps what it needs to build its port, so a later reset brings it back.
    effect->reset();
    EXPECT_EQ (effect->numParameters(), 1);
    EXPECT_FLOAT_EQ (processed (*effect, signal).left[5], -signal.left[5]);
}

TEST_F (EffectFrameHosted, SampleRateChangeKeepsTheStateAndAppliesFromTheNextCall)
{
    const aw::SeedKey key { "Trillith", "width" };
    auto make = [&] {
        auto e = aw::create ("Wider", key);
        e->setParameter (1, 0.5f);
        return e;
    };
    const auto changed = make(), kept = make(), freshAtNewRate = make();
    // Starts at the new rate with no history, which gives the value a cleared state would produce.
    freshAtNewRate->setSampleRate (88200.0);

    const Stereo ones (200, 1.0f);
    // With smoothing 0.5 and overallScale() at 1, 200 ones bring the state to about 0.98.
    processed (*changed, ones);
    processed (*kept, ones);
    changed->setSampleRate (88200.0);

    const Stereo next (1, 1.0f);
    const float afterChange = processed (*changed, next).left[0];
    const float continued = processed (*kept, next).left[0];
    const float fromRest = processed (*freshAtNewRate, next).left[0];

    EXPECT_GT (afterChange, 0.5f);           // the smoother kept its state
    EXPECT_LT (fromRest, 0.05f);
    // With overallScale() doubled, the step covers 1 / 101 of the remaining distance instead of 1
    // / 51, so the changed instance ends slightly below the one that kept its rate.
    EXPECT_LT (afterChange, continued);      // and moves at the new, slower rate
}

// ---------------------------------------------------------------------------
// The holder

namespace
{
// Shared by all recording effects, because the log has to outlive the instances in order to show
// their destruction.
std::vector<std::string> holderLog;
int instancesMade = 0;
uint64_t lastRecordedSeed = 0;

// Records what a holder asks of its instance.
class RecordingEffect final : public aw::Effect
{
public:
    // The number is taken before the first entry is logged, so entries of an old and a new
    // instance can be told apart.
    explicit RecordingEffect (uint64_t s) : seedValue (s), id (++instancesMade) { log ("create"); }
    ~RecordingEffect() override { log ("destroy"); }

    const char* name() const override { return "Drive"; }
    uint64_t seed() const override { return seedValue; }
    void setSampleRate (double rate) override { log ("rate " + std::to_string (static_cast<int> (rate))); }
    int numParameters() const override { return 4; }
    void setParameter (int index, float value) override
    {
        char text[64];
        // %g drops trailing zeros, so 0.25 logs as "0.25" and 0.0 as "0"; the expected strings
        // below depend on it.
        std::snprintf (text, sizeof (text), "set %d %g", index, static_cast<double> (value));
        log (text);
    }
    float getParameter (int) override { return 0.0f; }
    std::string parameterName (int) override { return {}; }
    std::string parameterDisplay (int) override { return {}; }
    void process (float** inputs, float** outputs, int frames) override
    {
        // This compares the two channel arrays, not the channels in them, so "in place" is logged
        // when the caller passes one array for both.
        log ("process " + std::to_string (frames) + (inputs == outputs ? " in place" : ""));
        for (int i = 0; i < frames; ++i)
        {
            outputs[0][i] = -inputs[0][i];
            outputs[1][i] = -inputs[1][i];
        }
    }
    // Logged with a text of its own, so a holder that used the double path would fail the exact
    // log comparison.
    void process (double**, double**, int) override { log ("process double"); }
    void reset() override { log ("reset"); }

private:
    void log (const std::string& what) const { holderLog.push_back (std::to_string (id) + " " + what); }

    uint64_t seedValue;
    int id;
};

std::vector<std::string> takeLog()
{
    // Copies and clears, so each check sees just the calls made since the previous one.
    auto log = holderLog;
    holderLog.clear();
    return log;
}
} // namespace

TEST_F (EffectFrameHolder, SendsOnlyChangesAndGivesEveryNewInstanceTheValues)
{
    // The log and the counter may hold leftovers, and the expected entries count instances from 1.
    holderLog.clear();
    instancesMade = 0;
    ASSERT_TRUE (aw::detail::registerEffect ("Drive", [] (uint64_t seed) -> std::unique_ptr<aw::Effect> {
        lastRecordedSeed = seed;
        return std::make_unique<RecordingEffect> (seed);
    }));

    // Building a holder does not build its effect; that waits for prepare. Until a value is sent,
    // its entry holds -1.
    trl::AwEffect holder ("Drive", "engine.drive");
    EXPECT_EQ (holder.effect, nullptr);
    for (const float v : holder.values)
        EXPECT_EQ (v, -1.0f);

    holder.send (0, 0.25f); // remembered before there is an instance
    holder.prepare (48000.0);
    EXPECT_EQ (lastRecordedSeed, aw::seedFor ("Drive", { "Trillith", "engine.drive" }));
    // The rate comes before the parameters, and the values never sent are left out, so the
    // instance keeps its own defaults for them.
    EXPECT_EQ (takeLog(), (std::vector<std::string> { "1 create", "1 rate 48000", "1 set 0 0.25" }));

    // A stored -1 differs from 0, so even a first value of 0 reaches the instance, and the repeat
    // is then dropped. The 0.25 for index 0 was already delivered by prepare.
    holder.send (1, 0.0f); // forced after prepare
    holder.send (1, 0.0f);
    holder.send (0, 0.25f);
    holder.send (0, 0.5f);
    holder.send (0, 0.5f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    holder.send (2, nan);
    holder.send (2, nan); // a NaN always counts as a change
    // Indices outside the stored values are ignored and do not reach the instance.
    holder.send (12, 0.5f);
    holder.send (-1, 0.5f);
    EXPECT_EQ (takeLog(), (std::vector<std::string> { "1 set 1 0", "1 set 0 0.5", "1 set 2 nan", "1 set 2 nan" }));

    Stereo block (16, 0.5f);
    holder.process (block.left.data(), block.right.data(), block.frames());
    // An empty block ends in the holder and leaves no entry in the log.
    holder.process (block.left.data(), block.right.data(), 0);
    EXPECT_EQ (takeLog(), (std::vector<std::string> { "1 process 16 in place" }));
    EXPECT_EQ (block.left[0], -0.5f);

    // A new rate: the new instance is made before the old goes, gets the rate
    // first and then every value sent (never-sent and NaN entries stay default).
    holder.prepare (96000.0);
    // The values are replayed in index order with the latest one for each index, so index 0 gets
    // 0.5 and not the earlier 0.25.
    EXPECT_EQ (takeLog(), (std::vector<std::string> { "2 create", "1 destroy", "2 rate 96000", "2 set 0 0.5", "2 set 1 0" }));
    // The replay counts as sent, so repeating the value is no change.
    holder.send (0, 0.5f);
    EXPECT_TRUE (takeLog().empty());
}

TEST_F (EffectFrameHolder, WithoutAnInstanceValuesAreKeptAndAudioPasses)
{
    trl::AwEffect holder ("NoSuchEffect", "nowhere");
    // An unknown name leaves the holder without an effect, but prepare does not fail and the other
    // calls still work.
    holder.prepare (44100.0);
    EXPECT_EQ (holder.effect, nullptr);
    holder.send (3, 0.75f);
    EXPECT_EQ (holder.values[3], 0.75f);

    Stereo block = testSignal (64);
    const Stereo original = block;
    holder.process (block.left.data(), block.right.data(), block.frames());
    EXPECT_TRUE (sameBits (block, original));
}

TEST_F (EffectFrameHolder, EveryPrepareStartsTheSameFreshInstance)
{
    trl::AwEffect holder ("Wider", "width");
    // The same effect name and slot give the same seed, so the two holders should agree bit for
    // bit.
    trl::AwEffect twin ("Wider", "width");
    holder.prepare (44100.0);
    twin.prepare (44100.0);
    holder.send (1, 0.2f);
    twin.send (1, 0.2f);

    auto run = [] (trl::AwEffect& h, Stereo s) {
        // The signal is passed by value, so each run starts from the same input.
        h.process (s.left.data(), s.right.data(), s.frames());
        return s;
    };
    const Stereo signal = testSignal (400);
    const Stereo first = run (holder, signal);
    EXPECT_TRUE (sameBits (first, run (twin, signal)));

    // Uses up noise and moves the filter, so the next prepare has something to undo.
    run (holder, testSignal (123));
    holder.prepare (44100.0);
    // Preparing at an unchanged rate still starts a new instance. No value is sent afterwards, so
    // the match also shows that the smoothing of 0.2 was replayed.
    EXPECT_TRUE (sameBits (run (holder, signal), first));
}
