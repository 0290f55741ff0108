#include "engine/pitch/PitchEngine.h"

#include "engine/ModuleRecord.h"
#include "engine/SetUpBeside.h"
#include "engine/SignalGuard.h"
#include "effects/StereoDoubler.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

namespace trl
{
namespace
{
// The onsets are measured over three octaves of shift either way: on every semitone up
// to an octave, with the tone starting at four places in a shifter block, and on every
// third semitone beyond, at two places; over a floor, on every third semitone only.
constexpr int onsetRange = 36;
constexpr int onsetPhases = 4;
constexpr int onsetPlaces (int semitones, bool overFloor)
{
    if (semitones % 3 != 0 && (overFloor || semitones < -12 || semitones > 12))
        return 0;
    return semitones >= -12 && semitones <= 12 ? 4 : 2;
}
// A voice's onset: where its 5 ms level first comes within 14 dB of its level 100 to
// 150 ms on.
constexpr double onsetWindowSeconds = 0.005;
constexpr double onsetSteadyFrom = 0.10, onsetSteadyTo = 0.15;
constexpr double onsetPower = 0.04;
// The floors the onsets are measured over as well, in dB under the tone's rms, each heard
// for 150 ms before the tone. A shifter that has heard a floor of noise up to the start
// builds it up otherwise than out of silence: with the quality on, a deep floor puts
// a start upwards later (an octave up 31 ms against 21 ms from silence at 48 kHz) and
// one downwards sooner, a shallow one leaves it nearer its start from silence; with the
// quality off a shallow floor brings a start upwards sooner (an octave up 14 ms against
// 20 ms). Floors between the two take a blend of their lags.
constexpr double onsetFloorDb[PitchEngine::numOnsetFloors] = { 0.0, 66.0, 40.0 };
constexpr double onsetFloorSeconds = 0.15;
// After a voice's own sound, zeros as short as this leave the shifter starting as it does
// from silence (within 2 ms after 100 ms of them; 6 ms an octave up after 60 ms). A quiet
// level above digital silence is a floor once it has lasted longer than a note's tail
// or a start's quiet beginning out of the shifter.
constexpr double onsetZerosSeconds = 0.02;
constexpr double onsetFloorLongSeconds = 0.1;
constexpr double onsetBlendFrom = 40.0, onsetBlendTo = 56.0;
// The most the report rises for the onsets: 1167 samples with the quality on, 1238 with it
// off. The shifter's lags are about as many samples at 44.1 kHz as at 48 kHz, not as many
// milliseconds; above 48 kHz the most is 24.3 and 25.8 ms.
constexpr int onsetReserveSamples[2] = { 1167, 1238 };
// Below this a sample counts as silence to the onset delay.
constexpr float onsetSilence = 1.0e-5f;
// Above it, a voice's level (its mean square over about 5 ms) counts as silence where it
// is 30 dB under the loudest the voice has been lately and within 8 dB of the quietest:
// the noise floor between words, but not a note's tail or a soft consonant over it. The
// loudest falls by 6 dB a second, the quietest rises by as much.
constexpr double onsetLevelSeconds = 0.005;
constexpr double onsetUnderLoud = 1.0e-3;
constexpr double onsetOverFloor = 6.3;
constexpr double onsetTrackDbPerSecond = 6.0;
constexpr double unknownFloor = 1.0e30;
// The onset delay glides by at most this much per sample (3.4 cents while it moves) and
// leaves a change of less than 1 ms where it is while the voice sounds.
constexpr double onsetGlideSpeed = 1.0 / 512.0;
constexpr double onsetDeadbandSeconds = 0.001;
} // namespace

PitchEngine::PitchEngine() = default;

void PitchEngine::connect (juce::AudioProcessorValueTreeState& state, const kestrun::unit::UnitCharacter* unitCharacter)
{
    character = unitCharacter;

    static constexpr const char* globals[numGlobals] = {
        "mode", "pitch", "fine", "glide", "formant", "link", "keySource", "key", "scale", "drive", "mix", "freeze",
        "harmOn", "octOn", "dblOn", "vibOn", "whamOn"
    };
    for (int g = 0; g < numGlobals; ++g)
        raw[g] = state.getRawParameterValue (globals[g]);

    for (int m = 0; m < 5; ++m)
        for (int s = 0; s < 8; ++s)
        {
            const auto id = moduleParamId (static_cast<ModuleId> (m), s);
            stage[m][s] = id.isEmpty() ? nullptr : state.getRawParameterValue (id);
        }
}

void PitchEngine::prepare (double newSampleRate, int maxBlockSize, bool lowLatencyMode)
{
    sampleRate = newSampleRate;
    maxBlock = std::max (maxBlockSize, 1);
    lowLatency = lowLatencyMode;
    // A measurement of another rate or quality's floor tables is given up before the
    // voices set up; one of these goes on.
    if (floorRate != (int) std::lround (sampleRate) || floorLowLatency != lowLatency)
        stopFloorMeasurement();

    tracker.prepare (sampleRate);

    // With the quality on the voices hear the input as late as the tracker reports
    // its pitch, so that a target belongs to the audio it is given with; in
    // low-latency mode they hear it at once and a target belongs to audio that old.
    reportDelay = tracker.getLatencySamples() + trackerReportDelay (sampleRate);
    trackerLatency = lowLatency ? 0 : reportDelay;
    // Two octaves down a plain shift builds up later than the report can hold with the
    // quality off; the library's own formants bring that voice in sooner.
    octaveVoices[0].libraryFormants = lowLatency;
    std::array<std::thread, 8> preparing;
    int index = 0;
    for (RbVoice* v : voices())
    {
        v->scaleAge = reportDelay - trackerLatency;
        v->startLevel = onsetSilence;
        v->startQuiet = std::max (1, (int) (onsetZerosSeconds * sampleRate));
        // A fresh shifter takes a while to set up: the voices prepare side by side
        // (one after another where no thread can be had).
        preparing[(size_t) index++] = setUpBeside ([this, v] { v->prepare (sampleRate, v == &mainVoice ? 2 : 1, lowLatency); });
    }
    for (auto& t : preparing)
        if (t.joinable())
            t.join();

    // With the quality on the main voice's fast corrections bend its input before its
    // shifter; the other voices are delayed by the line's centre as well.
    if (! lowLatency)
        bendLine.prepare (sampleRate, mainVoice);
    else
        vibratoAhead.prepare (sampleRate, reportDelay - mainVoice.blockSize / 2 - chunkSize / 2);
    const int bendDelay = lowLatency ? 0 : bendLine.centreDelay();

    // The report holds the latest onset of a lead up to an octave away, and enough for
    // the octaver's lowest voice to start within 10 ms of an unshifted lead where the
    // voices' input has no earlier tap for it; the voices that build up sooner are held
    // back after their shifters by the rest.
    measureOnsetLags();
    onsetReserve = (int) std::ceil (onsetLag (0.25)) - (int) (0.01 * sampleRate) - trackerLatency;
    for (int k = -12; k <= 12; ++k)
        onsetReserve = std::max (onsetReserve, (int) std::ceil (onsetLag (std::exp2 (k / 12.0))));
    const int most = onsetReserveSamples[lowLatency ? 1 : 0];
    onsetReserve = std::min (onsetReserve, std::max (most, (int) std::floor (most * sampleRate / 48000.0)));
    // A chunk holds at least one sample: this many readings cover the reserve.
    int readingCount = 1;
    while (readingCount < onsetReserve + 2)
        readingCount <<= 1;
    readings.assign ((size_t) readingCount, Reading {});
    for (auto& d : onsetDelays)
    {
        d.prepare (onsetReserve, &d == onsetDelays ? 2 : 1, sampleRate);
        d.floorLagsReady = &onsetLags->floorsReady;
        d.speed = onsetGlideSpeed;
        d.deadband = onsetDeadbandSeconds * sampleRate;
    }

    // With the quality on, the lead's start after rest may move its blocks.
    mainVoice.placeStart = lowLatency ? nullptr : &PitchEngine::placeLeadStart;
    mainVoice.startOwner = this;

    // Every voice delays by the largest delay of the eight, so all of them line up.
    int padded = 0;
    for (const RbVoice* v : voices())
        padded = std::max (padded, v->measuredDelay);
    for (RbVoice* v : voices())
    {
        v->paddedDelay = v == &mainVoice ? padded : padded + bendDelay;
        v->reset();
    }

    latencySamples = trackerLatency + padded + bendDelay + onsetReserve;

    const juce::dsp::ProcessSpec stereo { sampleRate, (juce::uint32) chunkSize, 2 };
    const juce::dsp::ProcessSpec mono { sampleRate, (juce::uint32) chunkSize, 1 };
    dryAlign.prepare (stereo);
    dryAlign.setMaximumDelayInSamples (trackerLatency + 8);
    dryAlign.setDelay ((float) trackerLatency);
    mixAlign.prepare (stereo);
    mixAlign.setMaximumDelayInSamples (latencySamples + chunkSize + 8);
    mixAlign.setDelay ((float) latencySamples);
    // Taps from the undelayed input to 100 ms later than the lead's.
    int ringSize = 1;
    while (ringSize < trackerLatency + (int) (0.1 * sampleRate) + 2 * chunkSize)
        ringSize <<= 1;
    voiceInput.assign ((size_t) ringSize, 0.0f);
    int levelSize = 1;
    while (levelSize < latencySamples + chunkSize + 1)
        levelSize <<= 1;
    levelRing.assign ((size_t) levelSize, 0.0f);

    for (auto& f : subFilters)
    {
        f.prepare (mono);
        f.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
    }
    upOctaveDelay.prepare (mono);
    upOctaveDelay.setMaximumDelayInSamples ((int) std::ceil (0.013 * sampleRate) + 4);
    doublerDelay.prepare (stereo);
    doublerDelay.setMaximumDelayInSamples ((int) std::ceil (0.061 * sampleRate) + 4);
    doublerTone.prepare (stereo);
    doublerTone.setType (juce::dsp::StateVariableTPTFilterType::lowpass);

    levelMatch.prepare (sampleRate);
    voiceFadeStep = fadeStep (sampleRate);
    vibratoFade.gain.setStep (voiceFadeStep);
    doublerFade.gain.setStep (voiceFadeStep);
    const auto setSteps = [this] (VoiceFade& f) {
        f.input.setStep (voiceFadeStep);
        f.output.setStep (voiceFadeStep);
    };
    std::for_each (std::begin (harmonyFades), std::end (harmonyFades), setSteps);
    std::for_each (std::begin (octaveFades), std::end (octaveFades), setSteps);
    vibratoFade.drainSamples = 16512;
    // The doubler's silence runs through the takes' delay and the whole of the effect's
    // buffer, which it steps through once every 1 to 4 frames as the rate rises.
    const int doublerPeriod = juce::jlimit (1, 4, (int) std::floor (sampleRate / 44100.0));
    doublerFade.drainSamples = std::max (8320, doublerDelay.getMaximumDelayInSamples()
                                                   + kestrun::airwindows::fx_StereoDoubler::StereoDoubler::span * doublerPeriod + chunkSize);
    tapFadeLength = std::max (1, (int) std::lround (0.005 * sampleRate));

    for (auto& s : scratch)
        s.assign ((size_t) scratchSize, 0.0f);
    periodSpan.assign ((size_t) std::ceil (3.2 * sampleRate / pitchFloorHz) + 8, 0.0f);

    reset();
    startFloorMeasurement();
}

int PitchEngine::trackerReportDelay (double rate)
{
    static std::mutex cacheLock;
    static std::map<int, int> cache;
    const std::lock_guard<std::mutex> lock (cacheLock);
    const int key = (int) std::lround (rate);
    if (auto found = cache.find (key); found != cache.end())
        return found->second;

    // Harmonic tones on notes that step by two semitones, or glide by four per
    // second: how much later than its nominal latency the tracker reports the
    // step, and how far behind it follows the glide. The delay is the mean of the two.
    const auto measure = [rate] (bool glide) {
        PitchTracker probe;
        probe.prepare (rate);
        const int latency = probe.getLatencySamples();
        const int change = (int) (0.5 * rate), length = change + (int) (0.5 * rate);
        const auto noteAt = [&] (int i) {
            return glide ? 55.0 + 4.0 * std::max (0, i - change) / rate : (i < change ? 55.0 : 57.0);
        };
        std::vector<float> tone ((size_t) chunkSize);
        double phase = 0.0, lagSum = 0.0;
        int lags = 0;
        for (int start = 0; start + chunkSize <= length; start += chunkSize)
        {
            for (int i = 0; i < chunkSize; ++i)
            {
                double v = 0.0;
                for (int k = 1; k <= 6; ++k)
                    v += std::sin (phase * k) / k;
                tone[(size_t) i] = (float) (0.12 * v);
                const double hz = 440.0 * std::exp2 ((noteAt (start + i) - 69.0) / 12.0);
                phase = std::fmod (phase + juce::MathConstants<double>::twoPi * hz / rate, juce::MathConstants<double>::twoPi * 6.0);
            }
            probe.push (tone.data(), chunkSize);
            const float hz = probe.getHz();
            const int stamp = start + chunkSize - latency;
            if (hz <= 0.0f || stamp <= change)
                continue;
            const double note = 12.0 * std::log2 ((double) hz / 440.0) + 69.0;
            if (! glide && note > 56.0)
                return (double) (stamp - change);
            if (glide && stamp > change + (int) (0.2 * rate))
            {
                lagSum += (noteAt (stamp) - note) / 4.0 * rate;
                ++lags;
            }
        }
        return lags > 0 ? lagSum / lags : 0.0;
    };
    const int delay = std::max (0, (int) std::lround (0.5 * (measure (false) + measure (true))));
    cache.emplace (key, delay);
    return delay;
}

namespace
{
/** The onset lags of every rate and quality prepared, for the whole process. */
struct OnsetLagCache
{
    struct Key
    {
        int rate;
        bool low;
        bool operator< (const Key& o) const { return rate != o.rate ? rate < o.rate : low < o.low; }
    };
    std::mutex lock;
    std::condition_variable settled; // a floor measurement ended
    std::map<Key, PitchEngine::OnsetLags> lags;
};

OnsetLagCache& onsetLagCache()
{
    static OnsetLagCache cache;
    return cache;
}
} // namespace

void PitchEngine::measureOnsetLags()
{
    auto& cache = onsetLagCache();
    const std::lock_guard<std::mutex> lock (cache.lock);
    auto& lags = cache.lags[{ (int) std::lround (sampleRate), lowLatency }];
    onsetLags = &lags;
    if (lags.tables[fromSilence].empty())
        measureOnsetTables (sampleRate, lowLatency, false, lags.tables, (int) juce::jlimit (1u, 3u, std::thread::hardware_concurrency()),
                            nullptr);
}

void PitchEngine::startFloorMeasurement()
{
    // The floors are measured on one thread beside the audio, while the table from
    // silence holds every start. What is found goes to the cache entry, which outlives
    // the engine; the thread reads nothing of the engine but its cancel flag.
    auto& cache = onsetLagCache();
    std::unique_lock<std::mutex> lock (cache.lock);
    auto& lags = cache.lags[{ (int) std::lround (sampleRate), lowLatency }];
    if (lags.floorsReady.load() || lags.floorsMeasuring)
        return;
    lags.floorsMeasuring = true;
    lock.unlock();
    if (floorMeasuring.joinable())
        floorMeasuring.join(); // ended: its entry is not measuring any more
    floorCancel.store (false);
    floorRate = (int) std::lround (sampleRate);
    floorLowLatency = lowLatency;
    floorMeasuring = setUpBeside ([&cache, &lags, rate = sampleRate, low = lowLatency, cancel = &floorCancel] {
        OnsetTables found;
        bool done = false;
        try
        {
            done = measureOnsetTables (rate, low, true, found, 1, cancel);
        }
        catch (...)
        {
        }
        {
            const std::lock_guard<std::mutex> ended (cache.lock);
            if (done)
            {
                lags.tables[overFaintFloor] = std::move (found[overFaintFloor]);
                lags.tables[overLoudFloor] = std::move (found[overLoudFloor]);
                lags.floorsReady.store (true, std::memory_order_release);
            }
            lags.floorsMeasuring = false;
        }
        cache.settled.notify_all();
    });
}

void PitchEngine::stopFloorMeasurement() noexcept
{
    if (! floorMeasuring.joinable())
        return;
    floorCancel.store (true);
    floorMeasuring.join();
}

PitchEngine::~PitchEngine() { stopFloorMeasurement(); }

bool PitchEngine::floorLagsReady() const noexcept
{
    return onsetLags != nullptr && onsetLags->floorsReady.load (std::memory_order_acquire);
}

bool PitchEngine::waitForFloorLags (int timeoutMs) const
{
    if (onsetLags == nullptr)
        return false;
    auto& cache = onsetLagCache();
    std::unique_lock<std::mutex> lock (cache.lock);
    cache.settled.wait_for (lock, std::chrono::milliseconds (timeoutMs), [this] { return ! onsetLags->floorsMeasuring; });
    return floorLagsReady();
}

bool PitchEngine::measureOnsetTables (double rate, bool lowLatency, bool overFloors, OnsetTables& into, int workers,
                                      const std::atomic<bool>* cancel)
{
    // A harmonic tone on A3 with a 1 ms attack, after silence or a floor of white noise,
    // through a fresh voice at each scale, the tone starting at four places in a shifter
    // block; the voices measure side by side. Fresh voices leave the engine's own untouched.
    // Each tone's noise is seeded by its place among the tones of all three tables.
    const int points = 2 * onsetRange + 1;
    const int firstFloor = overFloors ? 1 : 0, endFloor = overFloors ? (int) numOnsetFloors : 1;
    struct Job
    {
        int semitones, place, floor, seed;
        double onset;
    };
    std::vector<int> measured[numOnsetFloors];
    std::vector<Job> jobs;
    int tone = 0;
    for (int f = 0; f < endFloor; ++f)
        for (int k = -onsetRange; k <= onsetRange; ++k)
            if (const int places = onsetPlaces (k, f != fromSilence); places > 0)
            {
                measured[f].push_back (k);
                for (int p = 0; p < places; ++p, ++tone)
                    if (f >= firstFloor)
                        jobs.push_back ({ k, p * onsetPhases / places, f, tone, 0.0 });
            }
    const auto cancelled = [cancel] { return cancel != nullptr && cancel->load (std::memory_order_relaxed); };
    const auto probe = [rate, lowLatency, &jobs, &cancelled] (int first, int step) {
        RbVoice voice;
        voice.prepare (rate, 1, lowLatency);
        const int block = voice.blockSize, window = std::max (1, (int) (onsetWindowSeconds * rate));
        const int lead = (int) std::ceil (onsetFloorSeconds * rate / block) * block;
        const int longest = lead + block + voice.paddedDelay + (int) (onsetSteadyTo * rate) + window;
        std::vector<float> input ((size_t) longest), output ((size_t) longest);
        // The tone's rms: 0.12 of the harmonics' sum.
        double toneRms = 0.0;
        for (int k = 1; k <= 6; ++k)
            toneRms += 0.5 / (k * k);
        toneRms = 0.12 * std::sqrt (toneRms);
        for (size_t j = (size_t) first; j < jobs.size() && ! cancelled(); j += (size_t) step)
        {
            Job& job = jobs[j];
            const int before = job.floor == fromSilence ? 0 : lead;
            const int length = longest - lead + before;
            const int start = before + job.place * block / onsetPhases;
            // Uniform noise of the floor's rms.
            const float floorPeak = job.floor == fromSilence ? 0.0f
                                                             : (float) (toneRms * std::pow (10.0, -onsetFloorDb[job.floor] / 20.0) * std::sqrt (3.0));
            uint32_t seed = 0x2545f491u + (uint32_t) job.seed;
            double phase = 0.0;
            const double advance = juce::MathConstants<double>::twoPi * 220.0 / rate;
            for (int i = 0; i < length; ++i)
            {
                float v = 0.0f;
                if (i >= start)
                {
                    for (int k = 1; k <= 6; ++k)
                        v += (float) (std::sin (phase * k) / k);
                    v *= 0.12f * (float) std::min (1.0, (i - start) / (0.001 * rate));
                    phase = std::fmod (phase + advance, juce::MathConstants<double>::twoPi);
                }
                if (floorPeak > 0.0f)
                {
                    seed = 1664525u * seed + 1013904223u;
                    v += floorPeak * (float) ((double) (seed >> 8) * (2.0 / 16777216.0) - 1.0);
                }
                input[(size_t) i] = v;
            }
            voice.reset();
            voice.startAt (std::exp2 (job.semitones / 12.0));
            // Given up between chunks: a prepare at another quality waits for this.
            for (int at = 0; at < length && ! cancelled(); at += chunkSize)
            {
                const int n = std::min (chunkSize, length - at);
                const float* in[1] = { input.data() + at };
                float* out[1] = { output.data() + at };
                voice.process (in, out, n, true);
            }
            if (cancelled())
                break;

            // The 5 ms level of the window that ends at each sample.
            std::vector<double> level ((size_t) length, 0.0);
            double sum = 0.0;
            for (int i = 0; i < length; ++i)
            {
                sum += (double) output[(size_t) i] * output[(size_t) i];
                if (i >= window)
                    sum -= (double) output[(size_t) (i - window)] * output[(size_t) (i - window)];
                level[(size_t) i] = std::max (0.0, sum);
            }
            const int due = start + voice.paddedDelay;
            double steady = 0.0;
            for (int i = due + (int) (onsetSteadyFrom * rate); i < std::min (length, due + (int) (onsetSteadyTo * rate)); ++i)
                steady = std::max (steady, level[(size_t) i]);
            int onset = due;
            for (int i = std::max (window, before); i < length; ++i)
                if (level[(size_t) i] >= onsetPower * steady)
                {
                    onset = i;
                    break;
                }
            job.onset = onset - due;
        }
    };
    std::vector<std::thread> running;
    for (int w = 1; w < workers; ++w)
        running.push_back (setUpBeside ([&probe, w, workers] { probe (w, workers); }));
    probe (0, std::max (1, workers));
    for (auto& t : running)
        if (t.joinable())
            t.join();
    if (cancelled())
        return false;

    // The onset at each place, against the mean over the places at scale 1 over the same
    // floor; a semitone measured at fewer places takes their mean at every place. The
    // semitones between are interpolated place by place.
    for (int f = firstFloor; f < endFloor; ++f)
    {
        const auto& at = measured[f];
        std::vector<std::array<double, onsetPhases>> onsets (at.size());
        double unity = 0.0;
        for (size_t m = 0; m < at.size(); ++m)
        {
            const int places = onsetPlaces (at[m], f != fromSilence);
            double mean = 0.0;
            for (const Job& job : jobs)
                if (job.floor == f && job.semitones == at[m])
                {
                    onsets[m][(size_t) job.place] = job.onset;
                    mean += job.onset / places;
                }
            if (places < onsetPhases)
                onsets[m].fill (mean);
            if (at[m] == 0)
                unity = mean;
        }
        auto& table = into[(size_t) f];
        table.resize ((size_t) (points * onsetPhases));
        for (size_t m = 0; m + 1 < at.size(); ++m)
            for (int k = at[m]; k <= at[m + 1]; ++k)
                for (int p = 0; p < onsetPhases; ++p)
                {
                    const double x = (double) (k - at[m]) / (at[m + 1] - at[m]);
                    const double a = onsets[m][(size_t) p], b = onsets[m + 1][(size_t) p];
                    table[(size_t) ((k + onsetRange) * onsetPhases + p)] = (float) (a + x * (b - a) - unity);
                }
    }
    return true;
}

double PitchEngine::onsetLag (double ratio, OnsetFloor floor, double phase) const noexcept
{
    if (onsetLags == nullptr)
        return 0.0;
    // Until the floor tables are there, a start over a floor is held as one from silence.
    if (floor != fromSilence && ! onsetLags->floorsReady.load (std::memory_order_acquire))
        floor = fromSilence;
    if (onsetLags->tables[(size_t) floor].empty())
        return 0.0;
    const double st = std::clamp (12.0 * std::log2 (std::max (ratio, 1.0e-6)), (double) -onsetRange, (double) onsetRange) + onsetRange;
    const int i = std::min ((int) st, 2 * onsetRange - 1);
    const double f = st - i;
    const auto& lags = onsetLags->tables[(size_t) floor];
    // At a place in the block, between the two places measured either side of it (the last
    // and the first, a block on, around the block's end); at no place, the mean of them all.
    const auto at = [&lags, phase] (int semitone) {
        const float* row = lags.data() + (size_t) semitone * onsetPhases;
        if (! (phase >= 0.0))
        {
            double sum = 0.0;
            for (int p = 0; p < onsetPhases; ++p)
                sum += row[p];
            return sum / onsetPhases;
        }
        const double x = std::fmod (phase, 1.0) * onsetPhases;
        const int p = std::min ((int) x, onsetPhases - 1);
        const double w = x - p;
        return row[p] + w * (row[(p + 1) % onsetPhases] - row[p]);
    };
    const double below = at (i);
    return below + f * (at (i + 1) - below);
}

double PitchEngine::onsetHold (double ratio, const OnsetDelay& delay) const noexcept
{
    // With the quality on, a start out of silence is held by the lag at the place in its
    // shifter block where it came, where its delay took one: there the lag runs straight
    // across the block but for one step (an octave down from 23 to 32 ms, 48 kHz). With the
    // quality off where in its period a tone starts moves the lag more than the place does
    // (at one place by up to 12 ms an octave either way; the places' means differ by under
    // 2 ms rms), and a fresh voice's first block never builds up as early as a running voice
    // can an octave up: it takes the mean. Over a floor the lag keeps no step: where a start
    // comes in the block moves it less than the floor's own noise does (-12 to +12, 16 places,
    // held by the floor tables' places a start lands no nearer), so a start there takes the
    // mean as well.
    double lag = onsetLag (ratio, fromSilence, lowLatency ? -1.0 : delay.startPhase);
    if (delay.overFloor)
    {
        const double loud = std::clamp ((onsetBlendTo - delay.floorDepth) / (onsetBlendTo - onsetBlendFrom), 0.0, 1.0);
        lag = (1.0 - loud) * onsetLag (ratio, overFaintFloor) + loud * onsetLag (ratio, overLoudFloor);
    }
    return std::max (0.0, std::round (onsetReserve - lag));
}

void PitchEngine::OnsetDelay::prepare (int maxDelay, int numChannels, double sampleRate)
{
    channels = std::clamp (numChannels, 1, 2);
    levelCoeff = 1.0 - std::exp (-1.0 / (onsetLevelSeconds * sampleRate));
    settle = std::max (1, (int) (4.0 * onsetLevelSeconds * sampleRate));
    zerosLong = std::max (1, (int) (onsetZerosSeconds * sampleRate));
    floorLong = std::max (1, (int) (onsetFloorLongSeconds * sampleRate));
    floorRise = std::pow (10.0, onsetTrackDbPerSecond / 10.0 / sampleRate);
    loudFall = 1.0 / floorRise;
    reach = std::max (0, maxDelay);
    int size = 1;
    while (size < reach + 8)
        size <<= 1;
    for (auto& r : ring)
        r.assign ((size_t) size, 0.0f);
    mask = size - 1;
    reset (0);
}

void PitchEngine::OnsetDelay::reset (int samples) noexcept
{
    for (auto& r : ring)
        std::fill (r.begin(), r.end(), 0.0f);
    written = 0;
    quiet = 1 << 30;
    delay = target = std::clamp (samples, 0, reach);
    moving = false;
    // No floor is known until the voice has been heard.
    level = loudest = 0.0;
    quietest = unknownFloor;
    heard = 0;
    zeros = zerosLong;
    floorHeard = 0;
    overFloor = quietStretch = false;
    floorDepth = 0.0;
    startPhase = -1.0;
    startsTaken = 0;
    sounded = false;
}

bool PitchEngine::OnsetDelay::sounds (double power, bool overSilence) noexcept
{
    constexpr double silencePower = (double) onsetSilence * onsetSilence;
    level += levelCoeff * (power - level);
    if (level < silencePower * 1.0e-6)
        level = 0.0;
    loudest = std::max ({ level, loudest * loudFall, silencePower });
    // The quietest is taken only from a level whose whole window lies above digital silence.
    heard = overSilence ? std::min (heard + 1, settle) : 0;
    zeros = overSilence ? 0 : std::min (zeros + 1, zerosLong);
    quietest = std::min (quietest * floorRise, unknownFloor);
    if (heard == settle)
        quietest = std::max (std::min (level, quietest), silencePower);
    const bool sound = overSilence && ! (level < loudest * onsetUnderLoud && level < quietest * onsetOverFloor);
    floorHeard = sound || zeros == zerosLong ? 0 : std::min (floorHeard + 1, floorLong);
    return sound;
}

void PitchEngine::OnsetDelay::noteQuiet() noexcept
{
    // Only once all the ring holds is quiet, so the hold a voice sounds with never moves.
    if (quiet <= std::max (reach + 4, settle))
    {
        quietStretch = false;
        return;
    }
    overFloor = floorHeard == floorLong && floorLagsReady != nullptr && floorLagsReady->load (std::memory_order_acquire);
    // The floor's depth is the deepest its level lies in the stretch, past the tail before it
    // and a start's quiet beginning after it.
    const double depth = level > 0.0 ? 10.0 * std::log10 (loudest / level) : onsetBlendTo;
    floorDepth = quietStretch ? std::max (floorDepth, depth) : depth;
    quietStretch = true;
}

void PitchEngine::OnsetDelay::process (float* const* io, int numSamples) noexcept
{
    const double aim = std::clamp (target, 0.0, (double) reach);
    if (delay == aim && delay == std::floor (delay))
    {
        // At rest on a whole sample: a plain delay.
        const int d = (int) delay;
        for (int i = 0; i < numSamples; ++i)
        {
            bool over = false;
            double power = 0.0;
            for (int c = 0; c < channels; ++c)
            {
                float* r = ring[(size_t) c].data();
                const float x = io[c][i];
                r[written] = x;
                over = over || std::abs (x) > onsetSilence;
                power += (double) x * x;
                io[c][i] = r[(written - d) & mask];
            }
            quiet = sounds (power / channels, over) ? 0 : std::min (quiet + 1, 1 << 30);
            sounded = sounded || quiet == 0;
            written = (written + 1) & mask;
        }
        noteQuiet();
        return;
    }
    for (int i = 0; i < numSamples; ++i)
    {
        bool over = false;
        double power = 0.0;
        for (int c = 0; c < channels; ++c)
        {
            const float x = io[c][i];
            ring[(size_t) c][(size_t) written] = x;
            over = over || std::abs (x) > onsetSilence;
            power += (double) x * x;
        }
        quiet = sounds (power / channels, over) ? 0 : std::min (quiet + 1, 1 << 30);
        sounded = sounded || quiet == 0;

        if (delay != aim)
        {
            if (quiet > (int) std::max (delay, aim) + 4)
            {
                delay = aim; // all it passes over is silence
                moving = false;
            }
            else if (moving || std::abs (aim - delay) > deadband)
            {
                moving = std::abs (aim - delay) > speed;
                delay = moving ? delay + (aim > delay ? speed : -speed) : aim;
            }
        }

        const double q = (double) written - delay;
        const double base = std::floor (q);
        const int n = (int) base;
        const float f = (float) (q - base);
        for (int c = 0; c < channels; ++c)
        {
            const float* r = ring[(size_t) c].data();
            float y;
            if (f == 0.0f)
                y = r[n & mask];
            else if (delay >= 2.0)
            {
                // Four-point Lagrange interpolation.
                const float cm = -f * (f - 1.0f) * (f - 2.0f) * (1.0f / 6.0f);
                const float c0 = (f + 1.0f) * (f - 1.0f) * (f - 2.0f) * 0.5f;
                const float c1 = -(f + 1.0f) * f * (f - 2.0f) * 0.5f;
                const float c2 = (f + 1.0f) * f * (f - 1.0f) * (1.0f / 6.0f);
                y = cm * r[(n - 1) & mask] + c0 * r[n & mask] + c1 * r[(n + 1) & mask] + c2 * r[(n + 2) & mask];
            }
            else
                y = r[n & mask] + f * (r[(n + 1) & mask] - r[n & mask]);
            io[c][i] = y;
        }
        written = (written + 1) & mask;
    }
    noteQuiet();
}

void PitchEngine::reset()
{
    tracker.reset();
    for (RbVoice* v : voices())
        v->reset();
    if (! lowLatency)
        bendLine.reset();
    else
        vibratoAhead.reset();
    voiceClock = 0;
    dryAlign.reset();
    mixAlign.reset();
    std::fill (voiceInput.begin(), voiceInput.end(), 0.0f);
    std::fill (levelRing.begin(), levelRing.end(), 0.0f);
    levelRingWrite = 0;
    voiceInputWrite = 0;
    std::fill (std::begin (voiceTaps), std::end (voiceTaps), trackerLatency);
    std::fill (std::begin (tapMoves), std::end (tapMoves), TapMove {});
    for (auto& d : onsetDelays)
        d.reset (onsetReserve);
    std::fill (readings.begin(), readings.end(), Reading {});
    readingsTaken = samplesTaken = 0;
    readingShown = -1;
    upOctaveDelay.reset();
    doublerDelay.reset();
    for (auto& f : subFilters)
        f.reset();
    doublerTone.reset();
    prepareGlides();
    levelMatch.reset();

    // The engine mixes dry and wet itself.
    vibrato.prepare (sampleRate);
    doubler.prepare (sampleRate);
    drive.prepare (sampleRate);
    vibrato.send (4, 1.0f);
    doubler.send (1, 1.0f);
    drive.send (1, 0.0f);

    vibratoFade.gain.jumpTo (isOn (pVibOn) ? 1.0f : 0.0f);
    doublerFade.gain.jumpTo (isOn (pDblOn) ? 1.0f : 0.0f);
    vibratoFade.drainLeft = doublerFade.drainLeft = 0;
    vibratoFade.holdLeft = 0;
    vibratoFade.resting = vibratoFade.gain.getPosition() <= 0.0f;
    for (int j = 0; j < 4; ++j)
        harmonyFades[j].jump (isOn (pHarmOn) && rounded (slot (static_cast<int> (ModuleId::harmony), j)) != 0);
    for (int w = 0; w < 3; ++w)
        octaveFades[w].jump (isOn (pOctOn) && slot (static_cast<int> (ModuleId::octaver), w) > -59.5f);

    tuneTarget = -1;
    followedHz = readHz = 0.0f;
    followedSamples = 0;
    following = false;
    inputNote = 0.0f;
    unvoicedSamples = unvoicedLimit;
    glideMs = diveGlideMs = -1.0f;
    correction.reset ((int) std::floor (0.02 * sampleRate));
    correction.setCurrentAndTargetValue (0.0f);
    diveShift.reset ((int) std::floor (0.06 * sampleRate));
    diveShift.setCurrentAndTargetValue (0.0f);
    heldShift = 0.0f;
    lastTarget = -1;
    shiftAim = -1000.0f;
    aimShift = 0.0f;
    newNote = false;
    recentCount = 0;
    heldCorrection = lastCorrection = 0.0f;

    depthEnvelope.reset ((int) std::floor (0.01 * sampleRate));
    depthEnvelope.setCurrentAndTargetValue (0.0f);
    onsetSamples = 0;

    driveAmount.reset ((int) std::floor (0.03 * sampleRate));
    driveAmount.setCurrentAndTargetValue (value (pDrive));
    mixAmount.reset ((int) std::floor (0.03 * sampleRate));
    mixAmount.setCurrentAndTargetValue (value (pMix) * 0.01f);

    heldCount = 0;
    lastNote = -1;
}

void PitchEngine::process (float* left, float* right, int numSamples, const juce::MidiBuffer& midi, ProcessContext& context)
{
    const juce::ScopedNoDenormals noDenormals;
    handleMidi (midi);

    bpm = context.bpm;
    const bool link = isOn (pLink);
    const bool harmOff = ! isOn (pHarmOn);
    const bool octOff = ! isOn (pOctOn);

    float* const trackerIn = scratch[sTracker].data();
    const int ringMask = (int) voiceInput.size() - 1;
    float* const wetL = scratch[sWetL].data();
    float* const wetR = scratch[sWetR].data();
    float* const wet[2] = { wetL, wetR };

    for (int start = 0; start < numSamples; start += chunkSize)
    {
        const int c = std::min (chunkSize, numSamples - start);
        float* const inL = left + start;
        float* const inR = right + start;

        for (int i = 0; i < c; ++i)
            trackerIn[i] = (inL[i] + inR[i]) * 0.5f;
        tracker.push (trackerIn, c);
        const float hz = tracker.getHz();
        samplesTaken += c;
        if (! readings.empty())
            readings[(size_t) (readingsTaken++ & (long long) (readings.size() - 1))] = { samplesTaken, hz, tracker.getClarity() };

        for (int i = 0; i < c; ++i)
            voiceInput[(size_t) ((voiceInputWrite + i) & ringMask)] = trackerIn[i];
        const float shift = computeShift (pitchAtShifter (hz, c), c);
        const double ratio = std::exp2 ((double) shift / 12.0);

        for (int i = 0; i < c; ++i)
        {
            dryAlign.pushSample (0, inL[i]);
            dryAlign.pushSample (1, inR[i]);
            mixAlign.pushSample (0, inL[i]);
            mixAlign.pushSample (1, inR[i]);
            wetL[i] = dryAlign.popSample (0);
            wetR[i] = dryAlign.popSample (1);
        }

        const double formant = (link ? ratio : 1.0) * std::exp2 ((double) value (pFormant) / 12.0);
        leadRatio = ratio;
        if (lowLatency)
            runVoice (mainVoice, wet, wet, c, ratio, formant);
        else
            runBentVoice (wetL, wetR, c, shift, formant);
        // Only the lead's delay takes its starts' places. The harmony and octave voices, which
        // start within 10 ms of the lead, keep the mean: held by the place they changed how the
        // voices' starts add up (peaks of the factory presets with speech up by up to 0.5 dB).
        onsetDelays[0].noteStart (mainVoice.starts, mainVoice.startPhase, mainVoice.blockSize);
        onsetDelays[0].target = onsetHold (ratio, onsetDelays[0]);
        onsetDelays[0].process (wet, c);
        keepLeadLevel (inL, inR, wetL, wetR, c, ratio != 1.0);
        levelMatch.measureLead (wetL, wetR, c);

        // A stage switched off runs on while its voices fade out.
        if (harmOff && silent (harmonyFades))
            for (auto& v : harmonyVoices)
                drainVoice (v, c);
        else
            runHarmony (wetL, wetR, c, shift);

        if (octOff && silent (octaveFades))
            for (auto& v : octaveVoices)
                drainVoice (v, c);
        else
            runOctaver (wetL, wetR, c, shift);

        voiceInputWrite = (voiceInputWrite + c) & ringMask;
        voiceClock = (voiceClock + c) % std::max (1, mainVoice.blockSize);

        guardStage (wetL, wetR, c);
        runVibrato (wetL, wetR, c, hz > 0.0f);
        guardStage (wetL, wetR, c);
        runDoubler (wetL, wetR, c);
        guardStage (wetL, wetR, c);
        runDrive (wetL, wetR, c);
        guardStage (wetL, wetR, c);

        // Equal-power mix with the input delayed by the whole latency. A broken wet
        // sample counts as silence, so the dry side always comes through.
        mixAmount.setTargetValue (value (pMix) * 0.01f);
        for (int i = 0; i < c; ++i)
        {
            const float v = juce::jlimit (0.0f, 1.0f, mixAmount.getNextValue());
            const float dryL = mixAlign.popSample (0);
            const float dryR = mixAlign.popSample (1);
            const float wl = std::isfinite (wetL[i]) ? wetL[i] : 0.0f;
            const float wr = std::isfinite (wetR[i]) ? wetR[i] : 0.0f;
            float outL, outR;
            if (v >= 1.0f)
            {
                outL = wl;
                outR = wr;
            }
            else if (v <= 0.0f)
            {
                outL = dryL;
                outR = dryR;
            }
            else
            {
                const float angle = v * juce::MathConstants<float>::halfPi;
                const float wetGain = std::sin (angle), dryGain = std::cos (angle);
                outL = wl * wetGain + dryL * dryGain;
                outR = wr * wetGain + dryR * dryGain;
            }
            inL[i] = std::isfinite (outL) ? outL : 0.0f;
            inR[i] = std::isfinite (outR) ? outR : 0.0f;
        }
    }

    // The newest reading at least the onset hold old.
    const long long size = (long long) readings.size();
    readingShown = std::max (readingShown, readingsTaken - size);
    while (readingShown + 1 < readingsTaken && readings[(size_t) ((readingShown + 1) & (size - 1))].at <= samplesTaken - onsetReserve)
        ++readingShown;
    const Reading shown = readingShown >= 0 && size > 0 ? readings[(size_t) (readingShown & (size - 1))] : Reading {};
    context.pitchHz = shown.hz;
    context.clarity = shown.clarity;
    context.heldCount = heldCount;
    std::copy (heldNotes, heldNotes + heldCount, context.heldNotes);
    context.lastVelocity = lastVelocity;
}

void PitchEngine::keepLeadLevel (const float* inL, const float* inR, float* left, float* right, int numSamples,
                                 bool shifted) noexcept
{
    const int mask = (int) levelRing.size() - 1;
    double sum = 0.0;
    for (int i = 0; i < numSamples; ++i)
    {
        levelRing[(size_t) ((levelRingWrite + i) & mask)] = 0.5f * (inL[i] + inR[i]);
        const double d = levelRing[(size_t) ((levelRingWrite + i - latencySamples) & mask)];
        sum += d * d;
    }
    levelRingWrite = (levelRingWrite + numSamples) & mask;
    if (numSamples <= 0)
        return;
    float from, to;
    levelMatch.leadGains (sum / numSamples, left, right, numSamples, shifted, from, to);
    if (from == 1.0f && to == 1.0f)
        return;
    for (int i = 0; i < numSamples; ++i)
    {
        const float g = from + (to - from) * (float) (i + 1) / (float) numSamples;
        left[i] *= g;
        right[i] *= g;
    }
}

void PitchEngine::guardStage (float* left, float* right, int numSamples) noexcept
{
    if (silenceBeyond (left, right, numSamples, runawayLimit))
        runaway = true;
}

void PitchEngine::drainVoice (RbVoice& voice, int numSamples) noexcept
{
    if (voice.drainLeft <= 0)
        return;
    const float* in[2] = { voice.silence.data(), voice.silence.data() };
    float* out[2] = { voice.drainOut[0].data(), voice.drainOut[1].data() };
    voice.process (in, out, std::min (numSamples, (int) voice.silence.size()), false);
    voice.drainLeft -= numSamples;
}

void PitchEngine::runVoice (RbVoice& voice, const float* const* in, float* const* out, int numSamples, double ratio,
                            double formant) noexcept
{
    placeAtRest (voice);
    voice.pitchScale = RbVoice::quantiseScale (ratio);
    voice.formantScale = juce::jlimit (0.25, 4.0, formant);
    voice.process (in, out, numSamples, true);
}

void PitchEngine::runBentVoice (float* left, float* right, int numSamples, float shift, double formant) noexcept
{
    // Each stretch goes to the shifter with its scale due where the stretch begins.
    placeAtRest (mainVoice);
    mainVoice.formantScale = juce::jlimit (0.25, 4.0, formant);
    bendLine.setShift (shift, numSamples, newNote);
    float* const io[2] = { left, right };
    bendLine.process (io, 2, numSamples, (mainVoice.readPos + mainVoice.blockSize - mainVoice.writePos) % mainVoice.blockSize,
                  [this, left, right] (int offset, int n, double scale) {
                      float* const part[2] = { left + offset, right + offset };
                      mainVoice.scaleAge = n;
                      mainVoice.pitchScale = scale;
                      mainVoice.process (part, part, n, true);
                  });
}

void PitchEngine::placeAtRest (RbVoice& voice) noexcept
{
    if (voice.drainLeft > 0)
        return;

    long long scores[8];
    placeScores (voice, scores);
    int best = 0;
    for (int place = 1; place < 8; ++place)
        if (scores[place] < scores[best])
            best = place;
    voice.stagger = best * std::max (8, voice.blockSize) / 8;
    voice.placeBlocks (voiceClock);
}

void PitchEngine::placeScores (const RbVoice& voice, long long (&scores)[8]) const noexcept
{
    // A shifter block lands in the host block in which its voice's input fills it.
    // Host blocks of an eighth, a quarter and a half of a shifter block: the voice
    // takes the eighth whose host blocks it raises least above the busiest of their
    // size, then the one whose host blocks (the smaller first) are least busy, among
    // the voices running (draining ones too), which keep their places. A stereo
    // shifter costs about a quarter more than a mono one.
    const int block = std::max (8, voice.blockSize);
    const auto weight = [] (const RbVoice& v) { return v.channels == 2 ? 5 : 4; };
    const auto hostBlock = [block] (int stagger, int size) { return ((block - stagger - 1) % block + block) % block / size; };
    static constexpr int sizes = 3;
    int load[sizes][8] {};
    int busiest[sizes] {};
    for (const RbVoice* v : voices())
        if (v != &voice && v->drainLeft > 0)
            for (int l = 0, size = block / 8; l < sizes; ++l, size *= 2)
            {
                int& n = load[l][hostBlock (v->stagger, size)];
                n += weight (*v);
                busiest[l] = std::max (busiest[l], n);
            }

    for (int place = 0; place < 8; ++place)
    {
        const int stagger = place * block / 8;
        long long over = 0, busy = 0;
        for (int l = 0, size = block / 8; l < sizes; ++l, size *= 2)
        {
            const int n = load[l][hostBlock (stagger, size)];
            over += std::max (0, n + weight (voice) - busiest[l]);
            busy = busy * 1000 + n;
        }
        scores[place] = over * 1000000000LL + busy;
    }
}

int PitchEngine::leadStartPlace (int phase) const noexcept
{
    // Where the start lands late, the lead's blocks move by whole eighths, as a voice placed
    // at rest would take them: to the place that lands it least late by the lags from
    // silence, the least busy of equally good ones.
    const int block = mainVoice.blockSize;
    const auto late = [this, block] (int p) {
        return std::round (std::max (0.0, onsetLag (leadRatio, fromSilence, (double) p / block) - onsetReserve));
    };
    double bestLate = late (phase);
    if (bestLate <= 0.0 || block < 8)
        return phase;
    long long scores[8];
    placeScores (mainVoice, scores);
    int best = phase;
    long long bestScore = std::numeric_limits<long long>::max();
    for (int place = 0; place < 8; ++place)
    {
        const int p = ((phase + place * block / 8 - mainVoice.stagger) % block + block) % block;
        const double l = late (p);
        if (p != phase && (l < bestLate || (l == bestLate && best != phase && scores[place] < bestScore)))
        {
            best = p;
            bestLate = l;
            bestScore = scores[place];
        }
    }
    return best;
}

int PitchEngine::wantedTap (double ratio) const noexcept
{
    return juce::jlimit (0, trackerLatency + (int) (0.1 * sampleRate),
                         trackerLatency - (int) std::lround (std::max (0.0, onsetLag (ratio) - onsetReserve)));
}

const float* PitchEngine::tappedInput (int voice, int wanted, int numSamples) noexcept
{
    RbVoice& v = voice < 4 ? harmonyVoices[voice] : octaveVoices[voice - 4];
    const int mask = (int) voiceInput.size() - 1;

    // A sounding voice moves its tap only for a change of interval, cross-fading over a
    // fixed time however the host splits it; a move waits for the one under way.
    int& tap = voiceTaps[voice];
    TapMove& move = tapMoves[voice];
    if (v.drainLeft <= 0)
    {
        tap = wanted;
        move.left = 0;
    }
    else if (move.left <= 0 && std::abs (wanted - tap) > (int) (0.004 * sampleRate))
    {
        move.from = tap;
        move.left = tapFadeLength;
        tap = wanted;
    }
    v.scaleAge = reportDelay - tap;

    float* const out = scratch[sMono].data();
    for (int i = 0; i < numSamples; ++i)
    {
        const float now = voiceInput[(size_t) ((voiceInputWrite + i - tap) & mask)];
        if (move.left <= 0)
        {
            out[i] = now;
            continue;
        }
        const float before = voiceInput[(size_t) ((voiceInputWrite + i - move.from) & mask)];
        const float g = (float) (tapFadeLength - --move.left) / (float) tapFadeLength;
        out[i] = move.left > 0 ? before + g * (now - before) : now; // ends on the new tap exactly
    }
    return out;
}

void PitchEngine::restartRamp (Smoother& s, int steps) noexcept
{
    const float current = s.getCurrentValue();
    s.reset (steps);
    s.setCurrentAndTargetValue (current);
}

int PitchEngine::getUnderflows() const
{
    int sum = 0;
    for (const RbVoice* v : voices())
        sum += v->underflows + (v->logger != nullptr ? v->logger->errors.load() : 0) - v->concealed;
    return sum;
}

int PitchEngine::getConcealed() const
{
    int sum = 0;
    for (const RbVoice* v : voices())
        sum += v->concealed;
    return sum;
}
} // namespace trl
