#pragma once

#include <cstddef>

namespace warps
{
enum SampleRateConversionDirection
{
    SAMPLE_RATE_CONVERSION_DIRECTION_UP = 0,
    SAMPLE_RATE_CONVERSION_DIRECTION_DOWN = 1,
};

/** First halves of the symmetric low-pass prototypes, each summing to 1 in full. */
struct SrcPrototype
{
    static constexpr float ratio3[18] = {
        7.0372582e-05f, 0.00031330454f, 0.00083878567f, 0.0016158357f, 0.002304029f, 0.0021748587f,
        0.00028599519f, -0.0040115537f, -0.010345655f, -0.01671165f, -0.019423809f, -0.013946032f,
        0.0034613041f, 0.033818487f, 0.074084312f, 0.11718088f, 0.15366918f, 0.17462136f,
    };
    static constexpr float ratio4[24] = {
        -0.00015035929f, -0.00027900687f, -0.00038689247f, -0.00032215202f, 6.9672154e-05f, 0.00088233571f,
        0.0020507891f, 0.0032724265f, 0.0040004998f, 0.0035476866f, 0.0013077597f, -0.0029447891f,
        -0.0087668467f, -0.014883131f, -0.019249834f, -0.019394755f, -0.012996242f, 0.0014259293f,
        0.023898996f, 0.052666515f, 0.084282763f, 0.11416509f, 0.13750219f, 0.15030135f,
    };
    static constexpr float ratio6[24] = {
        7.2621311e-05f, -0.00038283825f, -0.00078396843f, -0.0014624341f, -0.0023898319f, -0.0035213223f,
        -0.0047551813f, -0.0059214472f, -0.006783105f, -0.0070483023f, -0.0063941996f, -0.0045013013f,
        -0.0010948357f, 0.0040118163f, 0.010877421f, 0.019402761f, 0.02931555f, 0.040174719f,
        0.05139574f, 0.062294953f, 0.072148725f, 0.080262139f, 0.086039267f, 0.089043051f,
    };

    static constexpr const float* half (size_t ratio) { return ratio == 3 ? ratio3 : (ratio == 4 ? ratio4 : ratio6); }
};

/** The filter of one converter: the prototype mirrored to its full length, scaled by
    the ratio for the up direction. */
template <SampleRateConversionDirection direction, size_t ratio, size_t taps>
struct SRC_FIR
{
    static_assert (taps % 2 == 0 && taps % ratio == 0, "an even tap count that the ratio divides");
    float h[taps];

    constexpr SRC_FIR() : h()
    {
        const float* half = SrcPrototype::half (ratio);
        const float scale = direction == SAMPLE_RATE_CONVERSION_DIRECTION_UP ? static_cast<float> (ratio) : 1.0f;
        for (size_t i = 0; i < taps / 2; ++i)
        {
            h[i] = half[i] * scale;
            h[taps - 1 - i] = half[i] * scale;
        }
    }
};

template <SampleRateConversionDirection direction, size_t ratio, size_t taps>
struct SampleRateConverter;

/** Up by the ratio: each input makes ratio outputs from the last taps / ratio inputs. */
template <size_t ratio, size_t taps>
struct SampleRateConverter<SAMPLE_RATE_CONVERSION_DIRECTION_UP, ratio, taps>
{
    static constexpr size_t historySize = taps / ratio;
    static constexpr SRC_FIR<SAMPLE_RATE_CONVERSION_DIRECTION_UP, ratio, taps> fir {};

    float history_[historySize]; // newest first

    void Init() noexcept
    {
        for (float& x : history_)
            x = 0.0f;
    }

    void Process (const float* in, float* out, size_t inputCount) noexcept
    {
        for (size_t n = 0; n < inputCount; ++n)
        {
            for (size_t k = historySize - 1; k > 0; --k)
                history_[k] = history_[k - 1];
            history_[0] = in[n];
            for (size_t j = 0; j < ratio; ++j)
            {
                float sum = 0.0f;
                for (size_t k = 0; k < historySize; ++k)
                    sum += fir.h[j + k * ratio] * history_[k];
                *out++ = sum;
            }
        }
    }
};

/** Down by the ratio: one output per whole group of ratio inputs. The history is kept
    twice in a row so that every dot product reads taps contiguous values. */
template <size_t ratio, size_t taps>
struct SampleRateConverter<SAMPLE_RATE_CONVERSION_DIRECTION_DOWN, ratio, taps>
{
    static constexpr SRC_FIR<SAMPLE_RATE_CONVERSION_DIRECTION_DOWN, ratio, taps> fir {};

    float history_[taps * 2];
    size_t writePosition_;

    void Init() noexcept
    {
        for (float& x : history_)
            x = 0.0f;
        writePosition_ = taps - 1;
    }

    void Process (const float* in, float* out, size_t inputCount) noexcept
    {
        if (inputCount % ratio != 0)
            return;
        for (size_t n = 0; n < inputCount; n += ratio)
        {
            for (size_t j = 0; j < ratio; ++j)
            {
                writePosition_ = writePosition_ == 0 ? taps - 1 : writePosition_ - 1;
                history_[writePosition_] = in[n + j];
                history_[writePosition_ + taps] = in[n + j];
            }
            const float* x = history_ + writePosition_; // x[0] is the newest input
            float sum = 0.0f;
            for (size_t j = 0; j < taps; ++j)
                sum += fir.h[j] * x[j];
            *out++ = sum;
        }
    }
};
} // namespace warps
