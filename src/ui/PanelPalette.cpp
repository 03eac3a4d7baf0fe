#include "ui/PanelPalette.h"

#include <QString>

#include <cstdint>
#include <limits>

namespace diruzu {

namespace {

int hexDigitValue(QChar character)
{
    const char16_t c = character.unicode();
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    if (c >= u'A' && c <= u'F') {
        return c - u'A' + 10;
    }
    return -1;
}

// NSScanner's scanHexLongLong: leading whitespace skipped, an optional "0x"
// or "0X", then hex digits; an overflowing number reads as all bits set.
std::uint64_t scanHexUnsigned64(QStringView text)
{
    qsizetype index = 0;
    while (index < text.size() && text.at(index).isSpace()) {
        ++index;
    }
    if (index + 1 < text.size() && text.at(index) == u'0' && (text.at(index + 1) == u'x' || text.at(index + 1) == u'X')
        && index + 2 < text.size() && hexDigitValue(text.at(index + 2)) >= 0) {
        index += 2;
    }
    std::uint64_t value = 0;
    bool overflowed = false;
    for (; index < text.size(); ++index) {
        const int digit = hexDigitValue(text.at(index));
        if (digit < 0) {
            break;
        }
        if (value > (std::numeric_limits<std::uint64_t>::max() >> 4)) {
            overflowed = true;
        }
        value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    return overflowed ? std::numeric_limits<std::uint64_t>::max() : value;
}

PaletteColor fixedColor(QStringView hex)
{
    const QColor value = PanelPalette::color(hex);
    return PaletteColor{value, value};
}

PaletteColor systemColor(QColor light, QColor dark)
{
    return PaletteColor{light, dark};
}

}  // namespace

QColor PanelPalette::color(QStringView hex)
{
    QString text = hex.trimmed().toString();
    text.remove(QLatin1Char('#'));
    const std::uint64_t value = scanHexUnsigned64(text);
    return QColor::fromRgb(int((value >> 16) & 0xFF), int((value >> 8) & 0xFF), int(value & 0xFF));
}

PaletteColor PanelPalette::dynamicColor(QStringView darkHex, QStringView lightHex)
{
    return PaletteColor{color(lightHex), color(darkHex)};
}

// The system colours take the values the platform draws them with in its
// light and dark appearances (labels and fills are translucent black on light,
// translucent white on dark).
const PaletteColor& PanelPalette::windowBackground()
{
    static const PaletteColor value = systemColor(QColor(236, 236, 236), QColor(50, 50, 50));
    return value;
}

const PaletteColor& PanelPalette::quaternaryFill()
{
    static const PaletteColor value = systemColor(QColor(0, 0, 0, 13), QColor(255, 255, 255, 10));
    return value;
}

const PaletteColor& PanelPalette::secondaryFill()
{
    static const PaletteColor value = systemColor(QColor(0, 0, 0, 20), QColor(255, 255, 255, 20));
    return value;
}

const PaletteColor& PanelPalette::systemFill()
{
    static const PaletteColor value = systemColor(QColor(0, 0, 0, 26), QColor(255, 255, 255, 36));
    return value;
}

const PaletteColor& PanelPalette::primaryText()
{
    static const PaletteColor value = systemColor(QColor(0, 0, 0, 217), QColor(255, 255, 255, 217));
    return value;
}

const PaletteColor& PanelPalette::secondaryText()
{
    static const PaletteColor value = systemColor(QColor(0, 0, 0, 128), QColor(255, 255, 255, 140));
    return value;
}

const PaletteColor& PanelPalette::tertiaryText()
{
    static const PaletteColor value = systemColor(QColor(0, 0, 0, 66), QColor(255, 255, 255, 64));
    return value;
}

const PaletteColor& PanelPalette::white()
{
    static const PaletteColor value = systemColor(Qt::white, Qt::white);
    return value;
}

const PaletteColor& PanelPalette::accent()
{
    static const PaletteColor value = systemColor(QColor(0, 122, 255), QColor(10, 132, 255));
    return value;
}

const PaletteColor& PanelPalette::accentGreen()
{
    static const PaletteColor value = dynamicColor(u"#8FD9B6", u"#2F8A63");
    return value;
}

const PaletteColor& PanelPalette::accentAmber()
{
    static const PaletteColor value = dynamicColor(u"#F2C66D", u"#A86E12");
    return value;
}

const PaletteColor& PanelPalette::coral()
{
    static const PaletteColor value = fixedColor(u"#F07F73");
    return value;
}

const PaletteColor& PanelPalette::cream()
{
    static const PaletteColor value = fixedColor(u"#FFF6F1");
    return value;
}

const PaletteColor& PanelPalette::brick()
{
    static const PaletteColor value = fixedColor(u"#B24A3F");
    return value;
}

}  // namespace diruzu
