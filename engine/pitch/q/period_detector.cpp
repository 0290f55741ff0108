/*
 * Turns a window of collected pulses into a period and a periodicity. set_bitstream paints the
 * strong pulses as runs of ones; autocorrelate then tries the spacings between those pulses as
 * shifts of the stream and lets the sub_collector settle the frame's result. The painting must
 * come first, since the second step reads the stream it leaves. predict_period works from the
 * edges alone.
 */
#include "period_detector.h"

#include "sub_collector.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace cycfi::q
{
namespace
{
// Tolerances for pulses that look alike when predicting a period.
constexpr float peakTolerance = 1.0f - 0.8f;
constexpr float widthTolerance = 1.0f - 0.85f;

// A stream this periodic at a spacing below the shortest period carries a
// pitch above the detector's range.
constexpr float aboveRangePeriodicity = 0.9f;

// Painting and pairing share this cutoff, so the spacings tried belong to pulses that are in the
// stream: with peak_pulse at 0.5, pulses under 0.3 are skipped.
float strongThreshold (const zero_crossing_collector& zc) { return 0.6f * zc.peak_pulse(); }

std::uint32_t checkedWindow (double lowest_freq, double highest_freq, double sps)
{
    if (highest_freq <= lowest_freq)
        throw std::runtime_error ("Error: highest_freq <= lowest_freq.");
    return zero_crossing_collector::window_for (lowest_freq, sps);
}
} // namespace

// zc is declared first, so the members after it can take the window size from it; checkedWindow
// throws while zc's arguments are evaluated, before any member exists.
period_detector::period_detector (double lowest_freq, double highest_freq, double sps,
                                  double hysteresis_db)
    : zc (-float (std::pow (10.0, hysteresis_db / 20.0)),
          checkedWindow (lowest_freq, highest_freq, sps)),
      minPeriod (std::size_t (float (1.0 / highest_freq) * float (sps))),
      harmonicRange (int (highest_freq / lowest_freq)),
      stream (zc.window_size()),
      weight (2.0f / float (zc.window_size())),
      halfWindow (zc.window_size() / 2)
{
}

void period_detector::set_bitstream()
{
    stream.clear();
    const float threshold = strongThreshold (zc);
    const std::int32_t window = std::int32_t (zc.window_size());

    for (std::size_t i = 0; i < zc.num_edges(); ++i)
    {
        const auto& e = zc[i];
        if (e.peak < threshold)
            continue;
        // A negative leading edge, before the frame's start, is clipped to 0 here because the
        // later cast to size_t would turn it into a huge position.
        const std::int32_t first = std::max<std::int32_t> (e.leading_edge, 0);
        const std::int32_t last = e.trailing_edge == zero_crossing_collector::open_edge
                                      ? window
                                      : std::min (e.trailing_edge, window);
        if (last > first)
            stream.set_range (std::size_t (first), std::size_t (last));
    }
}

int period_detector::autocorrelate (const bitstream_acf& acf, std::size_t& period, bool first) const
{
    const std::size_t k = period;
    std::size_t count = acf (k);

    // A first candidate that matches perfectly is also tested at half its shift. If that matches
    // too, the spacing says nothing about the period and -1 ends the frame without one; otherwise
    // 0 accepts the candidate.
    if (first && count == 0)
    {
        if (acf (k / 2) == 0 || stream.empty())
            return -1;
        return 0;
    }

    // Short periods walk to a lower count, first up, then down. Equal counts keep the walk going,
    // so a flat minimum ends at its far side: from 20, with counts 5, 3, 3, 4 for shifts 20 to 23,
    // the upward walk leaves period at 22.
    if (k <= 31)
    {
        const std::size_t limit = acf.words_compared() * bitstream::word_bits;
        for (std::size_t up = k + 1; up < limit; ++up)
        {
            const std::size_t c = acf (up);
            if (c > count)
                break;
            count = c;
            period = up;
        }
        for (std::size_t down = k - 1; down > minPeriod; --down)
        {
            const std::size_t c = acf (down);
            if (c > count)
                break;
            count = c;
            period = down;
        }
    }

    return int (count);
}

void period_detector::autocorrelate()
{
    const float threshold = strongThreshold (zc);
    const std::size_t n = zc.num_edges();
    const bitstream_acf acf (stream);
    detail::sub_collector collect (zc, zc.window_size(), harmonicRange,
                                   acf.words_compared() * bitstream::word_bits);

    std::size_t shortestSpacing = 0; // first strong-pulse spacing below the shortest period
    bool stop = false;
    for (std::size_t i = 0; i < n && ! stop; ++i)
    {
        const auto& firstEdge = zc[i];
        if (firstEdge.peak < threshold)
            continue;

        for (std::size_t j = i + 1; j < n; ++j)
        {
            const auto& nextEdge = zc[j];
            if (nextEdge.peak < threshold)
                continue;

            const std::int32_t distance = nextEdge.leading_edge - firstEdge.leading_edge;
            if (distance > std::int32_t (halfWindow))
                break;
            if (distance < std::int32_t (minPeriod))
            {
                if (shortestSpacing == 0)
                    shortestSpacing = std::size_t (distance);
                continue;
            }

            std::size_t period = std::size_t (distance);
            const int count = autocorrelate (acf, period, collect.empty());
            if (count == -1)
            {
                stop = true;
                break;
            }

            // In a 1024-sample window, 64 differing bits give 1 - 64 * 2 / 1024 = 0.875.
            const float periodicity = 1.0f - float (count) * weight;
            collect ({ i, j, int (period), periodicity, 0 });
            if (count == 0)
            {
                stop = true;
                break;
            }
        }
    }

    fundamentalInfo = info {};
    if (collect.empty())
        return;

    // Strong pulses that repeat faster than the shortest period mean a pitch
    // above the range: the candidates found are then only its subharmonics.
    if (shortestSpacing > 0 && 1.0f - float (acf (shortestSpacing)) * weight >= aboveRangePeriodicity)
        return;

    fundamentalInfo = { collect.period(), collect.periodicity() };
}

float period_detector::predict_period()
{
    if (predictedPeriod == -1.0f && predictEdge != edgeCount)
    {
        // Recorded before the search, so a failed one is not repeated on later calls until another
        // pulse ends.
        predictEdge = edgeCount;
        const float threshold = strongThreshold (zc);
        const std::size_t n = zc.num_edges();

        for (std::size_t k = n; k-- > 1 && predictedPeriod == -1.0f;)
        {
            const auto& later = zc[k];
            if (later.peak < threshold)
                continue;

            for (std::size_t m = k; m-- > 0;)
            {
                const auto& earlier = zc[m];
                const float peakDiff = std::abs (earlier.peak - later.peak);
                const float peakMax = std::max (std::abs (later.peak), std::abs (earlier.peak));
                const float widthDiff = std::abs (float (earlier.width - later.width));
                const float widthMax = float (std::max (std::abs (later.width), std::abs (earlier.width)));
                // Both tests scale with the larger pulse: peaks 1.0 and 0.85 pass, as 0.15 is
                // within 0.2, but widths 20 and 16 fail, as 4 exceeds 3.
                if (peakDiff <= peakTolerance * peakMax && widthDiff <= widthTolerance * widthMax)
                {
                    predictedPeriod = earlier.period (later);
                    break;
                }
            }
        }
    }
    return predictedPeriod;
}
} // namespace cycfi::q
