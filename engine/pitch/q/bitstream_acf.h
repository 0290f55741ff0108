#pragma once

#include "bitstream.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace cycfi::q
{
inline unsigned count_bits (std::uint64_t w)
{
#if defined(__GNUC__) || defined(__clang__)
    return unsigned (__builtin_popcountll (w));
#else
    w = w - ((w >> 1) & 0x5555555555555555ull);
    w = (w & 0x3333333333333333ull) + ((w >> 2) & 0x3333333333333333ull);
    w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return unsigned ((w * 0x0101010101010101ull) >> 56);
#endif
}

// Autocorrelation of a bitstream: the number of bits that differ between
// the first stretch of the stream and the same stretch shifted by k.
// A count of 0 means a perfect match at that shift.
class bitstream_acf
{
public:
    explicit bitstream_acf (const bitstream& bits)
        : stream (bits),
          span (std::max<std::size_t> (bits.num_words() / 2, 2) - 1)
    {
    }

    std::size_t operator() (std::size_t k) const
    {
        const auto* words = stream.data();
        std::size_t count = 0;
        for (std::size_t i = 0; i < span; ++i)
            count += count_bits (words[i] ^ stream.word_at (k + i * bitstream::word_bits));
        return count;
    }

    // How well the stream matches itself at shift k over the whole
    // stream, 0 to 1, relative to the set bits involved rather than to the
    // length compared: 1 for a perfect match, 0 when no set bit meets
    // another, and 0 for a shift outside the stream. A sparse stream (a few
    // isolated pulses, as noise leaves) scores low however few bits differ.
    float match (std::size_t k) const
    {
        if (k == 0 || k >= stream.size())
            return 0.0f;

        const auto* words = stream.data();
        const std::size_t length = stream.size() - k;
        const std::size_t fullWords = length / bitstream::word_bits;
        const unsigned rest = unsigned (length % bitstream::word_bits);

        std::size_t differing = 0, ones = 0;
        auto compare = [&] (std::uint64_t a, std::uint64_t b) {
            differing += count_bits (a ^ b);
            ones += count_bits (a) + count_bits (b);
        };
        for (std::size_t i = 0; i < fullWords; ++i)
            compare (words[i], stream.word_at (k + i * bitstream::word_bits));
        if (rest > 0)
        {
            const std::uint64_t mask = (std::uint64_t (1) << rest) - 1;
            compare (words[fullWords] & mask, stream.word_at (k + fullWords * bitstream::word_bits) & mask);
        }
        return ones == 0 ? 0.0f : 1.0f - float (differing) / float (ones);
    }

    // Number of words compared per shift.
    std::size_t words_compared() const { return span; }

private:
    const bitstream& stream;
    std::size_t span;
};
} // namespace cycfi::q
