#pragma once

#include <algorithm>
#include <vector>

namespace trl
{
/** Input and output buffers in double precision for a module whose engine works
    on doubles: the float block is copied in, processed and copied back in pieces
    of the buffer length. */
class DoubleBuffers
{
public:
    /** Allocates; sized to at least one sample. */
    void prepare (int maxBlockSize)
    {
        const auto size = static_cast<size_t> (std::max (1, maxBlockSize));
        inLeft.assign (size, 0.0);
        inRight.assign (size, 0.0);
        outLeft.assign (size, 0.0);
        outRight.assign (size, 0.0);
    }

    /** Runs engine (inLeft, inRight, outLeft, outRight, count) over the block in place. */
    template <typename Engine>
    void run (float* left, float* right, int numSamples, Engine&& engine)
    {
        const int capacity = static_cast<int> (inLeft.size());
        for (int start = 0; start < numSamples; start += capacity)
        {
            const int count = std::min (capacity, numSamples - start);
            std::copy (left + start, left + start + count, inLeft.begin());
            std::copy (right + start, right + start + count, inRight.begin());
            engine (inLeft.data(), inRight.data(), outLeft.data(), outRight.data(), count);
            for (int i = 0; i < count; ++i)
            {
                left[start + i] = static_cast<float> (outLeft[static_cast<size_t> (i)]);
                right[start + i] = static_cast<float> (outRight[static_cast<size_t> (i)]);
            }
        }
    }

private:
    std::vector<double> inLeft { 0.0 }, inRight { 0.0 }, outLeft { 0.0 }, outRight { 0.0 };
};
} // namespace trl
