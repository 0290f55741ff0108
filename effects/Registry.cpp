/*
 * Keeps one process-wide table from effect name to factory and builds seeded instances from it.
 * Lookups first run the one-time registration and only then lock the table: registerEffect() takes
 * the same non-recursive mutex, so registering with the lock held would deadlock. The seed is a
 * hash of key and name alone, so equal requests get equal seeds.
 */
#include "effects/Registry.h"

#include <map>
#include <mutex>

namespace kestrun::airwindows
{

namespace
{
std::map<std::string, EffectFactory, std::less<std::string>>& registry()
{
    static std::map<std::string, EffectFactory, std::less<std::string>> all;
    return all;
}

std::mutex& registryLock()
{
    static std::mutex lock;
    return lock;
}

void ensureRegistered()
{
    static std::once_flag once;
    std::call_once (once, [] { detail::registerAll(); });
}

uint64_t fnv1a (uint64_t hash, std::string_view bytes) noexcept
{
    for (const char c : bytes)
    {
        hash ^= static_cast<uint8_t> (c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}
} // namespace

uint64_t seedFor (std::string_view name, const SeedKey& key) noexcept
{
    // The zero byte marks the field borders: owner "ab" with slot "c" feeds other bytes to the
    // hash than owner "a" with slot "bc".
    static constexpr char separator[1] = { '\0' };
    const std::string_view zero (separator, 1);

    uint64_t hash = 0xcbf29ce484222325ull;
    hash = fnv1a (hash, key.owner);
    hash = fnv1a (hash, zero);
    hash = fnv1a (hash, key.slot);
    hash = fnv1a (hash, zero);
    return fnv1a (hash, name);
}

std::unique_ptr<Effect> create (const std::string& name, const SeedKey& key) noexcept
{
    try
    {
        ensureRegistered();

        // The factory is copied out so that it runs after the lock is released: a slow
        // construction does not hold up other callers, and a replacement stored meanwhile cannot
        // destroy the copy in use.
        EffectFactory factory;
        {
            const std::lock_guard<std::mutex> guard (registryLock());
            const auto entry = registry().find (name);
            if (entry == registry().end())
                return {};
            factory = entry->second;
        }

        return factory (seedFor (name, key));
    }
    catch (...)
    {
        // A factory that fails (allocation, construction, empty entry) gives no instance.
        return {};
    }
}

std::vector<std::string> available()
{
    ensureRegistered();

    const std::lock_guard<std::mutex> guard (registryLock());
    std::vector<std::string> names;
    names.reserve (registry().size());
    for (const auto& entry : registry())
        names.push_back (entry.first);
    return names;
}

namespace detail
{
bool registerEffect (const char* name, EffectFactory factory) noexcept
{
    if (name == nullptr)
        return false;

    try
    {
        const std::lock_guard<std::mutex> guard (registryLock());
        registry()[name] = std::move (factory);
        return true;
    }
    catch (...)
    {
        return false;
    }
}
} // namespace detail

} // namespace kestrun::airwindows
