#pragma once

#include <rubberband/RubberBandStretcher.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace trl
{

// The live pitch shifter's interface (fixed blocks in, the same blocks out) on
// the library's real-time stretcher, for library versions that lack the live
// shifter. Each shift feeds one block and returns one block from an output
// queue primed at reset; when the queue runs dry the shortfall is logged as
// "insufficient data at output" with the count delivered.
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

        OptionChannelsApart = 0x00000000,
        OptionChannelsTogether = 0x10000000
    };
    using Options = int;

    enum PresetOption
    {
        DefaultOptions = 0x00000000
    };

    static constexpr int blockFrames = 512;

    // Allocates: the stretcher, the queue and its reserve.
    LiveShifterCompat (size_t sampleRate, size_t channels, std::shared_ptr<Logger> logger,
                       Options options = DefaultOptions);
    ~LiveShifterCompat();

    LiveShifterCompat (const LiveShifterCompat&) = delete;
    LiveShifterCompat& operator= (const LiveShifterCompat&) = delete;

    size_t getBlockSize() const noexcept { return (size_t) blockFrames; }
    size_t getChannelCount() const noexcept { return (size_t) channels; }

    // Samples of silence the queue holds after reset, on top of the stretcher's own delay.
    int getReserve() const noexcept { return reserve; }

    // The formant scale moves the spectral envelope against the input's: 1 keeps
    // it where it was, whatever the pitch scale; 0 leaves it to the options.
    void setPitchScale (double scale);
    void setFormantScale (double scale);
    double getPitchScale() const;
    double getFormantScale() const;

    // Back to silence: the stretcher is restarted and run to its steady state
    // on silence, and the queue holds the reserve. Not for the audio thread.
    void reset();

    // One block of getBlockSize() frames per channel in, one block out.
    void shift (const float* const* input, float* const* output);

private:
    void collectOutput();
    void steer();
    void applyFormantScale();

    std::unique_ptr<RubberBand::RubberBandStretcher> stretcher;
    std::shared_ptr<Logger> logger;
    std::vector<std::vector<float>> queue;
    std::vector<float*> queuePointers;
    std::vector<const float*> silentInput;
    std::vector<float> zeros;
    int channels = 1;
    int reserve = 1024;
    int queueMask = 0;
    int queueRead = 0;
    int queued = 0;
    int steering = 0;
    double pitchScale = 1.0;
    double formantScale = 0.0;
};

} // namespace trl
