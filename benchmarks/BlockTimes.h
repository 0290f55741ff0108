#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

#if defined(__linux__)
 #include <pthread.h>
 #include <sched.h>
#endif

// Starts blocks as a host's callbacks come: each on its deadline, one period
// after the last (or at once when late, without catching up).
class BlockPacer
{
public:
    explicit BlockPacer (double periodSeconds)
        : period (std::chrono::duration_cast<std::chrono::steady_clock::duration> (std::chrono::duration<double> (periodSeconds))),
          deadline (std::chrono::steady_clock::now())
    {
    }

    /** Sleeps until the next block is due; returns when it starts. */
    std::chrono::steady_clock::time_point next()
    {
        std::this_thread::sleep_until (deadline);
        const auto start = std::chrono::steady_clock::now();
        deadline = std::max (deadline + period, start);
        return start;
    }

private:
    std::chrono::steady_clock::duration period;
    std::chrono::steady_clock::time_point deadline;
};

// Block-time distribution of a real-time loop: mean, median, the block that 1 % of
// blocks exceed (p99), slowest 0.1 % (the mean of the slowest thousandth of the
// blocks), slowest block, blocks over budget.
struct BlockTimes
{
    std::vector<double> seconds;
    double cpuSeconds = 0.0;

    // The calling thread at the real-time priority a host gives its audio thread,
    // where the system allows it; returns whether it does.
    static bool runAsAudioThread()
    {
#if defined(__linux__)
        sched_param p {};
        p.sched_priority = std::max (1, sched_get_priority_max (SCHED_FIFO) - 10);
        return pthread_setschedparam (pthread_self(), SCHED_FIFO, &p) == 0;
#else
        return false;
#endif
    }

    static void runAsNormalThread()
    {
#if defined(__linux__)
        sched_param p {};
        pthread_setschedparam (pthread_self(), SCHED_OTHER, &p);
#endif
    }

    static double processCpuNow()
    {
        timespec t {};
        clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
        return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
    }

    /** Times `work` once per benchmark iteration, after an untimed `prepare`, and
        reports the distribution against a budget of `budget` seconds per block. */
    template <typename Prepare, typename Work>
    static void measure (benchmark::State& state, double budget, Prepare&& prepare, Work&& work)
    {
        BlockTimes times;
        times.seconds.reserve (1 << 20);
        const double cpuStart = processCpuNow();
        for (auto _ : state)
        {
            prepare();
            const auto start = std::chrono::steady_clock::now();
            work();
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            if (times.seconds.size() < times.seconds.capacity())
                times.seconds.push_back (took.count());
        }
        times.cpuSeconds = processCpuNow() - cpuStart;
        times.report (state, budget);
    }

    void report (benchmark::State& state, double budget)
    {
        if (seconds.empty())
            return;
        std::vector<double> sorted (seconds);
        std::sort (sorted.begin(), sorted.end());
        double total = 0.0;
        for (double s : sorted)
            total += s;
        const size_t tail = std::max<size_t> (1, sorted.size() / 1000);
        double slowTail = 0.0;
        for (size_t i = sorted.size() - tail; i < sorted.size(); ++i)
            slowTail += sorted[i];
        slowTail /= (double) tail;
        const double mean = total / (double) sorted.size();
        const auto quantile = [&sorted] (double q) { return sorted[(size_t) (q * (double) (sorted.size() - 1))]; };
        state.counters["mean_us"] = mean * 1.0e6;
        state.counters["p50_us"] = quantile (0.5) * 1.0e6;
        state.counters["p99_us"] = quantile (0.99) * 1.0e6;
        state.counters["p99_per_mean"] = quantile (0.99) / mean;
        state.counters["p999_us"] = slowTail * 1.0e6;
        state.counters["worst_us"] = sorted.back() * 1.0e6;
        state.counters["budget_us"] = budget * 1.0e6;
        state.counters["p999_per_mean"] = slowTail / mean;
        state.counters["p999_per_budget"] = slowTail / budget;
        state.counters["cpu"] = mean / budget;
        state.counters["cores"] = cpuSeconds / (budget * (double) sorted.size());
        state.counters["over_budget"] = (double) (sorted.end() - std::upper_bound (sorted.begin(), sorted.end(), budget));
        state.counters["blocks"] = (double) sorted.size();
    }
};
