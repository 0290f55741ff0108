#pragma once

#include "median3.h"
#include "period_detector.h"

#include <cstdint>

namespace cycfi::q
{
// Turns the period detector's frames into a steady frequency estimate:
// medians over three frames, folding of octave and harmonic jumps back
// onto the running estimate, and period prediction for uncertain frames.
class pitch_detector
{
public:
    pitch_detector (double lowest_freq, double highest_freq, double sps, double hysteresis_db);

    // Returns true when a frame was analysed on this sample.
    bool operator() (float s)
    {
        if (! pd (s))
            return false;
        update();
        estimateMatch = match_at (frequency);
        return true;
    }

    float get_frequency() const { return frequency; }
    float periodicity() const { return pd.fundamental().periodicity; }

    // How well the last frame's pulses line up at the period of the current
    // estimate (see bitstream_acf::match); 0 without an estimate.
    float estimate_match() const { return estimateMatch; }

    // How well the last frame's pulses line up at the period of hz.
    float match_at (float hz) const;
    const period_detector& periods() const { return pd; }

    // Forgets the running estimate; the next confident frame starts anew.
    void reset()
    {
        frequency = 0.0f;
        estimateMatch = 0.0f;
    }

    // Forgets the estimate and the medians' history, keeping the signal's
    // edges: the readings after a gap owe nothing to the frames before it.
    // The next estimate stands only once the frame after it agrees.
    void restart_estimate()
    {
        reset();
        frequencyMedian = median3 {};
        predictionMedian = median3 {};
        framesAfterShift = 0;
        provisional = true;
    }

    // Forgets the signal too: edges, medians and counters.
    void restart()
    {
        pd.clear();
        restart_estimate();
        provisional = false;
    }

private:
    void update();
    float bias (float incoming);
    void fill_median (float hz); // as if hz had been read three times
    bool fold (float reference, float value, float& folded) const;

    period_detector pd;
    float sps;
    float frequency = 0.0f;
    median3 frequencyMedian;
    median3 predictionMedian;
    std::uint64_t framesAfterShift = 0;
    float estimateMatch = 0.0f;
    bool provisional = false; // the estimate is the first frame's reading after a gap
};
} // namespace cycfi::q
