#pragma once

#include "effects/Effect.h"

#include <memory>

namespace trl
{

// Holds the hosted effect instance of one module or pitch-engine stage.
// Every prepare builds a freshly seeded instance and gives it the values last
// sent; on the audio thread a value reaches the instance only when it changes.
class AwEffect
{
public:
    static constexpr int maxParameters = 12;

    AwEffect (const char* name, const char* slot) noexcept;

    // Prepare path only: replaces the instance (none when creation fails).
    void prepare (double sampleRate);

    // Remembers the value and passes it on only when it differs from the last
    // one sent (a NaN always differs). Indices outside 0..11 are ignored.
    void send (int index, float value) noexcept
    {
        if (index < 0 || index >= maxParameters || value == values[index])
            return;
        values[index] = value;
        if (effect != nullptr)
            effect->setParameter (index, value);
    }

    // Processes the two channels in place; without an instance they pass unchanged.
    void process (float* left, float* right, int frames) noexcept
    {
        if (effect == nullptr || frames <= 0)
            return;
        float* channels[2] = { left, right };
        effect->process (channels, channels, frames);
    }

    // Runs a block of no frames: effects that glide from one block's values to the
    // next take the values sent so far as their starting point.
    void settle() noexcept
    {
        if (effect != nullptr)
        {
            float* channels[2] = { nullptr, nullptr };
            effect->process (channels, channels, 0);
        }
    }

    const char* effectName;
    const char* slotKey;
    std::unique_ptr<kestrun::airwindows::Effect> effect;
    float values[maxParameters];
};

} // namespace trl
