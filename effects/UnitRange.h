#pragma once

namespace kestrun::airwindows::detail
{

// A parameter value that steers a read position or a length, made safe to
// use: NaN and values below 0 become 0, values above 1 (and +inf) become 1.
inline double unitRange (float value) noexcept
{
    if (! (value >= 0.0f))
        return 0.0;
    return value > 1.0f ? 1.0 : static_cast<double> (value);
}

} // namespace kestrun::airwindows::detail
