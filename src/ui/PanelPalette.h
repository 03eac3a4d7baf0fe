#pragma once

// The colours the overlay, the panels and the settings window share. Each is
// made once, on first use (thread-safe), and never changes; a dynamic colour
// holds a light and a dark value and is resolved for the appearance it is
// drawn in, so a view repaints with the other value when the appearance
// changes.

#include "platform/Appearance.h"

#include <QColor>
#include <QStringView>

namespace diruzu {

struct PaletteColor {
    QColor light;
    // Drawn in the dark and high-contrast dark appearances.
    QColor dark;

    QColor resolved(Appearance appearance) const { return isDarkAppearance(appearance) ? dark : light; }
    friend bool operator==(const PaletteColor&, const PaletteColor&) = default;
};

namespace PanelPalette {

// A hex colour text to an opaque sRGB colour: surrounding whitespace is
// trimmed, every "#" removed, and an unsigned 64-bit hex number read from the
// start as the platform's scanner reads it ("0x" accepted; nothing readable
// gives 0; more than 16 digits give all bits set). Red, green and blue are
// the number's last six hex digits; there is no three-digit short form.
QColor color(QStringView hex);
// The dark text in dark appearances, the light one otherwise.
PaletteColor dynamicColor(QStringView darkHex, QStringView lightHex);

// The system colours the panels use, as the platform draws them.
const PaletteColor& windowBackground();
const PaletteColor& quaternaryFill();
const PaletteColor& secondaryFill();
const PaletteColor& systemFill();
const PaletteColor& primaryText();
const PaletteColor& secondaryText();
const PaletteColor& tertiaryText();
const PaletteColor& white();
const PaletteColor& accent();
// The product's own colours.
const PaletteColor& accentGreen();
const PaletteColor& accentAmber();
const PaletteColor& coral();
const PaletteColor& cream();
const PaletteColor& brick();

}  // namespace PanelPalette

}  // namespace diruzu
