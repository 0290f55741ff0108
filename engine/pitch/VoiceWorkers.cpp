#include "engine/pitch/VoiceWorkers.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <thread>

#if JUCE_MAC || JUCE_IOS
 #include <dispatch/dispatch.h>
#elif JUCE_WINDOWS
 #include <windows.h>
#else
 #include <cerrno>
 #include <semaphore.h>
#endif

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
 #include <immintrin.h>
#endif

namespace trl
{

namespace
{
inline void pause() noexcept
{
#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile ("yield");
#endif
}

// Share of a host block the audio thread may spend waiting for workers, and the
// most (seconds) it may wait when it runs ahead of real time.
constexpr double waitShare = 0.5;
constexpr double maxAhead = 0.25;
// The estimate of how far the calls run ahead decays with this time constant
// (seconds) and by this share of each block, so only calls that keep running
// ahead keep a lead.
constexpr double leadDecay = 0.25;
constexpr double leadLeak = 0.125;
// Clock reads during a spin: one per this many pauses.
constexpr int spinsPerClockRead = 32;
} // namespace

/** A counting semaphore; posting never blocks. */
class VoiceWorkers::Signal
{
public:
#if JUCE_MAC || JUCE_IOS
    Signal() : semaphore (dispatch_semaphore_create (0)) {}
    ~Signal() { dispatch_release (semaphore); }
    void post() noexcept { dispatch_semaphore_signal (semaphore); }
    void wait() noexcept { dispatch_semaphore_wait (semaphore, DISPATCH_TIME_FOREVER); }

private:
    dispatch_semaphore_t semaphore;
#elif JUCE_WINDOWS
    Signal() : semaphore (CreateSemaphoreW (nullptr, 0, 0x7fffffff, nullptr)) {}
    ~Signal() { CloseHandle (semaphore); }
    void post() noexcept { ReleaseSemaphore (semaphore, 1, nullptr); }
    void wait() noexcept { WaitForSingleObject (semaphore, INFINITE); }

private:
    HANDLE semaphore;
#else
    Signal() { sem_init (&semaphore, 0, 0); }
    ~Signal() { sem_destroy (&semaphore); }
    void post() noexcept { sem_post (&semaphore); }
    void wait() noexcept
    {
        while (sem_wait (&semaphore) != 0 && errno == EINTR)
        {
        }
    }

private:
    sem_t semaphore;
#endif
};

struct VoiceWorkers::Lane
{
    static constexpr int ringSize = 2048;            // input and output samples in flight
    static constexpr int ringMask = ringSize - 1;
    static constexpr int inFlightLimit = ringSize / 2; // the rest holds output not yet collected
    static constexpr int jobDepth = 256;             // chunks in flight (tiny host blocks make many)
    static constexpr int streamSize = 512;
    static constexpr int streamMask = streamSize - 1;

    struct Job
    {
        int64_t start = 0;     // position of its samples in the rings
        int numSamples = 0;
        int silenceBefore = 0; // samples of input lost to a full lane, heard as silence first
        bool silent = false;
        double pitch = 1.0, formant = 1.0;
        std::atomic<bool> fadeOut { false }; // input lost after this job: it fades out
    };

    /** What the audio thread handed a lane in a chunk, oldest first. */
    struct Entry
    {
        enum Kind { none, job, lost } kind = none;
        int64_t index = 0;
        int numSamples = 0;
    };

    RbVoice* voice = nullptr;
    int index = 0;
    int channels = 1;
    std::vector<float> inRing[2], outRing[2];
    std::vector<Job> jobs = std::vector<Job> ((size_t) jobDepth);
    float workIn[2][maxChunk] {};  // the owner's copy of a job's samples
    float workOut[2][maxChunk] {};

    alignas (64) std::atomic<int64_t> pushed { 0 }; // jobs handed out (audio thread)
    alignas (64) std::atomic<int64_t> done { 0 };   // jobs finished (the lane's owner)
    alignas (64) std::atomic<int> owner { 0 };      // 1 while a thread runs the lane's voice

    // Audio thread only.
    alignas (64) int64_t inWrite = 0;
    Entry entries[jobDepth] {};
    int entryRead = 0, entryCount = 0;
    bool submittedThisChunk = false;
    int silenceOwed = 0;
    double lastPitch = 1.0, lastFormant = 1.0;
    float stream[2][streamSize] {};
    int64_t streamRead = 0, streamWrite = 0;
    float chunkOut[2][maxChunk] {};
    float lastOut[2] {};
    bool fadeIn = false;
    int late = 0;
    int widestLate = 0;

    bool claim() noexcept
    {
        int expected = 0;
        return owner.load (std::memory_order_relaxed) == 0
               && owner.compare_exchange_strong (expected, 1, std::memory_order_acquire);
    }
    void release() noexcept { owner.store (0, std::memory_order_release); }
    bool waiting() const noexcept
    {
        return pushed.load (std::memory_order_seq_cst) > done.load (std::memory_order_seq_cst);
    }
    void push (Entry e) noexcept
    {
        if (entryCount < jobDepth)
            entries[(entryRead + entryCount++) % jobDepth] = e;
    }
    int64_t level() const noexcept { return streamWrite - streamRead; }
};

class VoiceWorkers::Worker : public juce::Thread
{
public:
    explicit Worker (VoiceWorkers& p) : juce::Thread ("Trillith voice worker"), pool (p) {}

    void run() override
    {
        const juce::ScopedNoDenormals noDenormals;
        for (;;)
        {
            if (pool.exiting.load (std::memory_order_acquire))
                return;
            // Wakes pass on down the pool while work is left unclaimed: the audio
            // thread pays for one post a chunk (a system call that costs it tens
            // of microseconds on some machines), the workers for the rest.
            if (pool.hasWork())
                pool.wakeWorkers (1);
            if (pool.workRound())
                continue;
            // Registered as sleeping before the last look, so a job handed out
            // after it always finds someone to wake.
            pool.sleeping.fetch_add (1, std::memory_order_seq_cst);
            if (pool.hasWork() || pool.exiting.load (std::memory_order_acquire))
            {
                int s = pool.sleeping.load (std::memory_order_seq_cst);
                while (s > 0 && ! pool.sleeping.compare_exchange_weak (s, s - 1, std::memory_order_seq_cst))
                {
                }
                if (s > 0)
                    continue;
                // Someone already took the registration and posted: the wait returns at once.
            }
            pool.wake->wait();
        }
    }

private:
    VoiceWorkers& pool;
};

// The lanes are made once and never move, so a worker can always look at them.
VoiceWorkers::VoiceWorkers() : wake (std::make_unique<Signal>())
{
    for (int i = 0; i < maxLanes; ++i)
    {
        auto lane = std::make_unique<Lane>();
        lane->index = i;
        for (int c = 0; c < 2; ++c)
        {
            lane->inRing[c].assign ((size_t) Lane::ringSize, 0.0f);
            lane->outRing[c].assign ((size_t) Lane::ringSize, 0.0f);
        }
        lanes.push_back (std::move (lane));
    }
}

VoiceWorkers::~VoiceWorkers() { stop(); }

int VoiceWorkers::spareCores() { return std::max (0, juce::SystemStats::getNumCpus() - 1); }

void VoiceWorkers::start (int count)
{
    stop();
    for (int i = 0; i < count; ++i)
    {
        auto worker = std::make_unique<Worker> (*this);
        juce::Thread::RealtimeOptions options;
        options.priority = 8;
        if (worker->startRealtimeThread (options))
            ++realtime;
        else if (! worker->startThread())
            break;
        threads.push_back (std::move (worker));
    }
}

void VoiceWorkers::stop()
{
    if (threads.empty())
        return;
    finish();
    exiting.store (true, std::memory_order_release);
    for (auto& t : threads)
    {
        t->signalThreadShouldExit();
        wake->post();
    }
    for (auto& t : threads)
        t->stopThread (2000);
    threads.clear();
    realtime = 0;
    wake = std::make_unique<Signal>(); // no wake-ups left over for the next threads
    sleeping.store (0);
    exiting.store (false, std::memory_order_release);
}

void VoiceWorkers::bind (RbVoice* const* voices, int count)
{
    finish();
    bound.store (0, std::memory_order_release);
    const int n = std::clamp (count, 0, maxLanes);
    for (int i = 0; i < n; ++i)
    {
        lanes[(size_t) i]->voice = voices[i];
        lanes[(size_t) i]->channels = std::clamp (voices[i]->channels, 1, 2);
    }
    bound.store (n, std::memory_order_release);
    reset();
}

void VoiceWorkers::finish() noexcept
{
    const juce::ScopedNoDenormals noDenormals; // as on the workers
    for (int i = 0, n = laneCount(); i < n; ++i)
    {
        Lane* const lane = lanes[(size_t) i].get();
        for (;;)
        {
            if (! lane->waiting())
            {
                if (lane->owner.load (std::memory_order_acquire) == 0)
                    break;
            }
            else if (lane->claim())
            {
                runJobs (*lane, lane->pushed.load (std::memory_order_acquire), false, this);
                lane->release();
                continue;
            }
            std::this_thread::yield();
        }
    }
}

void VoiceWorkers::reset() noexcept
{
    finish();
    for (int i = 0, n = laneCount(); i < n; ++i)
    {
        Lane& l = *lanes[(size_t) i];
        l.pushed.store (0);
        l.done.store (0);
        l.inWrite = 0;
        l.entryRead = l.entryCount = 0;
        l.submittedThisChunk = false;
        l.silenceOwed = 0;
        l.lastPitch = l.lastFormant = 1.0;
        for (auto& channel : l.stream)
            std::fill (std::begin (channel), std::end (channel), 0.0f);
        for (auto& channel : l.chunkOut)
            std::fill (std::begin (channel), std::end (channel), 0.0f);
        l.streamRead = 0;
        l.streamWrite = pipelineDelay;
        l.lastOut[0] = l.lastOut[1] = 0.0f;
        l.fadeIn = false;
        l.late = l.widestLate = 0;
    }
    handedOut = false;
    deadlinePassed = false;
    paceClock = {};
}

//==============================================================================
// The audio thread waits for late voices at most half the block's duration, or
// as far as it runs ahead of real time (a loop faster than a live host, whose
// callbacks keep pace with the audio), up to a limit. The lead decays: a live
// host's pre-roll, a device clock a little faster than this one or jittery
// callbacks would otherwise build up a lead that is never there, and the audio
// thread would spin for up to the limit on a worker that cannot run (one at
// normal priority queued behind it on its own core).
void VoiceWorkers::beginBlock (int numSamples, double sampleRate) noexcept
{
    using clock = std::chrono::steady_clock;
    const auto seconds = [] (double s) { return std::chrono::duration_cast<clock::duration> (std::chrono::duration<double> (s)); };
    const double duration = std::max (numSamples, 1) / std::max (sampleRate, 1.0);
    const auto now = clock::now();
    const double ahead = std::max (0.0, std::chrono::duration<double> (paceClock - now).count());
    const double kept = std::max (0.0, ahead * std::max (0.0, 1.0 - duration / leadDecay) - leadLeak * duration);
    const double lead = std::min (kept + duration, duration + maxAhead);
    paceClock = now + seconds (lead);
    deadline = now + seconds (std::max (waitShare * duration, lead - duration));
    deadlinePassed = false;
}

void VoiceWorkers::submit (int laneIndex, const float* const* in, int numSamples, double pitchScale,
                           double formantScale) noexcept
{
    Lane& l = *lanes[(size_t) laneIndex];
    const int n = std::clamp (numSamples, 0, maxChunk);
    l.lastPitch = pitchScale;
    l.lastFormant = formantScale;
    l.submittedThisChunk = true;

    const int64_t p = l.pushed.load (std::memory_order_relaxed);
    const int64_t d = l.done.load (std::memory_order_acquire);
    const int64_t inFlight = p > d ? l.inWrite - l.jobs[(size_t) (d % Lane::jobDepth)].start : 0;
    if (p - d >= Lane::jobDepth || inFlight + n > Lane::inFlightLimit)
    {
        // The voice is far behind: this input is lost, and heard as silence, into
        // which the voice's last queued input fades (the owner is many chunks
        // away from it). The input after the loss fades in.
        if (l.silenceOwed == 0 && p > d)
            l.jobs[(size_t) ((p - 1) % Lane::jobDepth)].fadeOut.store (true, std::memory_order_release);
        l.silenceOwed += n;
        l.push ({ Lane::Entry::lost, 0, n });
        return;
    }

    Lane::Job& job = l.jobs[(size_t) (p % Lane::jobDepth)];
    job.start = l.inWrite;
    job.numSamples = n;
    job.silent = in == nullptr;
    if (in != nullptr)
        for (int c = 0; c < l.channels; ++c)
            for (int i = 0; i < n; ++i)
                l.inRing[c][(size_t) ((l.inWrite + i) & Lane::ringMask)] = in[c][i];
    l.inWrite += n;
    job.silenceBefore = l.silenceOwed;
    job.fadeOut.store (false, std::memory_order_relaxed);
    job.pitch = pitchScale;
    job.formant = formantScale;
    l.silenceOwed = 0;
    l.pushed.store (p + 1, std::memory_order_seq_cst);
    l.push ({ Lane::Entry::job, p, n });
    handedOut = true;
}

void VoiceWorkers::submitSilence (int laneIndex, int numSamples) noexcept
{
    const Lane& l = *lanes[(size_t) laneIndex];
    submit (laneIndex, nullptr, numSamples, l.lastPitch, l.lastFormant);
}

void VoiceWorkers::dispatch() noexcept
{
    if (threaded && handedOut)
        wakeWorkers (1);
    handedOut = false;
}

void VoiceWorkers::wakeWorkers (int wanted) noexcept
{
    while (wanted > 0)
    {
        int s = sleeping.load (std::memory_order_seq_cst);
        if (s == 0)
            return;
        if (sleeping.compare_exchange_weak (s, s - 1, std::memory_order_seq_cst))
        {
            wake->post();
            --wanted;
        }
    }
}

void VoiceWorkers::gather (int numSamples, bool wait) noexcept
{
    const int n = std::clamp (numSamples, 0, maxChunk);
    for (int i = 0, count = laneCount(); i < count; ++i)
    {
        Lane& l = *lanes[(size_t) i];
        if (! l.submittedThisChunk)
            l.push ({ Lane::Entry::none, 0, n }); // the voice is not running: it is silent
        l.submittedThisChunk = false;

        // Whatever is ready goes on at once; older output is waited for only when
        // this chunk needs it (for short chunks, several chunks later).
        while (l.entryCount > 0 && (l.level() >= n ? ready (l) : true))
            collect (l, wait);

        for (int c = 0; c < l.channels; ++c)
            for (int s = 0; s < n; ++s)
                l.chunkOut[c][s] = l.stream[c][(l.streamRead + s) & Lane::streamMask];
        l.streamRead += n;
    }
}

bool VoiceWorkers::ready (const Lane& l) noexcept
{
    const Lane::Entry& e = l.entries[l.entryRead];
    return e.kind != Lane::Entry::job || l.done.load (std::memory_order_acquire) > e.index;
}

float* VoiceWorkers::output (int lane, int channel) noexcept
{
    Lane& l = *lanes[(size_t) lane];
    return l.chunkOut[std::min (channel, l.channels - 1)];
}

int VoiceWorkers::lateChunks (int lane) const noexcept { return lanes[(size_t) lane]->late; }
int VoiceWorkers::widestLateGap (int lane) const noexcept { return lanes[(size_t) lane]->widestLate; }

// Takes the oldest entry of a lane into its output stream.
void VoiceWorkers::collect (Lane& l, bool wait) noexcept
{
    const Lane::Entry entry = l.entries[l.entryRead];
    l.entryRead = (l.entryRead + 1) % Lane::jobDepth;
    --l.entryCount;

    if (entry.kind == Lane::Entry::none)
    {
        for (int c = 0; c < l.channels; ++c)
        {
            for (int i = 0; i < entry.numSamples; ++i)
                l.stream[c][(l.streamWrite + i) & Lane::streamMask] = 0.0f;
            l.lastOut[c] = 0.0f;
        }
        l.streamWrite += entry.numSamples;
        return;
    }
    if (entry.kind == Lane::Entry::lost)
    {
        conceal (l, entry.numSamples);
        return;
    }

    const int64_t k = entry.index;
    for (int spins = 0;; ++spins)
    {
        if (l.done.load (std::memory_order_acquire) > k)
            break;
        if (l.claim())
        {
            // No worker has started it: run it here, and leave later jobs to the workers.
            runJobs (l, k + 1, false, this);
            l.release();
            if (threaded && l.waiting())
                wakeWorkers (1);
            break;
        }
        if (wait)
        {
            if (spins < 1024)
                pause();
            else
                std::this_thread::yield();
            continue;
        }
        // A worker is on it, or on an older job: wait while the block's budget lasts.
        if (deadlinePassed)
        {
            conceal (l, entry.numSamples);
            return;
        }
        if (spins % spinsPerClockRead == 0 && std::chrono::steady_clock::now() >= deadline)
        {
            deadlinePassed = true;
            conceal (l, entry.numSamples);
            return;
        }
        pause();
    }

    const Lane::Job& job = l.jobs[(size_t) (k % Lane::jobDepth)];
    const int64_t start = job.start;
    for (int c = 0; c < l.channels; ++c)
    {
        const float* ring = l.outRing[c].data();
        for (int i = 0; i < entry.numSamples; ++i)
        {
            float v = ring[(start + i) & Lane::ringMask];
            if (l.fadeIn)
                v *= (float) (i + 1) / (float) entry.numSamples;
            l.stream[c][(l.streamWrite + i) & Lane::streamMask] = v;
        }
        if (entry.numSamples > 0)
            l.lastOut[c] = l.stream[c][(l.streamWrite + entry.numSamples - 1) & Lane::streamMask];
    }
    l.streamWrite += entry.numSamples;
    l.fadeIn = false;
}

// A chunk the voice did not deliver in time: its last sample fades to silence
// over the chunk, and the next chunk it delivers fades back in.
void VoiceWorkers::conceal (Lane& l, int numSamples) noexcept
{
    for (int c = 0; c < l.channels; ++c)
    {
        const float from = l.lastOut[c];
        for (int i = 0; i < numSamples; ++i)
            l.stream[c][(l.streamWrite + i) & Lane::streamMask] = from * (1.0f - (float) (i + 1) / (float) numSamples);
        l.lastOut[c] = 0.0f;
    }
    l.streamWrite += numSamples;
    l.fadeIn = true;
    ++l.late;
    l.widestLate = std::max (l.widestLate, numSamples);
}

//==============================================================================
bool VoiceWorkers::hasWork() const noexcept
{
    for (int i = 0, n = laneCount(); i < n; ++i)
        if (lanes[(size_t) i]->waiting() && lanes[(size_t) i]->owner.load (std::memory_order_relaxed) == 0)
            return true;
    return false;
}

bool VoiceWorkers::workRound() noexcept
{
    bool worked = false;
    for (int i = 0, n = laneCount(); i < n; ++i)
    {
        Lane& l = *lanes[(size_t) i];
        while (l.waiting() && l.claim())
        {
            runJobs (l, l.pushed.load (std::memory_order_acquire), true, this);
            l.release();
            worked = true;
        }
    }
    return worked;
}

void VoiceWorkers::runJobs (Lane& lane, int64_t until, bool onWorker, VoiceWorkers* pool) noexcept
{
    for (int64_t d = lane.done.load (std::memory_order_relaxed); d < until; ++d)
    {
        if (onWorker)
            if (auto* hook = pool->beforeWorkerJob.load (std::memory_order_relaxed))
                hook (lane.index);
        runJob (lane, d);
        lane.done.store (d + 1, std::memory_order_release);
    }
}

void VoiceWorkers::runJob (Lane& lane, int64_t index) noexcept
{
    Lane::Job& job = lane.jobs[(size_t) (index % Lane::jobDepth)];
    RbVoice& voice = *lane.voice;
    const int n = job.numSamples;

    const float* silence[2] = { voice.silence.data(), voice.silence.data() };
    float* spare[2] = { voice.drainOut[0].data(), voice.drainOut[1].data() };
    for (int left = job.silenceBefore; left > 0;)
    {
        const int part = std::min (left, (int) voice.silence.size());
        voice.process (silence, spare, part, false);
        left -= part;
    }

    voice.pitchScale = job.pitch;
    voice.formantScale = job.formant;
    if (voice.shifter != nullptr)
        voice.shifter->setFormantScale (job.formant);

    const bool fadeOut = job.fadeOut.exchange (false, std::memory_order_acquire);
    if (! job.silent)
        for (int c = 0; c < lane.channels; ++c)
        {
            const float* ring = lane.inRing[c].data();
            for (int i = 0; i < n; ++i)
                lane.workIn[c][i] = ring[(job.start + i) & Lane::ringMask];
            if (fadeOut || job.silenceBefore > 0)
                for (int i = 0; i < n; ++i)
                {
                    const float ramp = (float) (i + 1) / (float) n;
                    lane.workIn[c][i] *= fadeOut ? 1.0f - ramp : ramp;
                }
        }

    const float* in[2] = { lane.workIn[0], lane.workIn[lane.channels > 1 ? 1 : 0] };
    float* out[2] = { lane.workOut[0], lane.workOut[1] };
    // The owner keeps the voice's drain count; the call only moves the audio.
    voice.process (job.silent ? silence : in, out, n, false);
    for (int c = 0; c < lane.channels; ++c)
    {
        float* ring = lane.outRing[c].data();
        for (int i = 0; i < n; ++i)
            ring[(job.start + i) & Lane::ringMask] = lane.workOut[c][i];
    }
}

} // namespace trl
