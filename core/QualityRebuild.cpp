#include "core/QualityRebuild.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace trl
{
QualityRebuild::Path QualityRebuild::enter() noexcept
{
    // Dekker's handshake with `hold`: each side stores its flag, then reads the other's,
    // both sequentially consistent. No lock is shared with the audio thread, so a host
    // that calls back to back cannot starve the rebuild.
    inBlock.store (true);
    blocksSeen.fetch_add (1, std::memory_order_relaxed);
    if (awaitingFirstBlock.load (std::memory_order_relaxed))
        awaitingFirstBlock.store (false);
    const auto path = static_cast<Path> (level.load());
    return path == Path::full && failed.load (std::memory_order_relaxed) ? Path::dryOnly : path;
}

void QualityRebuild::leave() noexcept
{
    inBlock.store (false);
}

bool QualityRebuild::waitWhileHeld (int timeoutMs) const noexcept
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (level.load() != static_cast<int> (Path::full))
    {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

void QualityRebuild::prepared (double seconds) noexcept
{
    blockSeconds.store (std::max (seconds, 0.0));
    failed.store (false);
    awaitingFirstBlock.store (true);
    everPrepared.store (true);
}

void QualityRebuild::hold (bool fade)
{
    if (fade)
    {
        // The audio thread fades the output out over its next blocks. A host that has
        // stopped calling is not waited for: the hold goes ahead once three prepared
        // blocks' time (100 ms at least) passes without a block, or eight (a second at
        // least) in all.
        using Seconds = std::chrono::duration<double>;
        const Seconds block (blockSeconds.load());
        const auto quiet = std::chrono::duration_cast<std::chrono::steady_clock::duration> (std::max (Seconds (0.1), 3.0 * block));
        const auto total = std::chrono::duration_cast<std::chrono::steady_clock::duration> (std::max (Seconds (1.0), 8.0 * block));

        fadedOut.store (false);
        fadeOutAsked.store (true);
        auto seen = blocksSeen.load();
        auto lastBlock = std::chrono::steady_clock::now();
        const auto giveUp = lastBlock + total;
        while (! fadedOut.load())
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
            const auto now = std::chrono::steady_clock::now();
            if (const auto count = blocksSeen.load(); count != seen)
            {
                seen = count;
                lastBlock = now;
            }
            if (now - lastBlock > quiet || now > giveUp)
                break;
        }
    }

    level.store (static_cast<int> (Path::dryOnly));
    waitForBlockInFlight();
}

void QualityRebuild::holdEverything() noexcept
{
    level.store (static_cast<int> (Path::silent));
    waitForBlockInFlight();
}

void QualityRebuild::waitForBlockInFlight() const noexcept
{
    while (inBlock.load())
        std::this_thread::sleep_for (std::chrono::microseconds (100));
}

void QualityRebuild::release (bool fade) noexcept
{
    fadeOutAsked.store (false);
    fadedOut.store (false);
    fadeIn.store (fade);
    level.store (static_cast<int> (Path::full));
}

void QualityRebuild::failInBlock() noexcept
{
    failed.store (true);
    pending.store (false);
}

QualityRebuild::Outcome QualityRebuild::run (bool fade, const std::function<void()>& prepare)
{
    hold (fade);

    // However the preparation ends, the hold ends with it: prepared, the audio goes on
    // (fading in); thrown, the engine is not fit to run, so blocks keep the dry path and
    // nothing stays pending.
    struct HoldEnd
    {
        QualityRebuild& rebuild;
        bool fade;
        bool prepared = false;
        ~HoldEnd()
        {
            rebuild.failed.store (! prepared);
            if (! prepared)
                rebuild.pending.store (false);
            rebuild.release (fade && prepared);
        }
    } end { *this, fade };

    try
    {
        prepare();
        end.prepared = true;
        return Outcome::done;
    }
    catch (...)
    {
        return Outcome::failed;
    }
}
} // namespace trl
