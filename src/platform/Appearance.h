#pragma once

// The system appearance the application's views are drawn in (NSAppearance's
// aqua, dark aqua and high-contrast dark aqua). No coordinates.

namespace diruzu {

enum class Appearance { light, dark, highContrastDark };

// Whether dynamic colours take their dark value: the dark and the
// high-contrast dark appearances.
constexpr bool isDarkAppearance(Appearance appearance)
{
    return appearance == Appearance::dark || appearance == Appearance::highContrastDark;
}

}  // namespace diruzu
