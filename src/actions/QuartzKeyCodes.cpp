#include "actions/QuartzKeyCodes.h"

#include "actions/ActionExecutorError.h"
#include "core/Text.h"

namespace diruzu::QuartzKeyCodes {

const std::map<char32_t, VirtualKeyCode>& characterTable()
{
    static const std::map<char32_t, VirtualKeyCode> table{
        {U'a', 0},   {U's', 1},  {U'd', 2},  {U'f', 3},  {U'h', 4},  {U'g', 5},   {U'z', 6},  {U'x', 7},
        {U'c', 8},   {U'v', 9},  {U'b', 11}, {U'q', 12}, {U'w', 13}, {U'e', 14},  {U'r', 15}, {U'y', 16},
        {U't', 17},  {U'1', 18}, {U'2', 19}, {U'3', 20}, {U'4', 21}, {U'6', 22},  {U'5', 23}, {U'=', 24},
        {U'9', 25},  {U'7', 26}, {U'-', 27}, {U'8', 28}, {U'0', 29}, {U']', 30},  {U'o', 31}, {U'u', 32},
        {U'[', 33},  {U'i', 34}, {U'p', 35}, {U'l', 37}, {U'j', 38}, {U'\'', 39}, {U'k', 40}, {U';', 41},
        {U'\\', 42}, {U',', 43}, {U'/', 44}, {U'n', 45}, {U'm', 46}, {U'.', 47},  {U'`', 50},
    };
    return table;
}

const std::map<QString, VirtualKeyCode>& nameTable()
{
    static const std::map<QString, VirtualKeyCode> table{
        {"return", 36},  {"enter", 36},     {"tab", 48},    {"space", 49}, {"delete", 51},
        {"escape", 53},  {"left", 123},     {"right", 124}, {"down", 125}, {"up", 126},
        {"pageup", 116}, {"pagedown", 121}, {"home", 115},  {"end", 119},  {"forwarddelete", 117},
        {"f1", 122},     {"f2", 120},       {"f3", 99},     {"f4", 118},   {"f5", 96},
        {"f6", 97},      {"f7", 98},        {"f8", 100},    {"f9", 101},   {"f10", 109},
        {"f11", 103},    {"f12", 111},
    };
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
    static const std::map<QString, QuartzModifierKey> table{
        {"cmd", {55, kCommandFlag}},     {"command", {55, kCommandFlag}}, {"shift", {56, kShiftFlag}},
        {"option", {58, kOptionFlag}},   {"alt", {58, kOptionFlag}},      {"ctrl", {59, kControlFlag}},
        {"control", {59, kControlFlag}},
    };
    if (auto it = table.find(word); it != table.end()) {
        return it->second;
    }
    return std::nullopt;
}

}  // namespace diruzu::QuartzKeyCodes
