#pragma once

#include <algorithm>
#include <cmath>
#include <utility>

namespace trl
{
/** Keeps each harmony and octave voice at the level of the lead voice.

    A pitch-shifted voice whose formants are kept loses level as its harmonics
    spread out (most of all high up, where few harmonics are left under the
    envelope), so each voice's output is measured against the lead's over about
    150 ms and brought back to it, by at most +9.5 dB and at least -6 dB. Both are
    outputs of the voices, so they are aligned; in silence the gain holds. */
class VoiceLevelMatch
{
public:
    static constexpr int maxVoices = 7;

    void prepare (double sampleRate) noexcept { samplesPerTau = 0.15 * sampleRate; }

    void reset() noexcept
    {
        lead = 0.0;
        for (auto& v : voices)
            v = {};
    }

    /** The lead's chunk, before any voice is added to it. */
    void measureLead (const float* left, const float* right, int n) noexcept
    {
        double sum = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const double m = 0.5 * ((double) left[i] + (double) right[i]);
            sum += m * m;
        }
        lead = follow (lead, sum, n);
    }

    /** Measures a voice's chunk and returns the gains at its start and end. */
    void next (int voice, const float* out, int n, float& from, float& to) noexcept
    {
        auto& v = voices[voice];
        double sum = 0.0;
        for (int i = 0; i < n; ++i)
            sum += (double) out[i] * (double) out[i];
        v.energy = follow (v.energy, sum, n);

        // A voice measured afresh counts only what it has measured since: its follower is
        // divided by the weight the chunks so far have in it, until that weight is whole.
        double energy = v.energy;
        if (v.weight < 1.0)
        {
            v.weight = follow (v.weight, (double) n, n);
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

    double follow (double state, double sum, int n) const noexcept
    {
        if (n <= 0)
            return state;
        const double a = std::exp (-(double) n / samplesPerTau);
        return sum / (double) n + (state - sum / (double) n) * a;
    }

    struct Voice
    {
        double energy = 0.0;
        double weight = 1.0; // below 1 while measured afresh
        float gain = 1.0f;
        bool fresh = false;
    };

    double samplesPerTau = 7200.0;
    double lead = 0.0;
    Voice voices[maxVoices];
};
} // namespace trl
