#pragma once

// The macOS virtual key codes the action driver posts itself (US ANSI
// layout), and the modifier keys of the hardware keyboard path.

#include <QString>

#include <cstdint>
#include <map>
#include <optional>

namespace diruzu {

using VirtualKeyCode = std::uint16_t;
// Quartz event flags (CGEventFlags).
using QuartzEventFlags = std::uint64_t;

namespace QuartzKeyCodes {

// Lower-case letters, digits and eleven punctuation characters, by Unicode
// scalar value.
const std::map<char32_t, VirtualKeyCode>& characterTable();
// Canonical key names plus "enter" and the function keys F1 to F12.
const std::map<QString, VirtualKeyCode>& nameTable();

// The code of a key name or single character: the character table first for
// a one-character text, then the name table; no canonicalisation beyond
// lower-casing. Throws ActionExecutorError::unparseableKeyboardShortcut
// carrying the text unchanged.
VirtualKeyCode keyCode(const QString& keyText);

// One modifier of the hardware keyboard path.
struct QuartzModifierKey {
    VirtualKeyCode keyCode = 0;
    QuartzEventFlags flag = 0;
    friend bool operator==(const QuartzModifierKey&, const QuartzModifierKey&) = default;
};

inline constexpr QuartzEventFlags kCommandFlag = 0x100000;
inline constexpr QuartzEventFlags kShiftFlag = 0x20000;
inline constexpr QuartzEventFlags kOptionFlag = 0x80000;
inline constexpr QuartzEventFlags kControlFlag = 0x40000;

// The left Command, Shift, Option and Control keys by their exact lower-case
// words ("cmd", "command", "shift", "option", "alt", "ctrl", "control"); any
// other word, "fn" among them, has none.
std::optional<QuartzModifierKey> hardwareModifier(const QString& word);

}  // namespace QuartzKeyCodes
}  // namespace diruzu
