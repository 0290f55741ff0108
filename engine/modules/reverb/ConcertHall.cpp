/*
 * Computes a stereo reverb from one long delay ring that two halves share, each feeding the other.
 * render() delays the input and passes it to processFull(), which hands sample pairs to
 * tankStep(); one step halves the rate, moves the tank on once and returns two output samples per
 * channel. setSize() places the read and write points in the ring, and together with setSustain()
 * it determines the decay gains. prepare() must run before render(), because it allocates the
 * rings and clears the filter states.
 */
#include "engine/modules/reverb/ConcertHall.h"

#include <algorithm>
#include <cmath>

namespace kesverb
{
namespace
{
constexpr float preEmphasis = 0.7554991245269775f;
constexpr float chainA[4] { 0.03583279f, 0.27204013f, 0.5720572f, 0.8271248f };
constexpr float chainB[4] { 0.13409014f, 0.42432487f, 0.70629215f, 0.9415031f };
constexpr float outputTrim = 0.9999285f;
constexpr int preDelaySteps = 480; // 20 ms at the tank's 24 kHz
constexpr double tankRate = 24000.0;

inline int trunc (float x) noexcept { return (int) x; }
} // namespace

// Runs four first-order all-passes in series, each passing its result on through `in`. They change
// phase but not level. With c = 0.5 and empty state, an input of 1 gives w = 1 and 0.5 out; a
// following 0 gives w = -0.5 and 0.75 out.
float ConcertHall::AllpassChain::process (float in, const float* coefficients) noexcept
{
    for (int i = 0; i < 4; ++i)
    {
        const float c = coefficients[i];
        const float w = in - c * state[i];
        in = c * w + state[i];
        state[i] = w;
    }
    return in;
}

ConcertHall::ConcertHall() = default;

void ConcertHall::prepare (double rate)
{
    sampleRate = rate;
    tank.assign ((size_t) tankSize, 0.0f);
    for (auto& ring : preDelay)
        ring.assign ((size_t) preDelaySize, 0.0f);
    tankPosition = 0;
    preDelayPosition[0] = preDelayPosition[1] = 0;

    for (int ch = 0; ch < 2; ++ch)
    {
        splitState[ch] = 0.0f;
        shelfState[ch] = 0.0f;
        decimator[ch] = {};
        interpolator[ch] = {};
        // Sections run in this order in outputSample(). The stored cut values are loaded again
        // here, so settings made before prepare() survive it.
        output[ch][0] = { highCutC, highCutB0, highCutB1, 0.0f };
        output[ch][1] = { lowCutC, 1.0f, -1.0f, 0.0f };
        output[ch][2] = { -preEmphasis, 1.0f, 0.0f, 0.0f };
        exchange[ch].assign ((size_t) exchangeSize, 0.0f);
        exchangeIndex[ch] = 0;
    }

    // Rounds to the nearest sample and keeps at least one, since render() needs a slot to read and
    // write.
    inputDelayLength = std::max (1, (int) (rate * inputDelayMs / 1000.0 + 0.5));
    for (auto& ring : inputDelayRing)
        ring.assign ((size_t) inputDelayLength, 0.0f);
    inputDelayIndex = 0;

    // The dry gain is about -147 dB, so the output is practically the wet signal alone.
    dryGain = -4.3708262e-08f;
    wetGain = 1.0f;
}

void ConcertHall::applyDecay() noexcept
{
    // Turns sustain into a decay time from 0.2 s at 0 to 70 s at 1, rising slowly at first: 0.5
    // gives about 7 s. Zero skips the logarithm, which has no value there.
    const float s = sustain;
    const float x = s > 0.0f ? (float) std::exp (std::log ((double) s) / 0.2976526618003845) : s;
    const float seconds = 69.8f * x + 0.2f;
    // The signal falls by 60 dB in the given time. A trip round the loop passes two decay stages,
    // one per half, so each gets the square root of the trip's gain. With loopLen 13452 and 7 s,
    // perStep is about -0.55 and decayHigh about 0.76. A bassMultiplier above 1 makes the lows
    // last longer.
    const float perStep = -6.9077554f * loopLen / ((float) tankRate * seconds);
    decayHigh = std::abs (std::sqrt (std::exp (perStep)));
    decayLow = std::abs (std::sqrt (std::exp (perStep / bassMultiplier)));
}

void ConcertHall::setSustain (float newSustain) noexcept
{
    sustain = newSustain;
    applyDecay();
}

// Places each point of the tank as an offset in steps. k grows from 0.24 to 1.2 over the range of
// s, while e, which scales the input diffusers, already reaches 1.2 at s = 0.5. The loop
// all-passes are nested, outer before inner, with the first five in one half and the last five in
// the other. The furthest offset, about 13464 at full size, must stay inside the ring.
void ConcertHall::setSize (float s) noexcept
{
    static constexpr float loopStarts[10] { 1000, 1110, 2800, 2900, 3000, 7020, 7120, 8820, 8920, 9020 };
    static constexpr float loopEnds[10] { 2598, 2240, 5080, 4304, 3860, 8526, 8312, 11210, 10426, 10022 };

    const float k = (0.8f * s + 0.2f) * 24000.0f / 20000.0f;
    const float e = s < 0.5f ? (1.6f * s + 0.4f) * 24000.0f / 20000.0f : 1.2f;

    for (int i = 0; i < 10; ++i)
    {
        geometry.loopStart[i] = trunc (k * loopStarts[i]);
        geometry.loopEnd[i] = trunc (k * loopEnds[i]);
    }

    const int o = trunc (3.0f * k);
    const int q = trunc (6023.0f * k);
    geometry.inputStart[0] = o;
    // Each second diffuser starts one cell after the first one ends, so they never share a cell.
    // At full size the first pair spans 3 to 171 and 172 to 460.
    geometry.inputEnd[0] = trunc ((float) o + 140.0f * e);
    geometry.inputStart[1] = geometry.inputEnd[0] + 1;
    geometry.inputEnd[1] = trunc ((float) geometry.inputStart[1] + 240.0f * e);
    geometry.inputStart[2] = q;
    geometry.inputEnd[2] = trunc ((float) q + 120.0f * e);
    geometry.inputStart[3] = geometry.inputEnd[2] + 1;
    geometry.inputEnd[3] = trunc ((float) q + 120.0f * e + 200.0f * e + 1.0f);

    // Each output takes three taps from its own half and one from the other, which ties the two
    // channels together.
    const float left[4] { (float) o + 533.0f * e, 2620.0f * k, 8640.0f * k, 5400.0f * k };
    const float right[4] { (float) q + 401.0f * e, 8800.0f * k, 2780.0f * k, 11215.0f * k };
    for (int i = 0; i < 4; ++i)
    {
        geometry.leftTap[i] = trunc (left[i]);
        geometry.rightTap[i] = trunc (right[i]);
    }

    geometry.leftRead = trunc (11220.0f * k);
    geometry.leftWrite = 0;
    geometry.rightRead = trunc (6000.0f * k);
    geometry.rightWrite = trunc (6020.0f * k);

    // The loop length enters the decay gains, so they are computed again to keep the decay time
    // when the size changes.
    loopLen = 11210.0f * k;
    applyDecay();
}

void ConcertHall::setDampingShelf (float gain, float b0, float b1, float c) noexcept
{
    shelfGain = gain;
    shelfB0 = b0;
    shelfB1 = b1;
    shelfC = c;
}

void ConcertHall::setHighCut (float c, float b0, float b1) noexcept
{
    highCutC = c;
    highCutB0 = b0;
    highCutB1 = b1;
    for (auto& sections : output)
    {
        sections[0].c = c;
        sections[0].b0 = b0;
        sections[0].b1 = b1;
    }
}

void ConcertHall::setLowCut (float c) noexcept
{
    lowCutC = c;
    for (auto& sections : output)
        sections[1].c = c;
}

void ConcertHall::render (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n)
{
    // Grows only when a block is longer than those before it; after that no memory is allocated.
    for (auto& s : scratch)
        if ((int) s.size() < n)
            s.resize ((size_t) n);

    float* delayed[2] { scratch[0].data(), scratch[1].data() };
    const float* in[2] { inLeft, inRight };
    for (int i = 0; i < n; ++i)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            // Reading the slot before overwriting it gives a delay of exactly inputDelayLength
            // samples.
            float& slot = inputDelayRing[ch][(size_t) inputDelayIndex];
            delayed[ch][i] = slot;
            slot = in[ch][i];
        }
        if (++inputDelayIndex >= inputDelayLength)
            inputDelayIndex = 0;
    }

    processFull (delayed[0], delayed[1], scratch[2].data(), scratch[3].data(), n);

    for (int i = 0; i < n; ++i)
    {
        const float l = inLeft[i], r = inRight[i];
        outLeft[i] = scratch[2][(size_t) i] * wetGain + l * dryGain;
        outRight[i] = scratch[3][(size_t) i] * wetGain + r * dryGain;
    }
}

// Needs an even n, because one tank step takes two samples and returns two.
void ConcertHall::processFull (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n) noexcept
{
    for (int i = 0; i + 1 < n; i += 2)
    {
        const float x0[2] { inLeft[i], inRight[i] };
        const float x1[2] { inLeft[i + 1], inRight[i + 1] };
        float y0[2], y1[2];
        tankStep (x0, x1, y0, y1);
        outLeft[i] = y0[0];
        outLeft[i + 1] = y1[0];
        outRight[i] = y0[1];
        outRight[i + 1] = y1[1];
    }
}

float ConcertHall::outputSample (int channel, float x) noexcept
{
    for (auto& section : output[channel])
        x = section.process (x);
    return x * outputTrim;
}

void ConcertHall::tankStep (const float* x0, const float* x1, float* y0, float* y1) noexcept
{
    constexpr int tankMask = tankSize - 1;
    constexpr int preMask = preDelaySize - 1;
    constexpr int exchangeMask = exchangeSize - 1;
    float* ring = tank.data();
    const int p = tankPosition;
    // The position moves down by one each step, so a cell's offset grows with its age: offset 0 is
    // the newest. Masking wraps correctly only if the ring sizes are powers of two.
    const auto at = [ring, p] (int offset) -> float& { return ring[(p + offset) & tankMask]; };

    // 48 kHz to 24 kHz: pre-emphasis, then the two half-band all-pass chains.
    for (int ch = 0; ch < 2; ++ch)
    {
        auto& d = decimator[ch];
        // Chain A works on the pair that straddles the last step and this one; chain B works on
        // the pair stored a step ago. Their average is the one sample this step gives the tank.
        const float uA = d.previousOdd - preEmphasis * x0[ch];
        d.previousOdd = x1[ch];
        const float yA = d.a.process (uA, chainA);
        const float yB = d.b.process (d.storedB, chainB);
        d.storedB = x0[ch] - preEmphasis * x1[ch];
        preDelay[ch][(size_t) preDelayPosition[ch]] = 0.5f * (yA + yB);
    }

    // The tank inputs: the other half's output, split-band decay, pre-delayed input, damping.
    const int reads[2] { geometry.leftRead, geometry.rightRead };
    const int writes[2] { geometry.leftWrite, geometry.rightWrite };
    for (int ch = 0; ch < 2; ++ch)
    {
        const float f = at (reads[ch]);
        // A one-pole low-pass takes out the lows, so that lows and the rest can decay at different
        // rates. The new input is added after the decay and therefore enters at full level.
        splitState[ch] = splitB * f + splitA * splitState[ch];
        const float low = splitState[ch];
        const float v = decayHigh * (f - low) + decayLow * low
                        + preDelay[ch][(size_t) ((preDelayPosition[ch] + preDelaySteps) & preMask)];
        const float y = shelfB0 * v + shelfState[ch];
        shelfState[ch] = shelfB1 * v + shelfC * y;
        at (writes[ch]) = y;
    }

    for (int i = 0; i < geometry.inputCount; ++i)
    {
        const float g = geometry.inputCoefficient[i] * inputAllpassScale;
        float& start = at (geometry.inputStart[i]);
        float& end = at (geometry.inputEnd[i]);
        // An all-pass worked in place: the end cell holds the delayed value and receives the
        // output, the start cell receives what enters the delay. With g = 0.5, a = 1 and z = 0,
        // the end becomes 0.5 and the start 0.75.
        const float a = start, z = end;
        const float y = a * g + z;
        end = y;
        start = a - y * g;
    }

    for (int i = 0; i < geometry.loopCount; ++i)
    {
        const float g = geometry.loopCoefficient[i] * loopAllpassScale;
        float& start = at (geometry.loopStart[i]);
        float& end = at (geometry.loopEnd[i]);
        // Responds like the input all-passes but stores the signal at another level: the same
        // values give 1 at the start and 0.5 at the end.
        const float a = start, z = end;
        const float w = a - z * g;
        start = w;
        end = w * g + z;
    }

    float sum[2] {};
    for (int t = 0; t < 4; ++t)
    {
        sum[0] += tapGain[t] * at (geometry.leftTap[t]);
        sum[1] += tapGain[t] * at (geometry.rightTap[t]);
    }

    // Hold the samples at the two half-loop ends back by one step.
    const int exchangeEnds[2] { geometry.loopEnd[4], geometry.loopEnd[9] };
    for (int x = 0; x < 2; ++x)
    {
        float& sample = at (exchangeEnds[x] - 1);
        auto& ringX = exchange[x];
        const int m = exchangeIndex[x];
        // The index runs downwards, so the cell above m holds what was stored one step ago.
        ringX[(size_t) m] = sample;
        sample = ringX[(size_t) ((m + 1) & exchangeMask)];
        exchangeIndex[x] = (m - 1) & exchangeMask;
    }

    // 24 kHz back to 48 kHz, then the tone sections and the de-emphasis.
    for (int ch = 0; ch < 2; ++ch)
    {
        // Both chains get the same tank sample and yield the two output samples in turn. y0 must
        // go through outputSample() before y1, because its filters carry state from sample to
        // sample.
        const float a = interpolator[ch].a.process (sum[ch], chainA);
        const float b = interpolator[ch].b.process (sum[ch], chainB);
        y0[ch] = outputSample (ch, a);
        y1[ch] = outputSample (ch, b);
    }

    tankPosition = (p - 1) & tankMask;
    for (auto& position : preDelayPosition)
        position = (position - 1) & preMask;
}
} // namespace kesverb
