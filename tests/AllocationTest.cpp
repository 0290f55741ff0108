/*
 * Proves that audio processing does not touch the heap by replacing the global operator new and
 * delete of the whole test binary. A CountAllocations object zeroes a shared counter and arms a
 * per-thread flag; while it lives, allocations made on that thread are counted. The processor
 * tests go through countedBlock, which arms the counter around processBlock alone, and the
 * granular test arms it around Prepare and Process. Set-up, parameter changes and the gtest checks
 * on the totals stay outside the counted stretches.
 */
#include "ModuleRig.h"
#include "CloudsRig.h"
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

// Every heap allocation of the test binary passes through here; the counter only
// counts while a test has armed it, on its own thread.
namespace
{
// Both variables are constant-initialised, so operator new can already use them for allocations
// made during static initialisation, before main. The flag is per thread, so work on other threads
// does not disturb a count.
thread_local bool counting = false;
std::atomic<long> allocations { 0 };

void* allocate (std::size_t size)
{
    // Counted before the attempt, so a request that fails is counted too.
    if (counting)
        allocations.fetch_add (1);
    // operator new must return a non-null pointer even for size 0, where malloc may return null,
    // so one byte is requested instead.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// Use one at a time: a second object would zero the shared counter, and its end would disarm the
// first.
struct CountAllocations
{
    CountAllocations()
    {
        allocations = 0;
        counting = true;
    }
    ~CountAllocations() { counting = false; }
    long count() const { return allocations.load(); }
};
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // allocate reports failure by throwing, but this form must answer with null and may not let an
    // exception out.
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
// Memory comes from malloc, so each matching delete has to hand it to free. The sized forms ignore
// the size, and releasing is not counted.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

using namespace trltest;

namespace
{
/** Processes n samples of a sine, continuing at phase, and counts the allocations. */
long countedBlock (TrillithAudioProcessor& p, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, int n, int& phase)
{
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; ++i)
            buffer.setSample (ch, i, sine (phase + i));
    phase += n;
    // Refers to the first n samples of buffer without copying them, so n must not exceed the
    // buffer's length. It is built before the counter is armed.
    juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, n);

    CountAllocations counter;
    p.processBlock (block, midi);
    return counter.count();
}
} // namespace

TEST (Allocation, ProcessBlockNeverAllocatesUpToThePreparedSize)
{
    constexpr int prepared = 512;
    TrillithAudioProcessor p;
    // Every voice and stage of the pitch engine runs.
    for (const char* id : { "harmOn", "octOn", "dblOn", "vibOn", "whamOn" })
        setParam (p, id, 1.0f);
    for (const char* id : { "octSub2", "octUp1", "harmVoice3", "harmVoice4" })
        setParam (p, id, 3.0f);
    setParam (p, "drive", 5.0f);
    setParam (p, "mix", 50.0f);
    setParam (p, "mode", 1.0f);
    p.prepareToPlay (48000.0, prepared);

    juce::AudioBuffer<float> buffer (2, prepared);
    juce::MidiBuffer midi;
    // Reserves the event storage up front, outside the counted blocks.
    midi.ensureSize (1024);
    midi.addEvent (juce::MidiMessage::noteOn (1, 64, 0.7f), 0);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, 90), 0);

    // Gains ramping, bypass fading and a dry-path slide all run inside the counted blocks.
    setParam (p, "input", 4.0f);
    setParam (p, "output", -3.0f);
    setParam (p, "bypass", 1.0f);

    {
        CountAllocations probe; // the counter itself must see allocations
        std::vector<float> v (100);
        juce::String s ("not a short string at all, so it lives on the heap");
        // Guards against an empty pass: if the replaced operators were not in use, the totals
        // below would be zero whatever the processor did. The vector and the string account for at
        // least one allocation each.
        EXPECT_GE (probe.count(), 2);
    }

    long total = 0;
    int phase = 0;
    // Runs each block length from 1 to 512 once, about 2.7 s of audio; bypass is released at
    // length 256, so the fade runs in both directions.
    for (int n = 1; n <= prepared; ++n)
    {
        if (n == prepared / 2)
            setParam (p, "bypass", 0.0f);
        total += countedBlock (p, buffer, midi, n, phase);
    }
    EXPECT_EQ (total, 0);
}

TEST (Allocation, RackModulesSwitchingNeverAllocate)
{
    constexpr int prepared = 256;
    TrillithAudioProcessor p;
    const auto switches = trltest::builtModuleSwitches();
    const auto count = switches.size();
    setParam (p, "cmpOn", 1.0f);
    setParam (p, "eqOn", 1.0f);
    setParam (p, "eqLow", 6.0f);
    setParam (p, "eqMid", -4.0f);
    setParam (p, "fltOn", 1.0f);
    setParam (p, "rngOn", 1.0f);
    setParam (p, "vocOn", 1.0f);
    p.prepareToPlay (48000.0, prepared);

    juce::AudioBuffer<float> buffer (2, prepared);
    juce::MidiBuffer midi;
    long total = 0;
    int phase = 0;
    for (int b = 0; b < 200; ++b)
    {
        // Switches flip between blocks: fades, drains and coefficient changes all run.
        if (b % 10 == 0)
        {
            // Takes the next switch every tenth block and wraps round, which needs a non-empty
            // list. Twenty flips happen in all, so in a shorter list some switches flip back
            // again.
            const auto& id = switches[(size_t) (b / 10) % count];
            setParam (p, id, getParam (p, id) >= 0.5f ? 0.0f : 1.0f);
        }
        if (b % 7 == 0)
            setParam (p, "eqMidFreq", 500.0f + 50.0f * (float) b);
        // Choices cross-fade from the old option to the new.
        if (b % 3 == 0)
        {
            setParam (p, "fltType", (float) ((b / 3) % 4));
            setParam (p, "rngWave", (float) ((b / 3) % 3));
            setParam (p, "dlySync", (float) ((b / 3) % 21));
            setParam (p, "vocCarrier", (float) ((b / 3) % 5));
        }
        // 37 shares no factor with 256, so the 200 blocks all differ in length: 1, 38, 75 and so
        // on, with the full 256 at b = 83.
        const int n = 1 + (b * 37) % prepared;
        total += countedBlock (p, buffer, midi, n, phase);
    }
    EXPECT_EQ (total, 0);
}

TEST (Allocation, GranularEngineNeverAllocatesInAnyPath)
{
    for (const auto mode : { clouds::PLAYBACK_MODE_GRANULAR, clouds::PLAYBACK_MODE_STRETCH,
                             clouds::PLAYBACK_MODE_LOOPING_DELAY, clouds::PLAYBACK_MODE_SPECTRAL })
        for (const int channels : { 1, 2 })
        {
            cloudstest::Engine e (mode, channels, channels == 1);
            e.params().density = 0.9f;
            e.params().feedback = 0.5f;
            e.params().gate = true;
            auto source = cloudstest::noise (8);
            std::vector<clouds::ShortFrame> in (32), out (32);
            long total = 0;
            for (int b = 0; b < 200; ++b)
            {
                for (auto& f : in)
                    f = source (0);
                e.params().freeze = b >= 120;
                // Triggers fall on blocks 0, 50, 100 and 150; freeze starts at 120, so the last
                // one meets a frozen engine.
                e.params().trigger = b % 50 == 0;
                CountAllocations counter;
                e.p().Prepare();
                e.p().Process (in.data(), out.data(), 32);
                total += counter.count();
            }
            EXPECT_EQ (total, 0) << mode << " " << channels;
        }
}
