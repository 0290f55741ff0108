/*
 * Runs a 32 kHz granular engine inside a host of another sample rate. processChunk() filters the
 * input, resamples it down and collects 32 frames; each full chunk goes to runChunk(), which runs
 * the engine and resamples the cloud up into the output queues. processChunk() then takes the
 * block's samples from those queues, filters them again and mixes them with the delayed dry voice.
 * The queues start with a fixed amount of silence, which covers the wait for full chunks and keeps
 * the latency constant. prepare() must run first, as it sizes the queues and builds the filters.
 */
#include "engine/modules/granular/GranularModule.h"

#include "engine/DspBasics.h"

#include <algorithm>
#include <cmath>

namespace trl
{
namespace
{
constexpr ModuleInfo record {
    ModuleId::granular, "GRANULAR", "grn", 3, "Grain cloud and freeze",
    {
        { "Size", "Grain Size", "SIZE", kindContinuous, 32.0f, 512.0f, 80.0f, skewLog, "ms", "",
          "Length of each grain." },
        { "Density", "Density", "DENSITY", kindContinuous, -100.0f, 100.0f, 40.0f, skewLinear, "%", "",
          "How many grains: right of centre they come at random, left of centre on a steady clock; the centre plays none." },
        { "Pitch", "Pitch", "PITCH", kindContinuous, -24.0f, 24.0f, 0.0f, skewLinear, "st", "",
          "Transposes the grains, in semitones." },
        { "Position", "Position", "POSITION", kindContinuous, 0.0f, 100.0f, 25.0f, skewLinear, "%", "",
          "Where in the last second of the voice each grain starts: 0 is now, 100 the oldest." },
        { "Texture", "Texture", "TEXTURE", kindContinuous, 0.0f, 100.0f, 50.0f, skewLinear, "%", "",
          "Grain shape, from hard-edged boxes through triangles to smooth bells; past 75 % the cloud is smeared by a diffuser." },
        { "Freeze", "Freeze", "FREEZE", kindSwitch, 0.0f, 1.0f, 0.0f, skewLinear, "", "",
          "Stops recording and keeps playing grains from the sound already held." },
        { "Feedback", "Feedback", "FEEDBACK", kindContinuous, 0.0f, 100.0f, 0.0f, skewLinear, "%", "",
          "Feeds the cloud back into its own input for denser, longer textures." },
        { "Mix", "Mix", "MIX", kindContinuous, 0.0f, 100.0f, 50.0f, skewLinear, "%", "",
          "Blend of the dry voice and the grain cloud." },
    }
};

static_assert (slotIs (record, GranularModule::size, "Size")
               && slotIs (record, GranularModule::density, "Density")
               && slotIs (record, GranularModule::pitch, "Pitch")
               && slotIs (record, GranularModule::position, "Position")
               && slotIs (record, GranularModule::texture, "Texture")
               && slotIs (record, GranularModule::freeze, "Freeze")
               && slotIs (record, GranularModule::feedback, "Feedback")
               && slotIs (record, GranularModule::mix, "Mix"),
               "the slot names follow the record");

/** A finite value, else 0. */
double finite (double v) { return std::isfinite (v) ? v : 0.0; }

/** Removes the first `count` of `fill` samples from the front of a queue. */
void dropFront (std::vector<float>& queue, int count, int fill)
{
    // With a count of 0 the destination would be the start of the source range, which std::copy
    // does not allow. For larger counts the overlap is fine, because the copy runs forward.
    if (count > 0)
        std::copy (queue.begin() + count, queue.begin() + fill, queue.begin());
}
} // namespace

const ModuleInfo& GranularModule::info()
{
    return record;
}

void GranularModule::prepare (const ProcessContext& context)
{
    sampleRate = context.sampleRate > 0.0 && std::isfinite (context.sampleRate) ? context.sampleRate : 44100.0;
    largestBlock = std::max (1, context.maxBlockSize);

    // The steps are the most input samples one resampled output can use. At 48 kHz the ratio is
    // 1.5, so decimationStep is 2, interpolationStep is 1 and baseFill is 48 + 4 + 4 = 56.
    ratio = sampleRate / engineRate;
    decimationStep = std::max (1, (int) std::ceil (ratio));
    interpolationStep = std::max (1, (int) std::ceil (1.0 / ratio));
    baseFill = (int) std::ceil (CloudsHost::blockSize * ratio) + 2 * decimationStep + 4;

    // One elliptic low-pass serves as anti-alias and anti-image filter.
    const bool above = sampleRate >= engineRate;
    // From 32 kHz upwards the corner stays at 15 kHz, just under the engine's half rate of 16 kHz,
    // with a 1500 Hz transition at any host rate. Below that the host's own half rate is the
    // tighter limit, so the corner follows it: a 16 kHz host gives 6720 Hz.
    design = juce::dsp::FilterDesign<float>::designIIRLowpassHighOrderEllipticMethod (
        above ? 15000.0f : (float) (0.42 * sampleRate), sampleRate,
        above ? (float) (1500.0 / sampleRate) : 0.06f, -0.1f, -80.0f);
    for (int c = 0; c < 2; ++c)
    {
        antiAlias[c].clear();
        antiImage[c].clear();
        for (auto* section : design)
        {
            antiAlias[c].emplace_back (section);
            antiImage[c].emplace_back (section);
        }
    }

    // Group delay at 1 kHz; the signal passes the design twice.
    double groupDelay = 0.0;
    for (auto* section : design)
    {
        // Group delay is the negative slope of the phase. The two frequencies lie 2 Hz apart,
        // which is 4 pi / sampleRate radians per sample, so the division below gives samples. The
        // remainder removes a jump of a full turn between the two phase readings, which would
        // otherwise look like a huge delay.
        double d = section->getPhaseForFrequency (1001.0, sampleRate) - section->getPhaseForFrequency (999.0, sampleRate);
        d = std::remainder (d, 2.0 * pi);
        groupDelay += d / (-4.0 * pi / sampleRate);
    }
    groupDelay *= 2.0;

    // Each Lagrange interpolator delays by two of its input samples: two host samples on the way
    // down, and two engine samples, or 2 * ratio host samples, on the way up. At 48 kHz that makes
    // 56 + 5 = 61 samples plus the filters' delay.
    const double total = baseFill + 2.0 * (ratio + 1.0) + groupDelay;
    latency = std::clamp ((int) std::round (total), 0, maxLatency);

    outputCapacity = baseFill + largestBlock
                     + 2 * (interpolationStep + decimationStep + (int) std::ceil (CloudsHost::blockSize * ratio)) + 16;
    for (int c = 0; c < 2; ++c)
    {
        // The down queue must hold a whole block plus the fewer than decimationStep samples left
        // from the last one. The up queue likewise holds a 32-frame chunk plus its leftover.
        downQueue[c].assign ((size_t) (largestBlock + decimationStep + 8), 0.0f);
        upQueue[c].assign ((size_t) (interpolationStep + 40), 0.0f);
        outputQueue[c].assign ((size_t) outputCapacity, 0.0f);
    }

    mixer.prepare (sampleRate, largestBlock, latency);
    for (auto* glide : { &densityGlide, &textureGlide, &feedbackGlide, &positionGlide, &pitchGlide })
        glide->prepare (engineRate);

    reset();
}

void GranularModule::reset()
{
    host.reset();
    for (int c = 0; c < 2; ++c)
    {
        for (auto& f : antiAlias[c])
            f.reset();
        for (auto& f : antiImage[c])
            f.reset();
        down[c].reset();
        up[c].reset();
        std::fill (outputQueue[c].begin(), outputQueue[c].end(), 0.0f);
    }
    downFill = chunkFill = upFill = 0;
    // Counts the first baseFill zeros as queued output. This silence is the head start that lets
    // blocks be served while a chunk is still filling; the latency computed in prepare() relies on
    // it.
    outputFill = std::min (baseFill, outputCapacity);
    for (auto* glide : { &densityGlide, &textureGlide, &feedbackGlide, &positionGlide, &pitchGlide })
        glide->reset();
    mixer.setWetProportion ((float) (finite (param (record, mix)) * 0.01));
    mixer.reset();
}

CloudsHost::Params GranularModule::engineParams() const
{
    CloudsHost::Params p;
    const double grainMs = finite (param (record, size));
    // Gives the position on a scale of four octaves: 32 ms is 0, 128 ms is 0.5 and 512 ms is 1.
    // Shorter values, including the 0 that replaces a non-finite one, skip the logarithm.
    p.size = grainMs < 32.0 ? 0.0f : (float) std::clamp (std::log2 (std::min (grainMs, 512.0) / 32.0) / 4.0, 0.0, 1.0);
    // Moves the bipolar control to 0..1 with its centre at 0.5; the default of 40 % gives 0.7.
    p.density = (float) std::clamp (finite (param (record, density)) / 200.0 + 0.5, 0.0, 1.0);
    p.pitch = (float) std::clamp (finite (param (record, pitch)), -24.0, 24.0);
    p.position = (float) std::clamp (finite (param (record, position)) / 100.0, 0.0, 1.0);
    p.texture = (float) std::clamp (finite (param (record, texture)) / 100.0, 0.0, 1.0);
    p.freeze = param (freeze) >= 0.5f;
    p.feedback = (float) std::clamp (finite (param (record, feedback)) / 100.0, 0.0, 1.0);
    p.dryWet = 1.0f; // the engine gives only the cloud; the module mixes
    p.stereoSpread = 0.0f;
    p.reverb = 0.0f;
    return p;
}

// With 512 prepared, 1200 samples go through as 512, 512 and 176. largestBlock is never below 1,
// so the loop always advances.
void GranularModule::process (float* left, float* right, int numSamples, const ProcessContext&)
{
    // Blocks beyond the prepared size go through in prepared-size pieces.
    for (int start = 0; start < numSamples; start += largestBlock)
        processChunk (left + start, right + start, std::min (largestBlock, numSamples - start));
}

void GranularModule::processChunk (float* left, float* right, int n)
{
    float* channels[] = { left, right };
    // The dry voice has to be stored first, because the wet signal is written over the same
    // buffers further down.
    mixer.pushDry (left, right, n);

    asked = engineParams();
    densityGlide.set (asked.density);
    textureGlide.set (asked.texture);
    feedbackGlide.set (asked.feedback);
    positionGlide.set (asked.position);
    pitchGlide.set (asked.pitch);
    // While something glides, runChunk() sends the values for each chunk instead; sending the
    // targets here would make them jump ahead of the glide.
    if (! gliding())
        host.setParams (asked);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
        {
            float x = channels[c][i];
            for (auto& f : antiAlias[c])
                x = f.processSample (x);
            downQueue[c][(size_t) (downFill + i)] = x;
        }
    downFill += n;

    int consumed = 0;
    // Stops while fewer samples remain than one engine sample may need, so the interpolator cannot
    // read past the filled part. At 48 kHz an output takes one or two samples, and a single one
    // left over waits for the next block.
    while (downFill - consumed >= decimationStep)
    {
        // Both channels run at the same ratio and are reset together, so they use equal numbers of
        // samples and the left count serves for both.
        const int used = down[0].process (ratio, downQueue[0].data() + consumed, &chunk[0][chunkFill], 1);
        down[1].process (ratio, downQueue[1].data() + consumed, &chunk[1][chunkFill], 1);
        consumed += used;
        if (++chunkFill == CloudsHost::blockSize)
        {
            runChunk();
            chunkFill = 0;
        }
    }
    for (auto& q : downQueue)
        dropFront (q, consumed, downFill);
    downFill -= consumed;

    const int m = std::min (n, outputFill);
    for (int c = 0; c < 2; ++c)
    {
        for (int i = 0; i < m; ++i)
        {
            float x = outputQueue[c][(size_t) i];
            for (auto& f : antiImage[c])
                x = f.processSample (x);
            channels[c][i] = x;
        }
        std::fill (channels[c] + m, channels[c] + n, 0.0f); // the queue ran dry
        dropFront (outputQueue[c], m, outputFill);
    }
    outputFill -= m;

    mixer.setWetProportion ((float) (finite (param (record, mix)) * 0.01));
    mixer.mixWet (left, right, n);
}

bool GranularModule::gliding() const noexcept
{
    return densityGlide.moving() || textureGlide.moving() || feedbackGlide.moving() || positionGlide.moving() || pitchGlide.moving();
}

void GranularModule::runChunk()
{
    // All five glides advance by one chunk together, even those that already stand still. Size and
    // freeze come unchanged from the asked values.
    if (gliding())
    {
        auto p = asked;
        p.density = densityGlide.skip (CloudsHost::blockSize);
        p.texture = textureGlide.skip (CloudsHost::blockSize);
        p.feedback = feedbackGlide.skip (CloudsHost::blockSize);
        p.position = positionGlide.skip (CloudsHost::blockSize);
        p.pitch = pitchGlide.skip (CloudsHost::blockSize);
        host.setParams (p);
    }

    float cloud[2][CloudsHost::blockSize];
    host.process (chunk[0], chunk[1], cloud[0], cloud[1]);

    // The up queues take what fits: while the output queues are full they keep
    // their unconsumed samples, and a chunk must not write past their end.
    const int room = (int) upQueue[0].size() - upFill;
    const int take = std::min (CloudsHost::blockSize, room);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < take; ++i)
            upQueue[c][(size_t) (upFill + i)] = cloud[c][i] * 2.0f; // the cloud is raised by 6 dB
    upFill += take;

    int consumed = 0;
    const double step = 1.0 / ratio;
    // Makes about 32 * ratio host samples per chunk, 48 at 48 kHz. Both channels share the fill
    // counts, so they must be written in step.
    while (upFill - consumed >= interpolationStep && outputFill < outputCapacity)
    {
        const int used = up[0].process (step, upQueue[0].data() + consumed, &outputQueue[0][(size_t) outputFill], 1);
        up[1].process (step, upQueue[1].data() + consumed, &outputQueue[1][(size_t) outputFill], 1);
        consumed += used;
        ++outputFill;
    }
    for (auto& q : upQueue)
        dropFront (q, consumed, upFill);
    upFill -= consumed;
}
} // namespace trl
