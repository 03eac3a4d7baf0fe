#include "grounding/JevText.h"

#include "core/Text.h"

namespace diruzu {

QString clippedText(const QString& text, int limit)
{
    QString result = text;
    result.replace(QLatin1Char('\n'), QLatin1Char(' '));
    result = text::trimmingWhitespaceAndNewlines(result);
    if (text::graphemeCount(result) > limit) {
        return text::graphemePrefix(result, limit) + QChar(0x2026);
    }
    return result;
}

QString screenRegionName(Point point, const Rect& rect)
{
    if (!(rect.width() > 0) || !(rect.height() > 0)) {
        return {};
    }
    const double fx = (point.x - rect.minX()) / rect.width();
    const double fy = (rect.maxY() - point.y) / rect.height();
    const auto third = [](double fraction, const char* first, const char* middle, const char* last) {
        if (fraction < 1.0 / 3.0) {
            return QString::fromLatin1(first);
        }
        return QString::fromLatin1(fraction < 2.0 / 3.0 ? middle : last);
    };
    const QString column = third(fx, "left", "center", "right");
    const QString row = third(fy, "top", "middle", "bottom");
    if (row == QLatin1String("middle") && column == QLatin1String("center")) {
        return QStringLiteral("center");
    }
    return row + QLatin1Char(' ') + column;
}

}  // namespace diruzu
