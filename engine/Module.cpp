/*
 * Turns a module's tail into drain samples: 2 s at 48 kHz gives 100096.
 */
#include "engine/Module.h"

#include <algorithm>

namespace trl
{
int Module::getDrainSamples (double sampleRate) const
{
    const double tail = std::min (getTailSeconds(), 10.0);
    return static_cast<int> (tail * sampleRate) + 4096;
}
} // namespace trl
