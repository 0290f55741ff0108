/*
 * Draws a port's two starting seeds, kept away from zero because the xorshift in advance would
 * stay there forever.
 */
#include "effects/DitherSeeds.h"

#include "effects/RandomScope.h"

namespace kestrun::airwindows::detail
{

DitherSeeds::DitherSeeds() noexcept
    : left (draw()),
      right (draw())
{
}

uint32_t DitherSeeds::draw() noexcept
{
    // Starting at 1 forces a first draw, and a result below 16386 is drawn again.
    uint32_t seed = 1;
    while (seed < 16386)
        seed = static_cast<uint32_t> (rand()) * 4294967295u;
    return seed;
}

} // namespace kestrun::airwindows::detail
