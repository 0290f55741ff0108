/*
 * Runs one pass from pulse to filtered sample in double precision, then scales the finished buffer
 * by a single gain, so the level is set over the whole buffer and not note by note.
 */
#pragma once

// The synthetic voice of the hard-tune tests (standard library only).

#include <cmath>
#include <functional>
#include <vector>

namespace trltest
{
/** A sung "ah": glottal pulses (a Rosenberg pulse, differentiated) through four formant
    resonators, at -18 dBFS RMS, its note following a curve in seconds. */
inline std::vector<float> sungVoice (double rate, int numSamples, const std::function<double (double)>& noteAt)
{
    constexpr double pi = 3.14159265358979323846;
    struct Resonator
    {
        double b0, a1, a2, y1 = 0.0, y2 = 0.0;
        double run (double x)
        {
            const double y = b0 * x - a1 * y1 - a2 * y2;
            y2 = y1;
            y1 = y;
            return y;
        }
    };
    Resonator formants[4];
    const double centres[4] = { 700.0, 1220.0, 2600.0, 3300.0 }, widths[4] = { 80.0, 90.0, 120.0, 150.0 };
    for (int k = 0; k < 4; ++k)
    {
        const double r = std::exp (-pi * widths[k] / rate);
        // The pole radius r stays below 1 for a positive width, so the ringing decays: 80 Hz at 48
        // kHz gives about 0.9948. The omitted y1 and y2 start at zero.
        formants[k] = { 1.0 - r, -2.0 * r * std::cos (2.0 * pi * centres[k] / rate), r * r };
    }

    std::vector<double> y ((size_t) numSamples);
    double phase = 0.0, previous = 0.0;
    for (int i = 0; i < numSamples; ++i)
    {
        const double open = 0.4, closing = 0.16;
        double g = 0.0;
        // The flow rises smoothly to 1 at phase 0.4, falls to 0 at 0.56 with a corner there, then
        // rests.
        if (phase < open)
            g = 0.5 * (1.0 - std::cos (pi * phase / open));
        else if (phase < open + closing)
            g = std::cos (0.5 * pi * (phase - open) / closing);
        double v = g - previous;
        previous = g;
        // The formants run in series, each fed by the one before; the doublings cancel in the
        // final gain.
        for (auto& f : formants)
            v = f.run (v) * 2.0;
        y[(size_t) i] = v;
        // Adding up increments keeps the phase continuous as the note moves; note 57 gives 220 Hz.
        phase += 440.0 * std::exp2 ((noteAt (i / rate) - 69.0) / 12.0) / rate;
        phase -= std::floor (phase);
    }
    double sum = 0.0;
    for (double v : y)
        sum += v * v;
    const double gain = std::pow (10.0, -18.0 / 20.0) / std::sqrt (sum / numSamples);
    std::vector<float> out ((size_t) numSamples);
    for (int i = 0; i < numSamples; ++i)
        out[(size_t) i] = (float) (y[(size_t) i] * gain);
    return out;
}
} // namespace trltest
