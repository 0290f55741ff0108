/*
 * Directs rand() to the generator of the innermost open RandomScope on the calling thread, or to a
 * per-thread fallback seeded with 0 when none is open.
 */
#include "effects/RandomScope.h"

namespace kestrun::airwindows::detail
{

namespace
{
thread_local Random* current = nullptr;
}

RandomScope::RandomScope (Random& generator) noexcept
    : previous (current)
{
    current = &generator;
}

RandomScope::~RandomScope()
{
    current = previous;
}

int rand() noexcept
{
    if (Random* generator = current)
        return generator->next();

    thread_local Random outside (0);
    return outside.next();
}

} // namespace kestrun::airwindows::detail
