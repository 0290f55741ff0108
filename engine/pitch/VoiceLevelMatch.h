#pragma once

#include <algorithm>
#include <cmath>
#include <utility>

namespace trl
{
/** Keeps the lead voice at the level of the input it came from, and each harmony and
    octave voice at the level of the lead.

    A pitch-shifted voice whose formants are kept loses level as its harmonics
    spread out (most of all high up, where few harmonics are left under the
    envelope), so each voice's output is measured against the lead's over about
    150 ms and brought back to it, by at most +9.5 dB and at least -6 dB. Both are
    outputs of the voices, so they are aligned; in silence the gain holds.

    The lead is measured against the input delayed by the engine's latency. Their
    onsets need not meet (the shifter builds up over a few ms), so the two levels are
    followed over about 400 ms (a plain mean until then), in the chunks where both sound
    and lie within 20 dB of the middle of the gain's range, and the lead's gain glides
    over 100 ms to their ratio, by at most +11 dB and at least -6 dB. Slower than a
    syllable, so that it keeps a phrase's level and leaves the voice's own dynamics (a
    gain that followed over 120 ms raised speech's peaks by 5 dB). It
    is learnt only while the lead's pitch is shifted (a formant shift alone changes the
    voice's colour, and its level with it), and goes back to 1 (exactly) while it is not. */
class VoiceLevelMatch
{
public:
    static constexpr int maxVoices = 7;

    void prepare (double sampleRate) noexcept
    {
        samplesPerTau = 0.15 * sampleRate;
        samplesPerFast = 0.05 * sampleRate;
        samplesPerLearn = 0.4 * sampleRate;
        samplesPerGlide = 0.1 * sampleRate;
    }

    void reset() noexcept
    {
        lead = 0.0;
        inputFast = leadFast = inputSlow = leadSlow = learnt = 0.0;
        leadLog = 0.0;
        leadGain = 1.0f;
        for (auto& v : voices)
            v = {};
    }

    /** Measures the lead's chunk, as it left its voice, against `inputMeanSquare`, the
        mean square of the input's chunk it came from, and returns the gains at its start
        and end that keep it at the input's level. */
    void leadGains (double inputMeanSquare, const float* left, const float* right, int n, bool shifted, float& from,
                    float& to) noexcept
    {
        if (plausible (inputMeanSquare))
            inputFast = follow (inputFast, inputMeanSquare * n, n, samplesPerFast);
        const double sum = midSquareSum (left, right, n);
        from = leadGain;
        if (n <= 0 || ! plausible (inputMeanSquare) || ! plausible (sum / n))
        {
            // Broken or absurd audio on either side teaches nothing: the gain holds.
            to = leadGain;
            return;
        }
        leadFast = follow (leadFast, sum, n, samplesPerFast);
        const double glide = 1.0 - std::exp (-(double) n / samplesPerGlide);
        double target = 0.0;
        if (shifted)
        {
            if (inputMeanSquare > silence && sum / n > silence && inputFast > silence && leadFast > silence
                && std::abs (0.5 * std::log (inputFast / leadFast) - 0.5 * (highestLog + lowestLog)) < apart)
            {
                // A plain mean over what it has learnt until that spans the follow time,
                // then each chunk weighs its share of that time.
                learnt = std::min (learnt + n, samplesPerLearn);
                const double w = (double) n / learnt;
                inputSlow += w * (inputMeanSquare - inputSlow);
                leadSlow += w * (sum / n - leadSlow);
            }
            if (inputSlow > 0.0 && leadSlow > 0.0)
                target = std::clamp (0.5 * std::log (inputSlow / leadSlow), lowestLog, highestLog);
        }
        leadLog += glide * (target - leadLog);
        if (! shifted && std::abs (leadLog) < 1.0e-5)
            leadLog = 0.0;
        leadGain = leadLog == 0.0 ? 1.0f : (float) std::exp (leadLog);
        to = leadGain;
    }

    /** The lead's chunk, before any voice is added to it. */
    void measureLead (const float* left, const float* right, int n) noexcept
    {
        lead = follow (lead, midSquareSum (left, right, n), n, samplesPerTau);
    }

    /** Measures a voice's chunk and returns the gains at its start and end. */
    void next (int voice, const float* out, int n, float& from, float& to) noexcept
    {
        auto& v = voices[voice];
        double sum = 0.0;
        for (int i = 0; i < n; ++i)
            sum += (double) out[i] * (double) out[i];
        // Early in a fresh measurement, a chunk 3 dB above the mean measured so far means the
        // voice is still building up in its shifter: what came before is dropped, or the
        // quiet start would hold the gain up for a follow time after the voice is in.
        if (v.weight > 0.0 && v.weight < buildUpWeight && n > 0 && sum / n > buildUpRise * v.energy / v.weight)
            v.energy = v.weight = 0.0;
        v.energy = follow (v.energy, sum, n, samplesPerTau);

        // A voice measured afresh counts only what it has measured since: its follower is
        // divided by the weight the chunks so far have in it, until that weight is whole.
        double energy = v.energy;
        if (v.weight < 1.0)
        {
            v.weight = follow (v.weight, (double) n, n, samplesPerTau);
            energy /= v.weight;
            if (v.weight > 0.999)
            {
                v.energy = energy;
                v.weight = 1.0;
            }
        }

        from = v.gain;
        if (lead > silence && energy > silence && std::isfinite (lead) && std::isfinite (energy))
            v.gain = (float) std::clamp (std::sqrt (lead / energy), 0.5, 3.0);
        to = v.gain;
        if (std::exchange (v.fresh, false))
            from = to;
    }

    /** The voice's level is measured afresh from its next chunk, whose gain it takes at once:
        for a voice that starts from silence. */
    void restart (int voice) noexcept
    {
        auto& v = voices[voice];
        v.energy = 0.0;
        v.weight = 0.0;
        v.fresh = true;
    }

private:
    static constexpr double silence = 1e-10; // -100 dB mean square
    static constexpr double buildUpWeight = 0.5; // about 100 ms into a fresh measurement
    static constexpr double buildUpRise = 2.0;   // 3 dB
    static constexpr double apart = 2.302585092994046; // 20 dB, as a log of amplitude
    static constexpr double lowestLog = -0.6931471805599453, highestLog = 1.2664218011467252; // 0.5, +11 dB

    /** A mean square that audio can have: finite and at most +40 dBFS. */
    static bool plausible (double meanSquare) noexcept { return meanSquare >= 0.0 && meanSquare <= 1.0e4; }

    /** The summed square of the chunk's mid. */
    static double midSquareSum (const float* left, const float* right, int n) noexcept
    {
        double sum = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const double m = 0.5 * ((double) left[i] + (double) right[i]);
            sum += m * m;
        }
        return sum;
    }

    static double follow (double state, double sum, int n, double tau) noexcept
    {
        if (n <= 0)
            return state;
        const double a = std::exp (-(double) n / tau);
        return sum / (double) n + (state - sum / (double) n) * a;
    }

    struct Voice
    {
        double energy = 0.0;
        double weight = 1.0; // below 1 while measured afresh
        float gain = 1.0f;
        bool fresh = false;
    };

    double samplesPerTau = 7200.0, samplesPerFast = 2400.0, samplesPerLearn = 19200.0, samplesPerGlide = 4800.0;
    double lead = 0.0;
    double inputFast = 0.0, leadFast = 0.0, inputSlow = 0.0, leadSlow = 0.0, leadLog = 0.0;
    double learnt = 0.0; // samples the lead's level has been learnt from since the reset, up to the follow time
    float leadGain = 1.0f;
    Voice voices[maxVoices];
};
} // namespace trl
