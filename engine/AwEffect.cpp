/*
 * Caches the values sent and, on prepare, replays them into a newly created instance.
 */
#include "engine/AwEffect.h"

#include "effects/Registry.h"

namespace trl
{

AwEffect::AwEffect (const char* name, const char* slot) noexcept
    : effectName (name),
      slotKey (slot)
{
    // Negative means never sent: prepare then skips that parameter, and a first send of 0 still
    // counts as a change.
    for (float& v : values)
        v = -1.0f;
}

void AwEffect::prepare (double sampleRate)
{
    std::unique_ptr<kestrun::airwindows::Effect> fresh;
    if (effectName != nullptr)
        fresh = kestrun::airwindows::create (effectName, { "Trillith", slotKey != nullptr ? slotKey : "" });

    effect = std::move (fresh); // the previous instance goes only once the new one is in place
    if (effect == nullptr)
        return;

    effect->setSampleRate (sampleRate);
    for (int k = 0; k < maxParameters; ++k)
        if (values[k] >= 0.0f)
            effect->setParameter (k, values[k]);
}

} // namespace trl
