#pragma once

#include <rubberband/RubberBandStretcher.h>

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

namespace trl
{

// The live pitch shifter's interface (fixed blocks in, the same blocks out) on
// the library's real-time stretcher, for library versions that lack the live
// shifter. Blocks are short (one engine chunk): each shift hands the stretcher
// the block as it arrives and returns one block from an output queue. The queue
// and the stretcher together hold the reserve (the most the stretcher was
// measured to hold back), so the delay is fixed whatever the stretcher's phase;
// the time ratio makes up what the stretcher gains or loses as the pitch moves.
// When the queue runs dry the shortfall is logged as "insufficient data at
// output" with the count delivered.
//
// Pitch and formant changes are timed: the stretcher applies a new scale where
// it synthesises, some way behind the input it has been given (further at lower
// scales), so each change waits in a short queue until the input it was set for
// reaches that point.
//
// The stretcher's own delay moves with the pitch scale. The shifter holds it
// steady: it adds a fixed extra delay, and at each scale lets the queue grow by
// the extra less the stretcher's offset there, by nudging the time ratio (which
// moves no pitch). Scales whose offset exceeds the extra come out that much late.
class LiveShifterCompat
{
public:
    using Logger = RubberBand::RubberBandStretcher::Logger;

    enum Option
    {
        OptionWindowShort = 0x00000000,
        OptionWindowMedium = 0x00100000,

        OptionFormantShifted = 0x00000000,
        OptionFormantPreserved = 0x01000000,

        // The quality method's delay hardly moves as the scale goes down, but it
        // clicks where the scale crosses 1: for owners that keep the scale below 1
        // (its delay offsets are counted from just below).
        OptionPitchHighConsistency = 0x00000000,
        OptionPitchHighQuality = 0x02000000,

        OptionChannelsApart = 0x00000000,
        OptionChannelsTogether = 0x10000000
    };
    using Options = int;

    enum PresetOption
    {
        DefaultOptions = 0x00000000
    };

    static constexpr int blockFrames = 128;
    static constexpr double highestBelowUnity = 8191.0 / 8192.0;

    // What one set-up of the stretcher needs, measured once per (rate, channels,
    // options) for the whole process.
    struct Profile
    {
        static constexpr int gridPoints = 9;
        static constexpr double grid[gridPoints] = { -24.0, -12.0, -7.0, -3.0, 0.0, 3.0, 7.0, 12.0, 24.0 };

        int reserve = 0;   // samples held between input and output, queue and stretcher together
        int scaleLead = 0; // input samples a scale change waits before the stretcher gets it, at scale 1
        int leadBelow = 0; // how much longer it waits at scale 1/2
        int leadAbove = 0; // how much longer it waits at scale 2 (negative: shorter)
        int delayAt[gridPoints] {}; // the stretcher's delay at each grid point (semitones) against scale 1
        int extraDelay = 0;         // delay added to every scale so that the range kept in line needs no negative part

        // The whole range, -36 to 36 semitones in octaves: what the stretcher
        // holds back on average there (counted from its reset), and the least
        // extra the queue must hold there on top of the reserve so that the
        // stretcher's largest hold-back there never drains it.
        static constexpr int spanPoints = 7;
        static constexpr double span[spanPoints] = { -36.0, -24.0, -12.0, 0.0, 12.0, 24.0, 36.0 };
        int holdAt[spanPoints] {};
        int floorAt[spanPoints] {};
    };

    // Allocates: the stretcher, the queues; may measure the profile.
    LiveShifterCompat (size_t sampleRate, size_t channels, std::shared_ptr<Logger> logger,
                       Options options = DefaultOptions);
    ~LiveShifterCompat();

    LiveShifterCompat (const LiveShifterCompat&) = delete;
    LiveShifterCompat& operator= (const LiveShifterCompat&) = delete;

    size_t getBlockSize() const noexcept { return (size_t) blockFrames; }
    size_t getChannelCount() const noexcept { return (size_t) channels; }

    int getReserve() const noexcept { return profile.reserve; }
    const Profile& getProfile() const noexcept { return profile; }
    // How much later than at scale 1 the stretcher delivers at a pitch scale.
    int delayOffset (double scale) const noexcept;
    // What the stretcher holds back on average at a pitch scale.
    int typicalHold (double scale) const noexcept;
    int getScaleLead() const noexcept { return profile.scaleLead; }
    // The lead at a pitch scale.
    int scaleLeadAt (double scale) const noexcept;

    // How far before the end of the block given with a scale change the audio
    // lies that the owner computed the change for; it waits that much less. 0 by default.
    void setScaleAge (int samples) noexcept { scaleAge = samples > 0 ? samples : 0; }

    // The formant scale moves the spectral envelope against the input's: 1 keeps
    // it where it was, whatever the pitch scale; 0 leaves it to the options.
    void setPitchScale (double scale);
    void setFormantScale (double scale);
    double getPitchScale() const;
    double getFormantScale() const;

    // Back to silence: the stretcher is restarted and run to its steady state
    // on silence, pending scale changes take effect at once. Not for the audio thread.
    void reset();

    // One block of getBlockSize() frames per channel in, one block out.
    void shift (const float* const* input, float* const* output);

private:
    struct Change
    {
        long long due; // input position fed when the stretcher should get it
        double pitch, formant;
    };
    static constexpr int changeCapacity = 256;

    Profile measureProfile (double rate);
    int compensation (double scale) const noexcept;
    void feed (const float* const* input);
    void retrieveAll (bool keep);
    void steer();
    int queueExtra (double scale) const noexcept;
    template <size_t n>
    static int onGrid (const double (&grid)[n], const int (&values)[n], double scale) noexcept;
    void queueChange();
    void applyDueChanges();
    void apply (double pitch, double formant);

    std::unique_ptr<RubberBand::RubberBandStretcher> stretcher;
    std::shared_ptr<Logger> logger;
    Profile profile;
    std::vector<std::vector<float>> queue;
    std::vector<float*> queuePointers;
    std::vector<std::vector<float>> spare;
    std::vector<float*> sparePointers;
    std::vector<const float*> silentInput;
    std::vector<float> zeros;
    std::array<Change, changeCapacity> changes {};
    int changeRead = 0;
    int changeCount = 0;
    int channels = 1;
    int queueMask = 0;
    int queueRead = 0;
    int queued = 0;
    int steering = 0;
    int scaleAge = 0;
    long long fed = 0;
    long long retrieved = 0;
    double stretch = 0.0;    // samples the time ratio has added to the output, from the compensation at reset on
    double correction = 0.0; // what the stretcher has added or lost by itself (pitch changes), slowly estimated
    double pitchScale = 1.0;
    double formantScale = 0.0;
    double appliedPitch = 1.0;
    int extraAtReset = 0; // the queue's extra at the scale of the last reset
    bool followLosses = true; // whether the correction follows the stretcher's own gains and losses
    double referenceScale = 1.0; // the scale the delay offsets are counted from
};

} // namespace trl
