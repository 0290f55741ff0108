#include "core/MessageThreadHold.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

MessageThreadHold::~MessageThreadHold()
{
    if (held)
        lock->exit();
}

bool MessageThreadHold::acquire (int timeoutMs)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (held || mm == nullptr || mm->isThisTheMessageThread() || mm->currentThreadHasLockedMessageManager())
        return true;

    lock = std::make_unique<juce::MessageManager::Lock>();

    // tryEnter waits until the message thread takes the lock's message, or until abort.
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread giveUp;
    try
    {
        giveUp = std::thread ([&] {
            std::unique_lock<std::mutex> l (m);
            if (! cv.wait_for (l, std::chrono::milliseconds (timeoutMs), [&] { return done; }))
                lock->abort();
        });
    }
    catch (const std::system_error&)
    {
        return false; // no thread to bound the wait: go on unheld
    }

    held = lock->tryEnter();
    {
        const std::lock_guard<std::mutex> l (m);
        done = true;
    }
    cv.notify_one();
    giveUp.join();
    return held;
}
