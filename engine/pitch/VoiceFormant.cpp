#include "engine/pitch/VoiceFormant.h"

#include <algorithm>
#include <cmath>

namespace trl
{
namespace
{
constexpr double pi = juce::MathConstants<double>::pi;
constexpr double lowestWidthHz = 150.0;
constexpr double highestPitchHz = 1600.0;
constexpr double lowestPitchHz = 60.0;
constexpr double envelopeRangeDb = 70.0;
constexpr double fundamentalCutDb = 6.0;
constexpr double unchangedDb = 0.25; // a C this close to 1 everywhere is left out

using Complex = juce::dsp::Complex<float>;

/** The bins 0 to m of a real signal of 2m points from `z`, the m-point transform of its
    even samples as real parts and its odd as imaginary; `twiddle[k]` = exp (-i pi k / m). */
void unpackReal (const Complex* z, const Complex* twiddle, int m, Complex* bins) noexcept
{
    for (int k = 0; k <= m; ++k)
    {
        const auto a = z[k % m], b = std::conj (z[(m - k) % m]);
        const auto even = 0.5f * (a + b);
        const auto odd = Complex (0.0f, -0.5f) * (a - b);
        bins[k] = even + twiddle[k] * odd;
    }
}

/** The other way: from bins 0 to m of a real signal's spectrum, the m points whose inverse
    transform holds its even samples as real parts and its odd as imaginary. */
void packReal (const Complex* bins, const Complex* twiddle, int m, Complex* z) noexcept
{
    for (int k = 0; k < m; ++k)
    {
        const auto a = bins[k], b = std::conj (bins[m - k]);
        z[k] = 0.5f * (a + b) + Complex (0.0f, 0.5f) * (std::conj (twiddle[k]) * (a - b));
    }
}
} // namespace

void VoiceFormant::prepare (double newRate, int numChannels, int newBlockSize)
{
    rate = newRate;
    channels = std::clamp (numChannels, 1, 2);
    blockSize = std::max (newBlockSize, 1);
    int scaleUp = 0; // powers of two above the sizes used at 48 kHz
    while (scaleUp < 2 && (1 << scaleUp) * 48000.0 < rate * 0.99)
        ++scaleUp;
    frameSize = 2048 << scaleUp;
    designSize = 1024 << scaleUp;
    length = 256 << scaleUp;
    designHop = 512 << scaleUp;
    binHz = rate / (2.0 * frameSize);

    int analysisOrder = 0;
    while ((1 << analysisOrder) < 2 * frameSize)
        ++analysisOrder;
    int designOrder = 0;
    while ((1 << designOrder) < designSize)
        ++designOrder;
    halfFft = std::make_unique<juce::dsp::FFT> (analysisOrder - 1);
    designFft = std::make_unique<juce::dsp::FFT> (designOrder - 1);

    packed.assign ((size_t) frameSize + 1, {}); // one more for the frame's bins 0 to frameSize
    packedOut.assign ((size_t) frameSize, {});
    halfTwiddle.resize ((size_t) frameSize + 1);
    for (int k = 0; k <= frameSize; ++k)
        halfTwiddle[(size_t) k] = std::polar (1.0f, (float) (-pi * k / frameSize));
    designTwiddle.resize ((size_t) designSize / 2 + 1);
    for (int k = 0; k <= designSize / 2; ++k)
        designTwiddle[(size_t) k] = std::polar (1.0f, (float) (-2.0 * pi * k / designSize));
    window.resize ((size_t) frameSize);
    double windowPower = 0.0;
    for (int i = 0; i < frameSize; ++i)
    {
        window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (2.0 * pi * (i + 0.5) / frameSize));
        windowPower += (double) window[(size_t) i] * window[(size_t) i];
    }
    windowCorrelation.assign ((size_t) frameSize / 2, 0.0f);
    for (int lag = 0; lag < frameSize / 2; ++lag)
    {
        double s = 0.0;
        for (int i = 0; i + lag < frameSize; ++i)
            s += (double) window[(size_t) i] * window[(size_t) (i + lag)];
        windowCorrelation[(size_t) lag] = (float) (s / windowPower);
    }
    analysis.assign ((size_t) (2 * frameSize), 0.0f); // the frame and its zero padding
    power.assign ((size_t) frameSize + 1, 0.0);
    levels.assign ((size_t) frameSize + 1, 0.0);
    peaks.assign ((size_t) frameSize + 2, 0.0);
    candidates.assign ((size_t) frameSize + 1, 0);
    envelopeDb.assign ((size_t) frameSize + 1, 0.0);
    cepstrum.assign ((size_t) designSize / 2, {});
    spectrum.assign ((size_t) designSize / 2, {});
    bins.assign ((size_t) designSize / 2 + 1, {});
    logMagnitude.assign ((size_t) designSize / 2 + 1, 0.0f);
    fromLog.assign ((size_t) designSize / 2 + 1, 0.0f);
    toLog.assign ((size_t) designSize / 2 + 1, 0.0f);
    blockPower.assign ((size_t) designSize / 2 + 1, 0.0);
    from.assign ((size_t) length, 0.0f);
    to.assign ((size_t) length, 0.0f);
    taps.assign ((size_t) length, 0.0f);
    for (auto& h : history)
        h.assign ((size_t) (length - 1 + blockSize), 0.0f);
    reset();
}

void VoiceFormant::reset() noexcept
{
    for (auto& h : history)
        std::fill (h.begin(), h.end(), 0.0f);
    fromIdentity = toIdentity = true;
    sinceDesign = designHop;
}

bool VoiceFormant::envelopeAt (const std::array<std::vector<float>, 2>& ring, int mask, int centre, int newest) noexcept
{
    const int start = std::min (centre - frameSize / 2, newest - frameSize);
    std::fill (analysis.begin(), analysis.end(), 0.0f);
    double energy = 0.0, windowed = 0.0;
    const float share = 1.0f / (float) channels;
    for (int i = 0; i < frameSize; ++i)
    {
        float v = 0.0f;
        for (int c = 0; c < channels; ++c)
            v += ring[(size_t) c][(size_t) ((start + i) & mask)];
        v *= share * window[(size_t) i];
        analysis[(size_t) i] = v;
        energy += (double) v * v;
        windowed += (double) window[(size_t) i] * window[(size_t) i];
    }
    // Under -100 dBFS, over +60 dBFS (absurd input) or not finite: nothing to read.
    if (! (energy > 1.0e-10 * windowed && energy < 1.0e6 * windowed))
        return false;

    framePower();

    // The frame's pitch from its autocorrelation (the window's own taken out): the
    // shortest lag nearly as periodic as the best, so an error reads high, which only
    // smooths the envelope more.
    frameAutocorrelation();
    double widthHz = lowestWidthHz;
    pitchHz = 0.0;
    if (const double r0 = analysis[0]; r0 > 0.0)
    {
        const int shortest = (int) std::ceil (rate / highestPitchHz);
        const int longest = std::min ((int) (rate / lowestPitchHz), frameSize / 3);
        auto periodicity = [&] (int lag) { return analysis[(size_t) lag] / (r0 * windowCorrelation[(size_t) lag]); };
        double best = 0.0;
        for (int lag = shortest; lag <= longest; ++lag)
            best = std::max (best, periodicity (lag));
        if (best >= 0.5)
            for (int lag = shortest + 1; lag < longest; ++lag)
            {
                const double p = periodicity (lag);
                if (p >= 0.85 * best && p >= periodicity (lag - 1) && p >= periodicity (lag + 1))
                {
                    pitchHz = rate / lag;
                    widthHz = std::max (widthHz, pitchHz);
                    break;
                }
            }
    }

    // Harmonic peaks joined: a running maximum over the width, then its running mean, in dB.
    const int half = std::max (1, (int) std::lround (0.5 * widthHz / binHz));
    const double tiny = energy * 1.0e-14;
    constexpr double tenOverLn10 = 4.3429448190325182765;
    for (int b = 0; b <= frameSize; ++b)
        levels[(size_t) b] = tenOverLn10 * std::log (power[(size_t) b] + tiny);
    // The running maximum keeps the bins that may still be a window's largest, falling.
    int head = 0, tail = 0, next = 0;
    for (int b = 0; b <= frameSize; ++b)
    {
        for (const int hi = std::min (frameSize, b + half); next <= hi; ++next)
        {
            while (tail > head && levels[(size_t) candidates[(size_t) tail - 1]] <= levels[(size_t) next])
                --tail;
            candidates[(size_t) tail++] = next;
        }
        while (candidates[(size_t) head] < b - half)
            ++head;
        peaks[(size_t) b + 1] = levels[(size_t) candidates[(size_t) head]];
    }
    peaks[0] = 0.0;
    for (int b = 1; b <= frameSize + 1; ++b)
        peaks[(size_t) b] += peaks[(size_t) b - 1]; // running sums
    double top = -1.0e30;
    for (int b = 0; b <= frameSize; ++b)
    {
        const int lo = std::max (0, b - half), hi = std::min (frameSize, b + half);
        envelopeDb[(size_t) b] = (peaks[(size_t) hi + 1] - peaks[(size_t) lo]) / (hi - lo + 1);
        top = std::max (top, envelopeDb[(size_t) b]);
    }
    for (auto& e : envelopeDb)
        e = std::max (e, top - envelopeRangeDb);
    // Under the fundamental a voice has no envelope: it holds the fundamental's level, so
    // that C neither lifts what a shift up leaves there nor cuts a shift down's new
    // fundamental (either brings back the old pitch).
    if (pitchHz > 0.0)
    {
        const int lowest = std::min (frameSize, (int) std::lround (pitchHz / binHz));
        std::fill (envelopeDb.begin(), envelopeDb.begin() + lowest, envelopeDb[(size_t) lowest]);
    }
    return true;
}

void VoiceFormant::framePower() noexcept
{
    // A real transform of N = 2 * frameSize points as one complex transform of half as many:
    // the even samples as real parts, the odd as imaginary, taken apart after.
    const int m = frameSize;
    for (int i = 0; i < m; ++i)
        packed[(size_t) i] = { analysis[(size_t) (2 * i)], analysis[(size_t) (2 * i + 1)] };
    halfFft->perform (packed.data(), packedOut.data(), false);
    unpackReal (packedOut.data(), halfTwiddle.data(), m, packed.data());
    for (int k = 0; k <= m; ++k)
        power[(size_t) k] = (double) std::norm (packed[(size_t) k]);
}

void VoiceFormant::frameAutocorrelation() noexcept
{
    // The inverse transform of the power spectrum (real and even), again as one complex
    // transform of half the size; the result lies in `analysis`, one value per lag.
    const int m = frameSize;
    for (int k = 0; k < m; ++k)
    {
        const auto a = (float) power[(size_t) k], b = (float) power[(size_t) (m - k)];
        const auto odd = std::conj (halfTwiddle[(size_t) k]) * (a - b);
        packed[(size_t) k] = juce::dsp::Complex<float> (a + b, 0.0f) + juce::dsp::Complex<float> (0.0f, 1.0f) * odd;
    }
    halfFft->perform (packed.data(), packedOut.data(), true);
    for (int i = 0; i < m; ++i)
    {
        analysis[(size_t) (2 * i)] = packedOut[(size_t) i].real();
        analysis[(size_t) (2 * i + 1)] = packedOut[(size_t) i].imag();
    }
}

double VoiceFormant::envelopeDbAt (double hz) const noexcept
{
    const double x = std::clamp (hz / binHz, 0.0, (double) frameSize);
    const int i = std::min ((int) x, frameSize - 1);
    const double f = x - i;
    return envelopeDb[(size_t) i] + f * (envelopeDb[(size_t) i + 1] - envelopeDb[(size_t) i]);
}

void VoiceFormant::design (std::vector<float>& into) noexcept
{
    // Real cepstrum of log |C|, folded onto positive quefrencies: the minimum-phase
    // filter with that magnitude. Every signal here is real: each transform is one of
    // half the size.
    const int m = designSize, half = m / 2;
    auto logAt = [&] (int j) { return logMagnitude[(size_t) (j <= half ? j : m - j)]; };
    for (int i = 0; i < half; ++i)
        cepstrum[(size_t) i] = { logAt (2 * i), logAt (2 * i + 1) };
    designFft->perform (cepstrum.data(), spectrum.data(), false);
    unpackReal (spectrum.data(), designTwiddle.data(), half, bins.data());
    // log |C| is real and even: so is its cepstrum, bins' real parts over m.
    const float scale = 1.0f / (float) m;
    auto foldedAt = [&] (int n) {
        if (n == 0 || n == half)
            return bins[(size_t) n].real() * scale;
        return n < half ? 2.0f * bins[(size_t) n].real() * scale : 0.0f;
    };
    for (int i = 0; i < half; ++i)
        cepstrum[(size_t) i] = { foldedAt (2 * i), foldedAt (2 * i + 1) };
    designFft->perform (cepstrum.data(), spectrum.data(), false);
    unpackReal (spectrum.data(), designTwiddle.data(), half, bins.data());
    for (auto& b : bins)
    {
        const float r = std::exp (b.real());
        b = { r * std::cos (b.imag()), r * std::sin (b.imag()) };
    }
    packReal (bins.data(), designTwiddle.data(), half, cepstrum.data());
    designFft->perform (cepstrum.data(), spectrum.data(), true);
    const int taper = length / 4;
    for (int n = 0; n < length; ++n)
    {
        const auto z = spectrum[(size_t) (n / 2)];
        float h = (n % 2 == 0 ? z.real() : z.imag());
        if (n >= length - taper)
            h *= (float) (0.5 + 0.5 * std::cos (pi * (n - (length - taper) + 1) / (taper + 1)));
        into[(size_t) n] = h;
    }
}

void VoiceFormant::measureBlock (const float* const* block) noexcept
{
    // The block's power spectrum at the design's bins, its samples in pairs as above.
    const int n = std::min (blockSize, designSize), half = designSize / 2;
    const float share = 1.0f / (float) channels;
    auto sampleAt = [&] (int i) {
        float v = 0.0f;
        if (i < n)
            for (int c = 0; c < channels; ++c)
                v += block[c][i];
        return v * share;
    };
    for (int i = 0; i < half; ++i)
        cepstrum[(size_t) i] = { sampleAt (2 * i), sampleAt (2 * i + 1) };
    designFft->perform (cepstrum.data(), spectrum.data(), false);
    unpackReal (spectrum.data(), designTwiddle.data(), half, bins.data());
    for (int j = 0; j <= half; ++j)
        blockPower[(size_t) j] = std::norm (bins[(size_t) j]) * (j == 0 || j == half ? 0.5 : 1.0);
}

double VoiceFormant::gainOnBlock (const std::vector<float>& logC) const noexcept
{
    double before = 0.0, after = 0.0;
    for (int j = 0; j <= designSize / 2; ++j)
    {
        before += blockPower[(size_t) j];
        after += blockPower[(size_t) j] * std::exp (2.0 * (double) logC[(size_t) j]);
    }
    return before > 1.0e-20 && std::isfinite (before) && std::isfinite (after) ? after / before : 1.0;
}

void VoiceFormant::process (float* const* block, const std::array<std::vector<float>, 2>& ring, int mask, int centre,
                            int newest, double pitchScale, double formantScale) noexcept
{
    std::copy (to.begin(), to.end(), from.begin());
    std::copy (toLog.begin(), toLog.end(), fromLog.begin());
    fromIdentity = toIdentity;
    // Above 48 kHz a filter is designed as often in time as at 48 kHz; between designs the
    // last one holds.
    sinceDesign += blockSize;
    const bool designs = sinceDesign >= designHop;
    if (designs)
        sinceDesign = 0;
    toIdentity = designs || fromIdentity;
    bool measured = false;

    if (designs && std::abs (std::log (pitchScale / formantScale)) > 1.0e-6
        && envelopeAt (ring, mask, centre + blockSize / 2, newest))
    {
        // Under the new fundamental C holds its level there: what a shift leaves below it
        // (the old fundamental, going up) gets no lift of its own. Up to half way to the
        // new second harmonic C cuts at most a little more than there: an envelope read
        // between a high voice's harmonics would bury the new fundamental under whatever
        // else sounds above it (a note's release), and the ear takes that for the pitch.
        const double newPitchHz = pitchHz * pitchScale, heldHz = 1.5 * newPitchHz;
        auto rawDb = [&] (double hz) {
            return std::clamp (envelopeDbAt (hz / formantScale) - envelopeDbAt (hz / pitchScale), -mostCutDb, mostBoostDb);
        };
        const double heldDb = rawDb (heldHz);
        auto correctionDb = [&] (double hz) {
            return hz >= heldHz ? rawDb (hz) : std::max (rawDb (std::max (hz, newPitchHz)), heldDb - fundamentalCutDb);
        };
        constexpr double dbToLog = 0.11512925464970229; // ln 10 / 20
        for (int j = 0; j <= designSize / 2; ++j)
            logMagnitude[(size_t) j] = (float) (correctionDb (j * rate / designSize) * dbToLog);

        // C keeps the level of the block it filters: the frame read is not always the
        // audio the block carries (a large shift down delivers audio from well before it,
        // a consonant's noise lies where the vowel had none), and a level taken from the
        // frame alone can lift the block by tens of dB.
        measureBlock (block);
        measured = true;
        const double levelDb = std::clamp (-10.0 * std::log10 (gainOnBlock (logMagnitude)), -mostLiftDb, mostLiftDb);
        for (auto& l : logMagnitude)
            l += (float) (levelDb * dbToLog);

        double most = 0.0;
        for (const auto l : logMagnitude)
            most = std::max (most, std::abs ((double) l / dbToLog));
        if (most >= unchangedDb)
        {
            design (to);
            std::copy (logMagnitude.begin(), logMagnitude.end(), toLog.begin());
            toIdentity = false;
        }
    }
    if (! fromIdentity)
    {
        // The last block's filter, where the glide starts, may lift this block's audio.
        if (! measured)
            measureBlock (block);
        if (const double lift = gainOnBlock (fromLog); lift > 1.0)
        {
            const auto g = (float) (1.0 / std::sqrt (lift));
            for (auto& h : from)
                h *= g;
            if (! designs)
            {
                // A held filter stays where it was brought down to.
                std::copy (from.begin(), from.end(), to.begin());
                const float logG = std::log (g);
                for (auto& l : toLog)
                    l += logG;
            }
        }
    }

    const int past = length - 1;
    float largest = 0.0f;
    for (int c = 0; c < channels; ++c)
    {
        std::copy (block[c], block[c] + blockSize, history[(size_t) c].begin() + past);
        for (int i = 0; i < blockSize; ++i)
            largest = std::max (largest, std::abs (block[c][i]));
    }
    if (! (largest < 1.0e6f))
    {
        // Broken or absurd audio passes as it came and leaves nothing behind.
        reset();
        return;
    }

    if (! (fromIdentity && toIdentity))
    {
        for (int at = 0; at < blockSize; at += step)
        {
            // The filter glides from the last block's to this one's over the block.
            const float w = (float) (at + step) / (float) blockSize;
            for (int k = 0; k < length; ++k)
            {
                const float a = fromIdentity ? (k == 0 ? 1.0f : 0.0f) : from[(size_t) k];
                const float b = toIdentity ? (k == 0 ? 1.0f : 0.0f) : to[(size_t) k];
                taps[(size_t) (length - 1 - k)] = a + w * (b - a);
            }
            const int n = std::min (step, blockSize - at);
            for (int c = 0; c < channels; ++c)
            {
                const float* x = history[(size_t) c].data() + at;
                float* y = block[c] + at;
                for (int i = 0; i < n; ++i)
                {
                    const float* xi = x + i;
                    float s[8] = {};
                    int k = 0;
                    for (; k + 8 <= length; k += 8)
                        for (int j = 0; j < 8; ++j)
                            s[j] += taps[(size_t) (k + j)] * xi[k + j];
                    for (; k < length; ++k)
                        s[0] += taps[(size_t) k] * xi[k];
                    y[i] = ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
                }
            }
        }
    }

    for (int c = 0; c < channels; ++c)
    {
        auto& h = history[(size_t) c];
        std::copy (h.begin() + blockSize, h.begin() + blockSize + past, h.begin());
    }
}
} // namespace trl
