#include "core/PluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

    std::thread host ([&] {
        while (! listener.entered.load())
            std::this_thread::yield();
        processor.reset();
        destroyed = true;
    });
    for (int i = 0; i < 200 && ! destroyed.load(); ++i)
        dispatchFor (10);
    host.join();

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
