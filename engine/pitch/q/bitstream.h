#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cycfi::q
{
// A fixed-size string of bits in 64-bit words, bit 0 being the lowest bit
// of the first word. One spare zero word follows the last, so reads that
// straddle the end stay inside the buffer.
class bitstream
{
public:
    using word_t = std::uint64_t;
    static constexpr std::size_t word_bits = 64;

    explicit bitstream (std::size_t num_bits)
        : numBits (num_bits), words ((num_bits + word_bits - 1) / word_bits + 1, 0)
    {
    }

    void clear()
    {
        for (auto& w : words)
            w = 0;
    }

    // Sets the bits [first, last), clipped to the stream.
    void set_range (std::size_t first, std::size_t last)
    {
        if (last > numBits)
            last = numBits;
        if (first >= last)
            return;

        std::size_t firstWord = first / word_bits;
        const std::size_t lastWord = (last - 1) / word_bits;
        const word_t headMask = ~word_t (0) << (first % word_bits);
        const unsigned tailBits = unsigned ((last - 1) % word_bits) + 1;
        const word_t tailMask = tailBits == word_bits ? ~word_t (0) : (word_t (1) << tailBits) - 1;

        if (firstWord == lastWord)
        {
            words[firstWord] |= headMask & tailMask;
            return;
        }
        words[firstWord++] |= headMask;
        while (firstWord < lastWord)
            words[firstWord++] = ~word_t (0);
        words[lastWord] |= tailMask;
    }

    // The 64 bits starting at bit position i.
    word_t word_at (std::size_t i) const
    {
        const std::size_t index = i / word_bits;
        const unsigned shift = unsigned (i % word_bits);
        if (shift == 0)
            return words[index];
        return (words[index] >> shift) | (words[index + 1] << (word_bits - shift));
    }

    bool empty() const
    {
        for (auto w : words)
            if (w != 0)
                return false;
        return true;
    }

    std::size_t size() const { return numBits; }
    std::size_t num_words() const { return (numBits + word_bits - 1) / word_bits; }
    const word_t* data() const { return words.data(); }

private:
    std::size_t numBits;
    std::vector<word_t> words;
};
} // namespace cycfi::q
