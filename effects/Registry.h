#pragma once

#include "effects/Effect.h"
#include "effects/SeedKey.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrun::airwindows
{

using EffectFactory = std::function<std::unique_ptr<Effect> (uint64_t)>;

// A new instance of the named effect (exact, case-sensitive name), seeded from
// the key and the name; an empty pointer when the name is unknown or the
// instance could not be built. Never throws.
std::unique_ptr<Effect> create (const std::string& name, const SeedKey& key) noexcept;

// The seed create() gives the named effect for this key.
uint64_t seedFor (std::string_view name, const SeedKey& key) noexcept;

// Every registered name, in byte order.
std::vector<std::string> available();

namespace detail
{
// Stores the factory under the name, replacing any stored there. False only
// when it could not be stored.
bool registerEffect (const char* name, EffectFactory factory) noexcept;

// Registers every effect unit of the set; runs once, on the first create() or
// available() of the process.
void registerAll();
} // namespace detail

} // namespace kestrun::airwindows
