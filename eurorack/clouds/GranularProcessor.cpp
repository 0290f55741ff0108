#include "eurorack/clouds/GranularProcessor.h"

#include "eurorack/clouds/Resources.h"
#include "eurorack/stmlib/Dsp.h"

#include <algorithm>
#include <cstring>

namespace clouds
{
namespace
{
    constexpr uint32_t FourCC (char a, char b, char c, char d)
    {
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
    InitFilters();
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
    const bool benign = mode_ != PLAYBACK_MODE_SPECTRAL
                        && applied_mode_ != PLAYBACK_MODE_SPECTRAL
                        && applied_mode_ != PLAYBACK_MODE_LAST;

    if (! reset_pending_ && changed && benign)
    {
        InitFilters();
        applied_mode_ = mode_;
    }

    if (reset_pending_ || (changed && ! benign))
    {
        parameters_.freeze = false;
        const bool mono = num_channels_ == 1;
        const size_t channel_bytes = ChannelBytes (mono);
        uint8_t* workspace = mono ? ChannelRegion (1) : ChannelRegion (0) + work_buffer_size_[1];

        diffuser_.Init (reinterpret_cast<float*> (workspace));
        reverb_.Init (reinterpret_cast<int16_t*> (workspace + kReverbOffset));
        (void) kSharedOffset;

        for (int32_t c = 0; c < num_channels_; ++c)
        {
            if (low_fidelity_)
                mu_law_buffer_[c].Init (ChannelRegion (c), channel_bytes, tail_[c]);
            else
                linear_buffer_[c].Init (ChannelRegion (c), channel_bytes, tail_[c]);
        }
        grain_player_.Init (num_channels_, ((low_fidelity_ ? 23 : 16) * (mono ? 40 : 32)) >> 4);

        reset_pending_ = false;
        applied_mode_ = mode_;
    }
}

void GranularProcessor::Process (const ShortFrame* in, ShortFrame* out, size_t frames)
{
    while (frames > 0)
    {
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
    const float g = feedback * (1.0f - freeze_smoothed_);
    for (size_t i = 0; i < n; ++i)
    {
        const float l = in_[i].l;
        const float r = in_[i].r;
        in_[i].l = l + g * (stmlib::SoftSaturate (1.4f * g * feedback_[i].l + l) - l);
        in_[i].r = r + g * (stmlib::SoftSaturate (1.4f * g * feedback_[i].r + r) - r);
    }

    ProcessGranular (in_, out_, n);

    if (mode_ != PLAYBACK_MODE_SPECTRAL)
    {
        const float texture = parameters_.texture;
        const float amount = mode_ == PLAYBACK_MODE_GRANULAR
                                 ? (texture > 0.75f ? (texture - 0.75f) * 4.0f : 0.0f)
                                 : parameters_.density;
        diffuser_.set_amount (amount);
        diffuser_.Process (out_, n);
    }

    // The feedback path takes the signal before the reverb.
    std::copy (out_, out_ + n, feedback_);

    // Frozen material with feedback gets more reverb.
    const float reverb = std::clamp (parameters_.reverb * 0.95f + feedback * (2.0f - feedback) * freeze_smoothed_, 0.0f, 1.0f);
    reverb_.set_amount (reverb * 0.54f);
    reverb_.set_diffusion (0.7f);
    reverb_.set_time (0.35f + 0.63f * reverb);
    reverb_.set_input_gain (0.2f);
    reverb_.set_lp (0.6f + 0.37f * feedback);
    reverb_.Process (out_, n);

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
            const float* channel = &input[0].l + c;
            if (low_fidelity_)
                mu_law_buffer_[c].WriteFade (channel, static_cast<int> (size), 2, ! parameters_.freeze);
            else
                linear_buffer_[c].WriteFade (channel, static_cast<int> (size), 2, ! parameters_.freeze);
        }

    switch (mode_)
    {
        case PLAYBACK_MODE_GRANULAR:
        {
            const float density = parameters_.density;
            const float texture = parameters_.texture;
            parameters_.granular.useDeterministicSeed = density < 0.5f;
            parameters_.granular.overlap = density >= 0.53f   ? (density - 0.53f) * 2.12f
                                           : density <= 0.47f ? (0.47f - density) * 2.12f
                                                              : 0.0f;
            parameters_.granular.windowShape = texture < 0.75f ? texture * 1.333f : 1.0f;
            if (low_fidelity_)
                grain_player_.Play (mu_law_buffer_, parameters_, &output[0].l, size, random_);
            else
                grain_player_.Play (linear_buffer_, parameters_, &output[0].l, size, random_);
            break;
        }
        case PLAYBACK_MODE_STRETCH:
        case PLAYBACK_MODE_LOOPING_DELAY:
        case PLAYBACK_MODE_SPECTRAL:
        case PLAYBACK_MODE_LAST:
            std::fill (output, output + size, FloatFrame { 0.0f, 0.0f });
            break;
    }
}

void GranularProcessor::PreparePersistentData()
{
    for (int32_t c = 0; c < 2; ++c)
        snapshot_state_.write_head[c] = c < num_channels_ ? (low_fidelity_ ? mu_law_buffer_[c].head() : linear_buffer_[c].head()) : 0;
    snapshot_state_.flags = static_cast<uint8_t> ((num_channels_ == 1 ? 1 : 0) | (low_fidelity_ ? 2 : 0));
    snapshot_state_.spectral = applied_mode_ == PLAYBACK_MODE_SPECTRAL ? 1 : 0;
    snapshot_state_.padding[0] = snapshot_state_.padding[1] = 0;
}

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
    const uint32_t* buffers[2] = {};
    for (int32_t c = 0; c < num_channels; ++c)
        if ((buffers[c] = record (kBufferTag, channel_bytes)) == nullptr)
            return false;
    if (at != words)
        return false;

    if (state.spectral == 0)
    {
        const auto capacity = static_cast<int32_t> (low_fidelity ? channel_bytes : channel_bytes / 2);
        for (int32_t c = 0; c < num_channels; ++c)
            if (state.write_head[c] < 0 || state.write_head[c] >= capacity - AudioBuffer<RESOLUTION_16_BIT>::kGuard)
                return false;
    }

    silence_ = true;
    SetNumChannels (num_channels);
    SetLowFidelity (low_fidelity);
    if (state.spectral != 0)
        mode_ = PLAYBACK_MODE_SPECTRAL;
    else if (mode_ == PLAYBACK_MODE_SPECTRAL)
        mode_ = PLAYBACK_MODE_GRANULAR;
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
    parameters_.freeze = true;
    silence_ = false;
    return true;
}
} // namespace clouds
