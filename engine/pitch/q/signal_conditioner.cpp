/*
 * Turns settings given in decibels, seconds and hertz into the linear levels, sample counts and
 * stage parameters that the per-sample chain runs on.
 */
#include "signal_conditioner.h"

#include <cmath>
#include <cstdint>

namespace cycfi::q
{
namespace
{
float dbToLinear (double db) { return float (std::pow (10.0, db / 20.0)); }
} // namespace

// The smoother gets the middle of the range: 80 and 400 Hz give 160 + 80 = 240 Hz.
signal_conditioner::signal_conditioner (const config& conf, double lowest_freq,
                                        double highest_freq, double sps)
    : clip (dbToLinear (conf.clip_db)),
      makeup (conf.makeup),
      hp (lowest_freq, sps, 0.707),
      smoother (((highest_freq - lowest_freq) / 2.0 + lowest_freq), sps, 2.0f),
      envelope (std::uint16_t (float (0.6 / lowest_freq) * float (sps))),
      comp (conf.comp_threshold_db, 1.0f - conf.comp_inverse_ratio),
      gate (dbToLinear (conf.gate_open_db), dbToLinear (conf.gate_close_db),
            std::size_t (float (conf.onset_window) * float (sps))),
      gateEnvelope (0.0005, conf.gate_release_time, sps)
{
}
} // namespace cycfi::q
