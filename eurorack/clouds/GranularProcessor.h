#pragma once

#include "eurorack/clouds/AudioBuffer.h"
#include "eurorack/clouds/Correlator.h"
#include "eurorack/clouds/Diffuser.h"
#include "eurorack/clouds/Frame.h"
#include "eurorack/clouds/GranularSamplePlayer.h"
#include "eurorack/clouds/LoopingSamplePlayer.h"
#include "eurorack/clouds/Parameters.h"
#include "eurorack/clouds/PhaseVocoder.h"
#include "eurorack/clouds/PitchShifter.h"
#include "eurorack/clouds/Resources.h"
#include "eurorack/clouds/Reverb.h"
#include "eurorack/clouds/SampleRateConverter.h"
#include "eurorack/clouds/WSOLASamplePlayer.h"
#include "eurorack/stmlib/Random.h"
#include "eurorack/stmlib/StateVariableFilter.h"

#include <cstddef>
#include <cstdint>

namespace clouds
{
/** One tagged block of the snapshot interface. */
struct PersistentBlock
{
    uint32_t tag;
    uint32_t size;
    void* data;
};

/** Granular effect engine on blocks of at most 32 signed 16-bit stereo frames at
    32 kHz. It has no constructor: the owner clears the object to zero, calls Init
    with two zeroed work buffers that outlive it, then Prepare. It never allocates. */
class GranularProcessor
{
public:
    static constexpr size_t kMaxBlockSize = 32;
    static constexpr int32_t kTailSize = 256;
    static constexpr size_t kMaxPersistentBlocks = 3;

    void Init (void* large_buffer, size_t large_buffer_size, void* small_buffer, size_t small_buffer_size);

    void SetPlaybackMode (PlaybackMode mode) { mode_ = mode; }
    PlaybackMode playback_mode() const { return mode_; }

    void SetNumChannels (int32_t num_channels)
    {
        reset_pending_ = reset_pending_ || num_channels != num_channels_;
        num_channels_ = num_channels;
    }

    void SetLowFidelity (bool low_fidelity)
    {
        reset_pending_ = reset_pending_ || low_fidelity != low_fidelity_;
        low_fidelity_ = low_fidelity;
    }

    void SetSilence (bool silence) { silence_ = silence; }
    void SetBypass (bool bypass) { bypass_ = bypass; }
    bool bypass() const { return bypass_; }

    /** Applies a pending mode, channel or fidelity change. */
    void Prepare();

    /** One block of at most 32 frames (an even count in low fidelity); in and out
        are distinct arrays. */
    void Process (const ShortFrame* in, ShortFrame* out, size_t frames);

    /** Records both write heads and the layout flags for GetPersistentData. */
    void PreparePersistentData();

    /** Lists the state record and one recording block per channel; count receives
        the number of blocks (at most kMaxPersistentBlocks). */
    void GetPersistentData (PersistentBlock* blocks, size_t* count);

    /** Restores a snapshot made of the records listed by GetPersistentData, each a
        tag word, a size word and the data padded to 4 bytes, from `bytes` bytes of
        data. Refuses (returns false, changing nothing) anything short, malformed or
        laid out for other buffers; a restored recording is frozen. */
    bool LoadPersistentData (const uint32_t* data, size_t bytes);

    Parameters& mutable_parameters() { return parameters_; }
    const Parameters& parameters() const { return parameters_; }
    stmlib::Random& random() { return random_; }

private:
    struct SnapshotState
    {
        int32_t write_head[2];
        uint8_t flags; // bit 0 mono, bit 1 low fidelity
        uint8_t spectral;
        uint8_t padding[2];
    };
    static_assert (sizeof (SnapshotState) == 12, "the state record is 12 bytes");

    using Converter = SampleRateConverter<2, 45, src_filter_1x_2_45>;

    void InitFilters();
    void ProcessGranular (FloatFrame* input, FloatFrame* output, size_t size);
    template <Resolution resolution>
    void PlayMode (const AudioBuffer<resolution>* buffers, FloatFrame* output, size_t size);
    void ApplyToneFilters (size_t size);
    void ProcessBlock (const ShortFrame* in, ShortFrame* out, size_t frames);
    size_t ChannelBytes (bool mono) const;
    uint8_t* ChannelRegion (int32_t channel) const;

    PlaybackMode mode_;
    PlaybackMode applied_mode_;
    int32_t num_channels_;
    bool low_fidelity_;
    bool silence_;
    bool bypass_;
    bool reset_pending_;
    float freeze_smoothed_;
    float dry_wet_smoothed_;

    void* work_buffer_[2];
    size_t work_buffer_size_[2];

    Correlator correlator_;
    GranularSamplePlayer grain_player_;
    WSOLASamplePlayer stretch_player_;
    LoopingSamplePlayer looping_player_;
    PhaseVocoder phase_vocoder_;
    Diffuser diffuser_;
    Reverb reverb_;
    PitchShifter pitch_shifter_;

    stmlib::StateVariableFilter feedback_filter_[2];
    stmlib::StateVariableFilter high_pass_[2];
    stmlib::StateVariableFilter low_pass_[2];

    AudioBuffer<RESOLUTION_8_BIT_MU_LAW> mu_law_buffer_[2];
    AudioBuffer<RESOLUTION_16_BIT> linear_buffer_[2];

    FloatFrame in_[kMaxBlockSize];
    FloatFrame in_half_[kMaxBlockSize / 2];
    FloatFrame out_half_[kMaxBlockSize / 2];
    FloatFrame out_[kMaxBlockSize];
    FloatFrame feedback_[kMaxBlockSize];

    int16_t tail_[2][kTailSize];

    Parameters parameters_;
    Converter decimator_;
    Converter interpolator_;
    SnapshotState snapshot_state_;
    stmlib::Random random_;
};
} // namespace clouds
