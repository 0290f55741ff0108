#pragma once

#include <cstdint>

namespace clouds
{
/** Finds where a window of sign bits best matches inside a longer run of sign bits
    (bits packed 32 per word, most significant first), one candidate shift per call. */
class Correlator
{
public:
    /** Bytes of storage: the source bits, then the destination bits 520 bytes further. */
    static constexpr uint32_t kSourceBytes = 520;
    static constexpr uint32_t kStorageBytes = 1560;
    static constexpr int32_t kSourceWords = kSourceBytes / 4;
    static constexpr int32_t kDestinationWords = (kStorageBytes - kSourceBytes) / 4;

    void Init (uint32_t* source, uint32_t* destination)
    {
        source_ = source;
        destination_ = destination;
        offset_ = 0;
        best_match_ = 0;
        done_ = true;
    }

    /** Starts a search of `size` source bits, reporting positions from `offset` on
        in steps of `increment` (16.16) samples per bit. */
    void StartSearch (int32_t size, int32_t offset, int32_t increment)
    {
        offset_ = offset;
        increment_ = increment;
        size_ = size;
        candidate_ = 0;
        best_score_ = 0;
        best_match_ = 0;
        done_ = false;
    }

    /** Scores the next shift; a strictly higher score becomes the best. */
    void EvaluateNextCandidate();

    /** The sample position of the best shift found so far. */
    int32_t best_match() const
    {
        return offset_ + static_cast<int32_t> ((static_cast<int64_t> (increment_) * best_match_) >> 16);
    }

    int32_t candidates() const { return size_; }
    bool done() const { return done_; }
    uint32_t* source() { return source_; }
    uint32_t* destination() { return destination_; }

private:
    uint32_t* source_;
    uint32_t* destination_;
    int32_t offset_;
    int32_t increment_;
    int32_t size_;
    int32_t candidate_;
    int32_t best_score_;
    int32_t best_match_;
    bool done_;
};
} // namespace clouds
