#pragma once

#include <system_error>
#include <thread>

namespace trl
{
/** Starts set-up work beside the caller's, on a thread of its own, or runs it here and now
    where no thread can be had; the caller joins what it returns when that is joinable.
    For preparation only, never on the audio thread. */
template <typename Task>
std::thread setUpBeside (Task task)
{
    try
    {
        return std::thread (task);
    }
    catch (const std::system_error&)
    {
        task();
        return {};
    }
}
} // namespace trl
