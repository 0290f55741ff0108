// Judges one shifted voice (RbVoice alone, mono, 48 kHz, 128-sample calls, formants kept) on
// recorded voices at -12, -7, -3, +3, +7 and +12 semitones. For each voice and interval:
//   oct%   frames where a YIN tracker on the output reads about half or twice the expected
//          pitch (input's pitch times the scale), of the frames where the input is voiced
//   old%   frames where the output reads the input's own pitch (within a semitone)
//   sub%   (+12 only) frames whose output has a component at the input's fundamental within
//          6 dB of the strongest new harmonic
//   oldDb  the input's harmonics left in the output against the new ones (power sums below
//          4 kHz, harmonics that lie near a new one left out), mean over the frames, dB
//   level  the output's energy against the input's over the whole voice, dB
//   envDb  envelope difference: the mean absolute difference, on a log grid from the higher
//          of the two fundamentals (at least 250 Hz) to 5 kHz, of the input's and output's
//          envelopes (harmonic peaks joined in dB, each set to its mean), over voiced frames
//   floor  the envelope difference the output would have at best: the input's envelope read
//          at the new harmonics and joined as the output's is (an up-shift's harmonics lie
//          too far apart to follow every turn of the input's envelope)
//   reach  envDb over the band a shift can carry the input to: up to the input's top (all but a
//          millionth of its power lies under it) times the scale, where that falls inside the
//          grid (a shift down of a band-limited recording leaves the band above it empty)
// SHIFTJUDGE_BANDS set in the environment breaks each row's envelope difference down by band
// and by frame (steady, onsets, quiet), and sets it beside the floor's, the plain shift's
// (formants moved with the pitch) against the input's envelope moved, and the output's against
// the plain shift given the input's own correction (clamped as the filter's is).
// SHIFTJUDGE_FRAMES set in the environment lists the frames an octave off.
// Usage: trillith_shiftjudge [--hq-off] [--formant F] FILE.wav...   (48 kHz mono WAV; --formant:
// the formant scale against the input, 1 keeps the formants; other than 1 adds 0 semitones)
#include "engine/pitch/RbVoice.h"
#include "tests/VoiceJudge.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
constexpr double rate = 48000.0;
constexpr int frameSize = 4096; // spectra
constexpr int yinWindow = 1024;
constexpr int yinMaxLag = 800; // 60 Hz
constexpr int hop = 512;

std::vector<float> readWav (const std::string& path)
{
    double fileRate = 0.0;
    auto x = trltest::readWavMono (path, &fileRate);
    return (int) std::lround (fileRate) == (int) rate ? x : std::vector<float> {};
}

struct Reading
{
    double hz = 0.0;
    double aperiodicity = 1.0;
};

/** YIN on the window starting at `at`: the first dip of the normalised difference under
    0.15 (else the deepest), refined by a parabola. */
Reading yin (const std::vector<float>& x, size_t at)
{
    if (at + yinWindow + yinMaxLag + 1 > x.size())
        return {};
    std::vector<double> d (yinMaxLag + 2, 0.0);
    for (int tau = 1; tau <= yinMaxLag + 1; ++tau)
    {
        double s = 0.0;
        const float* a = x.data() + at;
        const float* b = a + tau;
        for (int j = 0; j < yinWindow; ++j)
        {
            const double e = (double) a[j] - b[j];
            s += e * e;
        }
        d[(size_t) tau] = s;
    }
    std::vector<double> n (d.size(), 1.0);
    double running = 0.0;
    for (int tau = 1; tau <= yinMaxLag + 1; ++tau)
    {
        running += d[(size_t) tau];
        n[(size_t) tau] = running > 0.0 ? d[(size_t) tau] * tau / running : 1.0;
    }
    const int minLag = 20; // 2.4 kHz
    int best = trltest::yinFirstDip (n, minLag, yinMaxLag, 0.15);
    if (best < 0)
    {
        best = minLag;
        for (int tau = minLag; tau <= yinMaxLag; ++tau)
            if (n[(size_t) tau] < n[(size_t) best])
                best = tau;
    }
    const double lag = std::clamp (trltest::yinRefinedLag (n, best), best - 0.5, best + 0.5);
    return { rate / lag, n[(size_t) best] };
}

/** Power spectrum (Hann) of the frame centred like the YIN window starting at `at`. */
std::vector<double> spectrum (const std::vector<float>& x, size_t at, juce::dsp::FFT& fft)
{
    std::vector<float> data ((size_t) (2 * frameSize), 0.0f);
    const long start = (long) at + yinWindow / 2 - frameSize / 2;
    for (int i = 0; i < frameSize; ++i)
    {
        const long k = start + i;
        if (k >= 0 && k < (long) x.size())
            data[(size_t) i] = x[(size_t) k] * (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / frameSize));
    }
    fft.performFrequencyOnlyForwardTransform (data.data());
    std::vector<double> p ((size_t) frameSize / 2);
    for (int b = 0; b < frameSize / 2; ++b)
        p[(size_t) b] = (double) data[(size_t) b] * data[(size_t) b] + 1.0e-20;
    return p;
}

double peakAt (const std::vector<double>& p, double hz)
{
    const int b = (int) std::lround (hz * frameSize / rate);
    double m = 0.0;
    for (int k = b - 1; k <= b + 1; ++k)
        if (k > 0 && k < (int) p.size())
            m = std::max (m, p[(size_t) k]);
    return m;
}

/** Levels `db` at `hz` (rising) joined in dB on a log grid, flat beyond the ends. */
std::vector<double> joined (const std::vector<double>& hz, const std::vector<double>& db, const std::vector<double>& grid)
{
    std::vector<double> e;
    for (double g : grid)
    {
        if (hz.empty())
            e.push_back (-200.0);
        else if (g <= hz.front())
            e.push_back (db.front());
        else if (g >= hz.back())
            e.push_back (db.back());
        else
        {
            size_t i = 0;
            while (hz[i + 1] < g)
                ++i;
            const double f = (g - hz[i]) / (hz[i + 1] - hz[i]);
            e.push_back (db[i] + f * (db[i + 1] - db[i]));
        }
    }
    return e;
}

/** The envelope on a log grid: harmonic peaks of `f0` joined in dB, flat beyond the ends. */
std::vector<double> envelope (const std::vector<double>& p, double f0, const std::vector<double>& grid, double topHz = 6000.0)
{
    std::vector<double> hz, db;
    for (int k = 1; k * f0 < topHz; ++k)
    {
        hz.push_back (k * f0);
        db.push_back (10.0 * std::log10 (peakAt (p, k * f0)));
    }
    return joined (hz, db, grid);
}

/** The mean absolute difference of two envelopes from `from` up to `to`, each set to its
    mean there; -1 if fewer than four grid points lie there. */
double envelopeDifference (const std::vector<double>& a, const std::vector<double>& b, const std::vector<double>& grid, double from,
                           double to = 1.0e9)
{
    double ma = 0.0, mb = 0.0;
    int used = 0;
    for (size_t g = 0; g < grid.size(); ++g)
        if (grid[g] >= from && grid[g] <= to)
        {
            ma += a[g];
            mb += b[g];
            ++used;
        }
    if (used < 4)
        return -1.0;
    double d = 0.0;
    for (size_t g = 0; g < grid.size(); ++g)
        if (grid[g] >= from && grid[g] <= to)
            d += std::abs ((b[g] - mb / used) - (a[g] - ma / used)) / used;
    return d;
}

/** Where an envelope difference sits: per band of the grid, the share of the mean absolute
    difference (the shares add up to it) and the signed mean (output above input: positive). */
struct Breakdown
{
    static constexpr int bands = 5;
    static constexpr double edges[bands + 1] { 0.0, 1000.0, 2000.0, 3000.0, 4000.0, 1.0e9 };
    double share[bands] {}, sign[bands] {};
    int points[bands] {};
    int frames = 0;

    void add (const std::vector<double>& a, const std::vector<double>& b, const std::vector<double>& grid, double from)
    {
        double ma = 0.0, mb = 0.0;
        int used = 0;
        for (size_t g = 0; g < grid.size(); ++g)
            if (grid[g] >= from)
            {
                ma += a[g];
                mb += b[g];
                ++used;
            }
        if (used < 4)
            return;
        ++frames;
        for (size_t g = 0; g < grid.size(); ++g)
            if (grid[g] >= from)
            {
                const double d = (b[g] - mb / used) - (a[g] - ma / used);
                int k = 0;
                while (grid[g] >= edges[k + 1])
                    ++k;
                share[k] += std::abs (d) / used;
                sign[k] += d;
                ++points[k];
            }
    }

    void print (const char* what) const
    {
        double total = 0.0;
        for (double s : share)
            total += s;
        std::printf ("    %-8s %4d fr  env %5.1f |", what, frames, total / std::max (frames, 1));
        for (int k = 0; k < bands; ++k)
            std::printf (" %4.1f", share[k] / std::max (frames, 1));
        std::printf (" | signed");
        for (int k = 0; k < bands; ++k)
            std::printf (" %+5.1f", points[k] > 0 ? sign[k] / points[k] : 0.0);
        std::printf ("\n");
    }
};

std::vector<float> shift (const std::vector<float>& in, double scale, double formant, bool lowLatency)
{
    trl::RbVoice voice;
    voice.prepare (rate, 1, lowLatency);
    voice.pitchScale = trl::RbVoice::quantiseScale (scale);
    voice.formantScale = formant;
    voice.startAt (voice.pitchScale);
    const int delay = voice.paddedDelay;
    std::vector<float> padded (in);
    padded.resize (in.size() + (size_t) delay + 128, 0.0f);
    std::vector<float> out (padded.size(), 0.0f);
    for (size_t at = 0; at < padded.size(); at += 128)
    {
        const int n = (int) std::min<size_t> (128, padded.size() - at);
        const float* i[1] = { padded.data() + at };
        float* o[1] = { out.data() + at };
        voice.process (i, o, n, true);
    }
    return { out.begin() + delay, out.begin() + delay + (long) in.size() };
}
} // namespace

int main (int argc, char** argv)
{
    bool lowLatency = false;
    double formant = 1.0;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--hq-off") == 0)
            lowLatency = true;
        else if (std::strcmp (argv[i], "--formant") == 0 && i + 1 < argc)
            formant = std::atof (argv[++i]);
        else
            files.emplace_back (argv[i]);
    }
    // A formant shift is judged without a pitch shift too.
    std::vector<int> intervals { -12, -7, -3, 3, 7, 12 };
    if (formant != 1.0)
        intervals.insert (intervals.begin(), 0);
    std::vector<double> grid;
    for (int i = 0; i < 48; ++i)
        grid.push_back (250.0 * std::pow (20.0, i / 47.0));

    juce::dsp::FFT fft (12);
    std::printf ("%-14s %4s %6s %6s %6s %7s %7s %6s %6s %6s\n", "voice", "st", "oct%", "old%", "sub%", "oldDb", "level", "envDb", "floor",
                 "reach");
    for (const auto& name : files)
    {
        const auto in = readWav (name);
        if (in.empty())
        {
            std::fprintf (stderr, "cannot read %s (48 kHz WAV)\n", name.c_str());
            return 1;
        }
        // Input frames: pitch, level.
        std::vector<Reading> inReadings;
        std::vector<double> inLevel;
        double loudest = 0.0;
        for (size_t at = 0; at + yinWindow + yinMaxLag + 1 <= in.size(); at += hop)
        {
            inReadings.push_back (yin (in, at));
            double e = 0.0;
            for (int j = 0; j < yinWindow; ++j)
                e += (double) in[at + (size_t) j] * in[at + (size_t) j];
            inLevel.push_back (e);
            loudest = std::max (loudest, e);
        }
        // The input's top: all but a millionth of its long-term power lies under it.
        std::vector<double> longTerm ((size_t) frameSize / 2, 0.0);
        for (size_t at = 0; at + frameSize < in.size(); at += frameSize / 2)
        {
            const auto p = spectrum (in, at, fft);
            for (size_t b = 0; b < p.size(); ++b)
                longTerm[b] += p[b];
        }
        double topHz = rate / 2.0;
        {
            double whole = 0.0, above = 0.0;
            for (double p : longTerm)
                whole += p;
            for (size_t b = longTerm.size(); b-- > 1 && above + longTerm[b] <= 1.0e-6 * whole;)
            {
                above += longTerm[b];
                topHz = (double) b * rate / frameSize;
            }
        }
        if (std::getenv ("SHIFTJUDGE_BANDS") != nullptr)
        {
            // The input's long-term spectrum per kHz against its strongest kHz.
            std::vector<double> perKHz (12, 0.0);
            for (size_t b = 0; b < longTerm.size(); ++b)
                perKHz[std::min<size_t> (11, (size_t) ((double) b * rate / frameSize / 1000.0))] += longTerm[b];
            const double most = *std::max_element (perKHz.begin(), perKHz.end());
            std::printf ("%s (top %.0f Hz) per kHz, dB:", name.c_str(), topHz);
            for (double e : perKHz)
                std::printf (" %4.0f", 10.0 * std::log10 (e / most + 1.0e-30));
            std::printf ("\n");
        }
        std::string base = name.substr (name.find_last_of ('/') + 1);
        base = base.substr (0, base.rfind (".wav"));
        for (int st : intervals)
        {
            const double s = std::exp2 (st / 12.0);
            const auto out = shift (in, s, formant, lowLatency);
            const bool bands = std::getenv ("SHIFTJUDGE_BANDS") != nullptr;
            const auto plain = bands ? shift (in, s, formant * s, lowLatency) : std::vector<float> {};
            Breakdown steady, onset, quiet, floorBands, plainBands, filterBands;
            size_t lastGap = 0;
            int voiced = 0, octave = 0, old = 0, sub = 0;
            double oldDb = 0.0;
            int oldFrames = 0;
            double envDiff = 0.0, envFloor = 0.0, envReach = 0.0;
            int envFrames = 0, reachFrames = 0;
            const double reachHz = topHz * s;
            for (size_t f = 0; f < inReadings.size(); ++f)
            {
                const Reading& r = inReadings[f];
                if (r.aperiodicity > 0.15 || inLevel[f] < loudest * 1.0e-3)
                {
                    lastGap = f;
                    continue;
                }
                ++voiced;
                const size_t at = f * hop;
                const Reading o = yin (out, at);
                const double fin = r.hz, expected = s * fin;
                const double cents = std::log2 (o.hz / expected);
                if (o.aperiodicity < 0.4 && std::abs (std::abs (cents) - 1.0) < 0.3)
                {
                    ++octave;
                    if (std::getenv ("SHIFTJUDGE_FRAMES") != nullptr)
                        std::printf ("  %+d st at %.3f s: input %.1f Hz, output reads %.1f Hz (aperiodicity %.2f)\n", st,
                                     (double) at / rate, fin, o.hz, o.aperiodicity);
                }
                if (o.aperiodicity < 0.4 && std::abs (std::log2 (o.hz / fin)) < 1.0 / 12.0)
                    ++old;

                const auto pin = spectrum (in, at, fft);
                const auto pout = spectrum (out, at, fft);
                double newPower = 0.0, strongest = 0.0, oldPower = 0.0;
                for (int k = 1; k * expected < 4000.0; ++k)
                {
                    const double p = peakAt (pout, k * expected);
                    newPower += p;
                    strongest = std::max (strongest, p);
                }
                const double resolution = 3.0 * rate / frameSize;
                for (int k = 1; k * fin < 4000.0; ++k)
                {
                    const double h = k * fin;
                    const double nearestNew = std::round (h / expected) * expected;
                    if (std::abs (h - nearestNew) > resolution)
                        oldPower += peakAt (pout, h);
                }
                if (oldPower > 0.0 && newPower > 0.0)
                {
                    oldDb += 10.0 * std::log10 (oldPower / newPower);
                    ++oldFrames;
                }
                if (st == 12 && peakAt (pout, fin) > strongest * 0.2512)
                    ++sub;
                // Compared from the higher of the two fundamentals up: below it one of
                // them has no envelope.
                const auto ei = envelope (pin, fin, grid);
                const auto eo = envelope (pout, expected, grid);
                if (const double d = envelopeDifference (ei, eo, grid, std::max (fin, expected)); d >= 0.0)
                {
                    envDiff += d;
                    ++envFrames;
                    if (const double reached = reachHz >= grid.back() ? d : envelopeDifference (ei, eo, grid, std::max (fin, expected), reachHz);
                        reached >= 0.0)
                    {
                        envReach += reached;
                        ++reachFrames;
                    }
                    // What the difference cannot go under: the input's own envelope read at the
                    // new harmonics (the output at its best), joined as the output's is.
                    std::vector<double> hz;
                    for (int k = 1; k * expected < 6000.0; ++k)
                        hz.push_back (k * expected);
                    envFloor += std::max (0.0, envelopeDifference (ei, joined (hz, envelope (pin, fin, hz), grid), grid, std::max (fin, expected)));
                    if (bands)
                    {
                        const double from = std::max (fin, expected);
                        auto& kind = inLevel[f] < loudest * 1.0e-2 ? quiet : f - lastGap <= 4 ? onset : steady;
                        kind.add (ei, eo, grid, from);
                        floorBands.add (ei, joined (hz, envelope (pin, fin, hz), grid), grid, from);
                        // The plain shift against the input's envelope moved by the scale, and the
                        // output against the plain shift given the input's own correction.
                        std::vector<double> moved;
                        for (double g : grid)
                            moved.push_back (g / s);
                        const auto em = envelope (pin, fin, moved, 11500.0);
                        const auto ep = envelope (spectrum (plain, at, fft), expected, grid);
                        plainBands.add (em, ep, grid, from);
                        std::vector<double> asked (grid.size());
                        for (size_t g = 0; g < grid.size(); ++g)
                            asked[g] = ep[g] + std::clamp (ei[g] - em[g], -trl::VoiceFormant::mostCutDb, trl::VoiceFormant::mostBoostDb);
                        filterBands.add (asked, eo, grid, from);
                    }
                }
            }
            double ein = 0.0, eout = 0.0;
            for (double inE : in)
                ein += (double) inE * inE;
            for (double outE : out)
                eout += (double) outE * outE;
            envDiff /= std::max (envFrames, 1);
            envFloor /= std::max (envFrames, 1);
            envReach /= std::max (reachFrames, 1);
            const double pct = 100.0 / std::max (voiced, 1);
            char subText[16] = "     -";
            if (st == 12)
                std::snprintf (subText, sizeof subText, "%6.1f", sub * pct);
            std::printf ("%-14s %+4d %6.1f %6.1f %s %7.1f %7.1f %6.1f %6.1f %6.1f\n", base.c_str(), st, octave * pct, old * pct,
                         subText, oldFrames > 0 ? oldDb / oldFrames : 0.0, 10.0 * std::log10 (eout / std::max (ein, 1.0e-30)), envDiff,
                         envFloor, envReach);
            if (bands)
            {
                std::printf ("    %-8s %7s %9s | %4s %4s %4s %4s %4s | signed %5s %5s %5s %5s %5s\n", "", "", "", "<1k", "1-2k", "2-3k", "3-4k",
                             "4-5k", "<1k", "1-2k", "2-3k", "3-4k", "4-5k");
                steady.print ("steady");
                onset.print ("onset");
                quiet.print ("quiet");
                floorBands.print ("floor");
                plainBands.print ("plain");
                filterBands.print ("filter");
            }
            std::fflush (stdout);
        }
    }
    return 0;
}
