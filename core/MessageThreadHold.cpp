#include "core/MessageThreadHold.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

void MessageThreadHold::acquire (int timeoutMs)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || mm->isThisTheMessageThread() || mm->currentThreadHasLockedMessageManager())
        return;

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
                lock.abort();
        });
    }
    catch (const std::system_error&)
    {
        return; // no thread to bound the wait: go on unheld
    }

    lock.tryEnter();
    {
        const std::lock_guard<std::mutex> l (m);
        done = true;
    }
    cv.notify_one();
    giveUp.join();
}
