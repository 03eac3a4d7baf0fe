#pragma once

// The system appearance the application's views are drawn in (NSAppearance's
// aqua, dark aqua and high-contrast dark aqua), and where it is read. No
// coordinates.

#include "core/NotificationCenter.h"

#include <QString>

namespace diruzu {

enum class Appearance { light, dark, highContrastDark };

// Whether dynamic colours take their dark value: the dark and the
// high-contrast dark appearances.
constexpr bool isDarkAppearance(Appearance appearance)
{
    return appearance == Appearance::dark || appearance == Appearance::highContrastDark;
}

// Posted on `SystemAppearance::notificationCenter()` after the user switched
// the system between light, dark and high-contrast dark.
namespace appearancenotification {
inline const QString didChangeEffectiveAppearance = QStringLiteral("NSApplicationDidChangeEffectiveAppearance");
}  // namespace appearancenotification

// The application's effective appearance (NSApp.effectiveAppearance).
class SystemAppearance {
public:
    virtual ~SystemAppearance() = default;

    virtual Appearance effectiveAppearance() = 0;
    // Where the change notice is posted (main thread); none: an appearance
    // that never changes.
    virtual NotificationCenter* notificationCenter() { return nullptr; }
};

}  // namespace diruzu
