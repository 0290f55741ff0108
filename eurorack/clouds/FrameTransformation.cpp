/*
 * Turns a spectrum into magnitudes and 16-bit phases, keeps the magnitudes in a bank of textures
 * scanned by position, reshapes what is read back and rebuilds a spectrum in the same buffer.
 * Process fixes the order: analysis and storing, both skipped while frozen, then replay, warp,
 * shift, optional glitch, quantisation, phases and the way back. The two halves of fft_out take
 * turns as input and output, and the magnitudes must end in the lower half with the phases in the
 * upper. The stored phases and their deltas persist between frames and keep a frozen sound moving.
 */
#include "eurorack/clouds/FrameTransformation.h"

#include "eurorack/clouds/Resources.h"
#include "eurorack/stmlib/Dsp.h"
#include "eurorack/stmlib/Resources.h"
#include "eurorack/stmlib/Units.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace clouds
{
namespace
{
    // Rows of the spectral warp: cubic, square, linear and constant coefficients of
    // the source position of a bin as a function of its own (both 0..1).
    constexpr float kWarpPolynomials[6][4] = {
        { 10.5882f, -14.8824f, 5.29412f, 0.0f },
        { -7.3333f, 9.0f, -1.79167f, 0.125f },
        { 0.0f, 0.0f, 1.0f, 0.0f },
        { 0.0f, 0.5f, 0.5f, 0.0f },
        { -7.3333f, 9.5f, -2.41666698f, 0.25f },
        { -7.3333f, 9.5f, -2.41666698f, 0.25f },
    };

    /** Angle of (re, im) in 16-bit turns, from the arcsine of the smaller component
        over the magnitude within its octant. */
    uint16_t Angle (float re, float im, float inverse_magnitude)
    {
        const float ax = std::abs (re), ay = std::abs (im);
        const float smaller = std::min (ax, ay);
        // The smaller component is at most 0.707 of the magnitude, so the index tops out near 362;
        // the clamp guards against an inverse that is slightly off.
        const int index = std::clamp (static_cast<int> (smaller * inverse_magnitude * 512.0f), 0, 512);
        int32_t angle = stmlib::atan_lut[index];
        // 0x4000 is a quarter turn. The octant angle is mirrored at the diagonal, then at the
        // vertical axis, then at the horizontal one, and the order matters: re = -1, im = 1 goes
        // from about 0x2000 to 0x6000.
        if (ay > ax)
            angle = 0x4000 - angle;
        if (re < 0.0f)
            angle = 0x8000 - angle;
        if (im < 0.0f)
            angle = -angle;
        // The cast wraps negative angles into one turn, so -0x2000 becomes 0xE000.
        return static_cast<uint16_t> (angle);
    }
} // namespace

void FrameTransformation::Init (float** textures, int32_t num_textures, int32_t fft_size)
{
    fft_size_ = fft_size;
    size_ = fft_size / 2 - kHighFrequencyTruncation;
    // One slot goes to the phases, so two is the least that leaves a magnitude store, and seven
    // leave six. The caller's array must hold at least two pointers.
    num_textures = std::clamp<int32_t> (num_textures, 2, kMaxNumTextures);
    num_textures_ = num_textures - 1;
    for (int32_t i = 0; i < num_textures; ++i)
        textures_[i] = textures[i];
    // A slot of size_ floats has room for 2 * size_ 16-bit values: the phases first, then their
    // deltas.
    phases_ = reinterpret_cast<uint16_t*> (textures[num_textures - 1]);
    phases_delta_ = phases_ + size_;
    Reset();
}

void FrameTransformation::Reset()
{
    for (int32_t i = 0; i < num_textures_; ++i)
        std::fill (textures_[i], textures_[i] + size_, 0.0f);
    std::fill (phases_, phases_ + 2 * size_, uint16_t { 0 });
    glitch_algorithm_ = 0;
}

void FrameTransformation::Process (const Parameters& parameters, float* fft_out, stmlib::Random& random)
{
    // Magnitudes work in the real half of the spectrum, scratch in the imaginary half.
    float* magnitudes = fft_out;
    float* scratch = fft_out + fft_size_ / 2;
    const float ratio = stmlib::RatioFromSemitones (parameters.pitch);
    const auto& spectral = parameters.spectral;

    if (! parameters.freeze)
    {
        // Freezing skips both calls, so the textures and the measured phase advance keep their
        // last live values.
        RectangularToPolar (fft_out);
        StoreMagnitudes (magnitudes, parameters.position, spectral.refreshRate, random);
    }
    // The replay overwrites the magnitudes just analysed, so live sound is also heard through the
    // textures.
    ReplayMagnitudes (magnitudes, parameters.position);
    // Warp and shift read other bins than the one they write, so neither can work in place. Going
    // out to scratch and back leaves the result in the lower half, where the later steps expect
    // it.
    WarpMagnitudes (magnitudes, scratch, spectral.warp);
    ShiftMagnitudes (scratch, magnitudes, ratio);
    if (parameters.gate)
        AddGlitch (magnitudes, scratch, random);
    QuantizeMagnitudes (magnitudes, spectral.quantization);
    // The glitch was the last user of scratch, so the phases can now take its place.
    auto* phases = reinterpret_cast<uint16_t*> (scratch);
    SetPhases (phases, spectral.phaseRandomization, ratio, parameters.freeze, random);
    PolarToRectangular (fft_out, magnitudes, phases);
    // A new pattern is drawn only while the gate is low, so one pattern holds for as long as the
    // gate stays high.
    if (! parameters.gate)
        glitch_algorithm_ = static_cast<int32_t> ((random.NextWord() >> 16) & 3);
}

void FrameTransformation::RectangularToPolar (float* fft_data)
{
    const int32_t half = fft_size_ / 2;
    fft_data[0] = 0.0f;
    for (int32_t j = 1; j < size_; ++j)
    {
        const float re = fft_data[j];
        const float im = fft_data[half + j];
        const float power = re * re + im * im;
        float magnitude = 0.0f;
        uint16_t angle = 0;
        if (power > 0.0f)
        {
            // Multiplying the power by its inverse root gives the magnitude without a second root:
            // 25 * 0.2 = 5. Zero power is kept out because its inverse root is not finite.
            const float inverse = stmlib::FastInverseSqrt (power);
            magnitude = power * inverse;
            angle = Angle (re, im, inverse);
        }
        fft_data[j] = magnitude;
        // The delta needs the old phase, so it is taken before the overwrite. It wraps modulo one
        // turn: from 65000 to 500 is an advance of 1036.
        phases_delta_[j] = static_cast<uint16_t> (angle - phases_[j]);
        phases_[j] = angle;
    }
}

void FrameTransformation::StoreMagnitudes (const float* magnitudes, float position, float rate, stmlib::Random& random)
{
    // With six stores, position 0.5 gives 2.5, so stores 2 and 3 each get half the weight. At
    // position 1 both indices name the last store and wb is 0. ReplayMagnitudes must use the same
    // mapping to find what was stored here.
    const float where = std::clamp (position, 0.0f, 1.0f) * static_cast<float> (num_textures_ - 1);
    const int32_t i = std::min (static_cast<int32_t> (where), num_textures_ - 1);
    const int32_t next = std::min (i + 1, num_textures_ - 1);
    const float wb = where - static_cast<float> (i);
    const float wa = 1.0f - wb;
    float* a = textures_[i];
    float* b = textures_[next];

    if (rate < 0.5f)
    {
        // Each bin is replaced with probability (2 rate)^2.
        const float p = 2.0f * rate;
        // At rate 0.25 the threshold is 16383, which a quarter of the 16-bit random values do not
        // exceed. At rate 0 a random value of 0 still passes, so a bin is replaced now and then.
        const auto threshold = static_cast<uint32_t> (static_cast<uint16_t> (p * p * 65535.0f));
        for (int32_t j = 0; j < size_; ++j)
            if (threshold >= (random.NextWord() >> 16))
            {
                a[j] += (magnitudes[j] - a[j]) * wa;
                b[j] += (magnitudes[j] - b[j]) * wb;
            }
    }
    else if (rate <= 0.75f)
    {
        // The step falls from 1 at rate 0.5, a full replacement, to 0.5 at rate 0.75.
        const float k = 1.0f - 2.0f * (rate - 0.5f);
        for (int32_t j = 0; j < size_; ++j)
        {
            a[j] += (magnitudes[j] - a[j]) * k * wa;
            b[j] += (magnitudes[j] - b[j]) * k * wb;
        }
    }
    else
    {
        // At rate 0.75 both l and gain are 0.5, which joins the branch above without a jump. At
        // rate 1 a fully weighted store keeps 0.85 of itself and adds 0.745 of the input, so a
        // steady input builds up to about five times its level.
        const float r = 2.0f * (rate - 0.5f);
        const float l = 0.5f + 0.7f * (r - 0.5f);
        const float gain = 0.5f + 2.0f * (l - 0.5f) * (l - 0.5f);
        for (int32_t j = 0; j < size_; ++j)
        {
            a[j] = a[j] * (1.0f - wa * (1.0f - l)) + magnitudes[j] * gain * wa;
            b[j] = b[j] * (1.0f - wb * (1.0f - l)) + magnitudes[j] * gain * wb;
        }
    }
}

void FrameTransformation::ReplayMagnitudes (float* magnitudes, float position)
{
    const float where = std::clamp (position, 0.0f, 1.0f) * static_cast<float> (num_textures_ - 1);
    const int32_t i = std::min (static_cast<int32_t> (where), num_textures_ - 1);
    const int32_t next = std::min (i + 1, num_textures_ - 1);
    const float f = where - static_cast<float> (i);
    const float* a = textures_[i];
    const float* b = textures_[next];
    for (int32_t j = 0; j < size_; ++j)
        magnitudes[j] = a[j] + (b[j] - a[j]) * f;
}

void FrameTransformation::WarpMagnitudes (const float* in, float* out, float warp)
{
    const float w = std::clamp (warp, 0.0f, 1.0f) * 4.0f;
    // Warp 0.5 lands on the linear row, which leaves bins in place. Warp 1 gives row 4 and reads
    // row 5 as well, hence the repeated last row.
    const auto row = static_cast<int32_t> (w);
    const float f = w - static_cast<float> (row);
    float c[4];
    for (int k = 0; k < 4; ++k)
        c[k] = kWarpPolynomials[row][k] + (kWarpPolynomials[row + 1][k] - kWarpPolynomials[row][k]) * f;
    const auto bins = static_cast<float> (size_);
    const float last = static_cast<float> (size_ - 1);
    for (int32_t j = 0; j < size_; ++j)
    {
        const float x = static_cast<float> (j) / bins;
        float source = (((c[0] * x + c[1]) * x + c[2]) * x + c[3]) * bins;
        source = std::clamp (source, 0.0f, last);
        // The cap keeps in[i + 1] inside the array; on the last bin the fraction becomes 1 and
        // that bin is read exactly.
        const auto i = std::min (static_cast<int32_t> (source), size_ - 2);
        const float fraction = source - static_cast<float> (i);
        out[j] = in[i] + (in[i + 1] - in[i]) * fraction;
    }
}

void FrameTransformation::ShiftMagnitudes (const float* in, float* out, float ratio)
{
    // Bin 0 stays silent and bin 1 is the fixed point of the shift, which is why both mappings
    // below count from 1.
    out[0] = 0.0f;
    if (ratio == 1.0f)
    {
        std::copy (in + 1, in + size_, out + 1);
    }
    else if (ratio > 1.0f)
    {
        for (int32_t j = 1; j < size_; ++j)
        {
            // Upwards, each output bin pulls from a lower one: at ratio 2, bin 9 reads bin 5.
            const float source = 1.0f + static_cast<float> (j - 1) / ratio;
            const auto i = static_cast<int32_t> (source);
            const float f = source - static_cast<float> (i);
            out[j] = i + 1 < size_ ? in[i] + (in[i + 1] - in[i]) * f : in[i];
        }
    }
    else
    {
        // Downwards, input bins are pushed and several can land on one output bin, so they are
        // summed. The clearing is needed because out still holds the replayed magnitudes.
        std::fill (out + 1, out + size_, 0.0f);
        for (int32_t j = 1; j < size_; ++j)
        {
            const float target = 1.0f + static_cast<float> (j - 1) * ratio;
            const auto i = static_cast<int32_t> (target);
            const float f = target - static_cast<float> (i);
            // At ratio 0.5, bin 4 aims at 2.5 and gives half of itself to bins 2 and 3.
            out[i] += in[j] * (1.0f - f);
            if (i + 1 < size_)
                out[i + 1] += in[j] * f;
        }
    }
}

void FrameTransformation::AddGlitch (float* magnitudes, float* scratch, stmlib::Random& random)
{
    // True for about one draw in sixteen.
    const auto sparse = [&random] { return ((random.NextWord() >> 16) & 0xF) == 0; };
    switch (glitch_algorithm_)
    {
        case 0:
        {
            // Sample and hold across the bins, the held value growing.
            float held = 0.0f;
            for (int32_t j = 0; j < size_; ++j)
            {
                if (sparse())
                    held = magnitudes[j];
                else
                    held *= 1.01f;
                magnitudes[j] = held;
            }
            break;
        }
        case 1:
        {
            // Stretch: bins read from a position that runs faster than they do.
            const float step = 1.0f + 0.25f * static_cast<float> ((random.NextWord() >> 16) & 7);
            float read = 0.0f;
            for (int32_t j = 0; j < size_; ++j)
            {
                scratch[j] = magnitudes[static_cast<int32_t> (read)];
                read += step;
                // Restarting at 0 keeps the read index below size_; the step lies between 1 and
                // 2.75.
                if (read >= static_cast<float> (size_))
                    read = 0.0f;
            }
            std::copy (scratch, scratch + size_, magnitudes);
            break;
        }
        case 2:
        {
            // One pass finds the two loudest bins, a new maximum pushing the old one into second
            // place. The loudest is then muted and the runner-up raised eightfold.
            int32_t first = 0, second = -1;
            for (int32_t j = 1; j < size_; ++j)
                if (magnitudes[j] > magnitudes[first])
                {
                    second = first;
                    first = j;
                }
                else if (second < 0 || magnitudes[j] > magnitudes[second])
                    second = j;
            magnitudes[first] = 0.0f;
            if (second >= 0)
                magnitudes[second] *= 8.0f;
            break;
        }
        default:
            // The factor grows with the bin number: bin 8 is halved, bin 16 unchanged and bin 160
            // ten times louder.
            for (int32_t j = 0; j < size_; ++j)
                if (sparse())
                    magnitudes[j] *= static_cast<float> (j) / 16.0f;
            break;
    }
}

void FrameTransformation::QuantizeMagnitudes (float* magnitudes, float amount)
{
    // Amounts between 0.48 and 0.52 leave the magnitudes untouched.
    if (amount <= 0.48f)
    {
        const float q = 2.0f * amount;
        // The step is the inverse of the grid spacing. At amount 0, 108 semitones down is 1/512,
        // so the spacing is 2 * 4096 * 512 = 4194304 and anything smaller becomes 0.
        const float step = 0.5f * stmlib::RatioFromSemitones (-(1.0f - q * q) * 108.0f) / 4096.0f;
        for (int32_t j = 0; j < size_; ++j)
            magnitudes[j] = std::trunc (magnitudes[j] * step) / step;
    }
    else if (amount >= 0.52f)
    {
        float peak = 0.0f;
        for (int32_t j = 0; j < size_; ++j)
            peak = std::max (peak, magnitudes[j]);
        // The small constant keeps a silent frame from dividing by zero.
        const float scale = 1.0f / (0.0001f + peak);
        const float blend = 2.0f * (amount - 0.52f);
        for (int32_t j = 0; j < size_; ++j)
        {
            const float o = magnitudes[j] * scale;
            // The curve peaks at 0.42 for o = 0.25 and returns to 0 at o = 1, so strong bins sink
            // while weak ones rise.
            const float shaped = 4.0f * o * (1.0f - o) * (1.0f - o) * (1.0f - o);
            magnitudes[j] = (o + (shaped - o) * blend) * peak;
        }
    }
}

// Random offsets go only into the output, not into phases_, so they do not pile up over frames.
// The delta is read as signed before scaling by ratio, so 65000 counts as a step back of 536.
void FrameTransformation::SetPhases (uint16_t* phases, float randomization, float ratio, bool frozen, stmlib::Random& random)
{
    const float r = std::clamp ((randomization - 0.05f) * 1.06f, 0.0f, 1.0f);
    const auto amount = static_cast<int32_t> (r * r * 32768.0f);
    for (int32_t j = 0; j < size_; ++j)
    {
        const auto d = static_cast<int16_t> (random.NextWord() >> 16);
        // At full amount the product reaches 2^30, which still fits 32 bits, and the shift turns
        // it into up to one full turn either way.
        phases[j] = static_cast<uint16_t> (phases_[j] + ((amount * static_cast<int32_t> (d)) >> 14));
        // While frozen the phases run on by their last measured advance; live, the
        // next analysis sets them again (and measures the advance against them).
        if (frozen)
            phases_[j] = static_cast<uint16_t> (phases_[j]
                                                + static_cast<int32_t> (static_cast<float> (static_cast<int16_t> (phases_delta_[j])) * ratio));
    }
}

// The float at half + j covers phases 2j and 2j + 1, both above j, so the downward loop has
// already used them. Bins from size_ up come out as zero.
void FrameTransformation::PolarToRectangular (float* fft_data, const float* magnitudes, const uint16_t* phases)
{
    const int32_t half = fft_size_ / 2;
    // Backwards: each imaginary part lands over phases that were already read.
    for (int32_t j = half - 1; j >= 1; --j)
    {
        float re = 0.0f, im = 0.0f;
        if (j < size_)
        {
            // Ten bits of phase index a turn of 1024 steps; 256 more is a quarter turn and gives
            // the cosine.
            const int32_t index = phases[j] >> 6;
            const float m = magnitudes[j];
            re = m * lut_sin[index + 256];
            im = m * lut_sin[index];
        }
        fft_data[half + j] = im;
        fft_data[j] = re;
    }
    fft_data[0] = 0.0f;
    fft_data[half] = 0.0f;
}
} // namespace clouds
