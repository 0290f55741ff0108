#include "tools/gainstage/Interpolate.h"

#include <cmath>

namespace trl::gainstage
{
namespace
{
constexpr int halfWidth = 16;
constexpr double beta = 7.0;

/** The zeroth-order modified Bessel function of the first kind, by its series. */
double besselI0 (double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 40; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}
} // namespace

std::vector<float> upsample (const std::vector<float>& x, int factor)
{
    if (factor <= 1 || x.empty())
        return x;
    // One set of taps per phase: output k * factor + p, at k + p / factor input samples,
    // weighs input k - halfWidth + 1 + j by the kernel there.
    const int taps = 2 * halfWidth;
    std::vector<double> kernel ((size_t) (factor * taps));
    const double pi = 3.14159265358979323846;
    for (int p = 0; p < factor; ++p)
        for (int j = 0; j < taps; ++j)
        {
            const double t = (double) p / factor + (double) (halfWidth - 1 - j);
            const double sinc = t == 0.0 ? 1.0 : std::sin (pi * t) / (pi * t);
            const double r = t / (double) halfWidth;
            const double window = std::abs (r) < 1.0 ? besselI0 (beta * std::sqrt (1.0 - r * r)) / besselI0 (beta) : 0.0;
            kernel[(size_t) (p * taps + j)] = sinc * window;
        }

    const auto n = (long) x.size();
    std::vector<float> y ((size_t) (n * factor));
    for (long k = 0; k < n; ++k)
        for (int p = 0; p < factor; ++p)
        {
            double sum = 0.0;
            const double* h = kernel.data() + p * taps;
            for (int j = 0; j < taps; ++j)
            {
                const long i = k - halfWidth + 1 + j;
                if (i >= 0 && i < n)
                    sum += h[j] * x[(size_t) i];
            }
            y[(size_t) (k * factor + p)] = (float) sum;
        }
    return y;
}
} // namespace trl::gainstage
