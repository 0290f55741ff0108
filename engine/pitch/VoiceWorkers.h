#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace trl
{

/** A small pool of threads that help the audio thread through a batch of
    independent tasks (the pitch voices of one chunk). The threads are created in
    `start` (message thread) and sleep between batches; `run` hands a batch out
    and takes part itself, claiming tasks from the same counter, so a worker that
    wakes late finds nothing left and never holds the audio thread up. The audio
    thread waits only for tasks a worker has already begun. `run` allocates
    nothing, takes no lock and makes no blocking call: waking a worker is a
    semaphore post. */
class VoiceWorkers
{
public:
    using Task = void (*) (void* context, int index) noexcept;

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

    /** Audio thread: runs task(context, 0 .. count - 1) with the help of at most
        `helpers` workers and returns when every task has finished. Tasks are
        claimed in index order; the audio thread takes the first. */
    void run (Task task, void* context, int count, int helpers) noexcept;

    /** Workers the machine can spare: its cores minus one (the audio thread). */
    static int spareCores();

private:
    class Signal;
    class Worker;

    /** Claims and runs tasks of the batch `batch` until none is left. */
    void work (uint32_t batch) noexcept;

    // The claim word: batch number in the high half, next task index in the low half.
    std::atomic<uint64_t> claim { 0 };
    std::atomic<int> finished { 0 };
    std::atomic<Task> currentTask { nullptr };
    std::atomic<void*> currentContext { nullptr };
    std::atomic<int> currentCount { 0 };
    std::atomic<bool> exiting { false };
    uint32_t batchNumber = 0;
    int realtime = 0;
    std::unique_ptr<Signal> wake;
    std::vector<std::unique_ptr<Worker>> threads;
};

} // namespace trl
