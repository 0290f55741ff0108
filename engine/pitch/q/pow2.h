#pragma once

#include <cstddef>
#include <type_traits>

namespace cycfi
{
// 2^n for a floating-point type, exact for every n the type can hold.
template <typename T>
constexpr T pow2 (std::size_t n)
{
    static_assert (std::is_same<T, float>::value || std::is_same<T, double>::value,
                   "pow2 is defined for float and double");
    return (n == 0) ? T (1) : T (2) * pow2<T> (n - 1);
}
} // namespace cycfi
