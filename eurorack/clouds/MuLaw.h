#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace clouds
{
/** The mu-law byte that decodes to 0 and fills a cleared 8-bit recording. */
inline constexpr uint8_t kMuLawSilence = 0x7F;

/** ITU-T G.711 mu-law code of a 16-bit sample, from its top 14 bits. */
inline constexpr uint8_t MuLawEncode (int16_t sample)
{
    int32_t magnitude = sample >> 2;
    uint8_t mask = 0xFF;
    if (magnitude < 0)
    {
        magnitude = -magnitude;
        mask = 0x7F;
    }
    magnitude += 33;
    if (magnitude > 0x1FFF)
        magnitude = 0x1FFF;
    int32_t segment = 0;
    while (segment < 7 && magnitude > (0x40 << segment) - 1)
        ++segment;
    const auto code = static_cast<uint8_t> ((segment << 4) | ((magnitude >> (segment + 1)) & 0x0F));
    return static_cast<uint8_t> (code ^ mask);
}

/** The 16-bit value of a mu-law code: -32124 .. 32124. */
inline constexpr int16_t MuLawDecode (uint8_t byte)
{
    const int32_t u = static_cast<uint8_t> (~byte);
    const int32_t t = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
    return static_cast<int16_t> ((u & 0x80) != 0 ? 0x84 - t : t - 0x84);
}

namespace detail
{
    inline constexpr std::array<int16_t, 256> MakeMuLawTable()
    {
        std::array<int16_t, 256> table {};
        for (int i = 0; i < 256; ++i)
            table[static_cast<size_t> (i)] = MuLawDecode (static_cast<uint8_t> (i));
        return table;
    }
} // namespace detail

/** Decoding table of the 8-bit recording format, indexed by the stored byte. */
inline constexpr std::array<int16_t, 256> lut_ulaw = detail::MakeMuLawTable();
} // namespace clouds
