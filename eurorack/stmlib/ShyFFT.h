#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace stmlib
{
/** Twiddle source of the transform: a unit phasor advanced by a fixed rotation,
    kept in double precision so that its error stays far below float rounding. */
struct RotationPhasor
{
    RotationPhasor (double angle) : stepRe (std::cos (angle)), stepIm (std::sin (angle)) {}

    void Next()
    {
        const double r = re * stepRe - im * stepIm;
        im = re * stepIm + im * stepRe;
        re = r;
    }

    double re = 1.0, im = 0.0;
    double stepRe, stepIm;
};

/** In-place radix-2 real FFT of N points (a power of two), computed as an N/2-point
    complex transform of the even and odd samples.

    Spectrum layout: entry 0 holds the real part of bin 0 (DC), entries 1 .. N/2 - 1
    the real parts of bins 1 .. N/2 - 1, entry N/2 the real part of bin N/2
    (Nyquist) and entry N/2 + j the imaginary part of bin j (j = 1 .. N/2 - 1).

    Scaling: Direct is the plain DFT, X_k = sum x_n e^(-2 pi i k n / N);
    Inverse gives x_n = X_0 / 2 + sum_{k=1}^{N/2-1} (Re X_k cos - Im X_k sin)(2 pi k n / N)
    + X_{N/2} (-1)^n / 2, so Inverse(Direct(x)) = (N / 2) x.

    Both transforms use their input as workspace: it is overwritten, and input and
    output must be distinct arrays of N floats. */
template <typename T, size_t N, typename Phasor = RotationPhasor>
class ShyFFT
{
public:
    static_assert (N >= 4 && (N & (N - 1)) == 0, "N is a power of two");
    static constexpr size_t kHalf = N / 2;

    void Init() {}

    void Direct (T* input, T* output)
    {
        // The even and odd samples as the real and imaginary parts of N/2 points.
        Complex (input, -1.0);
        const double step = -2.0 * kPi / static_cast<double> (N);
        output[0] = input[0] + input[1];
        output[kHalf] = input[0] - input[1];
        Phasor w (step);
        w.Next();
        for (size_t k = 1; k < kHalf; ++k, w.Next())
        {
            const double zr = input[2 * k], zi = input[2 * k + 1];
            const double cr = input[2 * (kHalf - k)], ci = -static_cast<double> (input[2 * (kHalf - k) + 1]);
            const double er = 0.5 * (zr + cr), ei = 0.5 * (zi + ci);
            // (z - conj z') / 2i
            const double orr = 0.5 * (zi - ci), oi = -0.5 * (zr - cr);
            output[k] = static_cast<T> (er + w.re * orr - w.im * oi);
            output[kHalf + k] = static_cast<T> (ei + w.re * oi + w.im * orr);
        }
    }

    void Inverse (T* input, T* output)
    {
        // Even and odd half spectra recombined into one N/2-point spectrum.
        const double step = 2.0 * kPi / static_cast<double> (N);
        output[0] = 0.5f * (input[0] + input[kHalf]);
        output[1] = 0.5f * (input[0] - input[kHalf]);
        Phasor w (step);
        w.Next();
        for (size_t k = 1; k < kHalf; ++k, w.Next())
        {
            const double xr = input[k], xi = input[kHalf + k];
            const double cr = input[kHalf - k];
            const double ci = kHalf - k == 0 ? 0.0 : -static_cast<double> (input[N - k]);
            const double er = 0.5 * (xr + cr), ei = 0.5 * (xi + ci);
            const double dr = 0.5 * (xr - cr), di = 0.5 * (xi - ci);
            const double orr = dr * w.re - di * w.im, oi = dr * w.im + di * w.re;
            // Z = E + i O
            output[2 * k] = static_cast<T> (er - oi);
            output[2 * k + 1] = static_cast<T> (ei + orr);
        }
        Complex (output, 1.0);
    }

private:
    static constexpr double kPi = 3.14159265358979323846;

    /** Unscaled in-place complex transform of N/2 interleaved points; sign -1 is
        the forward direction. */
    static void Complex (T* data, double sign)
    {
        const size_t n = kHalf;
        for (size_t i = 1, j = 0; i < n; ++i)
        {
            size_t bit = n >> 1;
            for (; (j & bit) != 0; bit >>= 1)
                j ^= bit;
            j |= bit;
            if (i < j)
            {
                std::swap (data[2 * i], data[2 * j]);
                std::swap (data[2 * i + 1], data[2 * j + 1]);
            }
        }
        for (size_t half = 1; half < n; half <<= 1)
        {
            Phasor w (sign * kPi / static_cast<double> (half));
            for (size_t j = 0; j < half; ++j, w.Next())
            {
                const auto wr = static_cast<T> (w.re), wi = static_cast<T> (w.im);
                for (size_t start = j; start < n; start += 2 * half)
                {
                    T* a = data + 2 * start;
                    T* b = data + 2 * (start + half);
                    const T tr = b[0] * wr - b[1] * wi;
                    const T ti = b[0] * wi + b[1] * wr;
                    b[0] = a[0] - tr;
                    b[1] = a[1] - ti;
                    a[0] += tr;
                    a[1] += ti;
                }
            }
        }
    }
};
} // namespace stmlib
