/*
 * Lets the hall, which works on sample pairs, run with blocks of any length, and turns 0 to 1
 * controls into its filter coefficients. Audio enters through process, which goes by way of the
 * resampling runner when that is active and otherwise straight to processAt48k. There it is staged
 * in chunks so that the hall gets an even count, and a leftover input or output sample is held for
 * the next chunk or call. The setters skip values they have already applied, and prepare forgets
 * those values so that the next calls reach the hall again.
 */
#include "engine/modules/reverb/HallReverb.h"

#include <algorithm>
#include <cmath>

namespace kesdsp
{
namespace
{
constexpr float twoPiAsWritten = 6.28318f;
constexpr int engineLatency = 1; // the pairing delay at 48 kHz

float unit (float x) noexcept { return std::clamp (x, 0.0f, 1.0f); }
} // namespace

HallReverb::HallReverb() : hall (std::make_unique<kesverb::ConcertHall>()) {}

HallReverb::~HallReverb() = default;

void HallReverb::prepare (double hostSampleRate)
{
    // Set first, because the hall applies the delay in its prepare.
    hall->setInputDelay (inputDelayMs);
    hall->prepare (hallRate);
    float silence[2][64] {};
    float sink[2][64] {};
    // 64 is the largest count processAt48k passes on (63 new samples plus one carried), so later
    // renders need not grow the scratch. The second prepare clears the state this pass leaves.
    hall->render (silence[0], silence[1], sink[0], sink[1], 64); // sizes the scratch
    hall->prepare (hallRate);

    // -1 lies outside the clamped range, so the next setter calls cannot match it.
    storedSustain = storedSize = storedBrightness = storedHighCut = storedLowCut = -1.0f;
    inputCarried = false;
    // The silent sample held here is the one-sample delay. From now on exactly one of the two
    // flags is true after each chunk.
    outputCarried = true;
    heldInput[0] = heldInput[1] = heldOutput[0] = heldOutput[1] = 0.0f;

    runner.prepare (hostSampleRate, hallRate, engineLatency);
}

void HallReverb::setSustain (float sustain) noexcept
{
    sustain = unit (sustain);
    if (sustain == storedSustain)
        return;
    hall->setSustain (sustain);
    storedSustain = sustain;
}

void HallReverb::setShape (float size, float brightness, float highCut, float lowCut) noexcept
{
    size = unit (size);
    if (size != storedSize)
    {
        hall->setSize (size);
        storedSize = size;
    }

    brightness = unit (brightness);
    if (brightness != storedBrightness)
    {
        // A first-order shelf: unity in the lows, g above the damping corner.
        const float g = std::pow (10.0f, (24.0f * brightness - 24.0f) / 20.0f);
        const float t = (float) (1.0 / (6000.0 * (double) twoPiAsWritten));
        // The tank runs at 24 kHz, so twice its rate is hallRate, giving a = 1.273. Brightness 0
        // makes g 0.063 (-24 dB); brightness 1 makes g 1 and the shelf flat.
        const float a = (float) hallRate * t;
        hall->setDampingShelf (g, (1.0f + g * a) / (1.0f + a), (1.0f - g * a) / (1.0f + a), (a - 1.0f) / (a + 1.0f));
        storedBrightness = brightness;
    }

    highCut = unit (highCut);
    if (highCut != storedHighCut)
    {
        // A shelf from unity down to -40 dB above f.
        const float u = highCut > 0.0f ? std::exp (std::log (highCut) / 0.5701314210891724f) : 0.0f;
        // The curve gives low frequencies more of the travel: 0 is 100 Hz, 0.5 gives u = 0.296 and
        // about 6000 Hz, 1 is 20000 Hz.
        const float f = 19900.0f * u + 100.0f;
        const float t = (float) (1.0 / ((double) f * twoPiAsWritten));
        const float a = 2.0f * (float) hallRate * t;
        hall->setHighCut ((1.0f - a) / (1.0f + a), (1.0f + a / 100.0f) / (1.0f + a), (1.0f - a / 100.0f) / (1.0f + a));
        storedHighCut = highCut;
    }

    lowCut = unit (lowCut);
    if (lowCut != storedLowCut)
    {
        const float f = std::max (5.0f, 1490.0f * lowCut + 10.0f);
        const float v = 2.0f * (float) hallRate / (f * twoPiAsWritten);
        hall->setLowCut ((1.0f - v) / (v + 1.0f));
        storedLowCut = lowCut;
    }
}

void HallReverb::process (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n) noexcept
{
    if (runner.active)
        runner.process (inLeft, inRight, outLeft, outRight, n,
                        [this] (float* left, float* right, int m) { processAt48k (left, right, left, right, m); });
    else
        processAt48k (inLeft, inRight, outLeft, outRight, n);
}

void HallReverb::processAt48k (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n) noexcept
{
    const float* in[2] { inLeft, inRight };
    float* out[2] { outLeft, outRight };

    for (int start = 0; start < n; start += chunk)
    {
        const int count = std::min (chunk, n - start);

        int staged = 0;
        for (int ch = 0; ch < 2; ++ch)
        {
            staged = 0;
            if (inputCarried)
                inputStaging[ch][staged++] = heldInput[ch];
            for (int i = 0; i < count; ++i)
                inputStaging[ch][staged++] = in[ch][start + i];
        }
        // With nothing carried, 63 samples render as 62 and one waits; the next 63 then make 64,
        // and one output sample is held instead.
        inputCarried = (staged & 1) != 0;
        if (inputCarried)
        {
            --staged;
            heldInput[0] = inputStaging[0][staged];
            heldInput[1] = inputStaging[1][staged];
        }

        const int offset = outputCarried ? 1 : 0;
        if (outputCarried)
        {
            outputStaging[0][0] = heldOutput[0];
            outputStaging[1][0] = heldOutput[1];
        }
        hall->render (inputStaging[0], inputStaging[1], outputStaging[0] + offset, outputStaging[1] + offset, staged);
        const int produced = offset + staged;

        // Written only after both channels' input for this chunk has been staged, which is what
        // makes in-place buffers work.
        for (int ch = 0; ch < 2; ++ch)
            std::copy (outputStaging[ch], outputStaging[ch] + count, out[ch] + start);
        outputCarried = produced > count;
        if (outputCarried)
        {
            heldOutput[0] = outputStaging[0][count];
            heldOutput[1] = outputStaging[1][count];
        }
    }
}
} // namespace kesdsp
