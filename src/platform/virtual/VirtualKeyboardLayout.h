#pragma once

// The keyboard of the virtual desktop: the US ANSI layout, between virtual
// key codes and the characters they type.

#include <QChar>

#include <cstdint>
#include <optional>
#include <utility>

namespace diruzu::platform::virtualdesktop {

// The character a key types, shifted or not; none for keys that type none.
std::optional<QChar> characterForKey(std::uint16_t code, bool shift);

// The key code that types a character, and whether it needs Shift.
std::optional<std::pair<std::uint16_t, bool>> keyForCharacter(QChar character);

}  // namespace diruzu::platform::virtualdesktop
