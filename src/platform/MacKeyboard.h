#pragma once

// The Mac keyboard and wheel as their events carry them: the virtual key
// codes (the US ANSI layout's, as the system's kVK names number them), the
// character each character key types plain and with Shift, and how far one
// line of the scroll wheel moves content. Whatever names a key by its code,
// or turns wheel lines into points, reads it here: the desktop that delivers
// the events and the code that posts or receives them must agree.

#include <cstdint>

namespace diruzu::mackeyboard {

using KeyCode = std::uint16_t;

// A key that types a character.
struct CharacterKey {
    KeyCode code;
    char plain;
    char shifted;
};

// Every character key of the US ANSI layout, space among them.
inline constexpr CharacterKey characterKeys[] = {
    {0, 'a', 'A'},  {1, 's', 'S'},  {2, 'd', 'D'},   {3, 'f', 'F'},  {4, 'h', 'H'},  {5, 'g', 'G'},   {6, 'z', 'Z'},
    {7, 'x', 'X'},  {8, 'c', 'C'},  {9, 'v', 'V'},   {11, 'b', 'B'}, {12, 'q', 'Q'}, {13, 'w', 'W'},  {14, 'e', 'E'},
    {15, 'r', 'R'}, {16, 'y', 'Y'}, {17, 't', 'T'},  {18, '1', '!'}, {19, '2', '@'}, {20, '3', '#'},  {21, '4', '$'},
    {22, '6', '^'}, {23, '5', '%'}, {24, '=', '+'},  {25, '9', '('}, {26, '7', '&'}, {27, '-', '_'},  {28, '8', '*'},
    {29, '0', ')'}, {30, ']', '}'}, {31, 'o', 'O'},  {32, 'u', 'U'}, {33, '[', '{'}, {34, 'i', 'I'},  {35, 'p', 'P'},
    {37, 'l', 'L'}, {38, 'j', 'J'}, {39, '\'', '"'}, {40, 'k', 'K'}, {41, ';', ':'}, {42, '\\', '|'}, {43, ',', '<'},
    {44, '/', '?'}, {45, 'n', 'N'}, {46, 'm', 'M'},  {47, '.', '>'}, {49, ' ', ' '}, {50, '`', '~'},
};

// The code of the key that types `plain` without Shift (a compile-time
// error in a constant expression when no key does).
constexpr KeyCode characterKeyCode(char plain)
{
    for (const CharacterKey& key : characterKeys) {
        if (key.plain == plain) {
            return key.code;
        }
    }
    throw "no key types this character";
}

// Keys that are named rather than typed.
namespace keycode {
inline constexpr KeyCode returnKey = 36;
inline constexpr KeyCode tab = 48;
inline constexpr KeyCode space = 49;
inline constexpr KeyCode deleteKey = 51;
inline constexpr KeyCode escape = 53;
inline constexpr KeyCode command = 55;
inline constexpr KeyCode shift = 56;
inline constexpr KeyCode option = 58;
inline constexpr KeyCode control = 59;
inline constexpr KeyCode keypadEnter = 76;
inline constexpr KeyCode home = 115;
inline constexpr KeyCode pageUp = 116;
inline constexpr KeyCode forwardDelete = 117;
inline constexpr KeyCode end = 119;
inline constexpr KeyCode pageDown = 121;
inline constexpr KeyCode left = 123;
inline constexpr KeyCode right = 124;
inline constexpr KeyCode down = 125;
inline constexpr KeyCode up = 126;
}  // namespace keycode

// F1 to F12, in order.
inline constexpr KeyCode functionKeys[] = {122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111};

// One line of a scroll-wheel event moves content this far.
inline constexpr double scrollWheelPointsPerLine = 10;

}  // namespace diruzu::mackeyboard
