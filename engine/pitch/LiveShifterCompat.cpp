#include "engine/pitch/LiveShifterCompat.h"

#if ! __has_include(<rubberband/RubberBandLiveShifter.h>)

#include <algorithm>
#include <cstring>

namespace trl
{

namespace
{
using Stretcher = RubberBand::RubberBandStretcher;

// The standard window's delay outgrows what the voices can measure above this rate.
constexpr size_t highestMediumWindowRate = 96000;

// Time-ratio offset that pulls the queue back to its reserve when the
// stretcher's output count drifts (about half a sample per block).
constexpr double steerAmount = 1.0 / 1024.0;

int nextPowerOfTwo (int n)
{
    int p = 1;
    while (p < n)
        p <<= 1;
    return p;
}
} // namespace

LiveShifterCompat::LiveShifterCompat (size_t sampleRate, size_t numChannels, std::shared_ptr<Logger> sharedLogger,
                                      Options options)
    : logger (std::move (sharedLogger)),
      channels ((int) std::max<size_t> (numChannels, 1)),
      reserve (sampleRate > highestMediumWindowRate ? 2048 : 1024)
{
    Stretcher::Options o = Stretcher::OptionProcessRealTime | Stretcher::OptionEngineFiner
                           | Stretcher::OptionThreadingNever | Stretcher::OptionPitchHighConsistency;
    if ((options & OptionChannelsTogether) != 0)
        o |= Stretcher::OptionChannelsTogether;
    if ((options & OptionFormantPreserved) != 0)
        o |= Stretcher::OptionFormantPreserved;
    const bool medium = (options & OptionWindowMedium) != 0 && sampleRate <= highestMediumWindowRate;
    o |= medium ? Stretcher::OptionWindowStandard : Stretcher::OptionWindowShort;

    if (logger != nullptr)
        stretcher = std::make_unique<Stretcher> (sampleRate, (size_t) channels, logger, o);
    else
        stretcher = std::make_unique<Stretcher> (sampleRate, (size_t) channels, o);
    stretcher->setMaxProcessSize ((size_t) blockFrames);

    const int capacity = nextPowerOfTwo (8 * reserve + 16384);
    queueMask = capacity - 1;
    queue.assign ((size_t) channels, std::vector<float> ((size_t) capacity, 0.0f));
    queuePointers.resize ((size_t) channels);
    zeros.assign ((size_t) blockFrames, 0.0f);
    silentInput.assign ((size_t) channels, zeros.data());

    reset();
}

LiveShifterCompat::~LiveShifterCompat() = default;

void LiveShifterCompat::setPitchScale (double scale)
{
    pitchScale = scale;
    stretcher->setPitchScale (scale);
    applyFormantScale();
}

void LiveShifterCompat::setFormantScale (double scale)
{
    formantScale = scale;
    applyFormantScale();
}

double LiveShifterCompat::getPitchScale() const { return pitchScale; }
double LiveShifterCompat::getFormantScale() const { return formantScale; }

// The stretcher scales the envelope of its pitch-shifted signal, so it gets the
// scale relative to the pitch scale.
void LiveShifterCompat::applyFormantScale()
{
    stretcher->setFormantScale (formantScale > 0.0 && pitchScale > 0.0 ? formantScale / pitchScale : 0.0);
}

void LiveShifterCompat::reset()
{
    stretcher->reset();
    stretcher->setTimeRatio (1.0);
    steering = 0;

    // Run the stretcher on silence until its output flows block for block, and
    // throw that output away; the queue then starts with the reserve.
    const int preRoll = (int) ((stretcher->getPreferredStartPad() + stretcher->getStartDelay()) / (size_t) blockFrames) + 4;
    const int capacity = queueMask + 1;
    for (int c = 0; c < channels; ++c)
        queuePointers[(size_t) c] = queue[(size_t) c].data();
    for (int i = 0; i < preRoll; ++i)
    {
        stretcher->process (silentInput.data(), (size_t) blockFrames, false);
        for (int available = stretcher->available(); available > 0; available = stretcher->available())
            stretcher->retrieve (queuePointers.data(), (size_t) std::min (available, capacity));
    }

    for (auto& q : queue)
        std::fill (q.begin(), q.end(), 0.0f);
    queueRead = 0;
    queued = reserve;
}

void LiveShifterCompat::collectOutput()
{
    const int capacity = queueMask + 1;
    int available = stretcher->available();
    if (available <= 0)
        return;

    if (available > capacity - queued)
    {
        const int dropped = available - (capacity - queued);
        queueRead = (queueRead + dropped) & queueMask;
        queued -= dropped;
        if (logger != nullptr)
            logger->log ("ERROR: live shifter output queue overflow, samples dropped", (double) dropped);
    }

    while (available > 0)
    {
        const int writeIndex = (queueRead + queued) & queueMask;
        const int run = std::min (available, capacity - writeIndex);
        for (int c = 0; c < channels; ++c)
            queuePointers[(size_t) c] = queue[(size_t) c].data() + writeIndex;
        const int got = (int) stretcher->retrieve (queuePointers.data(), (size_t) run);
        if (got <= 0)
            break;
        queued += got;
        available -= got;
    }
}

void LiveShifterCompat::steer()
{
    int wanted = steering;
    if (steering == 0)
    {
        if (queued < reserve / 2)
            wanted = 1;
        else if (queued > 2 * reserve + blockFrames)
            wanted = -1;
    }
    else if ((steering > 0 && queued >= reserve) || (steering < 0 && queued <= reserve))
    {
        wanted = 0;
    }

    if (wanted != steering)
    {
        steering = wanted;
        stretcher->setTimeRatio (1.0 + steerAmount * steering);
    }
}

void LiveShifterCompat::shift (const float* const* input, float* const* output)
{
    stretcher->process (input, (size_t) blockFrames, false);
    collectOutput();

    const int delivered = std::min (blockFrames, queued);
    const int capacity = queueMask + 1;
    const int first = std::min (delivered, capacity - queueRead);
    for (int c = 0; c < channels; ++c)
    {
        const float* q = queue[(size_t) c].data();
        float* out = output[c];
        std::memcpy (out, q + queueRead, sizeof (float) * (size_t) first);
        std::memcpy (out + first, q, sizeof (float) * (size_t) (delivered - first));
        std::fill (out + delivered, out + blockFrames, 0.0f);
    }
    queueRead = (queueRead + delivered) & queueMask;
    queued -= delivered;

    if (delivered < blockFrames && logger != nullptr)
        logger->log ("live shifter: insufficient data at output", (double) blockFrames, (double) delivered);

    steer();
}

} // namespace trl

#endif
