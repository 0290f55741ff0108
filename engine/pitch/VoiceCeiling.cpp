#include "engine/pitch/VoiceCeiling.h"

#include <algorithm>
#include <cmath>

namespace trl
{
namespace
{
// Butterworth pole pairs of the 8th order: 1 / Q = 2 cos ((2k - 1) pi / 16).
constexpr float damping[4] = { 1.9615706f, 1.6629392f, 1.1111405f, 0.3901806f };
} // namespace

void VoiceCeiling::prepare (double newRate, int numChannels, int newBlockSize)
{
    rate = newRate;
    channels = std::clamp (numChannels, 1, 2);
    blockSize = std::max (newBlockSize, 1);
    int order = 10;
    while (order < 13 && (1 << order) * 48000.0 < 1024.0 * rate * 0.99)
        ++order;
    frameSize = 1 << order;
    fft = std::make_unique<juce::dsp::FFT> (order);
    window.resize ((size_t) frameSize);
    for (int i = 0; i < frameSize; ++i)
        window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * (i + 0.5) / frameSize));
    frame.assign ((size_t) (2 * frameSize), 0.0f);
    power.assign ((size_t) (frameSize / 2), 0.0);
    openAbove = 0.45 * rate;
    const double stepSeconds = step / rate;
    rise = 1.0 - std::exp (-stepSeconds / 0.002);
    fall = 1.0 - std::exp (-stepSeconds / 0.010);
    loudestFall = std::pow (10.0, -2.0 * blockSize / rate);
    fadeStep = (float) (1.0 / (0.010 * rate));
    reset();
}

void VoiceCeiling::reset() noexcept
{
    for (auto& c : state)
        c.fill (Stage {});
    recentTops.fill (-1.0);
    loudest = 0.0;
    hz = openAbove;
    weight = 0.0f;
    scales.fill ({ 0, 1.0 });
    scaleCount = 0;
    raised = false;
}

double VoiceCeiling::topAt (const std::array<std::vector<float>, 2>& ring, int mask, int centre, int newest) noexcept
{
    const int start = std::min (centre - frameSize / 2, newest - frameSize);
    std::fill (power.begin(), power.end(), 0.0);
    for (int c = 0; c < channels; ++c)
    {
        const float* r = ring[(size_t) c].data();
        for (int i = 0; i < frameSize; ++i)
            frame[(size_t) i] = r[(start + i) & mask] * window[(size_t) i];
        std::fill (frame.begin() + frameSize, frame.end(), 0.0f);
        fft->performFrequencyOnlyForwardTransform (frame.data(), true);
        for (int b = 1; b < frameSize / 2; ++b)
            power[(size_t) b] += (double) frame[(size_t) b] * frame[(size_t) b];
    }
    double whole = 0.0;
    for (double p : power)
        whole += p;
    // A frame is measured against the loudest of late (falling 20 dB a second), so that
    // the floor of a quiet frame between words does not read as its top.
    loudest = std::max (whole, loudest * loudestFall);
    // Hann window power: frameSize * 3/8; silence is anything under -100 dBFS.
    if (whole < 1.0e-10 * frameSize * frameSize * 0.375 * 0.5 * channels || whole < loudest * topShare)
        return -1.0;
    const double limit = loudest * topShare;
    double above = 0.0;
    int b = frameSize / 2 - 1;
    while (b > 1 && above + power[(size_t) b] < limit)
        above += power[(size_t) b--];
    return (b + 1) * rate / frameSize;
}

double VoiceCeiling::scaleAt (int centre, int shiftedAt, double pitchScale) const noexcept
{
    // The scale this output block's audio went in at: the newest shifted block, this
    // one's included, whose middle is not past the block's.
    if (shiftedAt - centre <= 0)
        return pitchScale;
    for (size_t k = 1; k <= std::min<size_t> (scaleCount, scales.size() - 1); ++k)
    {
        const auto& [at, s] = scales[(size_t) ((scaleCount - k) % scales.size())];
        if (at - centre <= 0)
            return s;
    }
    return 1.0;
}

void VoiceCeiling::process (float* const* block, const std::array<std::vector<float>, 2>& ring, int mask,
                            int centre, int newest, int shiftedAt, double pitchScale, double formantScale) noexcept
{
    const double scale = scaleAt (centre, shiftedAt, pitchScale);
    scales[(size_t) (scaleCount++ % scales.size())] = { shiftedAt, pitchScale };
    // Only a shift well up moves partials past the top into a band of their own; the
    // filter comes in from 4 semitones up and goes from under 3.
    raised = scale >= (raised ? leaveBelow : enterFrom);
    if (! raised && weight <= 0.0f)
        return;

    // The top around the block: the highest of the frames one block before its middle,
    // at it and one block after (each frame is read a block ahead), so that the cut-off
    // holds still on a held note.
    recentTops[(size_t) (topCount++ % heldFrames)] = topAt (ring, mask, centre + blockSize, newest);
    const double top = *std::max_element (recentTops.begin(), recentTops.end());

    double target = hz;
    if (top > 0.0)
        target = std::min (top * std::max (formantScale, 1.0), openAbove);
    const float goal = raised && target < openAbove ? 1.0f : 0.0f;
    if (weight <= 0.0f)
    {
        if (goal <= 0.0f)
            return;
        // Coming in: the filter starts from silence at the ceiling itself.
        for (auto& c : state)
            c.fill (Stage {});
        hz = target;
    }

    const double logTarget = std::log (target);
    for (int from = 0; from < blockSize; from += step)
    {
        const int n = std::min (step, blockSize - from);
        const double logHz = std::log (hz);
        hz = std::exp (logHz + (logTarget - logHz) * (logTarget > logHz ? rise : fall));
        const float g = (float) std::tan (juce::MathConstants<double>::pi * std::min (hz, openAbove) / rate);
        float a1[stages], a2[stages], a3[stages];
        for (int s = 0; s < stages; ++s)
        {
            a1[s] = 1.0f / (1.0f + g * (g + damping[s]));
            a2[s] = g * a1[s];
            a3[s] = g * a2[s];
        }
        const float startWeight = weight;
        for (int c = 0; c < channels; ++c)
        {
            float* x = block[c] + from;
            auto& st = state[(size_t) c];
            float w = startWeight;
            for (int i = 0; i < n; ++i)
            {
                float v = x[i];
                for (int s = 0; s < stages; ++s)
                {
                    const float v3 = v - st[(size_t) s].ic2;
                    const float v1 = a1[s] * st[(size_t) s].ic1 + a2[s] * v3;
                    const float v2 = st[(size_t) s].ic2 + a2[s] * st[(size_t) s].ic1 + a3[s] * v3;
                    st[(size_t) s].ic1 = 2.0f * v1 - st[(size_t) s].ic1;
                    st[(size_t) s].ic2 = 2.0f * v2 - st[(size_t) s].ic2;
                    v = v2;
                }
                if (w != goal)
                    w = goal > w ? std::min (w + fadeStep, goal) : std::max (w - fadeStep, goal);
                x[i] += w * (v - x[i]);
            }
            if (c == channels - 1)
                weight = w;
        }
    }
}
} // namespace trl
