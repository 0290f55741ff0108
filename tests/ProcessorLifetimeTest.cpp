#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

// A host may destroy the plug-in on a thread of its own while the message thread runs one
// of the processor's callbacks (JUCE's LV2 client does on every rate change). Here the main
// thread is the message thread: it runs the processor's timer, which reports a new latency,
// and a listener keeps that callback busy while another thread destroys the processor.
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages); // JUCE's Linux message loop
}

namespace
{
/** Runs the message loop on this thread for a while. */
void dispatchFor (int ms)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

/** Destroys the processor on a host thread of its own as soon as `ready` holds, and sets
    `destroyed`, while this thread runs the message loop (for at most `limitMs`). */
void destroyOnAHostThread (std::unique_ptr<TrillithAudioProcessor>& processor, const std::function<bool()>& ready,
                           std::atomic<bool>& destroyed, int limitMs)
{
    std::thread host ([&] {
        while (! ready())
            std::this_thread::yield();
        processor.reset();
        destroyed = true;
    });
    for (int waited = 0; waited < limitMs && ! destroyed.load(); waited += 10)
        dispatchFor (10);
    host.join();
}

struct SlowListener : juce::AudioProcessorListener
{
    std::atomic<bool> entered { false }, destroyedMeanwhile { false };
    const std::atomic<bool>* destroyed = nullptr;

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (! details.latencyChanged || entered.exchange (true))
            return;
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        destroyedMeanwhile = destroyed->load();
    }
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
};

/** A rack module whose preparation, once armed, takes longer than the destructor's hold
    waits for a busy message thread, as a rebuild at a new rate or on a loaded machine does. */
struct SlowPreparation : trl::Module
{
    struct Log
    {
        std::atomic<bool> armed { false }, entered { false }, ended { false }, destroyedWhilePreparing { false };
    };

    explicit SlowPreparation (std::shared_ptr<Log> l) : log (std::move (l)) {}
    ~SlowPreparation() override
    {
        if (log->entered.load() && ! log->ended.load())
            log->destroyedWhilePreparing = true;
    }

    void prepare (const trl::ProcessContext&) override
    {
        if (! log->armed.load())
            return;
        const auto keep = log;
        keep->entered = true;
        std::this_thread::sleep_for (std::chrono::milliseconds (2500));
        keep->ended = true;
    }
    void reset() override {}
    void process (float*, float*, int, const trl::ProcessContext&) override {}

    std::shared_ptr<Log> log;
};
} // namespace

TEST (ProcessorLifetime, DestroyedOffTheMessageThreadWaitsForARunningCallback)
{
    auto processor = std::make_unique<TrillithAudioProcessor>();
    processor->prepareToPlay (48000.0, 512);

    std::atomic<bool> destroyed { false };
    SlowListener listener;
    listener.destroyed = &destroyed;
    processor->addListener (&listener);
    // FREQ SHIFT adds latency: the timer reports it.
    auto* on = processor->apvts.getParameter ("fshOn");
    ASSERT_NE (on, nullptr);
    on->setValueNotifyingHost (1.0f);

    destroyOnAHostThread (processor, [&] { return listener.entered.load(); }, destroyed, 2000);

    EXPECT_TRUE (listener.entered.load());
    EXPECT_FALSE (listener.destroyedMeanwhile.load()) << "the processor went away under its own timer callback";
}

TEST (ProcessorLifetime, DestroyedOffTheMessageThreadGoesOnWhenTheMessageThreadIsNotRunning)
{
    // Nothing dispatches meanwhile: the destruction gives up waiting for the message thread.
    auto processor = std::make_unique<TrillithAudioProcessor>();
    auto done = std::async (std::launch::async, [&] { processor.reset(); });
    EXPECT_EQ (done.wait_for (std::chrono::seconds (30)), std::future_status::ready);
    done.wait();
    dispatchFor (20); // the lock's message, now moot
}

TEST (ProcessorLifetime, DestroyedDuringItsOwnQualityRebuildWaitsForItHoweverLong)
{
    // The message thread rebuilds for a new HQ setting; the rack prepares beside the engine on
    // a set-up thread, and there one module takes 2.5 s. A host thread destroys the processor
    // meanwhile.
    auto log = std::make_shared<SlowPreparation::Log>();
    auto processor = std::make_unique<TrillithAudioProcessor>();
    processor->rack.replaceModule (trl::ModuleId::reverb, std::make_unique<SlowPreparation> (log));
    processor->prepareToPlay (48000.0, 512);
    trltest::process (*processor, 512, 512, [] (int) { return 0.0f; });
    log->armed = true;
    trltest::setParam (*processor, "quality", 0.0f);
    trltest::process (*processor, 512, 512, [] (int) { return 0.0f; });
    ASSERT_TRUE (processor->isRebuildPending());

    std::atomic<bool> destroyed { false };
    destroyOnAHostThread (processor, [&] { return log->entered.load(); }, destroyed, 20000);

    EXPECT_TRUE (log->ended.load());
    EXPECT_FALSE (log->destroyedWhilePreparing.load()) << "the processor went away under its own rebuild";
}

// A change report that runs on one thread while the host removes the listener on another
// (JUCE's LV2 client removes and deletes its listener before it deletes the processor):
// the removal waits for the report, so the report never runs in a listener that is gone.
TEST (ProcessorLifetime, AChangeReportEndsBeforeItsListenerIsRemoved)
{
    struct SlowReport : juce::AudioProcessorListener
    {
        std::atomic<bool> entered { false }, left { false };
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override
        {
            entered = true;
            std::this_thread::sleep_for (std::chrono::milliseconds (300));
            left = true;
        }
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    };

    TrillithAudioProcessor processor;
    auto listener = std::make_unique<SlowReport>();
    processor.addListener (listener.get());
    std::thread reporter ([&] { processor.updateHostDisplay (juce::AudioProcessorListener::ChangeDetails {}.withLatencyChanged (true)); });
    while (! listener->entered.load())
        std::this_thread::yield();
    processor.removeListener (listener.get());
    EXPECT_TRUE (listener->left.load()) << "the listener was removed while a report ran in it";
    listener.reset();
    reporter.join();
}

// A host that answers the latency a rebuild reports by calling back into the processor on
// the same thread (it saves and restores the state, and prepares again) does not deadlock.
TEST (ProcessorLifetime, AHostThatCallsBackWhenTheRebuildReportsItsLatencyGoesOn)
{
    struct CallsBack : juce::AudioProcessorListener
    {
        TrillithAudioProcessor* processor = nullptr;
        std::atomic<int> answered { 0 };
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            if (! details.latencyChanged || answered++ > 0)
                return;
            juce::MemoryBlock state;
            processor->getStateInformation (state);
            processor->setStateInformation (state.getData(), (int) state.getSize());
            processor->prepareToPlay (48000.0, 512);
        }
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    };

    auto processor = std::make_unique<TrillithAudioProcessor>();
    processor->prepareToPlay (48000.0, 512);
    trltest::process (*processor, 512, 512, [] (int) { return 0.0f; });
    trltest::setParam (*processor, "quality", 0.0f);
    trltest::process (*processor, 512, 512, [] (int) { return 0.0f; });
    ASSERT_TRUE (processor->isRebuildPending());

    CallsBack listener;
    listener.processor = processor.get();
    processor->addListener (&listener);
    auto done = std::make_shared<std::promise<void>>();
    auto ended = done->get_future();
    std::thread messageThread ([&processor, done] { processor->handleAsyncUpdate(); done->set_value(); });
    if (ended.wait_for (std::chrono::seconds (30)) != std::future_status::ready)
    {
        ADD_FAILURE() << "the rebuild and the host's answer deadlocked";
        std::fflush (stdout);
        std::_Exit (1); // the locked threads cannot be undone
    }
    messageThread.join();
    EXPECT_GE (listener.answered.load(), 1);
    EXPECT_TRUE (processor->engine.lowLatency);
    processor->removeListener (&listener);
}
