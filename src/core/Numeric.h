#pragma once

// Turning a double into an integer. A plain cast of a value outside the
// integer's range (or of NaN or an infinity) is undefined behaviour, and such
// values do arrive: from the settings file, from scenario files, from other
// apps' accessibility values. Every conversion goes through one of these.

#include <cmath>
#include <concepts>
#include <limits>
#include <optional>

namespace diruzu::numeric {

namespace detail {

// 2^digits as a double: the first whole number past the range of `Int`.
// Exact, as every power of two up to 2^1023 is.
template <std::integral Int>
constexpr double firstValueAbove()
{
    double value = 1.0;
    for (int i = 0; i < std::numeric_limits<Int>::digits; ++i) {
        value *= 2.0;
    }
    return value;
}

// The lowest value of `Int` as a double (-2^digits or 0), also exact.
template <std::integral Int>
constexpr double lowestValue()
{
    return std::numeric_limits<Int>::is_signed ? -firstValueAbove<Int>() : 0.0;
}

}  // namespace detail

// The value with its fraction dropped toward zero (2.7 → 2, -2.7 → -2), or
// nothing when it is not a finite number or the whole part does not fit.
template <std::integral Int>
std::optional<Int> truncatedInteger(double value)
{
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    const double whole = std::trunc(value);
    if (whole < detail::lowestValue<Int>() || whole >= detail::firstValueAbove<Int>()) {
        return std::nullopt;
    }
    return static_cast<Int>(whole);
}

// The value when it is a whole number that fits (2.0 → 2); nothing for 2.5,
// NaN, the infinities and values outside the range.
template <std::integral Int>
std::optional<Int> wholeInteger(double value)
{
    if (!std::isfinite(value) || std::trunc(value) != value) {
        return std::nullopt;
    }
    return truncatedInteger<Int>(value);
}

// The value with its fraction dropped toward zero, held to the range of
// `Int` (1e300 → the largest value, -inf → the lowest); NaN gives 0.
template <std::integral Int>
Int clampedInteger(double value)
{
    if (std::isnan(value)) {
        return 0;
    }
    if (value <= detail::lowestValue<Int>()) {
        return std::numeric_limits<Int>::min();
    }
    if (value >= detail::firstValueAbove<Int>()) {
        return std::numeric_limits<Int>::max();
    }
    return static_cast<Int>(std::trunc(value));
}

}  // namespace diruzu::numeric
