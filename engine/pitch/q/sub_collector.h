#pragma once

#include "zero_crossing_collector.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace cycfi::q::detail
{
// Gathers the period candidates of one analysis frame and keeps the
// best fundamental, recognising candidates that are whole multiples of
// the first one found.
class sub_collector
{
public:
    struct candidate
    {
        std::size_t i = 0;       // earlier edge, counted from the oldest
        std::size_t j = 0;       // later edge
        int period = -1;         // whole samples
        float periodicity = 0.0f;
        int harmonic = 0;
    };

    // compared_bits: how many bits the autocorrelation compares per shift.
    sub_collector (const zero_crossing_collector& edges, std::uint32_t window, int range,
                   std::size_t compared_bits)
        : zc (edges),
          periodDiffThreshold (float (window / 2) * 0.008f),
          harmonicThreshold (32.0f / float (window)),
          harmonicRange (range),
          quantisationScale (float (compared_bits) * 2.0f * (2.0f / float (window)))
    {
    }

    bool empty() const { return fundamental.period == -1; }

    void operator() (const candidate& incoming)
    {
        if (empty())
        {
            save (incoming);
            return;
        }

        if (float (incoming.period) >= firstPeriod)
        {
            const float ratio = fractional_period (incoming) / firstPeriod;
            const int multiple = std::max (1, int (std::round (ratio)));
            if (try_sub_harmonic (std::min (harmonicRange, multiple), incoming))
                return;
        }

        if (incoming.periodicity > fundamental.periodicity)
            save (incoming);
    }

    // The fundamental's period in samples, fractional.
    float period() const { return fractional_period (fundamental) / float (fundamental.harmonic); }
    float periodicity() const { return fundamental.periodicity; }

private:
    float fractional_period (const candidate& c) const { return zc[c.i].period (zc[c.j]); }

    // Periodicity the fundamental lost only because its whole-sample shift
    // misses its fractional period: each pulse edge in the compared stretch
    // then differs by that fraction of a bit.
    float quantisation_loss() const
    {
        const float exact = period();
        if (! (exact > 0.0f))
            return 0.0f;
        return std::abs (exact - float (fundamental.period)) * quantisationScale / exact;
    }

    void save (const candidate& incoming)
    {
        fundamental = incoming;
        fundamental.harmonic = 1;
        firstPeriod = fractional_period (incoming);
    }

    bool try_sub_harmonic (int harmonic, const candidate& incoming)
    {
        const int period = incoming.period / harmonic;
        if (std::abs (float (period - fundamental.period)) >= periodDiffThreshold)
            return false;

        if (incoming.periodicity > fundamental.periodicity && harmonic != fundamental.harmonic)
        {
            if (incoming.periodicity - fundamental.periodicity <= harmonicThreshold + quantisation_loss())
            {
                fundamental.i = incoming.i;
                fundamental.j = incoming.j;
                fundamental.periodicity = incoming.periodicity;
                fundamental.harmonic = harmonic;
            }
            else
            {
                save (incoming);
            }
        }
        return true;
    }

    const zero_crossing_collector& zc;
    candidate fundamental;
    float firstPeriod = 0.0f;
    float periodDiffThreshold;
    float harmonicThreshold;
    int harmonicRange;
    float quantisationScale;
};
} // namespace cycfi::q::detail
