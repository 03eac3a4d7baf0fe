#include "platform/virtual/VirtualKeyboardLayout.h"

#include "platform/MacKeyboard.h"

namespace diruzu::platform::virtualdesktop {

std::optional<QChar> characterForKey(std::uint16_t code, bool shift)
{
    for (const auto& entry : mackeyboard::characterKeys) {
        if (entry.code == code)
            return QChar::fromLatin1(shift ? entry.shifted : entry.plain);
    }
    return std::nullopt;
}

std::optional<std::pair<std::uint16_t, bool>> keyForCharacter(QChar character)
{
    for (const auto& entry : mackeyboard::characterKeys) {
        if (QChar::fromLatin1(entry.plain) == character)
            return std::make_pair(entry.code, false);
        if (QChar::fromLatin1(entry.shifted) == character)
            return std::make_pair(entry.code, true);
    }
    return std::nullopt;
}

}  // namespace diruzu::platform::virtualdesktop
