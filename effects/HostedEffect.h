#pragma once

#include "effects/AudioEffectX.h"
#include "effects/Effect.h"
#include "effects/Random.h"
#include "effects/RandomScope.h"
#include "effects/Registry.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace kestrun::airwindows::detail
{

// Adapts one effect port to Effect. The port lives inside this object (one
// heap block with all of its buffers) and is always built under the
// instance's own generator, so its noise depends on the seed alone. Port
// supplies `static constexpr const char* effectName` and a constructor
// taking an audioMasterCallback.
template <class Port>
class HostedEffect final : public Effect
{
public:
    explicit HostedEffect (uint64_t seed)
        : seedValue (seed),
          rng (seed)
    {
        build();
    }

    ~HostedEffect() override { destroy(); }

    const char* name() const override  { return Port::effectName; }
    uint64_t seed() const override     { return seedValue; }

    void setSampleRate (double rate) override
    {
        if (engaged)
            port().setSampleRate (static_cast<float> (rate));
    }

    int numParameters() const override { return engaged ? port().getNumParameters() : 0; }

    void setParameter (int index, float value) override
    {
        if (! engaged)
            return;
        const RandomScope scope (rng);
        port().setParameter (index, value);
    }

    float getParameter (int index) override { return engaged ? port().getParameter (index) : 0.0f; }

    std::string parameterName (int index) override     { return text (&Port::getParameterName, index); }
    std::string parameterDisplay (int index) override  { return text (&Port::getParameterDisplay, index); }

    void process (float** inputs, float** outputs, int frames) override
    {
        if (! engaged)
            return passThrough (inputs, outputs, frames);
        const RandomScope scope (rng);
        port().processReplacing (inputs, outputs, frames);
    }

    void process (double** inputs, double** outputs, int frames) override
    {
        if (! engaged)
            return passThrough (inputs, outputs, frames);
        const RandomScope scope (rng);
        port().processDoubleReplacing (inputs, outputs, frames);
    }

    // Rebuilds the port from the seed, keeping sample rate and parameter values:
    // afterwards the instance behaves exactly like a fresh one set up the same way.
    void reset() override
    {
        if (! engaged)
            return rebuild (44100.0f, {});

        const float rate = port().getSampleRate();
        std::vector<float> saved (static_cast<size_t> (port().getNumParameters()));
        for (size_t i = 0; i < saved.size(); ++i)
            saved[i] = port().getParameter (static_cast<int> (i));
        rebuild (rate, saved);
    }

private:
    void build()
    {
        const RandomScope scope (rng);
        new (storage) Port (nullptr);
        engaged = true;
    }

    void destroy() noexcept
    {
        if (engaged)
            port().~Port();
        engaged = false;
    }

    void rebuild (float rate, const std::vector<float>& saved)
    {
        destroy();
        rng = Random (seedValue);
        build();
        port().setSampleRate (rate);
        for (size_t i = 0; i < saved.size(); ++i)
        {
            const RandomScope scope (rng);
            port().setParameter (static_cast<int> (i), saved[i]);
        }
    }

    // A parameter text written by the port into a zeroed buffer, up to its first NUL.
    std::string text (void (Port::*write) (int, char*), int index)
    {
        char buffer[AudioEffectX::stringLength] = {};
        if (engaged)
            (port().*write) (index, buffer);
        const void* nul = std::memchr (buffer, '\0', sizeof (buffer));
        const size_t length = nul != nullptr ? static_cast<size_t> (static_cast<const char*> (nul) - buffer) : sizeof (buffer);
        return std::string (buffer, length);
    }

    // Only reached when a rebuild failed: the signal passes unchanged.
    template <typename Sample>
    static void passThrough (Sample** inputs, Sample** outputs, int frames) noexcept
    {
        for (int c = 0; c < 2 && frames > 0; ++c)
            if (inputs[c] != outputs[c])
                std::memmove (outputs[c], inputs[c], sizeof (Sample) * static_cast<size_t> (frames));
    }

    Port& port() noexcept             { return *std::launder (reinterpret_cast<Port*> (storage)); }
    const Port& port() const noexcept { return *std::launder (reinterpret_cast<const Port*> (storage)); }

    uint64_t seedValue;
    Random rng;
    alignas (Port) unsigned char storage[sizeof (Port)];
    bool engaged = false;
};

// Registers the port under its own name with a factory that builds it hosted.
template <class Port>
bool registerPort()
{
    return registerEffect (Port::effectName, [] (uint64_t seed) -> std::unique_ptr<Effect>
                           { return std::make_unique<HostedEffect<Port>> (seed); });
}

} // namespace kestrun::airwindows::detail
