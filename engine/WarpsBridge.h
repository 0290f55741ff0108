#pragma once

#include "engine/AtRate.h"
#include "engine/WarpsHost.h"

#include <vector>

namespace trl
{
/** Two cross-modulation engines (left, right) behind the resampling runner at
    96 kHz. The 96 kHz signal is gathered into the engines' 60-sample blocks and read
    back through a small ring, so any block size works at any host rate; the whole
    path's delay is the runner's latency. */
class WarpsBridge
{
public:
    static constexpr double engineRate = 96000.0;

    WarpsBridge();

    /** channels 1 or 2; with one channel and carrierFromRight the right input is the
        carrier of the one engine. engineDelay in 96 kHz samples. Allocates. */
    void prepare (double sampleRate, int maxBlockSize, int numChannels, int engineDelay, bool fromRight);
    void reset() noexcept;

    /** Runs the engines on n host samples in place. */
    void process (float* left, float* right, int n) noexcept;
    /** Runs the engines on n samples at 96 kHz in place. */
    void run96 (float* left, float* right, int n) noexcept;

    WarpsHost& host (int k) noexcept { return hosts[k]; }
    int latency() const noexcept { return runner.latency; }

    kesdsp::AtRate runner;

private:
    WarpsHost hosts[2];
    float pending[2][WarpsHost::blockSize] {};
    float scratch[WarpsHost::blockSize] {};
    std::vector<float> ring[2];
    int channels = 2;
    int ringSize = 0;
    int pendingCount = 0;
    int readIndex = 0;
    int fill = 0;
    bool carrierFromRight = false;
};
} // namespace trl
