#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace cycfi::q
{
// Collects the positive pulses of a signal over an analysis window: for
// each pulse the samples around its upward zero crossing, its peak, where
// it rose and fell, and how long it took to fall below 30 % of its peak.
// Edges are kept newest first; positions are frame positions.
class zero_crossing_collector
{
public:
    static constexpr std::int32_t open_edge = std::numeric_limits<std::int32_t>::min();

    struct info
    {
        float before = 0.0f;
        float after = 0.0f;
        float peak = 0.0f;
        std::int32_t leading_edge = 0;
        std::int32_t trailing_edge = open_edge;
        std::int32_t width = 0;

        // Distance in samples from this edge's crossing to next's, with
        // each crossing placed between its two samples.
        float period (const info& next) const
        {
            return float (next.leading_edge - leading_edge)
                   + before / (after - before)
                   - next.before / (next.after - next.before);
        }
    };

    zero_crossing_collector (float hysteresis, std::uint32_t window);

    void operator() (float x)
    {
        if (ready)
            shift_frame();

        if (count == capacity())
            clear();

        if (x > 0.0f)
        {
            if (inPulse)
            {
                info& e = newest (0);
                e.peak = std::max (e.peak, x);
                if (e.width == 0 && double (x) < 0.3 * double (e.peak))
                    e.width = framePos - e.leading_edge;
            }
            else
            {
                head = (head - 1) & mask;
                info& e = edges[head];
                // Never above zero, even when a clear cut into a pulse, so
                // that the crossing always lies between the two samples.
                e.before = std::min (previous, 0.0f);
                e.after = x;
                e.peak = x;
                e.leading_edge = framePos;
                e.trailing_edge = open_edge;
                e.width = 0;
                ++count;
                inPulse = true;
            }
            if (x > framePeak)
                framePeak = x;
        }
        else if (inPulse && x < hyst)
        {
            newest (0).trailing_edge = framePos;
            inPulse = false;
            if (previousFramePeak == 0.0f)
                previousFramePeak = framePeak;
        }

        previous = x;
        ++framePos;
    }

    // Ends the frame once it is full and no pulse is open: the window moves
    // on by half its size, and the frame is ready for analysis when it holds
    // at least two edges. Edges move back on the next sample.
    void end_frame()
    {
        if (framePos < std::int32_t (windowSize) || inPulse)
            return;
        framePos -= std::int32_t (windowSize / 2);
        if (count < 2)
            clear();
        else
            ready = true;
    }

    void clear()
    {
        count = 0;
        inPulse = false;
        framePos = 0;
    }

    // Edge i counted from the oldest.
    const info& operator[] (std::size_t i) const { return edges[(head + count - 1 - i) & mask]; }

    std::size_t num_edges() const { return count; }
    std::size_t capacity() const { return edges.size(); }
    std::uint32_t window_size() const { return windowSize; }
    std::int32_t frame() const { return framePos; }
    bool is_ready() const { return ready; }
    bool is_in_pulse() const { return inPulse; }
    float hysteresis() const { return hyst; }
    float peak_pulse() const { return std::max (framePeak, previousFramePeak); }

    static std::uint32_t window_for (double lowest_freq, double sps);

private:
    info& newest (std::size_t i) { return edges[(head + i) & mask]; }
    void shift_frame();

    std::vector<info> edges;
    std::size_t mask = 0;
    std::size_t head = 0;
    std::size_t count = 0;
    std::uint32_t windowSize;
    std::int32_t framePos = 0;
    bool ready = false;
    bool inPulse = false;
    float previous = 0.0f;
    float hyst;
    float framePeak = 0.0f;
    float previousFramePeak = 0.0f;
};
} // namespace cycfi::q
