#pragma once

#include "Yin.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

// An outside judge of a pitch-corrected voice, on the standard library alone: YIN with the
// aperiodicity of every frame, harmonic levels by heterodyning on a pitch track, figures around
// the moments the input crosses its target note, per-note figures and legato settle times. And
// the material to judge: a recorded voice bent along a note curve by reading it at a varying rate.
namespace trltest
{
/** A YIN frame: its time (s, the middle of the samples compared), frequency (Hz, 0 where no dip
    fell under the threshold), aperiodicity (the normalised difference at the chosen lag: the
    first dip under the threshold, else the deepest in range; 1 in silence) and the frequency
    of the chosen lag, under the threshold or not (0 in silence). */
struct YinFrame
{
    double seconds, hz, aperiodicity, lagHz;
};

/** The YIN of the judge: frames `hopSeconds` apart, of `windowSeconds` (Yin.h's 21.3 ms), for
    voices from `lowHz` to `highHz`, voiced under `threshold`; quieter than `silence` mean
    square is unvoiced. */
struct YinSettings
{
    double hopSeconds = 0.001, windowSeconds = 0.0213, lowHz = 150.0, highHz = 420.0, threshold = 0.12,
           silence = 1.0e-8;
};

/** What the crossing figures look at: the readings within `nearMs` of a crossing (their pitch
    wherever the aperiodicity is under `pitchedLimit`, past the YIN threshold too), the harmonic
    levels against their median over `contextMs` around it, harmonics below `maxHarmonicHz`
    and within `strongDb` of the loudest, a dip counted past `dipDb`, an aperiodic frame past
    `aperiodicLimit`; only between `from` and `to` (s); a crossing once the input has gone
    `hysteresisCents` past the target on each side. */
struct JudgeSettings
{
    YinSettings yin;
    double nearMs = 12.0, contextMs = 40.0, maxHarmonicHz = 5000.0, strongDb = 20.0, dipDb = 6.0,
           aperiodicLimit = 0.12, pitchedLimit = 0.3, from = 0.3, to = 1.0e9, hysteresisCents = 3.0, periods = 3.0;
};

namespace voicejudge_detail
{
inline double centsFrom (double hz, double note) { return 1200.0 * std::log2 (hz / (440.0 * std::exp2 ((note - 69.0) / 12.0))); }

/** The value at fraction q (0..1) of the sorted values, or NaN for none. */
inline double quantile (std::vector<double> v, double q)
{
    if (v.empty())
        return std::numeric_limits<double>::quiet_NaN();
    const auto k = (size_t) std::min ((double) v.size() - 1.0, std::floor (q * (double) v.size()));
    std::nth_element (v.begin(), v.begin() + (long) k, v.end());
    return v[k];
}

/** I0, the modified Bessel function of the first kind, by its series. */
inline double besselI0 (double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 40; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < sum * 1.0e-17)
            break;
    }
    return sum;
}

/** The voiced frames' times and `valueOf (hz)`, in time order. */
template <class Value>
std::pair<std::vector<double>, std::vector<double>> voicedValues (const std::vector<YinFrame>& track, Value valueOf)
{
    std::vector<std::pair<double, double>> voiced;
    for (const auto& f : track)
        if (f.hz > 0.0)
            voiced.emplace_back (f.seconds, valueOf (f.hz));
    std::sort (voiced.begin(), voiced.end());
    std::vector<double> t, v;
    for (const auto& p : voiced)
    {
        t.push_back (p.first);
        v.push_back (p.second);
    }
    return { t, v };
}

/** Values at rising times as a function of time: straight between them, held past the
    ends, `fallback` where there are none. */
inline std::function<double (double)> joinedCurve (std::vector<double> t, std::vector<double> v, double fallback)
{
    return [t = std::move (t), v = std::move (v), fallback] (double at) {
        if (t.empty())
            return fallback;
        const auto it = std::lower_bound (t.begin(), t.end(), at);
        if (it == t.begin())
            return v.front();
        if (it == t.end())
            return v.back();
        const auto k = (size_t) (it - t.begin());
        const double a = (at - t[k - 1]) / (t[k] - t[k - 1]);
        return v[k - 1] + a * (v[k] - v[k - 1]);
    };
}

/** Frequencies of the voiced frames as a function of time, held past the ends and joined
    straight across unvoiced gaps; `fallback` where nothing is voiced. */
inline std::function<double (double)> joinedPitch (const std::vector<YinFrame>& track, double fallback)
{
    auto [t, hz] = voicedValues (track, [] (double f) { return f; });
    return joinedCurve (std::move (t), std::move (hz), fallback);
}
} // namespace voicejudge_detail

/** YIN (cumulative mean normalised difference, absolute threshold, parabolic refinement) as
    Yin.h's, with every frame's aperiodicity, frames `hopSeconds` apart. The differences are
    summed lag by lag over hop-long segments, so the cost hardly depends on the hop. */
inline std::vector<YinFrame> yinTrack (const std::vector<float>& x, double rate, const YinSettings& s = {})
{
    const int window = (int) std::lround (s.windowSeconds * rate);
    const int hop = std::max (1, (int) std::lround (s.hopSeconds * rate));
    const int minLag = std::max (2, (int) (rate / s.highHz));
    const int maxLag = (int) std::ceil (rate / s.lowHz);
    const int lags = maxLag + 2; // 0 .. maxLag + 1
    const int n = (int) x.size();
    std::vector<YinFrame> frames;
    if (n < window + maxLag + 2)
        return frames;
    const int numFrames = (n - window - maxLag - 2) / hop + 1;
    const int whole = window / hop, rest = window % hop;

    std::vector<double> energy ((size_t) n + 1, 0.0);
    for (int i = 0; i < n; ++i)
        energy[(size_t) i + 1] = energy[(size_t) i] + (double) x[(size_t) i] * x[(size_t) i];

    // Sum over [from, from + length) of (x[j] - x[j + lag])^2, for every lag, into acc.
    const auto segment = [&] (int from, int length, double* acc) {
        std::fill (acc, acc + lags, 0.0);
        for (int j = from; j < from + length; ++j)
        {
            const double a = x[(size_t) j];
            const float* ahead = x.data() + j;
            for (int lag = 1; lag < lags; ++lag)
            {
                const double diff = a - (double) ahead[lag];
                acc[lag] += diff * diff;
            }
        }
    };

    // The last `whole` hop segments, in a ring; a frame's sum is theirs plus its rest.
    std::vector<double> ring ((size_t) std::max (1, whole) * (size_t) lags), tail ((size_t) lags), d ((size_t) lags),
        cmnd ((size_t) lags);
    for (int m = 0; m + 1 < whole; ++m)
        segment (m * hop, hop, ring.data() + (size_t) m * (size_t) lags);

    frames.reserve ((size_t) numFrames);
    for (int f = 0; f < numFrames; ++f)
    {
        const int at = f * hop;
        if (whole > 0)
            segment (at + (whole - 1) * hop, hop, ring.data() + (size_t) ((f + whole - 1) % whole) * (size_t) lags);
        segment (at + whole * hop, rest, tail.data());
        for (int lag = 1; lag < lags; ++lag)
        {
            double sum = tail[(size_t) lag];
            for (int m = 0; m < whole; ++m)
                sum += ring[(size_t) m * (size_t) lags + (size_t) lag];
            d[(size_t) lag] = sum;
        }

        YinFrame frame { (at + 0.5 * window) / rate, 0.0, 1.0, 0.0 };
        if ((energy[(size_t) (at + window)] - energy[(size_t) at]) / window > s.silence)
        {
            double running = 0.0;
            cmnd[0] = 1.0;
            for (int lag = 1; lag < lags; ++lag)
            {
                running += d[(size_t) lag];
                cmnd[(size_t) lag] = running > 0.0 ? d[(size_t) lag] * lag / running : 1.0;
            }
            int best = yinFirstDip (cmnd, minLag, maxLag, s.threshold);
            const bool voiced = best >= 0;
            if (! voiced)
            {
                best = minLag;
                for (int lag = minLag; lag <= maxLag; ++lag)
                    if (cmnd[(size_t) lag] < cmnd[(size_t) best])
                        best = lag;
            }
            frame.aperiodicity = cmnd[(size_t) best];
            const double lag = best > minLag ? yinRefinedLag (cmnd, best) : (double) best;
            frame.lagHz = rate / lag;
            // As Yin.h: voiced, and so placed at the middle of the samples compared, past minLag only.
            if (voiced && best > minLag)
            {
                frame.hz = frame.lagHz;
                frame.seconds = (at + 0.5 * (window + lag)) / rate;
            }
        }
        frames.push_back (frame);
    }
    return frames;
}

/** The median note (MIDI) of a track's voiced frames, NaN if none. */
inline double medianTrackNote (const std::vector<YinFrame>& track)
{
    std::vector<double> notes;
    for (const auto& f : track)
        if (f.hz > 0.0)
            notes.push_back (69.0 + 12.0 * std::log2 (f.hz / 440.0));
    return voicejudge_detail::quantile (notes, 0.5);
}

/** A track's note (MIDI) as a function of time, averaged over `smoothSeconds` and joined
    across unvoiced frames: a recording's own pitch, for bending it flat. */
inline std::function<double (double)> trackNoteCurve (const std::vector<YinFrame>& track, double smoothSeconds = 0.005)
{
    auto [t, note] = voicejudge_detail::voicedValues (track, [] (double hz) { return 69.0 + 12.0 * std::log2 (hz / 440.0); });
    std::vector<double> smooth (note.size());
    for (size_t i = 0, lo = 0, hi = 0; i < note.size(); ++i)
    {
        while (t[lo] < t[i] - 0.5 * smoothSeconds)
            ++lo;
        while (hi < t.size() && t[hi] <= t[i] + 0.5 * smoothSeconds)
            ++hi;
        double sum = 0.0;
        for (size_t k = lo; k < hi; ++k)
            sum += note[k];
        smooth[i] = sum / (double) (hi - lo);
    }
    return voicejudge_detail::joinedCurve (std::move (t), std::move (smooth), 69.0);
}

/** Levels (dB) of harmonics 1.. of a voice, found by heterodyning each on the voice's pitch
    track and averaging under a Hann window `periods` periods of its lowest note long. */
struct HarmonicLevels
{
    std::vector<double> seconds, hz;    // per frame: time, the pitch heterodyned on
    std::vector<std::vector<float>> db; // [harmonic - 1][frame]
};

/** Heterodynes harmonics 1..K of x, K the last below maxHz at the track's lowest note (its
    5th percentile), on the track's pitch joined across unvoiced frames, every hopSeconds. */
inline HarmonicLevels harmonicLevels (const std::vector<float>& x, double rate, const std::vector<YinFrame>& track,
                                      double maxHz = 5000.0, double periods = 3.0, double hopSeconds = 0.001)
{
    constexpr double twoPiD = 6.283185307179586476925;
    HarmonicLevels levels;
    std::vector<double> voiced;
    for (const auto& f : track)
        if (f.hz > 0.0)
            voiced.push_back (f.hz);
    if (voiced.empty() || x.empty())
        return levels;
    const double lowest = voicejudge_detail::quantile (voiced, 0.05);
    const int count = std::max (1, (int) (maxHz / lowest));
    const auto pitchAt = voicejudge_detail::joinedPitch (track, lowest);
    const int n = (int) x.size();
    const int length = std::max (8, (int) std::lround (periods * rate / lowest));

    // The fundamental's conjugate phasor at every sample, and the window's rotation.
    std::vector<std::complex<double>> unit ((size_t) n), power ((size_t) n, 1.0), turn ((size_t) length);
    double phase = 0.0;
    for (int i = 0; i < n; ++i)
    {
        unit[(size_t) i] = std::polar (1.0, -phase);
        phase += twoPiD * pitchAt (i / rate) / rate;
        phase -= twoPiD * std::floor (phase / twoPiD);
    }
    for (int j = 0; j < length; ++j)
        turn[(size_t) j] = std::polar (1.0, twoPiD * j / length);

    // Frames every hopSeconds whose window fits.
    std::vector<int> starts;
    const double hop = std::max (1.0, hopSeconds * rate);
    for (double centre = 0.5 * length; centre + 0.5 * length <= n; centre += hop)
    {
        starts.push_back ((int) std::lround (centre) - length / 2);
        levels.seconds.push_back ((starts.back() + 0.5 * length) / rate);
        levels.hz.push_back (pitchAt (levels.seconds.back()));
    }

    // Prefix sums of z, z e^{i theta m} and z e^{-i theta m}: a Hann-weighted sum of z over any
    // window is three differences of them.
    std::vector<std::complex<double>> plain ((size_t) n + 1), up ((size_t) n + 1), down ((size_t) n + 1);
    const double norm = 2.0 / (0.5 * length);
    for (int k = 1; k <= count; ++k)
    {
        for (int i = 0, j = 0; i < n; ++i, j = j + 1 < length ? j + 1 : 0)
        {
            power[(size_t) i] *= unit[(size_t) i];
            const auto z = power[(size_t) i] * (double) x[(size_t) i];
            const auto& r = turn[(size_t) j];
            plain[(size_t) i + 1] = plain[(size_t) i] + z;
            up[(size_t) i + 1] = up[(size_t) i] + z * r;
            down[(size_t) i + 1] = down[(size_t) i] + z * std::conj (r);
        }
        std::vector<float> db (starts.size());
        for (size_t f = 0; f < starts.size(); ++f)
        {
            const auto a = (size_t) starts[f], b = a + (size_t) length;
            const auto& r = turn[a % (size_t) length];
            const auto sum = 0.5 * (plain[b] - plain[a]) - 0.25 * std::conj (r) * (up[b] - up[a])
                           - 0.25 * r * (down[b] - down[a]);
            db[f] = (float) (20.0 * std::log10 (norm * std::abs (sum) + 1.0e-12));
        }
        levels.db.push_back (std::move (db));
    }
    return levels;
}

/** Times (s) at which a voice's pitch crosses its target note, from its YIN track: where it has
    gone `hysteresisCents` past the target on one side and then on the other, the crossing is
    where the straight line between the two readings meets the target. Only crossings between
    `from` and `to`, with the voice voiced between those readings and the target the same (not
    NaN) for `steadySeconds` either side. */
inline std::vector<double> targetCrossings (const std::vector<YinFrame>& track,
                                            const std::function<double (double)>& targetAt, double from,
                                            double to, double hysteresisCents = 3.0, double steadySeconds = 0.04)
{
    std::vector<double> times;
    int side = 0;
    double lastT = 0.0, lastC = 0.0;
    for (const auto& f : track)
    {
        if (f.seconds < from || f.seconds > to)
            continue;
        if (f.hz <= 0.0)
        {
            side = 0;
            continue;
        }
        const double target = targetAt (f.seconds);
        if (! std::isfinite (target))
        {
            side = 0;
            continue;
        }
        const double c = voicejudge_detail::centsFrom (f.hz, target);
        if (std::abs (c) < hysteresisCents)
            continue;
        const int now = c > 0.0 ? 1 : -1;
        if (side != 0 && now != side && targetAt (lastT) == target)
        {
            const double t = lastT + (f.seconds - lastT) * lastC / (lastC - c);
            if (targetAt (t - steadySeconds) == target && targetAt (t + steadySeconds) == target)
                times.push_back (t);
        }
        side = now;
        lastT = f.seconds;
        lastC = c;
    }
    return times;
}

/** One voice's figures around the crossings: the median over crossings of the largest |cents|
    against the target within nearMs; the share of frames (where the input is voiced) with an
    aperiodicity past the limit; the share of crossings where a strong harmonic dips more than
    dipDb under its median level within contextMs, and the median over crossings of the worst
    strong harmonic's dip (dB). */
struct CrossingFigures
{
    int crossings = 0;
    double peakCents = 0.0, aperiodicShare = 0.0, dippedShare = 0.0, worstDipDb = 0.0;
};

/** The input's own figures (its baseline) and the output's, the output aligned to the input
    (its latency taken off). Both are judged at the input's crossings of targetAt. */
struct CrossingReport
{
    CrossingFigures input, output;
};

namespace voicejudge_detail
{
inline CrossingFigures figuresAt (const std::vector<double>& crossings, const std::vector<YinFrame>& inputTrack,
                                  const std::vector<YinFrame>& track, const HarmonicLevels& levels,
                                  const std::function<double (double)>& targetAt, const JudgeSettings& s)
{
    CrossingFigures fig;
    fig.crossings = (int) crossings.size();
    const double near = 0.001 * s.nearMs, context = 0.001 * s.contextMs;

    std::vector<double> peaks, dips;
    int dipped = 0;
    for (double at : crossings)
    {
        const double target = targetAt (at);
        double peak = -1.0;
        for (const auto& f : track)
            if (f.lagHz > 0.0 && f.aperiodicity < s.pitchedLimit && std::abs (f.seconds - at) <= near)
                peak = std::max (peak, std::abs (centsFrom (f.lagHz, target)));
        if (peak >= 0.0)
            peaks.push_back (peak);

        const auto lo = (size_t) (std::lower_bound (levels.seconds.begin(), levels.seconds.end(), at - context) - levels.seconds.begin());
        const auto hi = (size_t) (std::upper_bound (levels.seconds.begin(), levels.seconds.end(), at + context) - levels.seconds.begin());
        if (hi <= lo)
            continue;
        const double f0 = levels.hz[std::min (hi - 1, (lo + hi) / 2)];
        std::vector<double> medians;
        for (size_t k = 0; k < levels.db.size() && (double) (k + 1) * f0 < s.maxHarmonicHz; ++k)
            medians.push_back (quantile ({ levels.db[k].begin() + (long) lo, levels.db[k].begin() + (long) hi }, 0.5));
        if (medians.empty())
            continue;
        const double loudest = *std::max_element (medians.begin(), medians.end());
        double worst = 0.0;
        for (size_t k = 0; k < medians.size(); ++k)
        {
            if (medians[k] < loudest - s.strongDb)
                continue;
            for (size_t i = lo; i < hi; ++i)
                if (std::abs (levels.seconds[i] - at) <= near)
                    worst = std::max (worst, medians[k] - (double) levels.db[k][i]);
        }
        dips.push_back (worst);
        dipped += worst > s.dipDb ? 1 : 0;
    }
    fig.peakCents = quantile (peaks, 0.5);
    fig.worstDipDb = quantile (dips, 0.5);
    fig.dippedShare = dips.empty() ? 0.0 : (double) dipped / (double) dips.size();

    int voiced = 0, aperiodic = 0;
    for (size_t i = 0; i < std::min (inputTrack.size(), track.size()); ++i)
        if (inputTrack[i].hz > 0.0 && inputTrack[i].seconds >= s.from && inputTrack[i].seconds <= s.to
            && std::isfinite (targetAt (inputTrack[i].seconds)))
        {
            ++voiced;
            aperiodic += track[i].aperiodicity > s.aperiodicLimit ? 1 : 0;
        }
    fig.aperiodicShare = voiced > 0 ? (double) aperiodic / voiced : 0.0;
    return fig;
}
} // namespace voicejudge_detail

/** The crossing figures of an input and its output (same length, aligned), against a target
    note (MIDI) as a function of time; where it is NaN nothing is judged (a note's onset, say). */
inline CrossingReport judgeCrossings (const std::vector<float>& input, const std::vector<float>& output, double rate,
                                      const std::function<double (double)>& targetAt, const JudgeSettings& s = {})
{
    const auto inTrack = yinTrack (input, rate, s.yin);
    const auto outTrack = yinTrack (output, rate, s.yin);
    const double to = std::min (s.to, (double) input.size() / rate) - 0.001 * s.contextMs;
    const auto crossings = targetCrossings (inTrack, targetAt, s.from + 0.001 * s.contextMs, to, s.hysteresisCents,
                                            0.001 * s.contextMs);
    CrossingReport report;
    report.input = voicejudge_detail::figuresAt (crossings, inTrack, inTrack,
                                                 harmonicLevels (input, rate, inTrack, s.maxHarmonicHz, s.periods, s.yin.hopSeconds), targetAt, s);
    report.output = voicejudge_detail::figuresAt (crossings, inTrack, outTrack,
                                                  harmonicLevels (output, rate, outTrack, s.maxHarmonicHz, s.periods, s.yin.hopSeconds), targetAt, s);
    return report;
}

/** The same against one fixed target note. */
inline CrossingReport judgeCrossings (const std::vector<float>& input, const std::vector<float>& output, double rate,
                                      double targetNote, const JudgeSettings& s = {})
{
    return judgeCrossings (input, output, rate, [targetNote] (double) { return targetNote; }, s);
}

/** A note's figures (cents against the note, voiced readings between from and to): the mean,
    the RMS about the note and the spread from the 1st to the 99th percentile. */
struct NoteFigures
{
    int readings = 0;
    double mean = 0.0, rms = 0.0, spread = 0.0;
};

inline NoteFigures judgeNote (const std::vector<YinFrame>& track, double note, double from, double to)
{
    std::vector<double> c;
    for (const auto& f : track)
        if (f.hz > 0.0 && f.seconds >= from && f.seconds < to)
            c.push_back (voicejudge_detail::centsFrom (f.hz, note));
    NoteFigures fig;
    fig.readings = (int) c.size();
    if (c.empty())
        return fig;
    double sum = 0.0, square = 0.0;
    for (double v : c)
    {
        sum += v;
        square += v * v;
    }
    fig.mean = sum / (double) c.size();
    fig.rms = std::sqrt (square / (double) c.size());
    std::sort (c.begin(), c.end());
    fig.spread = c[c.size() * 99 / 100] - c[c.size() / 100];
    return fig;
}

/** When a voice settled on a note after `at`: its last reading up to `until` that is unvoiced or
    more than limitCents off the note (`at` itself if none is). */
inline double settledOnNote (const std::vector<YinFrame>& track, double at, double until, double note, double limitCents = 10.0)
{
    double last = at;
    for (const auto& f : track)
        if (f.seconds >= at && f.seconds < until
            && (f.hz <= 0.0 || std::abs (voicejudge_detail::centsFrom (f.hz, note)) > limitCents))
            last = f.seconds;
    return last;
}

/** How much later (ms) the output settles on its note after a step at `at` than the input on its
    own (settledOnNote of each, up to `until`). */
inline double settleAfterStepMs (const std::vector<YinFrame>& input, const std::vector<YinFrame>& output, double at,
                                 double until, double sungNote, double targetNote, double limitCents = 10.0)
{
    return 1000.0 * (settledOnNote (output, at, until, targetNote, limitCents) - settledOnNote (input, at, until, sungNote, limitCents));
}

/** Reads a recording (at recordingRate) at a varying speed so that its pitch follows noteAt(t)
    (MIDI, t in seconds of the result), given its own note ownNoteAt(s) (s in seconds of the
    recording): Kaiser-windowed sinc over 16 zero crossings, band-limited to the lower of the
    two rates. A read that runs out goes on from the earlier point whose 40 ms best match the
    recording's end (a whole number of periods back), crossfaded over 20 ms, as a sampler loops. */
inline std::vector<float> bend (const std::vector<float>& recording, double recordingRate, double rate, int numSamples,
                                const std::function<double (double)>& ownNoteAt,
                                const std::function<double (double)>& noteAt)
{
    constexpr int zeros = 16, steps = 512;
    constexpr double beta = 8.0, pi = 3.14159265358979323846;
    static const std::vector<double> kernel = [] {
        std::vector<double> k ((size_t) zeros * steps + 2, 0.0);
        for (int i = 0; i <= zeros * steps; ++i)
        {
            const double u = (double) i / steps, r = u / zeros;
            const double sinc = i == 0 ? 1.0 : std::sin (pi * u) / (pi * u);
            k[(size_t) i] = sinc * voicejudge_detail::besselI0 (beta * std::sqrt (std::max (0.0, 1.0 - r * r)))
                          / voicejudge_detail::besselI0 (beta);
        }
        return k;
    }();
    const long size = (long) recording.size();
    std::vector<float> out ((size_t) std::max (0, numSamples));
    if (size < 2)
        return out;

    // The loop, found once a read gets there: the crossfade runs over [fadeFrom, fadeFrom + fade)
    // and reads `back` samples earlier too, `back` (from half the recording to a second more)
    // being the lag whose 40 ms before the fade match best.
    const long margin = 4 * zeros, fade = std::lround (0.02 * recordingRate), match = std::lround (0.04 * recordingRate);
    const long fadeFrom = size - margin - fade;
    long back = -1;
    const auto findLoop = [&] {
        back = 0;
        double bestMatch = -2.0;
        const long longest = std::min (fadeFrom - match - margin, size / 2 + std::lround (recordingRate));
        for (long lag = size / 2; lag <= longest; ++lag)
        {
            double ab = 0.0, aa = 0.0, bb = 0.0;
            for (long j = fadeFrom - match; j < fadeFrom; ++j)
            {
                const double a = recording[(size_t) j], b = recording[(size_t) (j - lag)];
                ab += a * b;
                aa += a * a;
                bb += b * b;
            }
            const double r = ab / std::sqrt (aa * bb + 1.0e-30);
            if (r > bestMatch)
            {
                bestMatch = r;
                back = lag;
            }
        }
    };

    const auto read = [&] (double at, double cutoff) {
        const double reach = zeros / cutoff;
        double sum = 0.0;
        for (long j = (long) std::floor (at - reach) + 1; j <= (long) std::floor (at + reach); ++j)
        {
            const double u = std::abs (at - (double) j) * cutoff * steps;
            const auto k = (size_t) u;
            if (k >= (size_t) zeros * steps)
                continue;
            const double frac = u - (double) k;
            sum += (double) recording[(size_t) std::clamp (j, 0L, size - 1)] * (kernel[k] + frac * (kernel[k + 1] - kernel[k]));
        }
        return sum * cutoff;
    };
    double position = 0.0;
    for (int i = 0; i < numSamples; ++i)
    {
        const double step = recordingRate / rate * std::exp2 ((noteAt (i / rate) - ownNoteAt (position / recordingRate)) / 12.0);
        const double cutoff = 0.95 * std::min (1.0, 1.0 / step);
        double y = read (position, cutoff);
        if (back < 0 && position >= (double) fadeFrom)
            findLoop();
        if (back > 0 && position >= (double) fadeFrom)
        {
            const double w = std::min (1.0, (position - (double) fadeFrom) / (double) fade);
            y = (1.0 - w) * y + w * read (position - (double) back, cutoff);
        }
        out[(size_t) i] = (float) y;
        position += step;
        if (back > 0 && position >= (double) (fadeFrom + fade))
            position -= (double) back;
        position = std::min (position, (double) (size - 1));
    }
    return out;
}

/** The same for a recording held on one note (its own small wobble kept). */
inline std::vector<float> bend (const std::vector<float>& recording, double recordingRate, double rate, int numSamples,
                                double ownNote, const std::function<double (double)>& noteAt)
{
    return bend (recording, recordingRate, rate, numSamples, [ownNote] (double) { return ownNote; }, noteAt);
}

/** A WAV file (PCM 16, 24 or 32 bit, or 32-bit float) as mono samples, its channels averaged;
    empty if unreadable. Its rate goes to *rate. */
inline std::vector<float> readWavMono (const std::string& path, double* rate = nullptr)
{
    std::vector<float> samples;
    std::FILE* file = std::fopen (path.c_str(), "rb");
    if (file == nullptr)
        return samples;
    std::vector<unsigned char> bytes;
    unsigned char buffer[65536];
    for (size_t got; (got = std::fread (buffer, 1, sizeof (buffer), file)) > 0;)
        bytes.insert (bytes.end(), buffer, buffer + got);
    std::fclose (file);

    const auto u16 = [&] (size_t at) { return (unsigned) bytes[at] | (unsigned) bytes[at + 1] << 8; };
    const auto u32 = [&] (size_t at) { return u16 (at) | u16 (at + 2) << 16; };
    if (bytes.size() < 12 || std::string (bytes.begin(), bytes.begin() + 4) != "RIFF"
        || std::string (bytes.begin() + 8, bytes.begin() + 12) != "WAVE")
        return samples;
    unsigned format = 0, channels = 0, bits = 0, sampleRate = 0;
    for (size_t at = 12; at + 8 <= bytes.size();)
    {
        const std::string id (bytes.begin() + (long) at, bytes.begin() + (long) at + 4);
        const size_t length = std::min ((size_t) u32 (at + 4), bytes.size() - at - 8);
        const size_t body = at + 8;
        if (id == "fmt " && length >= 16)
        {
            format = u16 (body);
            channels = u16 (body + 2);
            sampleRate = u32 (body + 4);
            bits = u16 (body + 14);
            if (format == 0xFFFE && length >= 26)
                format = u16 (body + 24); // the extensible format's sub-format
        }
        else if (id == "data" && channels > 0 && bits % 8 == 0 && bits > 0)
        {
            const size_t width = bits / 8, frames = length / (width * channels);
            samples.resize (frames);
            for (size_t i = 0; i < frames; ++i)
            {
                double sum = 0.0;
                for (size_t ch = 0; ch < channels; ++ch)
                {
                    const size_t p = body + (i * channels + ch) * width;
                    if (format == 3 && bits == 32)
                    {
                        const std::uint32_t v = u32 (p);
                        float value;
                        std::memcpy (&value, &v, sizeof (value));
                        sum += value;
                    }
                    else if (format == 1)
                    {
                        std::uint32_t v = 0;
                        for (size_t b = 0; b < width && width <= 4; ++b)
                            v |= (std::uint32_t) bytes[p + b] << (8 * (b + 4 - width));
                        sum += (double) (std::int32_t) v / 2147483648.0;
                    }
                }
                samples[i] = (float) (sum / channels);
            }
            if (rate != nullptr)
                *rate = sampleRate;
            return samples;
        }
        at = body + length + (length & 1);
    }
    return {};
}
} // namespace trltest
