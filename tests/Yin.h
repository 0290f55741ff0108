#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace trltest
{
/** A pitch reading: the time it belongs to (s, the middle of the samples compared) and the
    frequency (Hz, 0 where no period was found). */
struct PitchReading
{
    double seconds, hz;
};

/** YIN's choice in a cumulative mean normalised difference: the first lag from `minLag`
    under `threshold`, followed down to the floor of its dip; -1 where none is. */
inline int yinFirstDip (const std::vector<double>& cmnd, int minLag, int maxLag, double threshold)
{
    for (int lag = minLag; lag <= maxLag; ++lag)
        if (cmnd[(size_t) lag] < threshold)
        {
            while (lag + 1 <= maxLag && cmnd[(size_t) lag + 1] < cmnd[(size_t) lag])
                ++lag;
            return lag;
        }
    return -1;
}

/** A chosen lag refined by the parabola through it and its two neighbours. */
inline double yinRefinedLag (const std::vector<double>& cmnd, int best)
{
    const double a = cmnd[(size_t) best - 1], b = cmnd[(size_t) best], c = cmnd[(size_t) best + 1];
    const double denom = a - 2.0 * b + c;
    return best + (std::abs (denom) > 1.0e-12 ? 0.5 * (a - c) / denom : 0.0);
}

/** YIN (cumulative mean normalised difference, absolute threshold, parabolic
    refinement) over windows of about 21 ms every `hop` samples, for voices from
    `lowHz` to `highHz`. Independent of the plug-in's tracker. */
inline std::vector<PitchReading> yinPitch (const std::vector<float>& x, double rate, int hop = 128,
                                           double lowHz = 90.0, double highHz = 700.0, double threshold = 0.12)
{
    const int window = (int) std::lround (0.0213 * rate);
    const int minLag = std::max (2, (int) (rate / highHz));
    const int maxLag = (int) std::ceil (rate / lowHz);
    std::vector<double> d ((size_t) maxLag + 2), cmnd ((size_t) maxLag + 2);
    std::vector<PitchReading> readings;
    for (int at = 0; at + window + maxLag + 1 < (int) x.size(); at += hop)
    {
        const float* f = x.data() + at;
        double energy = 0.0;
        for (int j = 0; j < window; ++j)
            energy += (double) f[j] * f[j];
        double hz = 0.0, centre = 0.5 * window;
        if (energy / window > 1.0e-8)
        {
            double running = 0.0;
            cmnd[0] = 1.0;
            for (int lag = 1; lag <= maxLag + 1; ++lag)
            {
                double sum = 0.0;
                for (int j = 0; j < window; ++j)
                {
                    const double diff = (double) f[j] - (double) f[j + lag];
                    sum += diff * diff;
                }
                d[(size_t) lag] = sum;
                running += sum;
                cmnd[(size_t) lag] = running > 0.0 ? sum * lag / running : 1.0;
            }
            const int best = yinFirstDip (cmnd, minLag, maxLag, threshold);
            if (best > minLag)
            {
                const double lag = yinRefinedLag (cmnd, best);
                hz = rate / lag;
                centre = 0.5 * (window + lag);
            }
        }
        readings.push_back ({ (at + centre) / rate, hz });
    }
    return readings;
}
} // namespace trltest
