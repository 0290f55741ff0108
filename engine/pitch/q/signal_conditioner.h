#pragma once

#include "ar_envelope_follower.h"
#include "compressor.h"
#include "db2a.h"
#include "dynamic_smoother.h"
#include "fast_math.h"
#include "highpass.h"
#include "onset_gate.h"
#include "peak_envelope_follower.h"

#include <algorithm>

namespace cycfi::q
{
// Prepares a monophonic voice for period detection: removes rumble,
// clips peaks, smooths, levels the dynamics and gates out the quiet
// parts between notes.
class signal_conditioner
{
public:
    struct config
    {
        double clip_db;
        double comp_threshold_db;
        float comp_inverse_ratio;
        float makeup;
        double onset_window;
        double gate_open_db;
        double gate_close_db;
        double gate_release_time;
    };

    signal_conditioner (const config& conf, double lowest_freq, double highest_freq, double sps);

    float operator() (float s)
    {
        float y = hp (s);
        y = std::clamp (y, -clip, clip);

        const float v = smoother (y);
        const float env = envelope (v);

        const float gateValue = gate (env);
        const float ge = gateEnvelope (gateValue);

        const float gainDb = comp (fast_lin_to_db (env));
        const float gain = detail::db2a (gainDb) * makeup;

        lastEnvelope = env;
        lastSmoothed = v;
        lastGateEnvelope = ge;
        return v * ge * gain;
    }

    bool gate_is_open() const { return gate.is_open(); }

    // Opens the gate without an onset; it closes again by the usual rule.
    void open_gate() { gate.open_now(); }

    // The last sample's smoothed signal before the gate and the compressor,
    // and its envelope.
    float smoothed() const { return lastSmoothed; }
    float envelope_level() const { return lastEnvelope; }
    float gate_envelope() const { return lastGateEnvelope; }

private:
    float clip;
    float makeup;
    highpass hp;
    dynamic_smoother smoother;
    peak_envelope_follower envelope;
    compressor comp;
    onset_gate gate;
    ar_envelope_follower gateEnvelope;
    float lastSmoothed = 0.0f;
    float lastGateEnvelope = 0.0f;
    float lastEnvelope = 0.0f;
};
} // namespace cycfi::q
