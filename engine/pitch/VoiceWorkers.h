#pragma once

#include "engine/pitch/RbVoice.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace trl
{

/** Runs the pitch voices on a small pool of threads, two chunks behind the audio.

    Each voice has a lane: a queue of chunk jobs (input, pitch and formant
    targets) that the audio thread fills and a worker (or the audio thread)
    works through in order. The lane's output reaches the audio thread exactly
    `pipelineDelay` samples after its input, so a job's output is needed only
    once that much later audio has been handed in: the workers have the time
    of two chunks (two host blocks, mostly) to run the voices. Two, not one: a
    worker that the audio thread preempted on its core (one at normal priority
    cannot move until the audio thread sleeps) still finishes in time.

    When a job's output is wanted and no worker has started it, the audio
    thread runs it itself. For a job a worker is still on, the audio thread
    spins within a budget shared by the whole host block (half its duration, or
    as far as the calls keep running ahead of real time); after that the chunk is
    concealed (a fade to silence, the next output fading back in) and counted,
    and the late result is dropped when it arrives, so the voice stays aligned.
    A full lane drops the chunk's input: the voice's input fades out before the
    loss and back in after it, and the voice hears silence in between.
    Offline (non-real-time) processing waits for every job instead, so its output
    equals serial processing to the bit.

    The audio thread never allocates, locks or makes a blocking call here; it
    wakes one worker a chunk (a semaphore post), and each worker woken wakes the
    next while work is left that nobody has taken. Threads are created in `start` (message thread). */
class VoiceWorkers
{
public:
    static constexpr int maxLanes = 8;
    static constexpr int maxChunk = 128;
    static constexpr int pipelineDelay = 2 * maxChunk;

    VoiceWorkers();
    ~VoiceWorkers();

    VoiceWorkers (const VoiceWorkers&) = delete;
    VoiceWorkers& operator= (const VoiceWorkers&) = delete;

    /** Message thread: stops the old threads and starts `count` new ones, at
        real-time priority where the system allows it, else at normal priority. */
    void start (int count);
    void stop();
    int size() const noexcept { return (int) threads.size(); }
    /** Workers running at real-time priority. */
    int realtimeCount() const noexcept { return realtime; }

    /** Message thread: gives each lane its voice and resets the lanes. */
    void bind (RbVoice* const* voices, int count);
    /** Message thread: lets every job handed out finish (running the unstarted
        ones on the calling thread); afterwards no thread touches the voices
        until the next job is handed out. */
    void finish() noexcept;
    /** Message thread, after `finish`: empty lanes, `pipelineDelay` samples of
        silence ahead of each voice's output. */
    void reset() noexcept;

    /** Audio thread, once per host block: the block's wait budget starts now. */
    void beginBlock (int numSamples, double sampleRate) noexcept;
    /** Audio thread: queues a chunk of at most `maxChunk` samples for a lane's
        voice (`in` null: silence) with the voice's pitch and formant targets. */
    void submit (int lane, const float* const* in, int numSamples, double pitchScale, double formantScale) noexcept;
    /** Audio thread: a lane's chunk of silence with its voice's last targets. */
    void submitSilence (int lane, int numSamples) noexcept;
    /** Audio thread: wakes a worker for the jobs just queued (it wakes the others). */
    void dispatch() noexcept;
    /** Audio thread: makes the current chunk of `numSamples` of every lane's
        output ready in `output`, collecting what the workers have finished and
        waiting (without bound when `wait`) only for output the chunk needs. */
    void gather (int numSamples, bool wait) noexcept;
    /** This chunk's output of a lane after `gather`, `pipelineDelay` samples late. */
    float* output (int lane, int channel) noexcept;

    /** Chunks concealed because their voice was late, and the longest, per lane. */
    int lateChunks (int lane) const noexcept;
    int widestLateGap (int lane) const noexcept;
    int laneCount() const noexcept { return bound.load (std::memory_order_acquire); }

    /** The voices run on the workers (false: on the audio thread, with the same
        result to the bit). */
    bool threaded = true;

    /** Test hook: called on a worker thread before each job it runs. */
    std::atomic<void (*) (int lane)> beforeWorkerJob { nullptr };

    /** Workers the machine can spare: its cores minus one (the audio thread). */
    static int spareCores();

private:
    class Signal;
    class Worker;
    struct Lane;

    /** A worker's round: runs every lane that has work and is free; false when it found none. */
    bool workRound() noexcept;
    bool hasWork() const noexcept;
    void wakeWorkers (int wanted) noexcept;
    /** Runs the lane's queued jobs up to (excluding) `until`, on the calling thread. */
    static void runJobs (Lane& lane, int64_t until, bool onWorker, VoiceWorkers* pool) noexcept;
    static void runJob (Lane& lane, int64_t job) noexcept;
    static bool ready (const Lane& lane) noexcept;
    /** The lane's oldest chunk into its output stream (or its concealment). */
    void collect (Lane& lane, bool wait) noexcept;
    void conceal (Lane& lane, int numSamples) noexcept;

    std::vector<std::unique_ptr<Lane>> lanes; // maxLanes, made in the constructor
    std::atomic<int> bound { 0 };             // lanes with a voice
    std::atomic<int> sleeping { 0 };
    std::atomic<bool> exiting { false };
    bool handedOut = false; // jobs queued since the last dispatch
    std::chrono::steady_clock::time_point deadline {};
    std::chrono::steady_clock::time_point paceClock {}; // when the audio handed in so far has played out
    bool deadlinePassed = false;
    int realtime = 0;
    std::unique_ptr<Signal> wake;
    std::vector<std::unique_ptr<Worker>> threads;
};

} // namespace trl
