#pragma once

#include <atomic>
#include <functional>
#include <mutex>

namespace trl
{
/** The quality rebuild: the pitch engine and the rack prepared again for the HQ switch
    while the host keeps calling, and the handshake between the thread that rebuilds and
    the audio thread.

    States, and what moves between them:

        idle       the engine matches the switch; blocks take the full path.
          | request()                       (the block path, a parameter, a restore)
        requested  one update is posted; blocks still take the full path.
          | run()                           (the rebuilding thread, under `serial`)
        fadingOut  the audio thread fades the processed sound out; the rebuild waits for
          |        it, or for as long as a few prepared blocks take when none comes.
        held       blocks take the dry path: the delayed dry signal, bypassed or not, and
          |        no engine or rack, which belong to the rebuilding thread now.
          |        `holdEverything` makes them silent for a moment (the dry line itself
          |        is prepared again).
          | the preparation returns         the preparation throws
        idle       (fading in once the         failed: blocks keep the dry path, nothing
                   rebuilt engine sounds)      is pending; the next request tries again

    Before the first block after a preparation nothing has sounded, so a rebuild then
    holds at once. Every block enters through `enter` and ends with `leave`. */
class QualityRebuild
{
public:
    enum class Path
    {
        full,    // engine, rack and frame
        dryOnly, // the delayed dry signal only
        silent   // nothing touched: the block comes out silent
    };

    enum class Outcome
    {
        done,
        failed
    };

    /** Held through every rebuild, so that two never overlap. */
    std::mutex serial;

    //==============================================================================
    // Audio thread.

    /** Starts a block: which path it takes. */
    Path enter() noexcept;
    void leave() noexcept;
    /** Outside a block: waits while the audio is held, at most `timeoutMs`; true when it
        is no longer held. For renders that are not real-time. */
    bool waitWhileHeld (int timeoutMs) const noexcept;
    /** The rebuild asks the processed sound to fade out; the audio thread tells it when
        it has. */
    bool isFadeOutAsked() const noexcept { return fadeOutAsked.load (std::memory_order_relaxed); }
    void fadedOutNow() noexcept { fadedOut.store (true); }
    /** True once after a rebuild that asks the output to fade in. */
    bool takeFadeIn() noexcept { return fadeIn.exchange (false, std::memory_order_relaxed); }

    //==============================================================================
    // Requests, from any thread.

    /** True when this call made the request: the caller then posts one update. */
    bool request() noexcept { return ! pending.exchange (true); }
    bool isPending() const noexcept { return pending.load(); }
    /** The request is met (or dropped). */
    void settle() noexcept { pending.store (false); }

    //==============================================================================
    // The preparing and rebuilding threads.

    /** After a preparation: no block yet, no failure, and blocks of `blockSeconds`. */
    void prepared (double blockSeconds) noexcept;
    bool isAwaitingFirstBlock() const noexcept { return awaitingFirstBlock.load(); }
    /** Prepared at least once: before that a preparation takes the switch as it is. */
    bool hasBeenPrepared() const noexcept { return everPrepared.load(); }
    bool hasFailed() const noexcept { return failed.load(); }

    /** Holds the audio (fading it out first when `fade`), runs `prepare` and lets the
        audio go again, fading in when `fade`. A `prepare` that throws leaves the rebuild
        failed, with nothing pending. Call with `serial` held. */
    Outcome run (bool fade, const std::function<void()>& prepare);

    /** Inside `run`'s preparation: blocks come out silent until the rebuild ends. */
    void holdEverything() noexcept;

    /** Marks the rebuild failed from the audio thread (a rebuild inside a block). */
    void failInBlock() noexcept;

private:
    void hold (bool fade);
    void release (bool fade) noexcept;
    void waitForBlockInFlight() const noexcept;

    std::atomic<bool> pending { false };
    std::atomic<int> level { static_cast<int> (Path::full) };
    std::atomic<bool> inBlock { false };
    std::atomic<bool> failed { false };
    std::atomic<bool> fadeOutAsked { false };
    std::atomic<bool> fadedOut { false };
    std::atomic<bool> fadeIn { false };
    std::atomic<bool> awaitingFirstBlock { false };
    std::atomic<bool> everPrepared { false };
    std::atomic<unsigned> blocksSeen { 0 };
    std::atomic<double> blockSeconds { 512.0 / 44100.0 };
};
} // namespace trl
