#include "BlockTimes.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#if defined(__linux__)
 #include <semaphore.h>

// How long a sleeping worker takes to start after the audio thread wakes it,
// paced like the pitch engine's voice jobs: one wake-up per 128-sample block at
// 48 kHz, both threads at real-time priority where the system allows it, the
// worker busy 200 us per wake-up. This is the machine's figure, not the
// plug-in's: when a worker starts later than a block, the audio thread runs the
// voice itself, so the pitch benchmark's slowest blocks follow this tail. The
// post_ counters time the post itself on the posting thread.
namespace
{
using Clock = std::chrono::steady_clock;

void BM_WorkerWakeLatency (benchmark::State& state)
{
    sem_t wake;
    sem_init (&wake, 0, 0);
    std::atomic<bool> quit { false };
    std::atomic<Clock::rep> started { 0 };

    std::thread worker ([&] {
        BlockTimes::runAsAudioThread();
        for (;;)
        {
            while (sem_wait (&wake) != 0)
            {
            }
            if (quit.load())
                return;
            const auto now = Clock::now();
            started.store (now.time_since_epoch().count());
            while (Clock::now() - now < std::chrono::microseconds (200))
            {
            }
        }
    });

    const bool realtime = BlockTimes::runAsAudioThread();
    BlockTimes times;
    times.seconds.reserve (8000);
    std::vector<double> postSeconds;
    postSeconds.reserve (8000);
    const auto period = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (128.0 / 48000.0));
    auto deadline = Clock::now();
    for (auto _ : state)
    {
        deadline += period;
        std::this_thread::sleep_until (deadline);
        started.store (0);
        const auto posting = Clock::now();
        sem_post (&wake);
        const auto posted = Clock::now();
        postSeconds.push_back (std::chrono::duration<double> (posted - posting).count());
        while (started.load() == 0 && Clock::now() - posted < std::chrono::milliseconds (50))
        {
        }
        const auto at = started.load();
        const double seconds = at != 0 ? std::chrono::duration<double> (Clock::duration (at) - posted.time_since_epoch()).count() : 0.05;
        state.SetIterationTime (seconds);
        times.seconds.push_back (seconds);
    }
    BlockTimes::runAsNormalThread();
    quit.store (true);
    sem_post (&wake);
    worker.join();
    sem_destroy (&wake);

    times.report (state, 128.0 / 48000.0);
    std::vector<double> sorted (times.seconds);
    std::sort (sorted.begin(), sorted.end());
    state.counters["median_us"] = sorted[sorted.size() / 2] * 1.0e6;
    state.counters["p99_us"] = sorted[sorted.size() * 99 / 100] * 1.0e6;
    state.counters["rt"] = realtime ? 1 : 0;
    // The post itself, on the posting (audio) thread.
    std::sort (postSeconds.begin(), postSeconds.end());
    state.counters["post_median_us"] = postSeconds[postSeconds.size() / 2] * 1.0e6;
    state.counters["post_p999_us"] = postSeconds[postSeconds.size() * 999 / 1000] * 1.0e6;
    state.counters["post_worst_us"] = postSeconds.back() * 1.0e6;
}
} // namespace

BENCHMARK (BM_WorkerWakeLatency)->Iterations (7500)->UseManualTime()->Unit (benchmark::kMicrosecond);
#endif
