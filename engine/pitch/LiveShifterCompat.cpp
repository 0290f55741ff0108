#include "engine/pitch/LiveShifterCompat.h"

#if ! __has_include(<rubberband/RubberBandLiveShifter.h>)

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

namespace trl
{

namespace
{
using Stretcher = RubberBand::RubberBandStretcher;

// The standard window's delay outgrows what the voices can measure above this rate.
constexpr size_t highestMediumWindowRate = 96000;

// Steps of the time ratio that pull the held samples toward their target (one
// per 32 samples off), and the most steps taken (5 %). The stretcher answers a
// new ratio only after its own delay, so the pull is gentle; a queue close to
// running dry is always refilled.
constexpr double steerAmount = 1.0 / 1024.0;
constexpr int steerSamples = 32;
constexpr int maxSteer = 51;
constexpr int refillSteer = 16;

// Samples kept above the largest hold-back measured.
constexpr int reserveMargin = 64;

constexpr double pi = 3.14159265358979323846;

int nextPowerOfTwo (int n)
{
    int p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

// Magnitude of one frequency in a window of a signal.
double goertzel (const std::vector<float>& x, size_t start, int length, double cyclesPerSample)
{
    const double w = 2.0 * std::cos (2.0 * pi * cyclesPerSample);
    double s1 = 0.0, s2 = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const double s0 = (double) x[start + (size_t) i] + w * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return std::sqrt (std::max (0.0, s1 * s1 + s2 * s2 - w * s1 * s2));
}

// The middle of the first window, from `from` on, in which the second of two
// frequencies is louder than the first; -1 when it never is.
long frequencyStep (const std::vector<float>& x, long from, double before, double after, int window)
{
    for (long i = std::max (from, 0L); i + window < (long) x.size(); i += 16)
        if (goertzel (x, (size_t) i, window, after) > goertzel (x, (size_t) i, window, before))
            return i + window / 2;
    return -1;
}
} // namespace

LiveShifterCompat::LiveShifterCompat (size_t sampleRate, size_t numChannels, std::shared_ptr<Logger> sharedLogger,
                                      Options options)
    : logger (std::move (sharedLogger)),
      channels ((int) std::max<size_t> (numChannels, 1))
{
    Stretcher::Options o = Stretcher::OptionProcessRealTime | Stretcher::OptionEngineFiner
                           | Stretcher::OptionThreadingNever;
    if ((options & OptionPitchHighQuality) != 0)
    {
        o |= Stretcher::OptionPitchHighQuality;
        referenceScale = highestBelowUnity;
    }
    else
        o |= Stretcher::OptionPitchHighConsistency;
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

    zeros.assign ((size_t) blockFrames, 0.0f);
    silentInput.assign ((size_t) channels, zeros.data());
    spare.assign ((size_t) channels, std::vector<float> (8192, 0.0f));
    sparePointers.resize ((size_t) channels);
    for (int c = 0; c < channels; ++c)
        sparePointers[(size_t) c] = spare[(size_t) c].data();

    {
        static std::mutex cacheLock;
        static std::map<std::tuple<size_t, int>, Profile> cache;
        const std::lock_guard<std::mutex> lock (cacheLock);
        const auto key = std::make_tuple (sampleRate, (int) (o & ~Stretcher::OptionChannelsTogether));
        auto found = cache.find (key);
        if (found == cache.end())
        {
            // Measured on one channel: the stretcher holds back the same for two.
            auto mono = std::make_unique<Stretcher> (sampleRate, 1, o & ~Stretcher::OptionChannelsTogether);
            mono->setMaxProcessSize ((size_t) blockFrames);
            std::swap (stretcher, mono);
            found = cache.emplace (key, measureProfile ((double) sampleRate)).first;
            std::swap (stretcher, mono);
        }
        profile = found->second;
    }

    int widest = 0;
    for (int d : profile.delayAt)
        widest = std::max (widest, std::abs (d));
    const int capacity = nextPowerOfTwo (2 * profile.reserve + profile.extraDelay + 2 * widest + 16384);
    queueMask = capacity - 1;
    queue.assign ((size_t) channels, std::vector<float> ((size_t) capacity, 0.0f));
    queuePointers.resize ((size_t) channels);

    reset();
}

LiveShifterCompat::~LiveShifterCompat() = default;

void LiveShifterCompat::setPitchScale (double scale)
{
    if (scale == pitchScale)
        return;
    pitchScale = scale;
    queueChange();
}

void LiveShifterCompat::setFormantScale (double scale)
{
    if (scale == formantScale)
        return;
    formantScale = scale;
    queueChange();
}

double LiveShifterCompat::getPitchScale() const { return pitchScale; }
double LiveShifterCompat::getFormantScale() const { return formantScale; }

void LiveShifterCompat::queueChange()
{
    if (changeCount == changeCapacity) // a full queue gives up its oldest change early
    {
        const Change& oldest = changes[(size_t) changeRead];
        apply (oldest.pitch, oldest.formant);
        changeRead = (changeRead + 1) % changeCapacity;
        --changeCount;
    }
    changes[(size_t) ((changeRead + changeCount) % changeCapacity)] = { fed, pitchScale, formantScale };
    ++changeCount;
}

void LiveShifterCompat::applyDueChanges()
{
    const int wait = std::max (0, profile.scaleLead - scaleAge);
    while (changeCount > 0 && changes[(size_t) changeRead].position + wait <= fed)
    {
        const Change& due = changes[(size_t) changeRead];
        apply (due.pitch, due.formant);
        changeRead = (changeRead + 1) % changeCapacity;
        --changeCount;
    }
}

// The stretcher scales the envelope of its pitch-shifted signal, so it gets the
// formant scale relative to the pitch scale.
void LiveShifterCompat::apply (double pitch, double formant)
{
    if (pitch != appliedPitch)
    {
        appliedPitch = pitch;
        stretcher->setPitchScale (pitch);
    }
    stretcher->setFormantScale (formant > 0.0 && pitch > 0.0 ? formant / pitch : 0.0);
}

void LiveShifterCompat::feed (const float* const* input)
{
    stretcher->process (input, (size_t) blockFrames, false);
    fed += blockFrames;
    stretch += steerAmount * steering * blockFrames;
}

int LiveShifterCompat::delayOffset (double scale) const noexcept
{
    constexpr int n = Profile::gridPoints;
    // Linear between the grid points, and on along the outer segments beyond them.
    const double st = 12.0 * std::log2 (std::clamp (scale, 0.125, 8.0));
    int i = 0;
    while (i < n - 2 && st > Profile::grid[i + 1])
        ++i;
    const double x = (st - Profile::grid[i]) / (Profile::grid[i + 1] - Profile::grid[i]);
    return (int) std::lround (profile.delayAt[i] + x * (profile.delayAt[i + 1] - profile.delayAt[i]));
}

int LiveShifterCompat::compensation (double scale) const noexcept
{
    return std::max (0, profile.extraDelay - delayOffset (scale));
}

// Takes everything the stretcher has ready, into the queue or (keep false) away.
void LiveShifterCompat::retrieveAll (bool keep)
{
    const int capacity = queueMask + 1;
    int available = stretcher->available();
    if (! keep)
    {
        while (available > 0)
        {
            const int got = (int) stretcher->retrieve (sparePointers.data(), (size_t) std::min (available, 8192));
            if (got <= 0)
                break;
            available -= got;
            retrieved += got;
        }
        return;
    }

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
        retrieved += got;
    }
}

void LiveShifterCompat::reset()
{
    stretcher->reset();
    stretcher->setTimeRatio (1.0);
    steering = 0;
    changeRead = changeCount = 0;
    appliedPitch = 0.0;
    apply (pitchScale, formantScale);

    // Run the stretcher on silence until its output flows block for block, and
    // throw that output away; the queue then makes up the reserve (and the
    // compensation of the scale) with silence.
    fed = retrieved = 0;
    const int preRoll = (int) ((stretcher->getPreferredStartPad() + stretcher->getStartDelay()) / (size_t) blockFrames)
                        + profile.reserve / blockFrames + 8;
    for (int i = 0; i < preRoll; ++i)
    {
        feed (silentInput.data());
        retrieveAll (false);
    }

    for (auto& q : queue)
        std::fill (q.begin(), q.end(), 0.0f);
    queueRead = 0;
    stretch = 0.0;
    queued = std::max (0, profile.reserve + compensation (appliedPitch) - (int) (fed - retrieved));
}

// What the queue and the stretcher hold together should be the reserve plus the
// compensation of the scale; the time ratio leans toward it, at most 5 %. Every
// block the queue gains what the stretcher delivered and loses a block, so the
// sum of the two counts only moves by what the ratio has added.
void LiveShifterCompat::steer()
{
    const long long held = queued + (fed - retrieved) + std::llround (stretch);
    const long long error = profile.reserve + compensation (appliedPitch) - held;
    int wanted = (int) std::clamp<long long> (error / steerSamples, -maxSteer, maxSteer);
    if (queued < 2 * reserveMargin)
        wanted = std::max (wanted, refillSteer);
    if (wanted != steering)
    {
        steering = wanted;
        stretcher->setTimeRatio (1.0 + steerAmount * steering);
    }
}

void LiveShifterCompat::shift (const float* const* input, float* const* output)
{
    applyDueChanges();
    feed (input);
    retrieveAll (true);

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

//==============================================================================
// The reserve: the most the stretcher holds back (input given minus output
// ready) while the pitch moves over its whole range, slewed the way the voices
// move it, after the start has settled. The scale lead: how much earlier a
// scale change is heard than a change in the input at the same place. The
// delay offsets: where the onset of a tone comes out at each scale, against
// scale 1.
LiveShifterCompat::Profile LiveShifterCompat::measureProfile (double rate)
{
    Profile measured;
    std::vector<float> tone ((size_t) blockFrames);
    const float* toneInput[1] = { tone.data() };
    std::vector<float> stream;
    double phase = 0.0;

    const auto restart = [&] (double scale) {
        stretcher->reset();
        stretcher->setTimeRatio (1.0);
        stretcher->setPitchScale (scale);
        stretcher->setFormantScale (1.0);
        stream.clear();
        phase = 0.0;
    };
    // One block of a sine at the given frequency (cycles per sample), kept or thrown away.
    const auto run = [&] (double cycles, bool keep) {
        for (auto& v : tone)
        {
            v = (float) (0.25 * std::sin (phase));
            phase = std::fmod (phase + 2.0 * pi * cycles, 2.0 * pi);
        }
        stretcher->process (toneInput, (size_t) blockFrames, false);
        long long got = 0;
        for (int available = stretcher->available(); available > 0; available = stretcher->available())
        {
            const int n = (int) stretcher->retrieve (sparePointers.data(), (size_t) std::min (available, 8192));
            if (n <= 0)
                break;
            if (keep)
                stream.insert (stream.end(), spare[0].begin(), spare[0].begin() + n);
            got += n;
        }
        return got;
    };

    // Hold-back under moving pitch.
    restart (1.0);
    const double toneCycles = 220.0 / rate;
    const int settle = (int) ((stretcher->getPreferredStartPad() + stretcher->getStartDelay()) / (size_t) blockFrames) + 16;
    long long held = 0;
    for (int i = 0; i < settle; ++i)
        held += blockFrames - run (toneCycles, false);
    long long most = held;
    static constexpr double targets[] = { 36.0, -36.0, 24.0, -24.0, 12.0, -12.0, 7.0, -5.0, 0.0 };
    double semitones = 0.0;
    for (double target : targets)
    {
        for (int hold = 0; hold < 8 || semitones != target;)
        {
            if (semitones != target)
                semitones = target > semitones ? std::min (target, semitones + 0.375) : std::max (target, semitones - 0.375);
            else
                ++hold;
            stretcher->setPitchScale (std::exp2 (semitones / 12.0));
            held += blockFrames - run (toneCycles, false);
            most = std::max (most, held);
        }
    }
    measured.reserve = (int) most + reserveMargin;

    // A step from f to 2f in the input at each scale, and a scale step from 1 to
    // 2 under a steady f.
    const int stepBlock = settle + (int) (0.1 * rate) / blockFrames;
    const int blocks = stepBlock + (int) (0.4 * rate) / blockFrames;
    const auto stepOut = [&] (double scale, bool stepScale) {
        const double f = std::min (1.0 / 96.0, 0.1 / scale);
        restart (stepScale ? 1.0 : scale);
        for (int b = 0; b < blocks; ++b)
        {
            if (stepScale && b == stepBlock)
                stretcher->setPitchScale (2.0);
            run (! stepScale && b >= stepBlock ? 2.0 * f : f, true);
        }
        const int window = std::max ((int) (rate / 48.0), (int) (4.0 / (f * scale)));
        return frequencyStep (stream, (long) settle * blockFrames, f * scale, 2.0 * f * scale, window);
    };

    const long atUnity = stepOut (1.0, false);
    const long scaleStep = stepOut (1.0, true);
    if (atUnity > 0 && scaleStep > 0)
        measured.scaleLead = std::max (0, (int) (atUnity - scaleStep));

    // Where a harmonic tone that starts out of silence reaches half its level,
    // in 5 ms windows, at each scale, with its formants kept. With the quality
    // method the stretcher starts at the reference scale and glides to the scale
    // in the silence before, as its voices do: its delay depends on the scale it
    // started from.
    const bool glides = referenceScale != 1.0;
    const int glideBlocks = glides ? 64 : 0; // two octaves at the voices' slew
    const int onsetBlock = stepBlock + glideBlocks;
    const auto onsetOut = [&] (double scale) {
        restart (glides ? referenceScale : scale);
        double semitones = 12.0 * std::log2 (glides ? referenceScale : scale);
        const double target = 12.0 * std::log2 (scale);
        double toneAngle = 0.0;
        for (int b = 0; b < blocks + glideBlocks; ++b)
        {
            if (b >= settle && semitones != target)
                semitones = target > semitones ? std::min (target, semitones + 0.375) : std::max (target, semitones - 0.375);
            const double now = std::exp2 (semitones / 12.0);
            stretcher->setPitchScale (now);
            stretcher->setFormantScale (1.0 / now); // formants kept, as the voices keep them
            for (auto& v : tone)
            {
                double x = 0.0;
                if (b >= onsetBlock)
                    for (int k = 1; k <= 6; ++k)
                        x += std::sin (toneAngle * k) / k;
                v = (float) (0.1 * x);
                if (b >= onsetBlock)
                    toneAngle = std::fmod (toneAngle + 2.0 * pi * toneCycles, 2.0 * pi);
            }
            stretcher->process (toneInput, (size_t) blockFrames, false);
            for (int available = stretcher->available(); available > 0; available = stretcher->available())
            {
                const int n = (int) stretcher->retrieve (sparePointers.data(), (size_t) std::min (available, 8192));
                if (n <= 0)
                    break;
                stream.insert (stream.end(), spare[0].begin(), spare[0].begin() + n);
            }
        }
        const int window = (int) (0.005 * rate);
        const auto level = [&] (size_t at) {
            double sum = 0.0;
            for (size_t i = at; i < at + (size_t) window; ++i)
                sum += (double) stream[i] * stream[i];
            return std::sqrt (sum / window);
        };
        const size_t tail = (size_t) (0.1 * rate);
        if (stream.size() < tail + (size_t) window)
            return -1L;
        const double steady = level (stream.size() - tail);
        for (size_t at = (size_t) (settle + glideBlocks) * blockFrames; at + (size_t) window < stream.size(); at += 16)
            if (level (at) >= 0.5 * steady)
                return (long) at;
        return -1L;
    };

    // The quality method changes how it shifts where the scale crosses 1, so its
    // voices stay below 1 and its offsets are counted from just below.
    const long onsetAtUnity = onsetOut (referenceScale);
    for (int g = 0; g < Profile::gridPoints; ++g)
    {
        const long at = Profile::grid[g] == 0.0 ? onsetAtUnity : onsetOut (std::exp2 (Profile::grid[g] / 12.0));
        measured.delayAt[g] = at > 0 && onsetAtUnity > 0 ? (int) (at - onsetAtUnity) : 0;
    }

    // The range kept in line: an octave either side of scale 1. Scales further
    // down come out later by what their offset exceeds the extra delay.
    for (int g = 0; g < Profile::gridPoints; ++g)
        if (Profile::grid[g] >= -12.0 && Profile::grid[g] <= 12.0)
            measured.extraDelay = std::max (measured.extraDelay, measured.delayAt[g]);

    restart (1.0);
    return measured;
}

} // namespace trl

#endif
