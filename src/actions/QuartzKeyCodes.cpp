#include "actions/QuartzKeyCodes.h"

#include "actions/ActionExecutorError.h"
#include "core/Text.h"
#include "platform/MacKeyboard.h"

#include <iterator>

namespace diruzu::QuartzKeyCodes {

const std::map<char32_t, VirtualKeyCode>& characterTable()
{
    static const std::map<char32_t, VirtualKeyCode> table = [] {
        std::map<char32_t, VirtualKeyCode> characters;
        for (const mackeyboard::CharacterKey& key : mackeyboard::characterKeys) {
            // A blank is named ("space"), never typed as one.
            if (key.plain != ' ') {
                characters.emplace(static_cast<char32_t>(key.plain), key.code);
            }
        }
        return characters;
    }();
    return table;
}

const std::map<QString, VirtualKeyCode>& nameTable()
{
    using namespace mackeyboard::keycode;
    static const std::map<QString, VirtualKeyCode> table = [] {
        std::map<QString, VirtualKeyCode> names{
            {"return", returnKey},
            {"enter", returnKey},
            {"tab", tab},
            {"space", space},
            {"delete", deleteKey},
            {"escape", escape},
            {"left", left},
            {"right", right},
            {"down", down},
            {"up", up},
            {"pageup", pageUp},
            {"pagedown", pageDown},
            {"home", home},
            {"end", end},
            {"forwarddelete", forwardDelete},
        };
        for (std::size_t index = 0; index < std::size(mackeyboard::functionKeys); ++index) {
            names.emplace(QStringLiteral("f%1").arg(index + 1), mackeyboard::functionKeys[index]);
        }
        return names;
    }();
    return table;
}

VirtualKeyCode keyCode(const QString& keyText)
{
    const QString lowered = text::lowercased(keyText);
    if (text::graphemeCount(lowered) == 1) {
        const auto scalars = lowered.toUcs4();
        if (auto it = characterTable().find(scalars.first()); it != characterTable().end()) {
            return it->second;
        }
    }
    if (auto it = nameTable().find(lowered); it != nameTable().end()) {
        return it->second;
    }
    throw ActionExecutorError::unparseableKeyboardShortcut(keyText);
}

std::optional<QuartzModifierKey> hardwareModifier(const QString& word)
{
    using namespace mackeyboard::keycode;
    static const std::map<QString, QuartzModifierKey> table{
        {"cmd", {command, kCommandFlag}},     {"command", {command, kCommandFlag}}, {"shift", {shift, kShiftFlag}},
        {"option", {option, kOptionFlag}},    {"alt", {option, kOptionFlag}},       {"ctrl", {control, kControlFlag}},
        {"control", {control, kControlFlag}},
    };
    if (auto it = table.find(word); it != table.end()) {
        return it->second;
    }
    return std::nullopt;
}

}  // namespace diruzu::QuartzKeyCodes
