/*
 * Wraps a 16-bit granular processor behind float blocks of 32 frames. Impl holds the processor,
 * its two work buffers and a copy of the parameters and the bypass flag. The constructor calls
 * reset(), so the processor exists before any other call can reach it. process() converts the
 * input to shorts, runs one block and scales the result back.
 */
#include "engine/modules/granular/CloudsHost.h"

#include "eurorack/clouds/GranularProcessor.h"
#include "eurorack/stmlib/Dsp.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

namespace trl
{
// Trivially copyable also means a trivial destructor, so reset() may build a processor over the
// old one and the byte block may be freed without destroying it first.
static_assert (std::is_trivially_copyable_v<clouds::GranularProcessor>,
               "the processor is set up by clearing its storage");

struct CloudsHost::Impl
{
    std::unique_ptr<uint8_t[]> processorBlock { new uint8_t[sizeof (clouds::GranularProcessor) + 8] };
    std::unique_ptr<uint8_t[]> largeBuffer { new uint8_t[largeBufferBytes] };
    std::unique_ptr<uint8_t[]> smallBuffer { new uint8_t[smallBufferBytes] };
    void* processorPlace = nullptr;
    clouds::GranularProcessor* processor = nullptr;
    Params params;
    bool bypass = false;
    clouds::ShortFrame input[blockSize] {};
    clouds::ShortFrame output[blockSize] {};

    Impl()
    {
        const auto address = reinterpret_cast<std::uintptr_t> (processorBlock.get());
        // Moves up to the next multiple of 8: an address with remainder 3 moves by 5, an aligned
        // one by 0. The shift is at most 7, which the 8 spare bytes cover.
        processorPlace = processorBlock.get() + ((8 - address % 8) % 8);
    }

    void sendParams()
    {
        auto& p = processor->mutable_parameters();
        p.position = params.position;
        p.size = params.size;
        p.pitch = params.pitch;
        p.density = params.density;
        p.texture = params.texture;
        p.dryWet = params.dryWet;
        p.stereoSpread = params.stereoSpread;
        p.feedback = params.feedback;
        p.reverb = params.reverb;
        p.freeze = params.freeze;
        p.trigger = false;
        p.gate = false;
    }
};

CloudsHost::CloudsHost() : impl (std::make_unique<Impl>())
{
    reset();
}

CloudsHost::~CloudsHost() = default;

void CloudsHost::reset()
{
    auto& d = *impl;
    auto* processor = new (d.processorPlace) clouds::GranularProcessor;
    std::memset (static_cast<void*> (processor), 0, sizeof (clouds::GranularProcessor));
    std::memset (d.largeBuffer.get(), 0, largeBufferBytes);
    std::memset (d.smallBuffer.get(), 0, smallBufferBytes);
    d.processor = processor;

    processor->random().Seed (33);
    processor->Init (d.largeBuffer.get(), largeBufferBytes, d.smallBuffer.get(), smallBufferBytes);
    processor->SetPlaybackMode (clouds::PLAYBACK_MODE_GRANULAR);
    processor->SetNumChannels (2);
    processor->SetLowFidelity (false);
    processor->SetSilence (false);
    // Clearing the storage wiped the settings too, so bypass and parameters are sent again from
    // the kept copies before Prepare().
    processor->SetBypass (d.bypass);
    d.sendParams();
    processor->Prepare();
}

void CloudsHost::setParams (const Params& params)
{
    impl->params = params;
    if (impl->processor != nullptr)
        impl->sendParams();
}

const CloudsHost::Params& CloudsHost::params() const
{
    return impl->params;
}

void CloudsHost::setBypass (bool bypass)
{
    impl->bypass = bypass;
    if (impl->processor != nullptr)
        impl->processor->SetBypass (bypass);
}

void CloudsHost::process (const float* inLeft, const float* inRight, float* outLeft, float* outRight)
{
    auto& d = *impl;
    // The clamp bounds even infinite input to 65536 either way before the conversion; 0.5 becomes
    // 16384 and returns as 0.5.
    const auto toShort = [] (float x) { return stmlib::TruncateToShort (std::clamp (x, -2.0f, 2.0f) * 32768.0f); };
    for (int i = 0; i < blockSize; ++i)
    {
        d.input[i].l = toShort (inLeft[i]);
        d.input[i].r = toShort (inRight[i]);
    }
    // Both inputs are fully copied by now, which is why the outputs may share their memory.
    d.processor->Process (d.input, d.output, blockSize);
    constexpr float scale = 1.0f / 32768.0f;
    for (int i = 0; i < blockSize; ++i)
    {
        outLeft[i] = static_cast<float> (d.output[i].l) * scale;
        outRight[i] = static_cast<float> (d.output[i].r) * scale;
    }
}
} // namespace trl
