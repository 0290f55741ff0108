#pragma once

#include "bitstream.h"
#include "bitstream_acf.h"
#include "zero_crossing_collector.h"

#include <cstddef>
#include <cstdint>

namespace cycfi::q
{
// Finds the period of a conditioned signal: its strong positive pulses
// become a bitstream, and the period is the pulse spacing at which the
// stream best matches itself. Analyses a frame every half window.
class period_detector
{
public:
    struct info
    {
        float period = -1.0f; // samples, -1 for none
        float periodicity = 0.0f;
    };

    period_detector (double lowest_freq, double highest_freq, double sps, double hysteresis_db);

    // Returns true when a frame was analysed on this sample.
    bool operator() (float s)
    {
        const bool wasInPulse = zc.is_in_pulse();
        const float x = s + zc.hysteresis() / 2.0f;

        if (zc.num_edges() >= zc.capacity())
            zc.clear();
        else if (zc.num_edges() == 0 && zc.frame() == std::int32_t (halfWindow))
            zc.clear();

        zc (x);
        zc.end_frame();

        if (wasInPulse && ! zc.is_in_pulse())
        {
            ++edgeCount;
            predictedPeriod = -1.0f;
        }

        if (zc.frame() == 0)
            fundamentalInfo = info {};

        if (zc.is_ready())
        {
            set_bitstream();
            autocorrelate();
            return true;
        }
        return false;
    }

    const info& fundamental() const { return fundamentalInfo; }

    // Drops every edge and the last result, as before the first sample.
    void clear()
    {
        zc.clear();
        fundamentalInfo = info {};
        predictedPeriod = -1.0f;
        predictEdge = edgeCount;
    }
    std::size_t minimum_period() const { return minPeriod; }
    std::uint32_t window_size() const { return zc.window_size(); }
    const bitstream& bits() const { return stream; }

    // Period predicted from the most recent pair of look-alike pulses, or
    // -1 when there is none. Computed at most once per ended pulse.
    float predict_period();

    // Refines the autocorrelation of a candidate period: returns the
    // count of differing bits, or -1 when the stream matches itself at
    // every shift (no usable information). May move period by a sample
    // or more for short periods.
    int autocorrelate (const bitstream_acf& acf, std::size_t& period, bool first) const;

private:
    void set_bitstream();
    void autocorrelate();

    zero_crossing_collector zc;
    info fundamentalInfo;
    std::size_t minPeriod;
    int harmonicRange;
    bitstream stream;
    float weight;
    std::size_t halfWindow;
    float predictedPeriod = -1.0f;
    std::uint64_t edgeCount = 0;
    std::uint64_t predictEdge = 0;
};
} // namespace cycfi::q
