#pragma once

// A held sung vowel and the measure of what a switch adds above 8 kHz, shared by the
// processor's tests and the host test (standard library only).

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace trltest::band
{
/** A held A3 "ah" at about -18 dBFS RMS: glottal pulses (a smooth opening, an abrupt
    closing) through five parallel vowel formants, with a slow 4.5 Hz, 12 ct vibrato.
    Its band above 8 kHz stands steady near -70 dBFS. `offsetCents` moves its note about
    A3 over time (s). */
inline std::vector<float> heldVowel (double rate, int length, const std::function<double (double)>& offsetCents = {})
{
    constexpr double twoPi = 6.283185307179586;
    struct Formant { double hz, bandwidth, gain; };
    constexpr Formant formants[] = { { 730, 90, 1.0 }, { 1090, 110, 0.5 }, { 2440, 170, 0.25 },
                                     { 3400, 250, 0.12 }, { 4700, 300, 0.06 } };
    double state[5][2] {};
    std::vector<float> out ((size_t) length);
    double phase = 0.0, previous = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const double offset = offsetCents ? offsetCents (i / rate) : 0.0;
        phase += 220.0 * std::exp2 ((0.12 * std::sin (twoPi * 4.5 * i / rate) + 0.01 * offset) / 12.0) / rate;
        phase -= std::floor (phase);
        // Glottal flow: opens over 40 % of the period, closes over 20 %, then rests.
        const double flow = phase < 0.4 ? 0.5 - 0.5 * std::cos (twoPi * 0.5 * phase / 0.4)
                          : phase < 0.6 ? std::cos (twoPi * 0.25 * (phase - 0.4) / 0.2)
                                        : 0.0;
        const double source = (flow - previous) * rate / 220.0; // its derivative, as radiated
        previous = flow;
        double y = 0.0;
        for (int f = 0; f < 5; ++f)
        {
            const double r = std::exp (-twoPi * 0.5 * formants[f].bandwidth / rate);
            const double c = 2.0 * r * std::cos (twoPi * formants[f].hz / rate);
            const double v = (1.0 - r) * source + c * state[f][0] - r * r * state[f][1];
            state[f][1] = state[f][0];
            state[f][0] = v;
            y += formants[f].gain * v;
        }
        out[(size_t) i] = (float) (0.031 * y);
    }
    return out;
}

/** An eighth-order Butterworth high-pass at a cutoff, as four biquads. */
class HighPass
{
public:
    HighPass (double cutoff, double rate)
    {
        const double w = 2.0 * 3.141592653589793 * cutoff / rate, cw = std::cos (w), sw = std::sin (w);
        for (int k = 0; k < 4; ++k)
        {
            const double q = 1.0 / (2.0 * std::cos (3.141592653589793 * (2 * k + 1) / 16.0));
            const double alpha = sw / (2.0 * q), a0 = 1.0 + alpha;
            auto& s = stages[k];
            s.b0 = (1.0 + cw) * 0.5 / a0;
            s.b1 = -(1.0 + cw) / a0;
            s.b2 = s.b0;
            s.a1 = -2.0 * cw / a0;
            s.a2 = (1.0 - alpha) / a0;
        }
    }

    double process (double x) noexcept
    {
        for (auto& s : stages)
        {
            const double y = s.b0 * x + s.z1;
            s.z1 = s.b1 * x - s.a1 * y + s.z2;
            s.z2 = s.b2 * x - s.a2 * y;
            x = y;
        }
        return x;
    }

private:
    struct Stage { double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0; };
    Stage stages[4];
};

/** The band above 8 kHz of a stereo output, in dBFS RMS over windows of 256 samples
    (about a period of the vowel) every 64 samples; entry w covers [64 w, 64 w + 256). */
inline std::vector<double> highBandDb (const std::vector<float>& left, const std::vector<float>& right, double rate)
{
    HighPass hl (8000.0, rate), hr (8000.0, rate);
    std::vector<double> power (left.size());
    for (size_t i = 0; i < left.size(); ++i)
    {
        const double l = hl.process (left[i]), r = hr.process (right[i]);
        power[i] = 0.5 * (l * l + r * r);
    }
    constexpr size_t window = 256, hop = 64;
    std::vector<double> db;
    for (size_t from = 0; from + window <= power.size(); from += hop)
    {
        double sum = 0.0;
        for (size_t i = from; i < from + window; ++i)
            sum += power[i];
        db.push_back (10.0 * std::log10 (sum / window + 1.0e-20));
    }
    return db;
}

/** The high band around a switch: its loudest window from the switch to `reach` samples
    after it, against the loudest window of the steady stretches of `steady` samples that
    end `gap` samples before the switch and begin `reach` samples after it. */
struct Switch
{
    double peakDb = -200.0, floorDb = -200.0;
    double peakMs = 0.0; // where the loudest window starts, after the switch
    double excessDb() const { return peakDb - floorDb; }
};

inline Switch aroundSwitch (const std::vector<double>& db, long at, long reach, long steady, double rate, long gap = 1024)
{
    constexpr long hop = 64, window = 256;
    const auto loudest = [&] (long from, long to, double* where)
    {
        double most = -200.0;
        for (long w = std::max (0L, from / hop); w * hop + window <= to && w < (long) db.size(); ++w)
            if (db[(size_t) w] > most)
            {
                most = db[(size_t) w];
                if (where != nullptr)
                    *where = (double) (w * hop - at) * 1000.0 / rate;
            }
        return most;
    };
    Switch s;
    s.floorDb = std::max (loudest (at - gap - steady, at - gap, nullptr), loudest (at + reach, at + reach + steady, nullptr));
    s.peakDb = loudest (at - window, at + reach, &s.peakMs);
    return s;
}
} // namespace trltest::band
