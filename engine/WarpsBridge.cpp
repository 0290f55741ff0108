/*
 * Feeds audio to block-based hosts and returns a steady stream through one ring buffer per
 * channel. process goes through the runner when it is active, otherwise straight to run96, which
 * collects samples in pending and runs the hosts on each full block. With one channel, the left
 * output is copied to the right. prepare must run first, since it sizes the rings and calls reset.
 */
#include "engine/WarpsBridge.h"

#include <algorithm>
#include <cmath>

namespace trl
{
WarpsBridge::WarpsBridge() = default;

void WarpsBridge::prepare (double sampleRate, int maxBlockSize, int numChannels, int engineDelay, bool fromRight)
{
    channels = numChannels <= 0 ? 1 : std::min (numChannels, 2);
    carrierFromRight = channels == 1 && fromRight;
    runner.prepare (sampleRate, engineRate, std::max (0, engineDelay) + WarpsHost::blockSize);
    // Room for one runner chunk at 96 kHz (264 host samples' worth) besides the block.
    const int chunk = static_cast<int> (std::ceil (25344000.0 / std::max (sampleRate, 1.0))) + 16;
    // At 48 kHz chunk is 528 + 16 = 544, so a largest block of 512 gives a ring of 672.
    ringSize = std::max (maxBlockSize, chunk) + 128;
    for (auto& r : ring)
        r.assign (static_cast<size_t> (ringSize), 0.0f);
    reset();
}

void WarpsBridge::reset() noexcept
{
    for (auto& h : hosts)
        h.reset();
    runner.reset();
    for (auto& r : ring)
        std::fill (r.begin(), r.end(), 0.0f);
    for (auto& p : pending)
        std::fill (std::begin (p), std::end (p), 0.0f);
    pendingCount = 0;
    readIndex = 0;
    // One block of zeros is ready at the start, so run96 has output while the first block
    // collects; prepare counts this blockSize in the delay it gives the runner.
    fill = WarpsHost::blockSize;
}

void WarpsBridge::process (float* left, float* right, int n) noexcept
{
    if (runner.active)
        runner.process (left, right, left, right, n, [this] (float* l, float* r, int m) { run96 (l, r, m); });
    else
        run96 (left, right, n);
    if (n != 0 && channels == 1)
        std::copy (left, left + n, right);
}

void WarpsBridge::run96 (float* left, float* right, int n) noexcept
{
    if (ringSize <= 0)
        return;
    float* io[2] = { left, right };
    for (int j = 0; j < n; ++j)
    {
        for (int k = 0; k < channels; ++k)
            pending[k][pendingCount] = io[k][j];
        // Only host 0 runs in this case, so the second pending row is free for the carrier.
        if (carrierFromRight)
            pending[1][pendingCount] = right[j];
        ++pendingCount;

        if (pendingCount == WarpsHost::blockSize)
        {
            pendingCount = 0;
            // Decided once per block, so both channels store or drop it alike and stay aligned.
            const bool fits = fill + WarpsHost::blockSize <= ringSize;
            for (int k = 0; k < channels; ++k)
            {
                hosts[k].process (carrierFromRight ? pending[1] : nullptr, pending[k], scratch, nullptr);
                if (fits)
                    for (int i = 0; i < WarpsHost::blockSize; ++i)
                        ring[k][static_cast<size_t> ((readIndex + fill + i) % ringSize)] = scratch[i];
            }
            if (fits)
                fill += WarpsHost::blockSize;
        }

        if (fill < 1)
        {
            for (int k = 0; k < channels; ++k)
                io[k][j] = 0.0f;
        }
        else
        {
            for (int k = 0; k < channels; ++k)
                io[k][j] = ring[k][static_cast<size_t> (readIndex)];
            readIndex = (readIndex + 1) % ringSize;
            --fill;
        }
    }
}
} // namespace trl
