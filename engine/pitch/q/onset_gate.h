#pragma once

#include <cstddef>
#include <vector>

namespace cycfi::q
{
// Gate that opens on a fast rise of the envelope (an onset) and closes
// when the envelope falls below a floor. The rise is measured against the
// envelope a fixed number of samples earlier, kept in a small ring.
class onset_gate
{
public:
    onset_gate (float open_threshold, float close_threshold, std::size_t onset_samples)
        : openThreshold (open_threshold), closeThreshold (close_threshold)
    {
        std::size_t size = 1;
        while (size < onset_samples)
            size <<= 1;
        ring.assign (size, 0.0f);
        mask = size - 1;
        lag = onset_samples > 0 ? onset_samples - 1 : 0;
    }

    // Returns 1 while the gate is open, 0 while it is closed.
    float operator() (float env)
    {
        if (open)
        {
            if (env < closeThreshold)
                open = false;
        }
        else
        {
            pos = (pos - 1) & mask;
            ring[pos] = env;
            const float older = ring[(pos + lag) & mask];
            if (env - older > openThreshold)
                open = true;
        }
        return open ? 1.0f : 0.0f;
    }

    bool is_open() const { return open; }
    void open_now() { open = true; }

private:
    float openThreshold;
    float closeThreshold;
    std::vector<float> ring;
    std::size_t mask = 0;
    std::size_t lag = 0;
    std::size_t pos = 0;
    bool open = false;
};
} // namespace cycfi::q
