#pragma once

#include <string>

namespace kestrun::airwindows
{

// Who asks for an instance: the product and the owning slot. Together with the
// effect name it fixes the instance's random sequence.
struct SeedKey
{
    std::string owner;
    std::string slot;
};

} // namespace kestrun::airwindows
