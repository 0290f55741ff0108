#include "engine/pitch/VoiceWorkers.h"

#include <juce_audio_basics/juce_audio_basics.h>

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

class VoiceWorkers::Worker : public juce::Thread
{
public:
    explicit Worker (VoiceWorkers& p) : juce::Thread ("Trillith voice worker"), pool (p) {}

    void run() override
    {
        for (;;)
        {
            pool.wake->wait();
            if (pool.exiting.load (std::memory_order_acquire))
                return;
            pool.work ((uint32_t) (pool.claim.load (std::memory_order_acquire) >> 32));
        }
    }

private:
    VoiceWorkers& pool;
};

VoiceWorkers::VoiceWorkers() : wake (std::make_unique<Signal>()) {}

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
    exiting.store (false, std::memory_order_release);
}

void VoiceWorkers::work (uint32_t batch) noexcept
{
    const juce::ScopedNoDenormals noDenormals;
    for (;;)
    {
        uint64_t c = claim.load (std::memory_order_acquire);
        if ((uint32_t) (c >> 32) != batch)
            return;
        const int index = (int) (uint32_t) c;
        const int count = currentCount.load (std::memory_order_acquire);
        const Task task = currentTask.load (std::memory_order_acquire);
        void* const context = currentContext.load (std::memory_order_acquire);
        if (index >= count)
            return;
        if (! claim.compare_exchange_weak (c, c + 1, std::memory_order_acq_rel))
            continue;
        task (context, index);
        finished.fetch_add (1, std::memory_order_acq_rel);
    }
}

void VoiceWorkers::run (Task task, void* context, int count, int helpers) noexcept
{
    if (count <= 0)
        return;
    const int woken = std::min (helpers, std::min ((int) threads.size(), count - 1));
    if (woken <= 0)
    {
        for (int i = 0; i < count; ++i)
            task (context, i);
        return;
    }

    ++batchNumber;
    currentTask.store (task, std::memory_order_release);
    currentContext.store (context, std::memory_order_release);
    currentCount.store (count, std::memory_order_release);
    finished.store (0, std::memory_order_release);
    claim.store ((uint64_t) batchNumber << 32, std::memory_order_release);
    for (int i = 0; i < woken; ++i)
        wake->post();

    work (batchNumber);
    // Only tasks a worker is already running remain; after a short spin the
    // audio thread lets a worker of its own priority have the core.
    for (int spins = 0; finished.load (std::memory_order_acquire) < count; ++spins)
    {
        if (spins < 4096)
            pause();
        else
            std::this_thread::yield();
    }
}

} // namespace trl
