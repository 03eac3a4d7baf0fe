#include "RazovaDriverCore/AgentCursorStyle.h"

#include "RazovaDriverCore/DebugCrosshair.h"

#include <algorithm>

namespace diruzu {

namespace {

QColor colorFromBytes(int red, int green, int blue)
{
    return QColor::fromRgbF(static_cast<float>(red / 255.0), static_cast<float>(green / 255.0),
                            static_cast<float>(blue / 255.0), 1.0F);
}

// The scanner's reading of a hexadecimal number: white space skipped, an
// optional "0x", then as many hexadecimal digits as there are. Nothing when
// no digit follows.
std::optional<std::uint64_t> scanHexadecimal(const QString& text)
{
    qsizetype index = 0;
    while (index < text.size() && text[index].isSpace()) {
        ++index;
    }
    const QString digits = QStringLiteral("0123456789abcdef");
    if (index + 2 < text.size() && text[index] == QLatin1Char('0') && text[index + 1].toLower() == QLatin1Char('x')
        && digits.contains(text[index + 2].toLower())) {
        index += 2;
    }
    std::uint64_t value = 0;
    bool sawDigit = false;
    for (; index < text.size(); ++index) {
        const auto digit = digits.indexOf(text[index].toLower());
        if (digit < 0) {
            break;
        }
        sawDigit = true;
        value = value > (UINT64_MAX >> 4) ? UINT64_MAX : (value << 4) | static_cast<std::uint64_t>(digit);
    }
    if (!sawDigit) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<QColor> parseHexColor(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    const auto isBlank = [](QChar character) {
        return character == QLatin1Char(' ') || character == QLatin1Char('\t');
    };
    while (begin < end && isBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && isBlank(text[end - 1])) {
        --end;
    }
    QString hex = text.mid(begin, end - begin);
    if (hex.startsWith(QLatin1Char('#'))) {
        hex.remove(0, 1);
    }
    if (hex.size() == 3) {
        hex = QString(2, hex[0]) + QString(2, hex[1]) + QString(2, hex[2]);
    }
    const auto number = scanHexadecimal(hex);
    if (!number) {
        return std::nullopt;
    }
    const auto byte = [&](int shift) { return static_cast<int>((*number >> shift) & 0xFF); };
    if (hex.size() == 8) {
        QColor color = colorFromBytes(byte(24), byte(16), byte(8));
        color.setAlphaF(static_cast<float>(byte(0) / 255.0));
        return color;
    }
    if (hex.size() == 6) {
        return colorFromBytes(byte(16), byte(8), byte(0));
    }
    return std::nullopt;
}

const std::vector<AgentCursorGradientStop>& AgentCursorStyle::defaultGradientStops()
{
    static const std::vector<AgentCursorGradientStop> stops{
        {colorFromBytes(219, 238, 255), 0},
        {colorFromBytes(94, 192, 232), 0.53},
        {colorFromBytes(84, 205, 160), 1},
    };
    return stops;
}

QColor AgentCursorStyle::defaultBloomColor()
{
    return colorFromBytes(94, 192, 232);
}

const AgentCursorStyle& AgentCursorStyle::defaultStyle()
{
    static const AgentCursorStyle style;
    return style;
}

AgentCursorStyle AgentCursorStyle::fromConfig(const AgentCursorConfig::Style& config, const QString& homeFolder)
{
    AgentCursorStyle style;
    if (config.gradientColors && !config.gradientColors->isEmpty()) {
        const auto count = config.gradientColors->size();
        const double last = static_cast<double>(std::max<qsizetype>(count, 2) - 1);
        style.strokeGradientStops.clear();
        for (qsizetype index = 0; index < count; ++index) {
            if (const auto color = parseHexColor(config.gradientColors->at(index))) {
                style.strokeGradientStops.push_back({*color, static_cast<double>(index) / last});
            }
        }
    }
    if (config.bloomColor) {
        style.bloomColor = parseHexColor(*config.bloomColor).value_or(defaultBloomColor());
    }
    if (config.imagePath) {
        QImage image(DebugCrosshair::expandingTilde(*config.imagePath, homeFolder));
        if (!image.isNull()) {
            style.image = image;
        }
    }
    return style;
}

}  // namespace diruzu
