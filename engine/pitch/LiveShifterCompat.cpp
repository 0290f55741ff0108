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

// The time ratio adds (or takes) output to give the queue the compensation of
// the current scale: steps of 1/1024 (1/8 sample per block), one step per
// `steerSamples` off beyond `steerDeadband`, at most 5 %. What the ratio has
// added is counted as it is set; the stretcher's own gains and losses (each
// change of pitch scale moves its output by a few samples, which adds up to
// hundreds within minutes) show in what it holds back against its typical
// hold, and are folded in slowly, so that its bursts at its hop sizes average
// out (on the consistent pitch method only: on the quality method the hold
// depends on the way the pitch came, and its voices stay near one scale). A
// queue close to running dry is always refilled.
constexpr double steerAmount = 1.0 / 1024.0;
constexpr int steerSamples = 8;
constexpr double steerDeadband = 32.0; // so that vibrato does not sway the ratio
constexpr int maxSteer = 51;
constexpr int refillSteer = 16;
constexpr double correctionRate = 1.0 / 1024.0;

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

// The phase (radians, against sin) of a sinusoidal modulation of `hz` cycles per
// sample in the pitch of a sine, read from its upward zero crossings from `from` on.
// The period between two crossings gives the pitch at their middle.
double modulationPhase (const std::vector<float>& x, size_t from, double hz)
{
    double m[3][4] {};
    double previous = -1.0;
    for (size_t i = std::max<size_t> (from, 1); i < x.size(); ++i)
    {
        if (! (x[i - 1] <= 0.0f && x[i] > 0.0f))
            continue;
        const double crossing = (double) (i - 1) + x[i - 1] / (double) (x[i - 1] - x[i]);
        if (previous >= 0.0 && crossing > previous)
        {
            const double semitones = -12.0 * std::log2 (crossing - previous);
            const double w = 2.0 * pi * hz * 0.5 * (crossing + previous);
            const double row[3] = { 1.0, std::sin (w), std::cos (w) };
            for (int r = 0; r < 3; ++r)
            {
                for (int c = 0; c < 3; ++c)
                    m[r][c] += row[r] * row[c];
                m[r][3] += row[r] * semitones;
            }
        }
        previous = crossing;
    }
    // Least squares on 1, sin, cos.
    for (int r = 0; r < 3; ++r)
        for (int k = r + 1; k < 3; ++k)
        {
            const double f = m[r][r] != 0.0 ? m[k][r] / m[r][r] : 0.0;
            for (int c = r; c < 4; ++c)
                m[k][c] -= f * m[r][c];
        }
    double fit[3] {};
    for (int r = 2; r >= 0; --r)
    {
        double v = m[r][3];
        for (int c = r + 1; c < 3; ++c)
            v -= m[r][c] * fit[c];
        fit[r] = m[r][r] != 0.0 ? v / m[r][r] : 0.0;
    }
    return std::atan2 (fit[2], fit[1]);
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
        followLosses = false;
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
    const long long due = fed + scaleLeadAt (pitchScale) + blockFrames - scaleAge;
    changes[(size_t) ((changeRead + changeCount) % changeCapacity)] = { due, pitchScale, formantScale };
    ++changeCount;
}

int LiveShifterCompat::scaleLeadAt (double scale) const noexcept
{
    // The lead grows with the inverse of the scale; measured at 1/2, 1 and 2.
    const double inverse = 1.0 / std::clamp (scale, 0.125, 8.0) - 1.0;
    const double slope = inverse > 0.0 ? profile.leadBelow : -2.0 * profile.leadAbove;
    return std::max (0, profile.scaleLead + (int) std::lround (slope * inverse));
}

// A change set with a block belongs to the input scaleAge before that block's
// end; it is handed over at the block boundary nearest to where that input is
// synthesised at its scale. A later change due before an earlier one replaces it.
void LiveShifterCompat::applyDueChanges()
{
    int due = -1;
    for (int k = 0; k < changeCount; ++k)
        if (changes[(size_t) ((changeRead + k) % changeCapacity)].due <= fed + blockFrames / 2)
            due = k;
    if (due < 0)
        return;
    const Change& latest = changes[(size_t) ((changeRead + due) % changeCapacity)];
    apply (latest.pitch, latest.formant);
    changeRead = (changeRead + due + 1) % changeCapacity;
    changeCount -= due + 1;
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

// Linear between the grid points, and on along the outer segments beyond them.
template <size_t n>
int LiveShifterCompat::onGrid (const double (&grid)[n], const int (&values)[n], double scale) noexcept
{
    const double st = 12.0 * std::log2 (std::clamp (scale, 0.125, 8.0));
    int i = 0;
    while (i < n - 2 && st > grid[i + 1])
        ++i;
    const double x = (st - grid[i]) / (grid[i + 1] - grid[i]);
    return (int) std::lround (values[i] + x * (values[i + 1] - values[i]));
}

int LiveShifterCompat::delayOffset (double scale) const noexcept { return onGrid (Profile::grid, profile.delayAt, scale); }

int LiveShifterCompat::typicalHold (double scale) const noexcept { return onGrid (Profile::span, profile.holdAt, scale); }

// What the queue holds beyond the reserve: the compensation of the scale, or
// more where the stretcher's bursts need it (only outside the range kept in line).
int LiveShifterCompat::queueExtra (double scale) const noexcept
{
    return std::max (compensation (scale), onGrid (Profile::span, profile.floorAt, scale));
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
    // The ratio first: the stretcher keeps what it was set to across its reset.
    stretcher->setTimeRatio (1.0);
    stretcher->reset();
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
    queued = std::max (0, profile.reserve + queueExtra (appliedPitch) - (int) (fed - retrieved));
    extraAtReset = queueExtra (appliedPitch);
    stretch = extraAtReset;
    correction = 0.0;
}

// The queue holds the reserve less what the stretcher holds back, plus the
// extra of the scale: the time ratio leans toward adding just that.
void LiveShifterCompat::steer()
{
    // What the stretcher holds back beyond its typical hold is output it lost
    // (or, below, gained) on top of what the ratio added.
    const double lost = (double) (fed - retrieved) - typicalHold (appliedPitch) - (extraAtReset - stretch);
    if (followLosses)
        correction += correctionRate * (-lost - correction);
    const double error = queueExtra (appliedPitch) - (stretch + correction);
    const double beyond = std::max (0.0, std::abs (error) - steerDeadband);
    int wanted = (int) std::copysign (std::min<double> (std::lround (beyond / steerSamples), maxSteer), error);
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
// scale change is heard than a change in the input at the same place, at scales
// 1/2, 1 and 2. The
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
        stretcher->setTimeRatio (1.0);
        stretcher->reset();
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

    // The tone block through the stretcher, and everything it has ready onto the stream.
    const auto processKept = [&] {
        stretcher->process (toneInput, (size_t) blockFrames, false);
        for (int available = stretcher->available(); available > 0; available = stretcher->available())
        {
            const int n = (int) stretcher->retrieve (sparePointers.data(), (size_t) std::min (available, 8192));
            if (n <= 0)
                break;
            stream.insert (stream.end(), spare[0].begin(), spare[0].begin() + n);
        }
    };

    // Hold-back under moving pitch.
    restart (1.0);
    const double toneCycles = 220.0 / rate;
    const int settle = (int) ((stretcher->getPreferredStartPad() + stretcher->getStartDelay()) / (size_t) blockFrames) + 16;
    long long held = 0;
    for (int i = 0; i < settle; ++i)
        held += blockFrames - run (toneCycles, false);
    constexpr int spanPoints = Profile::spanPoints;
    long long peak[spanPoints];
    std::fill (peak, peak + spanPoints, held);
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
            long long& nearest = peak[std::clamp ((int) std::lround (semitones / 12.0) + spanPoints / 2, 0, spanPoints - 1)];
            nearest = std::max (nearest, held);
        }
    }

    // The typical hold at each point of the span: its mean over 0.4 s around
    // that scale, with a vibrato of a semitone and a half (which also shows the
    // largest bursts there).
    for (int p = 0; p < spanPoints; ++p)
    {
        restart (std::exp2 (Profile::span[p] / 12.0));
        long long holding = 0, sum = 0;
        const int counted = (int) (0.4 * rate) / blockFrames;
        for (int i = 0; i < settle + counted; ++i)
        {
            const double vibrato = 0.75 * std::sin (2.0 * pi * 5.5 * i * blockFrames / rate);
            stretcher->setPitchScale (std::exp2 (std::clamp (Profile::span[p] + vibrato, -36.0, 36.0) / 12.0));
            holding += blockFrames - run (toneCycles, false);
            if (i >= settle)
            {
                sum += holding;
                peak[p] = std::max (peak[p], holding);
            }
        }
        measured.holdAt[p] = (int) (sum / counted);
    }

    // The scale lead at scales 1/2, 1 and 2: a pitch that swings half a semitone
    // at 2.5 Hz, once in the input and once in the scale (each block's scale taken
    // at its middle) under a steady tone. The swing of the scale comes out
    // earlier by the lead; the phase of a slow swing measures it over every
    // phase of the stretcher's steps.
    const int stepBlock = settle + (int) (0.1 * rate) / blockFrames;
    const int blocks = stepBlock + (int) (0.4 * rate) / blockFrames;
    {
        const double swingHz = 2.5 / rate, depth = 0.5;
        const int swingBlocks = settle + (int) (0.8 * rate) / blockFrames;
        const auto swingAt = [&] (double position) { return depth * std::sin (2.0 * pi * swingHz * position); };
        const auto swingOut = [&] (double scale, bool inScale) {
            const double cycles = std::min (1.0 / 96.0, 0.1 / scale);
            restart (scale);
            for (int b = 0; b < swingBlocks; ++b)
            {
                const double from = (double) b * blockFrames;
                if (inScale)
                {
                    // Formants kept, as the voices keep them.
                    const double swung = scale * std::exp2 (swingAt (from + 0.5 * blockFrames) / 12.0);
                    stretcher->setPitchScale (swung);
                    stretcher->setFormantScale (1.0 / swung);
                }
                for (int i = 0; i < blockFrames; ++i)
                {
                    tone[(size_t) i] = (float) (0.25 * std::sin (phase));
                    const double f = inScale ? cycles : cycles * std::exp2 (swingAt (from + i) / 12.0);
                    phase = std::fmod (phase + 2.0 * pi * f, 2.0 * pi);
                }
                processKept();
            }
            return modulationPhase (stream, (size_t) settle * blockFrames, swingHz);
        };
        const auto leadAt = [&] (double scale) {
            const double turn = std::remainder (swingOut (scale, true) - swingOut (scale, false), 2.0 * pi);
            return (int) std::lround (turn / (2.0 * pi * swingHz));
        };
        measured.scaleLead = leadAt (1.0);
        measured.leadBelow = leadAt (0.5) - measured.scaleLead;
        measured.leadAbove = leadAt (2.0) - measured.scaleLead;
    }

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
            processKept();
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

    // The reserve covers the largest hold-back in the range kept in line, less
    // the compensation the queue holds there anyway; elsewhere the queue holds
    // what the reserve leaves short (those scales come out that much later),
    // and three octaves down, where the bursts are thousands of samples high
    // and come at irregular times, twice their height on top.
    const auto compensationAt = [&] (double st) {
        return std::max (0, measured.extraDelay - onGrid (Profile::grid, measured.delayAt, std::exp2 (st / 12.0)));
    };
    long long most = 0;
    for (int p = 0; p < spanPoints; ++p)
        if (Profile::span[p] >= -12.0 && Profile::span[p] <= 12.0)
            most = std::max (most, peak[p] - compensationAt (Profile::span[p]));
    measured.reserve = (int) most + reserveMargin;
    for (int p = 0; p < spanPoints; ++p)
    {
        const int bursts = (int) std::max (0LL, peak[p] - measured.holdAt[p]);
        const int margin = reserveMargin + (Profile::span[p] < -24.0 ? 2 * bursts : 0);
        measured.floorAt[p] = std::max (0, (int) peak[p] + margin - measured.reserve);
    }

    restart (1.0);
    return measured;
}

} // namespace trl

#endif
