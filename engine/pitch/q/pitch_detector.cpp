#include "pitch_detector.h"

#include <algorithm>
#include <cmath>

namespace cycfi::q
{
pitch_detector::pitch_detector (double lowest_freq, double highest_freq, double sps_,
                                double hysteresis_db)
    : pd (lowest_freq, highest_freq, sps_, hysteresis_db), sps (float (sps_))
{
}

void pitch_detector::update()
{
    const auto& fundamental = pd.fundamental();
    const float p = fundamental.periodicity;

    float incoming = 0.0f;
    bool hasIncoming = false;
    if (fundamental.period != -1.0f)
    {
        incoming = sps / fundamental.period;
        hasIncoming = incoming > 0.0f;
    }

    if (frequency == 0.0f)
    {
        if (p >= 0.9f && hasIncoming)
        {
            // After a gap the cleared median would count as readings of 0 Hz
            // and make the next estimate the lower of the first two readings:
            // the first reading fills it instead.
            if (provisional)
                fill_median (incoming);
            else
                frequencyMedian (incoming);
            frequency = incoming;
            framesAfterShift = 0;
        }
        return;
    }

    // The first reading after a gap can come from a frame that holds the end
    // of a breath and the start of a note, read at a subharmonic: it stands
    // once the next frame agrees with it, else that frame starts afresh.
    if (provisional && hasIncoming)
    {
        if (std::abs (frequency - incoming) < frequency / 32.0f)
        {
            provisional = false;
        }
        else
        {
            if (p >= 0.8f)
            {
                restart_estimate();
                fill_median (incoming);
                frequency = incoming;
            }
            return;
        }
    }

    if (p < 0.8f)
        framesAfterShift = 0;
    if (hasIncoming)
        frequency = bias (incoming);
}

void pitch_detector::fill_median (float hz)
{
    for (int k = 0; k < 3; ++k)
        frequencyMedian (hz);
}

// The best match of the frame's pulse stream within the estimate's
// tolerance (1/32, as bias uses) around the period of hz: a moving voice
// leaves the median estimate a little behind the stream.
float pitch_detector::match_at (float hz) const
{
    if (! (hz > 0.0f))
        return 0.0f;
    const float period = sps / hz;
    const auto shortest = std::size_t (std::lround (period * (1.0f - 1.0f / 32.0f)));
    const auto longest = std::min<std::size_t> (std::size_t (std::lround (period * (1.0f + 1.0f / 32.0f))),
                                                pd.window_size() - 1);
    const bitstream_acf acf (pd.bits());
    float best = 0.0f;
    for (std::size_t k = std::max<std::size_t> (shortest, 1); k <= longest; ++k)
        best = std::max (best, acf.match (k));
    return best;
}

// Folds value onto reference when it is a whole multiple or fraction of
// it (an octave or harmonic error).
bool pitch_detector::fold (float reference, float value, float& folded) const
{
    const float tolerance = reference / 32.0f;
    float candidate;
    float multiple;
    if (value < reference)
    {
        multiple = std::round (reference / value);
        candidate = multiple * value;
    }
    else
    {
        multiple = std::round (value / reference);
        candidate = value / multiple;
    }
    if (multiple >= 2.0f && std::abs (reference - candidate) < tolerance)
    {
        folded = candidate;
        return true;
    }
    return false;
}

float pitch_detector::bias (float incoming)
{
    const float f = frequency;
    const float tolerance = f / 32.0f;
    ++framesAfterShift;

    float choice;
    float folded;
    if (std::abs (f - incoming) < tolerance)
    {
        choice = incoming;
    }
    else if (framesAfterShift >= 3 && fold (f, incoming, folded))
    {
        choice = folded;
    }
    else
    {
        const float p = periodicity();
        if (p <= 0.8f)
        {
            choice = f;
        }
        else if (p >= 0.9f)
        {
            const float median = frequencyMedian (incoming);
            if (median == incoming)
                framesAfterShift = 0;
            return median;
        }
        else
        {
            const float predicted = pd.predict_period();
            if (predicted < float (pd.minimum_period()))
            {
                choice = incoming;
            }
            else
            {
                const float pf = sps / predicted;
                const float pred = (pf != f) ? predictionMedian (pf) : pf;
                if (pred <= 0.0f)
                    choice = incoming;
                else if (std::abs (f - pred) < tolerance)
                    choice = pred;
                else if (framesAfterShift >= 3 && fold (f, pred, folded))
                    choice = folded;
                else
                    choice = (std::abs (pred - f) <= std::abs (incoming - f)) ? pred : incoming;
            }
        }
    }

    return frequencyMedian (choice);
}
} // namespace cycfi::q
