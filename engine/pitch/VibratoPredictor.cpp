#include "engine/pitch/VibratoPredictor.h"

#include <algorithm>
#include <cmath>

namespace trl
{
namespace
{
constexpr double gridSeconds = 0.004, windowSeconds = 0.4, minimumSeconds = 0.25;
constexpr double lowestHz = 3.5, hzStep = 0.25;
// Semitones a reading may leave the fit by, or the reading before while there is no fit,
// and still belong to the same note; readings off the fit running that end it.
constexpr float fitStray = 0.45f, readingJump = 0.75f;
constexpr int maxStrays = 3;
constexpr double pi = 3.14159265358979323846;

/** Solves the 4 x 4 system m x = r in place (m symmetric, positive); false if singular. */
bool solve4 (double m[4][4], double r[4], double x[4]) noexcept
{
    for (int i = 0; i < 4; ++i)
    {
        int pivot = i;
        for (int k = i + 1; k < 4; ++k)
            if (std::abs (m[k][i]) > std::abs (m[pivot][i]))
                pivot = k;
        if (std::abs (m[pivot][i]) < 1.0e-12)
            return false;
        if (pivot != i)
        {
            for (int j = 0; j < 4; ++j)
                std::swap (m[i][j], m[pivot][j]);
            std::swap (r[i], r[pivot]);
        }
        for (int k = i + 1; k < 4; ++k)
        {
            const double f = m[k][i] / m[i][i];
            for (int j = i; j < 4; ++j)
                m[k][j] -= f * m[i][j];
            r[k] -= f * r[i];
        }
    }
    for (int i = 3; i >= 0; --i)
    {
        double v = r[i];
        for (int j = i + 1; j < 4; ++j)
            v -= m[i][j] * x[j];
        x[i] = v / m[i][i];
    }
    return true;
}
} // namespace

void VibratoPredictor::prepare (double sampleRate, int horizonSamples)
{
    step = std::max (1, (int) std::lround (gridSeconds * sampleRate));
    stepSeconds = step / sampleRate;
    horizon = std::max (0, horizonSamples);
    window = std::min (capacity, (int) std::lround (windowSeconds / stepSeconds));
    minimum = std::min (window, (int) std::lround (minimumSeconds / stepSeconds));
    points.assign ((size_t) capacity, 0.0f);
    cosines.assign ((size_t) (frequencies * capacity), 0.0);
    sines.assign ((size_t) (frequencies * capacity), 0.0);
    for (int k = 0; k < frequencies; ++k)
    {
        const double w = 2.0 * pi * (lowestHz + hzStep * k) * stepSeconds;
        for (int j = 0; j < capacity; ++j)
        {
            cosines[(size_t) (k * capacity + j)] = std::cos (w * j);
            sines[(size_t) (k * capacity + j)] = -std::sin (w * j); // at t = -j
        }
    }
    reset();
}

void VibratoPredictor::reset() noexcept
{
    std::fill (points.begin(), points.end(), 0.0f);
    head = count = sinceStep = sinceFit = 0;
    voicedNow = changed = below = false;
    strays = 0;
    latest = octave = 0.0f;
    mean = slope = a = b = omega = residual = 0.0;
    weight = 0.0f;
}

void VibratoPredictor::push (bool voiced, float note, int numSamples) noexcept
{
    if (points.empty())
        return;
    if (! voiced)
    {
        // A gap: the vibrato is followed afresh after it.
        voicedNow = false;
        count = sinceStep = strays = 0;
        weight = 0.0f;
        return;
    }
    if (! voicedNow || note != latest)
    {
        // Readings off the fit are held aside until the next ones tell a glitch of the
        // tracker (they come back to the fit) from the voice moving on (they do not).
        // A reading an octave off the fit (the tracker an octave out) is folded back.
        const bool fitted = weight > 0.0f;
        float off = note - (fitted ? model ((double) sinceFit / step) : latest);
        octave = fitted ? 12.0f * std::round (off / 12.0f) : 0.0f;
        off = std::abs (off - octave);
        bool restart = ! voicedNow || (! fitted && off > readingJump);
        strays = fitted && off > fitStray ? strays + 1 : 0;
        if (restart || strays > maxStrays)
        {
            count = sinceStep = strays = 0;
            weight = 0.0f;
            octave = 0.0f;
        }
        latest = note;
        voicedNow = true;
        changed = strays == 0;
    }

    sinceStep += numSamples;
    sinceFit += numSamples;
    bool written = false;
    while (sinceStep >= step)
    {
        sinceStep -= step;
        head = (head + 1) & (capacity - 1);
        points[(size_t) head] = strays > 0 ? model ((double) (sinceFit - sinceStep) / step) : latest - octave;
        count = std::min (count + 1, capacity);
        written = true;
    }
    if (written && changed)
    {
        changed = false;
        fit();
    }
}

void VibratoPredictor::fit() noexcept
{
    const int n = std::min (count, window);
    sinceFit = sinceStep;
    if (n < minimum)
    {
        weight = 0.0f;
        return;
    }

    // Centred on the window's mean; t = -j for the point j steps before the newest.
    double centre = 0.0;
    for (int j = 0; j < n; ++j)
        centre += points[(size_t) ((head - j) & (capacity - 1))];
    centre /= n;
    double x[capacity];
    double st = 0.0, stt = 0.0, sx = 0.0, stx = 0.0, sxx = 0.0;
    for (int j = 0; j < n; ++j)
    {
        x[j] = points[(size_t) ((head - j) & (capacity - 1))] - centre;
        const double t = -j;
        st += t;
        stt += t * t;
        sx += x[j];
        stx += t * x[j];
        sxx += x[j] * x[j];
    }
    const double det = n * stt - st * st;
    const double lineMean = (stt * sx - st * stx) / det, lineSlope = (n * stx - st * sx) / det;
    const double lineError = std::max (0.0, sxx - lineMean * sx - lineSlope * stx);

    // The residual with a sinusoid of the given cosines and sines beside the line.
    const auto error = [&] (const double* c, const double* s, double* beta) {
        double sc = 0.0, ss = 0.0, stc = 0.0, sts = 0.0, scc = 0.0, scs = 0.0, sss = 0.0, sxc = 0.0, sxs = 0.0;
        for (int j = 0; j < n; ++j)
        {
            const double t = -j;
            sc += c[j];
            ss += s[j];
            stc += t * c[j];
            sts += t * s[j];
            scc += c[j] * c[j];
            scs += c[j] * s[j];
            sss += s[j] * s[j];
            sxc += x[j] * c[j];
            sxs += x[j] * s[j];
        }
        double m[4][4] = { { (double) n, st, sc, ss }, { st, stt, stc, sts }, { sc, stc, scc, scs }, { ss, sts, scs, sss } };
        double r[4] = { sx, stx, sxc, sxs };
        const double rhs[4] = { sx, stx, sxc, sxs };
        if (! solve4 (m, r, beta))
        {
            beta[0] = lineMean;
            beta[1] = lineSlope;
            beta[2] = beta[3] = 0.0;
            return lineError;
        }
        double explained = 0.0;
        for (int i = 0; i < 4; ++i)
            explained += beta[i] * rhs[i];
        return std::max (0.0, sxx - explained);
    };

    double errors[frequencies], beta[4];
    int best = 0;
    for (int k = 0; k < frequencies; ++k)
    {
        errors[k] = error (cosines.data() + k * capacity, sines.data() + k * capacity, beta);
        if (errors[k] < errors[best])
            best = k;
    }
    // Between the grid's frequencies, on a parabola through the best and its neighbours.
    double hz = lowestHz + hzStep * best;
    if (best > 0 && best < frequencies - 1)
    {
        const double curve = errors[best - 1] - 2.0 * errors[best] + errors[best + 1];
        if (curve > 0.0)
            hz += hzStep * std::clamp (0.5 * (errors[best - 1] - errors[best + 1]) / curve, -0.5, 0.5);
    }
    omega = 2.0 * pi * hz * stepSeconds;
    double c[capacity], s[capacity];
    for (int j = 0; j < n; ++j)
    {
        c[j] = std::cos (omega * j);
        s[j] = -std::sin (omega * j);
    }
    residual = error (c, s, beta);
    mean = beta[0] + centre;
    slope = beta[1];
    a = beta[2];
    b = beta[3];

    // Close (the sinusoid explains most of what the line leaves) and at least
    // 5 to 10 cents wide; a vibrato at the window's edge of frequencies is not trusted.
    const double explained = lineError > 1.0e-9 ? 1.0 - residual / lineError : 0.0;
    const double swing = std::hypot (a, b);
    const bool inside = best > 0 && best < frequencies - 1;
    weight = inside ? (float) (std::clamp ((explained - 0.6) / 0.25, 0.0, 1.0) * std::clamp ((swing - 0.05) / 0.05, 0.0, 1.0))
                    : 0.0f;
}

float VibratoPredictor::model (double t) const noexcept
{
    return (float) (mean + slope * t + a * std::cos (omega * t) + b * std::sin (omega * t));
}

float VibratoPredictor::ahead() const noexcept
{
    if (weight <= 0.0f || strays > 0)
        return latest;
    const double now = (double) sinceFit / step, then = now + (double) horizon / step;
    const double predicted = mean + slope * now + a * std::cos (omega * then) + b * std::sin (omega * then);
    return latest + weight * ((float) predicted + octave - latest);
}

float VibratoPredictor::correctionTo (float aim) noexcept
{
    // Up across 1 the voice waits while the audio passing needs it down more than the
    // audio coming needs it up.
    const float up = aim - ahead(), down = aim - latest;
    float c = 0.0f;
    if (up > 0.0f)
        c = below && down < 0.0f && up + down < 0.0f ? down : up;
    else
        c = std::min (down, 0.0f);
    below = c < 0.0f;
    return c;
}
} // namespace trl
