/*
 * Combines a carrier and a modulator block by block, through cross-modulation or a vocoder, or
 * shifts frequencies in the easter-egg mode. Process fills the channel buffers, picks the engine
 * from the algorithm setting and blends in the dry modulator around the change-over. Changes of
 * carrier shape are cross-faded, separately for each engine. Init must run first, since
 * oscillator, filter and fade states live on between blocks, and last_parameters_ holds the
 * settings from which the next block's ramps start.
 */
#include "eurorack/warps/Modulator.h"

#include "eurorack/stmlib/Dsp.h"
#include "eurorack/stmlib/Units.h"
#include "eurorack/warps/Resources.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace warps
{
namespace
{
constexpr float kToFloat = 1.0f / 32768.0f;
enum Channel
{
    CARRIER,
    MODULATOR,
    AUX
};
} // namespace

// Each entry ends on the algorithm the next one starts with, so going from balance 1 of one pair
// to balance 0 of the next makes no jump.
const Modulator::XmodFn Modulator::xmod_table_[6] = {
    &Modulator::ProcessXmod<ALGORITHM_XFADE, ALGORITHM_FOLD>,
    &Modulator::ProcessXmod<ALGORITHM_FOLD, ALGORITHM_ANALOG_RING_MODULATION>,
    &Modulator::ProcessXmod<ALGORITHM_ANALOG_RING_MODULATION, ALGORITHM_DIGITAL_RING_MODULATION>,
    &Modulator::ProcessXmod<ALGORITHM_DIGITAL_RING_MODULATION, ALGORITHM_XOR>,
    &Modulator::ProcessXmod<ALGORITHM_XOR, ALGORITHM_COMPARATOR>,
    &Modulator::ProcessXmod<ALGORITHM_COMPARATOR, ALGORITHM_NOP>,
};

void Modulator::Init (float sampleRate) noexcept
{
    bypassed_ = false;
    easter_egg_ = false;
    for (SaturatingAmplifier& amp : input_amps_)
        amp.Init();
    for (auto& up : upsampler_)
        up.Init();
    downsampler_.Init();
    carrier_hilbert_.Init();
    signal_hilbert_.Init();
    for (Oscillator& osc : xmod_carrier_oscs_)
        osc.Init (sampleRate);
    // Negative means no shape chosen yet: the first block takes its shape at once, without a fade.
    xmod_shape_ = -1;
    xmod_fade_from_ = 0;
    xmod_fade_left_ = 0;
    for (Oscillator& osc : vocoder_carrier_oscs_)
        osc.Init (sampleRate);
    std::fill (std::begin (no_modulation_), std::end (no_modulation_), 0.0f);
    vocoder_shape_ = -1;
    vocoder_fade_from_ = 0;
    vocoder_fade_left_ = 0;
    vocoder_external_drive_ = 0.0f;
    shift_osc_.Init (sampleRate);
    vocoder_.Init (sampleRate);

    last_parameters_.channelDrive[0] = 0.0f;
    last_parameters_.channelDrive[1] = 0.0f;
    last_parameters_.modulationAlgorithm = 0.0f;
    last_parameters_.modulationParameter = 0.0f;
    last_parameters_.note = 48.0f;
    last_parameters_.carrierShape = 0;
    feedback_ = 0.0f;
}

// The ramps start at the previous block's values and reach the end values one step after the last
// sample, where the next block begins. Both inputs are read before out[k] is written, so out may
// be one of them, as in Process.
template <XmodAlgorithm a, XmodAlgorithm b>
void Modulator::ProcessXmod (float balance_start, float balance_end, float parameter_start, float parameter_end,
                             const float* in_1, const float* in_2, float* out, size_t size) noexcept
{
    if (size == 0)
        return;
    const float step = 1.0f / static_cast<float> (size);
    const float balance_increment = (balance_end - balance_start) * step;
    const float parameter_increment = (parameter_end - parameter_start) * step;
    float balance = balance_start;
    float parameter = parameter_start;
    for (size_t k = 0; k < size; ++k)
    {
        const float m = in_1[k];
        const float c = in_2[k];
        const float xa = Xmod<a> (m, c, parameter);
        const float xb = Xmod<b> (m, c, parameter);
        out[k] = xa + (xb - xa) * balance;
        balance += balance_increment;
        parameter += parameter_increment;
    }
}

void Modulator::Process (const ShortFrame* input, ShortFrame* output, size_t size) noexcept
{
    size = std::min (size, kMaxBlockSize);
    // Bypass leaves last_parameters_ alone, so the ramps resume from the settings of the last
    // processed block.
    if (bypassed_)
    {
        std::copy (input, input + size, output);
        return;
    }
    if (easter_egg_)
    {
        ProcessEasterEgg (input, output, size);
        return;
    }

    const Parameters& p = parameters_;
    const Parameters& last = last_parameters_;
    const float algorithm = p.modulationAlgorithm;
    // 0 up to an algorithm of 0.675, 1 from 0.725 on, and 0.5 at 0.7, where the engine changes.
    // 0.69 gives 0.3: still cross-modulation, with the vocoder's carrier already blending in.
    const float vocoderAmount = std::clamp ((algorithm - 0.7f) * 20.0f + 0.5f, 0.0f, 1.0f);
    float* carrier = channel_buffer_[CARRIER];
    float* modulator = channel_buffer_[MODULATOR];
    float* aux = channel_buffer_[AUX];
    const int16_t* frames = &input[0].l;
    const int shape = p.carrierShape;

    const float limit = 1.0f - vocoderAmount;
    if (vocoderAmount >= 0.5f)
    {
        // Must precede the amplifiers: it decides whether the external carrier is needed and
        // updates the drive used for it.
        const bool external = SelectVocoderCarrier (shape);
        if (external)
        {
            std::fill (aux, aux + size, 0.0f);
            input_amps_[0].Process (vocoder_external_drive_, limit, frames, vocoder_external_, aux, 2, size);
        }
        input_amps_[1].Process (p.channelDrive[1], limit, frames + 1, modulator, aux, 2, size);
        RenderVocoderCarrier (external, frames, carrier, size);
    }
    else
    {
        if (shape == 0)
        {
            std::fill (aux, aux + size, 0.0f);
            input_amps_[0].Process (p.channelDrive[0], limit, frames, carrier, aux, 2, size);
        }
        input_amps_[1].Process (p.channelDrive[1], limit, frames + 1, modulator, aux, 2, size);
    }

    if (shape != 0 && vocoderAmount < 0.5f)
    {
        for (size_t k = 0; k < size; ++k)
            fm_buffer_[k] = static_cast<float> (input[k].l) * kToFloat;
        const auto xmodShape = static_cast<OscillatorShape> (shape - 1);
        const auto vocoderShape = static_cast<OscillatorShape> (shape + 1);
        if (vocoderAmount == 0.0f)
        {
            RenderXmodCarrier (xmodShape, p.note, aux, size);
            for (size_t k = 0; k < size; ++k)
                carrier[k] = aux[k] * 0.5f;
        }
        else
        {
            RenderXmodCarrier (xmodShape, p.note, carrier, size);
            const float gain = vocoder_carrier_oscs_[std::clamp (shape, 1, kVocoderShapes) - 1].Render (vocoderShape, p.note, fm_buffer_, aux, size, random_);
            // As the amount nears 0.5, w nears 1 and the buffers approach what
            // RenderVocoderCarrier delivers, raw in aux and scaled by gain in carrier, so the
            // carrier does not jump when the engine changes.
            const float w = 2.0f * vocoderAmount;
            for (size_t k = 0; k < size; ++k)
            {
                const float a = carrier[k];
                const float b = aux[k];
                aux[k] = a + (b - a) * w;
                carrier[k] = 0.5f * a + (gain * b - 0.5f * a) * w;
            }
        }
    }

    float x;
    if (vocoderAmount < 0.5f)
    {
        const size_t oversampledSize = size * kOversampling;
        upsampler_[0].Process (carrier, oversampled_[0], size);
        upsampler_[1].Process (modulator, oversampled_[1], size);

        // The integer part picks the pair, the rest is the balance: 0.3 gives 2.4, so pair 2 at
        // balance 0.4. The cap at 5.999 keeps the index within the six entries.
        const float a = stmlib::ClampIndex (algorithm * 8.0f, 0.0f, 5.999f);
        const float a0 = stmlib::ClampIndex (last.modulationAlgorithm * 8.0f, 0.0f, 5.999f);
        const int pair = static_cast<int> (a);
        const int pair0 = static_cast<int> (a0);
        const float balance = a - static_cast<float> (pair);
        // A balance that belonged to another pair has no meaning in this one, so a change of pair
        // starts without a ramp.
        const float balance0 = pair0 == pair ? a0 - static_cast<float> (pair0) : balance;

        // The curve bends from p at algorithm 0 to p squared at 1; with both at 0.5 it gives 0.5 *
        // 0.75 = 0.375.
        const float parameter = p.modulationParameter * (1.0f - algorithm + algorithm * p.modulationParameter);
        const float lastAlgorithm = last.modulationAlgorithm;
        const float parameter0 = last.modulationParameter * (1.0f - lastAlgorithm + lastAlgorithm * last.modulationParameter);

        (this->*xmod_table_[std::clamp (pair, 0, 5)]) (balance0, balance, parameter0, parameter,
                                                       oversampled_[1], oversampled_[0], oversampled_[0], oversampledSize);
        downsampler_.Process (oversampled_[0], carrier, oversampledSize);
        x = vocoderAmount;
    }
    else
    {
        const float g = std::clamp ((algorithm - 0.75f) * 4.0f, 0.0f, 1.0f);
        vocoder_.set_release ((2.0f - g) * g);
        vocoder_.set_formant_shift (p.modulationParameter);
        vocoder_.Process (modulator, carrier, carrier, size);
        x = 1.0f - vocoderAmount;
    }

    // From either engine the fade reaches 1 at an amount of 0.5, where the main output is the
    // modulator alone, which hides the switch. An amount of 0 or 1 adds no dry signal.
    const float fade = 2.0f * x;
    if (fade != 0.0f)
        for (size_t k = 0; k < size; ++k)
            carrier[k] += (modulator[k] - carrier[k]) * fade;

    for (size_t k = 0; k < size; ++k)
    {
        output[k].l = stmlib::TruncateToShort (carrier[k] * 32768.0f);
        output[k].r = stmlib::TruncateToShort (aux[k] * 16384.0f);
    }
    last_parameters_ = parameters_;
}

// A new shape is accepted only when no fade is running. A change during a fade waits, and is
// picked up by a later call because the caller passes the wanted shape each time.
void Modulator::RenderXmodCarrier (int shape, float note, float* out, size_t size) noexcept
{
    shape = std::clamp (shape, 0, kXmodShapes - 1);
    if (xmod_shape_ < 0)
        xmod_shape_ = shape;
    else if (shape != xmod_shape_ && xmod_fade_left_ == 0)
    {
        xmod_fade_from_ = xmod_shape_;
        xmod_shape_ = shape;
        xmod_fade_left_ = kCarrierFadeSamples;
    }
    // Unheard shapes are rendered too, so that their oscillators keep moving and a newly chosen
    // one does not resume from an old state. Buffer 0 takes the outgoing carrier, buffer 1 the
    // discarded output.
    for (int s = 0; s < kXmodShapes; ++s)
    {
        float* to = s == xmod_shape_ ? out : (s == xmod_fade_from_ && xmod_fade_left_ > 0 ? xmod_fade_buffer_[0] : xmod_fade_buffer_[1]);
        xmod_carrier_oscs_[s].Render (static_cast<OscillatorShape> (s), note, fm_buffer_, to, size, random_);
    }
    CrossFade (xmod_fade_buffer_[0], out, xmod_fade_left_, size);
}

void Modulator::CrossFade (const float* from, float* out, int32_t& left, size_t size) noexcept
{
    if (left <= 0)
        return;
    for (size_t k = 0; k < size; ++k)
    {
        // Counting down gives the last fade sample a weight of exactly 1, and later samples keep
        // it: with left = 4, remaining is 0 from k = 3 on.
        const int32_t remaining = std::max<int32_t> (0, left - static_cast<int32_t> (k) - 1);
        const float a = 1.0f - static_cast<float> (remaining) / static_cast<float> (kCarrierFadeSamples);
        out[k] = from[k] + (out[k] - from[k]) * a;
    }
    left = std::max<int32_t> (0, left - static_cast<int32_t> (size));
}

bool Modulator::SelectVocoderCarrier (int shape) noexcept
{
    shape = std::clamp (shape, 0, kVocoderShapes);
    if (vocoder_shape_ < 0)
        vocoder_shape_ = shape;
    else if (shape != vocoder_shape_ && vocoder_fade_left_ == 0)
    {
        vocoder_fade_from_ = vocoder_shape_;
        vocoder_shape_ = shape;
        vocoder_fade_left_ = kCarrierFadeSamples;
    }
    // Follows the setting only while the external carrier is requested; during its fade-out the
    // last drive is held.
    if (shape == 0)
        vocoder_external_drive_ = parameters_.channelDrive[0];
    // True while the external signal is requested, heard or fading out, since the caller must then
    // fill vocoder_external_.
    return shape == 0 || vocoder_shape_ == 0 || (vocoder_fade_left_ > 0 && vocoder_fade_from_ == 0);
}

void Modulator::RenderVocoderCarrier (bool external, const int16_t* frames, float* out, size_t size) noexcept
{
    float* aux = channel_buffer_[AUX];
    // While the left input serves as a carrier it must not modulate the oscillators as well, so
    // they get the zero buffer.
    const float* modulation = no_modulation_;
    if (! external)
    {
        for (size_t k = 0; k < size; ++k)
            fm_buffer_[k] = static_cast<float> (frames[2 * k]) * kToFloat;
        modulation = fm_buffer_;
    }

    // One carrier into `to`; the heard oscillator's raw output goes to the aux channel.
    const auto render = [&] (int32_t s, float* to, bool heard)
    {
        if (s == 0)
        {
            std::copy (vocoder_external_, vocoder_external_ + size, to);
            return;
        }
        // The outgoing oscillator works in its own buffer, so that aux is left to the heard one.
        float* raw = heard ? aux : to;
        const float gain = vocoder_carrier_oscs_[s - 1].Render (static_cast<OscillatorShape> (s + 1), parameters_.note, modulation, raw, size, random_);
        for (size_t k = 0; k < size; ++k)
            to[k] = raw[k] * gain;
    };
    if (vocoder_fade_left_ > 0)
        render (vocoder_fade_from_, vocoder_fade_buffer_, false);
    render (vocoder_shape_, out, true);
    CrossFade (vocoder_fade_buffer_, out, vocoder_fade_left_, size);
}

void Modulator::ProcessEasterEgg (const ShortFrame* input, ShortFrame* output, size_t size) noexcept
{
    const Parameters& p = parameters_;
    float* ci = channel_buffer_[0];
    float* cq = channel_buffer_[1];

    if (p.carrierShape != 0)
    {
        const float centred = p.shiftAmount - 0.5f;
        // a is 1 at the centre and 0 from about 0.267 away. It shares out the modulation: added to
        // the shift near the centre, turned into a pitch ratio of up to 60 semitones further out.
        const float a = std::max (0.0f, 1.0f - 14.0f * centred * centred);
        const float x = p.shiftAmount + p.shiftModulation * a;
        const float sign = x >= 0.5f ? 1.0f : -1.0f;
        const float y = 2.0f * std::abs (x - 0.5f);
        // The two curves meet at y = 0.4, since 62.5 * 0.064 = 4. At y = 1 the interval is 108
        // semitones, nine octaves, giving 4 * 512 = 2048.
        const float magnitude = y <= 0.4f ? 62.5f * y * y * y : 4.0f * stmlib::RatioFromSemitones ((y - 0.4f) * 180.0f);
        const float frequency = sign * magnitude * stmlib::RatioFromSemitones ((1.0f - a) * 60.0f * p.shiftModulation * sign);
        shift_osc_.Render (static_cast<float> (p.carrierShape - 1) * 0.5f, frequency, ci, cq, size);
    }
    else
    {
        stmlib::BlockRamp phase (last_parameters_.phaseShift, p.phaseShift, size);
        for (size_t k = 0; k < size; ++k)
        {
            float i, q;
            carrier_hilbert_.Process (static_cast<float> (input[k].l) * kToFloat, &i, &q);
            const float position = stmlib::ClampIndex (phase.Next(), 0.0f, 1.0f) * 1024.0f;
            const int n = static_cast<int> (position);
            const float w = position - static_cast<float> (n);
            const float s = lut_sin[n] + (lut_sin[n + 1] - lut_sin[n]) * w;
            // 256 of 1024 steps is a quarter turn, so the sine table yields the cosine.
            const float c = lut_sin[n + 256] + (lut_sin[n + 257] - lut_sin[n + 256]) * w;
            ci[k] = q * c + i * s;
            cq[k] = q * s - i * c;
        }
    }

    stmlib::BlockRamp feedbackAmount (last_parameters_.channelDrive[0], p.channelDrive[0], size);
    stmlib::BlockRamp dryWet (last_parameters_.channelDrive[1], p.channelDrive[1], size);
    stmlib::BlockRamp balance (last_parameters_.modulationParameter, p.modulationParameter, size);
    for (size_t k = 0; k < size; ++k)
    {
        const float d = feedbackAmount.Next();
        const float m = dryWet.Next();
        const float b = balance.Next();
        float s = static_cast<float> (input[k].r) * kToFloat;
        if (p.carrierShape != 0)
            s += static_cast<float> (input[k].l) * kToFloat;
        const float g1 = (2.0f - d) * d;
        // Applying the curve twice makes the feedback rise early: d = 0.5 gives 0.75, then 0.9375.
        // At d = 0 the gain is 0 and neither feedback nor clipping acts.
        const float g = (2.0f - g1) * g1;
        const float tilt = b - 0.5f;
        const float fed = s + g * feedback_ * (1.0f + 2.0f * tilt * tilt);
        const float saturated = stmlib::SoftClip (fed);
        const float driven = s + (saturated - s) * g;

        float mi, mq;
        signal_hilbert_.Process (driven, &mi, &mq);
        // With each pair as the cosine and sine of an angle, these are the cosines of the sum and
        // of the difference, so each holds one sideband.
        const float up = ci[k] * mi - cq[k] * mq;
        const float down = ci[k] * mi + cq[k] * mq;
        const float fadeIn = stmlib::LookupLinear (lut_xfade_in, b, 256.0f);
        const float fadeOut = stmlib::LookupLinear (lut_xfade_out, b, 256.0f);
        const float main = up * fadeIn + down * fadeOut;
        const float other = up * fadeOut + down * fadeIn;
        output[k].l = stmlib::TruncateToShort ((main + (s - main) * (1.0f - m)) * 32768.0f);
        output[k].r = stmlib::TruncateToShort ((other + (s - other) * (1.0f - m)) * 32768.0f);
        // Smooths the shifted signal for the next sample's feedback, taken before the dry/wet mix
        // so that m does not alter the loop.
        feedback_ += (main - feedback_) * 0.2f;
    }

    last_parameters_ = parameters_;
    // The next block's ramps continue from where these ended, not from the targets, so rounding
    // along the ramp leaves no step.
    last_parameters_.channelDrive[0] = feedbackAmount.value;
    last_parameters_.channelDrive[1] = dryWet.value;
    last_parameters_.modulationParameter = balance.value;
}
} // namespace warps
