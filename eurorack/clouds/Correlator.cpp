/*
 * Scores one shift of the packed source bits against the destination per call, so a long search
 * can be spread over many calls.
 */
#include "eurorack/clouds/Correlator.h"

#include <bitset>

namespace clouds
{
void Correlator::EvaluateNextCandidate()
{
    if (done_)
        return;
    const int32_t c = candidate_;
    const int32_t words = size_ >= 32 ? size_ / 32 : 1;
    const int32_t shift = c & 31;
    const uint32_t* destination = destination_ + (c >> 5);
    int32_t score = 0;
    for (int32_t w = 0; w < words; ++w)
    {
        // Shift 0 is handled apart because shifting a 32-bit word by 32 is undefined.
        const uint32_t d = shift == 0 ? destination[w] : (destination[w] << shift) | (destination[w + 1] >> (32 - shift));
        score += static_cast<int32_t> (std::bitset<32> (~(source_[w] ^ d)).count());
    }
    if (score > best_score_)
    {
        best_score_ = score;
        best_match_ = c;
    }
    ++candidate_;
    done_ = candidate_ >= size_;
}
} // namespace clouds
