/*
 * Plays back a recording of its input in one of four modes and surrounds it with feedback,
 * diffusion, pitch shifting, tone filters, reverb and a dry/wet mix. Prepare divides the two work
 * buffers between recording and workspace and does the background share of the stretch and
 * spectral work. Unless bypassed, Process gives silence until Prepare has brought applied_mode_ in
 * line with mode_. In a block, in_ becomes out_ through ProcessGranular, and the effects then work
 * on out_ in place. Snapshots point straight at the recording memory; loading one checks it, runs
 * Prepare and leaves playback frozen.
 */
#include "eurorack/clouds/GranularProcessor.h"

#include "eurorack/clouds/Resources.h"
#include "eurorack/stmlib/Dsp.h"
#include "eurorack/stmlib/Units.h"

#include <algorithm>
#include <cstring>

namespace clouds
{
namespace
{
    constexpr uint32_t FourCC (char a, char b, char c, char d)
    {
        // The first character lands in the lowest byte. Going through uint8_t keeps a negative
        // char from spreading its sign over the other bytes.
        return static_cast<uint32_t> (static_cast<uint8_t> (a)) | (static_cast<uint32_t> (static_cast<uint8_t> (b)) << 8)
             | (static_cast<uint32_t> (static_cast<uint8_t> (c)) << 16) | (static_cast<uint32_t> (static_cast<uint8_t> (d)) << 24);
    }
    constexpr uint32_t kStateTag = FourCC ('s', 't', 'a', 't');
    constexpr uint32_t kBufferTag = FourCC ('b', 'u', 'f', 'f');

    // Workspace layout: the diffuser's ring, the reverb's ring, then the region
    // shared by the stretch correlator and the pitch shifter.
    constexpr size_t kReverbOffset = Diffuser::kBytes;
    constexpr size_t kSharedOffset = Diffuser::kBytes + Reverb::kBytes;

    constexpr float kShortToFloat = 1.0f / 32768.0f;
} // namespace

void GranularProcessor::Init (void* large_buffer, size_t large_buffer_size, void* small_buffer, size_t small_buffer_size)
{
    work_buffer_[0] = large_buffer;
    work_buffer_[1] = small_buffer;
    work_buffer_size_[0] = large_buffer_size;
    work_buffer_size_[1] = small_buffer_size;
    num_channels_ = 2;
    low_fidelity_ = false;
    bypass_ = false;
    decimator_.Init();
    interpolator_.Init();
    InitFilters();
    // This value matches no playable mode, so the first Prepare is bound to take the full set-up
    // path.
    applied_mode_ = PLAYBACK_MODE_LAST;
    reset_pending_ = true;
    dry_wet_smoothed_ = 0.0f;
}

void GranularProcessor::InitFilters()
{
    for (int c = 0; c < 2; ++c)
    {
        feedback_filter_[c].Init();
        high_pass_[c].Init();
        low_pass_[c].Init();
    }
}

// Mono records into the whole large buffer. In stereo the right channel fills the small buffer and
// the left takes an equal share of the large one, so both have the same length.
size_t GranularProcessor::ChannelBytes (bool mono) const
{
    return mono ? work_buffer_size_[0] : work_buffer_size_[1];
}

uint8_t* GranularProcessor::ChannelRegion (int32_t channel) const
{
    return static_cast<uint8_t*> (work_buffer_[channel]);
}

void GranularProcessor::Prepare()
{
    const bool changed = applied_mode_ != mode_;
    // Modes other than the spectral one share the same recording layout, so switching among them
    // keeps the recorded sound and needs only the filters and the pitch shifter cleared.
    const bool benign = mode_ != PLAYBACK_MODE_SPECTRAL
                        && applied_mode_ != PLAYBACK_MODE_SPECTRAL
                        && applied_mode_ != PLAYBACK_MODE_LAST;

    if (! reset_pending_ && changed && benign)
    {
        InitFilters();
        pitch_shifter_.Clear();
        applied_mode_ = mode_;
    }

    // The comparison made at the top still counts here, so the light switch above does not also
    // trigger a full reset.
    if (reset_pending_ || (changed && ! benign))
    {
        parameters_.freeze = false;
        const bool mono = num_channels_ == 1;
        const size_t channel_bytes = ChannelBytes (mono);
        // The workspace is whatever the recording leaves free: the small buffer in mono, or the
        // part of the large buffer behind the left channel in stereo. Stereo therefore needs a
        // large buffer that is bigger than the small one.
        uint8_t* workspace = mono ? ChannelRegion (1) : ChannelRegion (0) + work_buffer_size_[1];

        const size_t workspace_bytes = mono ? work_buffer_size_[1] : work_buffer_size_[0] - work_buffer_size_[1];

        diffuser_.Init (reinterpret_cast<float*> (workspace));
        reverb_.Init (reinterpret_cast<int16_t*> (workspace + kReverbOffset));
        // The correlator (stretch) and the pitch shifter (looping delay) never run
        // in the same mode, so they share one region.
        uint8_t* shared = workspace + kSharedOffset;
        if (workspace_bytes >= kSharedOffset + Correlator::kStorageBytes)
            correlator_.Init (reinterpret_cast<uint32_t*> (shared),
                              reinterpret_cast<uint32_t*> (shared + Correlator::kSourceBytes));
        pitch_shifter_.Init (reinterpret_cast<int16_t*> (shared));

        if (mode_ == PLAYBACK_MODE_SPECTRAL)
        {
            uint8_t* regions[2] = { ChannelRegion (0), mono ? nullptr : ChannelRegion (1) };
            phase_vocoder_.Init (regions, channel_bytes, num_channels_);
        }
        else
        {
            for (int32_t c = 0; c < num_channels_; ++c)
            {
                if (low_fidelity_)
                    mu_law_buffer_[c].Init (ChannelRegion (c), channel_bytes, tail_[c]);
                else
                    linear_buffer_[c].Init (ChannelRegion (c), channel_bytes, tail_[c]);
            }
            // The second argument comes to 32 in stereo and 40 in mono, or 46 and 57 in low
            // fidelity, the shift dropping the fraction of 57.5.
            grain_player_.Init (num_channels_, ((low_fidelity_ ? 23 : 16) * (mono ? 40 : 32)) >> 4);
            stretch_player_.Init (workspace_bytes >= kSharedOffset + Correlator::kStorageBytes ? &correlator_ : nullptr,
                                  num_channels_);
            looping_player_.Init (num_channels_);
        }

        reset_pending_ = false;
        applied_mode_ = mode_;
    }

    // The stretch and spectral paths do part of their work here.
    if (applied_mode_ == PLAYBACK_MODE_STRETCH)
    {
        if (low_fidelity_)
            stretch_player_.LoadCorrelator (mu_law_buffer_);
        else
            stretch_player_.LoadCorrelator (linear_buffer_);
        // A quarter of the candidates plus 16 finishes a search within four calls: 512 candidates
        // take batches of 144. Calls beyond the end return at once because the search is done.
        const int32_t batch = correlator_.candidates() / 4 + 16;
        for (int32_t i = 0; i < batch; ++i)
            correlator_.EvaluateNextCandidate();
    }
    else if (applied_mode_ == PLAYBACK_MODE_SPECTRAL)
    {
        phase_vocoder_.Buffer (parameters_, random_);
    }
}

void GranularProcessor::Process (const ShortFrame* in, ShortFrame* out, size_t frames)
{
    while (frames > 0)
    {
        // Splitting keeps each pass within kMaxBlockSize frames, whatever length the caller asks
        // for.
        const size_t n = std::min (frames, kMaxBlockSize);
        ProcessBlock (in, out, n);
        in += n;
        out += n;
        frames -= n;
    }
}

void GranularProcessor::ProcessBlock (const ShortFrame* in, ShortFrame* out, size_t n)
{
    if (bypass_)
    {
        std::copy (in, in + n, out);
        return;
    }
    // Between a mode change and the next Prepare the memory is still laid out for the old mode, so
    // no player may touch it.
    if (silence_ || reset_pending_ || applied_mode_ != mode_)
    {
        std::fill (out, out + n, ShortFrame { 0, 0 });
        return;
    }

    for (size_t i = 0; i < n; ++i)
    {
        in_[i].l = static_cast<float> (in[i].l) * kShortToFloat;
        in_[i].r = static_cast<float> (in[i].r) * kShortToFloat;
        if (num_channels_ == 1)
            in_[i].l = in_[i].r = (in_[i].l + in_[i].r) * 0.5f;
    }

    // This moves once per block, not per frame, so the freeze fades in over some thousands of
    // blocks.
    freeze_smoothed_ += ((parameters_.freeze ? 1.0f : 0.0f) - freeze_smoothed_) * 0.0005f;

    // The fed-back output loses its lows before it is mixed into the input.
    const float feedback = parameters_.feedback;
    const float cutoff = (20.0f + 100.0f * feedback * feedback) / (low_fidelity_ ? 16000.0f : 32000.0f);
    for (int c = 0; c < 2; ++c)
    {
        feedback_filter_[c].SetCutoffAndQ (cutoff, 1.0f);
        float* channel = c == 0 ? &feedback_[0].l : &feedback_[0].r;
        feedback_filter_[c].ProcessHighPass (channel, channel, n, 2);
    }
    // The feedback fades out as the freeze fades in.
    const float g = feedback * (1.0f - freeze_smoothed_);
    for (size_t i = 0; i < n; ++i)
    {
        const float l = in_[i].l;
        const float r = in_[i].r;
        // This crossfades from the plain input at g = 0 to the saturated sum of input and feedback
        // at g = 1.
        in_[i].l = l + g * (stmlib::SoftSaturate (1.4f * g * feedback_[i].l + l) - l);
        in_[i].r = r + g * (stmlib::SoftSaturate (1.4f * g * feedback_[i].r + r) - r);
    }

    if (low_fidelity_)
    {
        // The core runs at half rate; odd block lengths are outside the engine's contract.
        const size_t half = n / 2;
        decimator_.Decimate (in_, in_half_, 2 * half);
        ProcessGranular (in_half_, out_half_, half);
        interpolator_.Process (out_half_, out_, half);
        if (n % 2 != 0)
            out_[n - 1] = { 0.0f, 0.0f };
    }
    else
    {
        ProcessGranular (in_, out_, n);
    }

    if (mode_ != PLAYBACK_MODE_SPECTRAL)
    {
        const float texture = parameters_.texture;
        // In granular mode only the last quarter of texture brings in diffusion, so 0.875 gives
        // 0.5. Below that, texture shapes the grain window in PlayMode. The other modes take the
        // amount from density.
        const float amount = mode_ == PLAYBACK_MODE_GRANULAR
                                 ? (texture > 0.75f ? (texture - 0.75f) * 4.0f : 0.0f)
                                 : parameters_.density;
        diffuser_.set_amount (amount);
        diffuser_.Process (out_, n);
    }

    if (mode_ == PLAYBACK_MODE_LOOPING_DELAY && (! parameters_.freeze || looping_player_.synchronized()))
    {
        const float size = parameters_.size;
        pitch_shifter_.set_ratio (stmlib::RatioFromSemitones (parameters_.pitch));
        // The size glides 5% of the way per block towards a target between 128 and 2047; the cube
        // gives small settings finer control, with 0.5 aiming at about 368.
        pitch_shifter_.set_size (pitch_shifter_.size() + (128.0f + 1919.0f * size * size * size - pitch_shifter_.size()) * 0.05f);
        for (size_t i = 0; i < n; ++i)
            pitch_shifter_.Process (&out_[i]);
    }
    if (mode_ == PLAYBACK_MODE_STRETCH || mode_ == PLAYBACK_MODE_LOOPING_DELAY)
        ApplyToneFilters (n);

    // The feedback path takes the signal before the reverb.
    std::copy (out_, out_ + n, feedback_);

    // Frozen material with feedback gets more reverb.
    const float reverb = std::clamp (parameters_.reverb * 0.95f + feedback * (2.0f - feedback) * freeze_smoothed_, 0.0f, 1.0f);
    // The clamp above keeps this in 0..1, so the time set below stays between 0.35 and 0.98.
    reverb_.set_amount (reverb * 0.54f);
    reverb_.set_diffusion (0.7f);
    reverb_.set_time (0.35f + 0.63f * reverb);
    reverb_.set_input_gain (0.2f);
    reverb_.set_lp (0.6f + 0.37f * feedback);
    reverb_.Process (out_, n);

    // The ramp starts from the value the previous block ended on, which is saved again at the end,
    // so a turned control does not step at block borders.
    stmlib::BlockRamp dry_wet (dry_wet_smoothed_, parameters_.dryWet, n);
    for (size_t i = 0; i < n; ++i)
    {
        const float d = dry_wet.Next();
        const float fade_in = stmlib::LookupLinear (lut_xfade_in, d, 16.0f);
        const float fade_out = stmlib::LookupLinear (lut_xfade_out, d, 16.0f);
        const float l = static_cast<float> (in[i].l) * kShortToFloat * fade_out + out_[i].l * 1.2f * fade_in;
        const float r = static_cast<float> (in[i].r) * kShortToFloat * fade_out + out_[i].r * 1.2f * fade_in;
        out[i].l = stmlib::SoftSaturateToShort (l);
        out[i].r = stmlib::SoftSaturateToShort (r);
    }
    dry_wet_smoothed_ = dry_wet.value;
}

void GranularProcessor::ProcessGranular (FloatFrame* input, FloatFrame* output, size_t size)
{
    if (mode_ != PLAYBACK_MODE_SPECTRAL)
        for (int32_t c = 0; c < num_channels_; ++c)
        {
            // The frames are interleaved, so adding c to the first left sample picks the channel
            // and a stride of 2 walks through it.
            const float* channel = &input[0].l + c;
            // The write runs even while frozen, with the last argument telling the buffer not to
            // record, rather than being skipped.
            if (low_fidelity_)
                mu_law_buffer_[c].WriteFade (channel, static_cast<int> (size), 2, ! parameters_.freeze);
            else
                linear_buffer_[c].WriteFade (channel, static_cast<int> (size), 2, ! parameters_.freeze);
        }

    if (mode_ == PLAYBACK_MODE_SPECTRAL)
    {
        // The spectral path's own controls.
        parameters_.spectral.quantization = parameters_.texture;
        parameters_.spectral.refreshRate = parameters_.density;
        parameters_.spectral.phaseRandomization = parameters_.stereoSpread;
        parameters_.spectral.warp = parameters_.size;
        phase_vocoder_.Process (parameters_, input, output, size);
    }
    else if (low_fidelity_)
        PlayMode (mu_law_buffer_, output, size);
    else
        PlayMode (linear_buffer_, output, size);
}

template <Resolution resolution>
void GranularProcessor::PlayMode (const AudioBuffer<resolution>* buffers, FloatFrame* output, size_t size)
{
    float* out = &output[0].l;
    switch (mode_)
    {
        case PLAYBACK_MODE_GRANULAR:
        {
            const float density = parameters_.density;
            const float texture = parameters_.texture;
            parameters_.granular.useDeterministicSeed = density < 0.5f;
            // Overlap grows from 0 at the centre of density to about 0.996 at both ends, with a
            // dead zone from 0.47 to 0.53. Which side it is on only decides the seeding above.
            parameters_.granular.overlap = density >= 0.53f   ? (density - 0.53f) * 2.12f
                                           : density <= 0.47f ? (0.47f - density) * 2.12f
                                                              : 0.0f;
            // The window shape reaches practically 1 at texture 0.75 and stays there while the
            // diffuser takes over.
            parameters_.granular.windowShape = texture < 0.75f ? texture * 1.333f : 1.0f;
            grain_player_.Play (buffers, parameters_, out, size, random_);
            break;
        }
        case PLAYBACK_MODE_STRETCH:
            stretch_player_.Play (buffers, parameters_, out, size);
            break;
        case PLAYBACK_MODE_LOOPING_DELAY:
            looping_player_.Play (buffers, parameters_, out, size);
            break;
        // ProcessGranular sends the spectral mode elsewhere, so these cases only make sure that
        // output is never left unwritten.
        case PLAYBACK_MODE_SPECTRAL:
        case PLAYBACK_MODE_LAST:
            std::fill (output, output + size, FloatFrame { 0.0f, 0.0f });
            break;
    }
}

void GranularProcessor::ApplyToneFilters (size_t size)
{
    const float texture = parameters_.texture;
    // Texture 0 lowers the cutoff by 108 semitones to 0.5 / 512, about 0.001. From 0.5 upwards the
    // low-pass stays open at the 0.499 limit.
    const float lp = std::clamp (0.5f * stmlib::RatioFromSemitones ((texture < 0.5f ? texture - 0.5f : 0.0f) * 216.0f), 0.0f, 0.499f);
    // The high-pass mirrors this: it rests at about 0.0005 up to texture 0.5 and then climbs to
    // 0.25 at texture 1.
    const float hp = std::clamp (0.25f * stmlib::RatioFromSemitones ((texture < 0.5f ? -0.5f : texture - 1.0f) * 216.0f), 0.0f, 0.499f);
    // Q nears 2.5 only with a low cutoff and no feedback. It drops to 1 as feedback reaches 1, so
    // resonance does not add to the gain of the loop.
    const float lp_q = 1.0f + 3.0f * (1.0f - parameters_.feedback) * (0.5f - lp);
    for (int c = 0; c < 2; ++c)
    {
        float* channel = c == 0 ? &out_[0].l : &out_[0].r;
        low_pass_[c].SetCutoffAndQ (lp, lp_q);
        low_pass_[c].ProcessLowPass (channel, channel, size, 2);
        high_pass_[c].SetCutoffAndQ (hp, 1.0f);
        high_pass_[c].ProcessHighPass (channel, channel, size, 2);
    }
}

// Fills the state record that GetPersistentData hands out by pointer, so it has to run first. An
// unused channel gets head 0 instead of a reading from its idle buffer.
void GranularProcessor::PreparePersistentData()
{
    for (int32_t c = 0; c < 2; ++c)
        snapshot_state_.write_head[c] = c < num_channels_ ? (low_fidelity_ ? mu_law_buffer_[c].head() : linear_buffer_[c].head()) : 0;
    snapshot_state_.flags = static_cast<uint8_t> ((num_channels_ == 1 ? 1 : 0) | (low_fidelity_ ? 2 : 0));
    snapshot_state_.spectral = applied_mode_ == PLAYBACK_MODE_SPECTRAL ? 1 : 0;
    snapshot_state_.padding[0] = snapshot_state_.padding[1] = 0;
}

// The blocks are pointers into live memory, not copies, so they must be saved before the recording
// moves on. The caller's array needs room for three entries in stereo and two in mono.
void GranularProcessor::GetPersistentData (PersistentBlock* blocks, size_t* count)
{
    const bool mono = num_channels_ == 1;
    blocks[0] = { kStateTag, static_cast<uint32_t> (sizeof (SnapshotState)), &snapshot_state_ };
    for (int32_t c = 0; c < num_channels_; ++c)
        blocks[1 + c] = { kBufferTag, static_cast<uint32_t> (ChannelBytes (mono)), ChannelRegion (c) };
    *count = 1 + static_cast<size_t> (num_channels_);
}

bool GranularProcessor::LoadPersistentData (const uint32_t* data, size_t bytes)
{
    // Everything is checked before anything changes, so a refused snapshot loses nothing.
    if (data == nullptr || bytes % 4 != 0)
        return false;
    const size_t words = bytes / 4;
    size_t at = 0;

    // Reads one record of tag, byte size and payload, and moves on only if all three fit. The
    // payload is padded to whole words, so 10 bytes take 3. As at never passes words, the unsigned
    // subtractions cannot wrap.
    auto record = [&] (uint32_t tag, size_t size) -> const uint32_t*
    {
        if (words - at < 2 || data[at] != tag || data[at + 1] != size)
            return nullptr;
        const size_t padded = (size + 3) / 4;
        if (words - at - 2 < padded)
            return nullptr;
        const uint32_t* payload = data + at + 2;
        at += 2 + padded;
        return payload;
    };

    const uint32_t* state_words = record (kStateTag, sizeof (SnapshotState));
    if (state_words == nullptr)
        return false;
    SnapshotState state;
    std::memcpy (&state, state_words, sizeof state);
    if (state.flags > 3 || state.spectral > 1)
        return false;

    const bool mono = (state.flags & 1) != 0;
    const bool low_fidelity = (state.flags & 2) != 0;
    const int32_t num_channels = mono ? 1 : 2;
    const size_t channel_bytes = ChannelBytes (mono);
    // The expected size comes from this instance's own buffers, so a snapshot made with other
    // buffer sizes is refused.
    const uint32_t* buffers[2] = {};
    for (int32_t c = 0; c < num_channels; ++c)
        if ((buffers[c] = record (kBufferTag, channel_bytes)) == nullptr)
            return false;
    // Leftover words also mean refusal.
    if (at != words)
        return false;

    if (state.spectral == 0)
    {
        // Low fidelity stores one byte per sample, otherwise two. The head must lie before the
        // guard samples at the end, or the next write would start outside the recording.
        const auto capacity = static_cast<int32_t> (low_fidelity ? channel_bytes : channel_bytes / 2);
        for (int32_t c = 0; c < num_channels; ++c)
            if (state.write_head[c] < 0 || state.write_head[c] >= capacity - AudioBuffer<RESOLUTION_16_BIT>::kGuard)
                return false;
    }

    // From here until the copy is done, Process gives silence instead of playing half-loaded
    // memory.
    silence_ = true;
    SetNumChannels (num_channels);
    SetLowFidelity (low_fidelity);
    // A plain recording cannot be played by the spectral mode, so that mode gives way to granular;
    // other modes are kept.
    if (state.spectral != 0)
        mode_ = PLAYBACK_MODE_SPECTRAL;
    else if (mode_ == PLAYBACK_MODE_SPECTRAL)
        mode_ = PLAYBACK_MODE_GRANULAR;
    // Prepare sets up the regions for the new format and may reset them, so the saved sound and
    // the write heads can only go in afterwards.
    Prepare();

    for (int32_t c = 0; c < num_channels; ++c)
        std::memcpy (ChannelRegion (c), buffers[c], channel_bytes);
    if (state.spectral == 0)
        for (int32_t c = 0; c < num_channels; ++c)
        {
            if (low_fidelity)
                mu_law_buffer_[c].set_head (state.write_head[c]);
            else
                linear_buffer_[c].set_head (state.write_head[c]);
        }
    // Prepare clears the freeze on a full reset, so it is set after it; without it, new input
    // would record over the loaded sound.
    parameters_.freeze = true;
    silence_ = false;
    return true;
}
} // namespace clouds
