/*
 * Converts blocks of float carrier and modulator into 16-bit frames, passes them through one
 * warps::Modulator and scales the result back to float. The modulator lives in raw bytes held by
 * Impl, which also keeps its own copy of the parameters and the bypass flag. The setters write to
 * both, so that initialise() can wipe the modulator and then restore its settings.
 */
#include "engine/WarpsHost.h"

#include "eurorack/stmlib/Dsp.h"
#include "eurorack/warps/FilterBankTable.h"
#include "eurorack/warps/Modulator.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace trl
{
struct WarpsHost::Impl
{
    static constexpr size_t alignment = 8;

    std::unique_ptr<unsigned char[]> memory { new unsigned char[sizeof (warps::Modulator) + alignment] };
    warps::Modulator* modulator = nullptr;
    Params params;
    bool bypass = false;
    warps::ShortFrame input[blockSize] {};
    warps::ShortFrame output[blockSize] {};

    Impl()
    {
        auto address = reinterpret_cast<std::uintptr_t> (memory.get());
        // Rounds up to the next multiple of 8: 0x1003 + 7 is 0x100A, which masks to 0x1008. The
        // shift is at most 7 bytes, which the extra bytes of the allocation cover.
        address = (address + alignment - 1) & ~static_cast<std::uintptr_t> (alignment - 1);
        modulator = reinterpret_cast<warps::Modulator*> (address);
    }

    void initialise() noexcept
    {
        // The order matters: clearing comes first because it would wipe the seed and all that Init
        // sets, and the kept parameters and bypass flag go in last.
        std::memset (static_cast<void*> (modulator), 0, sizeof (warps::Modulator));
        modulator->random_.Seed (33);
        modulator->Init (96000.0f);
        copyParams();
        modulator->bypassed_ = bypass;
    }

    void copyParams() noexcept
    {
        auto& p = modulator->parameters_;
        p.channelDrive[0] = params.channelDrive[0];
        p.channelDrive[1] = params.channelDrive[1];
        p.modulationAlgorithm = params.modulationAlgorithm;
        p.modulationParameter = params.modulationParameter;
        p.shiftAmount = params.shiftAmount;
        p.phaseShift = params.shiftAmount;
        p.shiftModulation = 0.0f;
        p.note = params.note;
        p.carrierShape = params.carrierShape;
        modulator->easter_egg_ = params.easterEgg;
    }
};

WarpsHost::WarpsHost() : impl (std::make_unique<Impl>())
{
    impl->initialise();
}

WarpsHost::~WarpsHost() = default;

void WarpsHost::reset() noexcept
{
    impl->initialise();
}

void WarpsHost::setParams (const Params& params) noexcept
{
    impl->params = params;
    impl->copyParams();
}

void WarpsHost::setBypass (bool bypass) noexcept
{
    impl->bypass = bypass;
    impl->modulator->bypassed_ = bypass;
}

const WarpsHost::Params& WarpsHost::params() const noexcept
{
    return impl->params;
}

short WarpsHost::toShort (float x) noexcept
{
    // The clamp bounds the scaled value to plus or minus 65536 before the conversion; 0.5 becomes
    // 16384. std::clamp hands a NaN through unchanged, so the 0 promised for it comes from
    // TruncateToShort.
    return stmlib::TruncateToShort (std::clamp (x, -2.0f, 2.0f) * 32768.0f);
}

void WarpsHost::process (const float* carrier, const float* modulator, float* out, float* second) noexcept
{
    const float* carrierSource = carrier != nullptr ? carrier : (impl->bypass ? modulator : nullptr);
    for (int k = 0; k < blockSize; ++k)
    {
        impl->input[k].l = carrierSource != nullptr ? toShort (carrierSource[k]) : int16_t (0);
        impl->input[k].r = toShort (modulator[k]);
    }
    impl->modulator->Process (impl->input, impl->output, blockSize);
    constexpr float toFloat = 1.0f / 32768.0f;
    for (int k = 0; k < blockSize; ++k)
        out[k] = static_cast<float> (impl->output[k].l) * toFloat;
    if (second != nullptr)
        for (int k = 0; k < blockSize; ++k)
            second[k] = static_cast<float> (impl->output[k].r) * toFloat;
}

int WarpsHost::crossModulationDelay() noexcept
{
    // The 48-tap up- and down-converters at six times the rate: 23.5 + 18.5 samples there.
    return 7;
}

int WarpsHost::vocoderDelay() noexcept
{
    int longest = 0;
    // A band's delay is the product of its row's first two entries: a row starting 4, 50 would
    // count as 200 samples.
    for (const float* band : warps::filter_bank_table)
        longest = std::max (longest, static_cast<int> (band[0]) * static_cast<int> (band[1]));
    return std::clamp (longest, 0, 256);
}
} // namespace trl
