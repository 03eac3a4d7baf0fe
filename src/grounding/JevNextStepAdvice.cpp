#include "grounding/JevNextStepAdvice.h"

namespace diruzu {

QString screenRegionName(Point point, const Rect& rect)
{
    const Rect standard = rect.standardized();
    if (rect.isNull() || !(standard.size.width > 0) || !(standard.size.height > 0)) {
        return QString();
    }
    const double columnFraction = (point.x - standard.minX()) / standard.size.width;
    const double rowFraction = (standard.maxY() - point.y) / standard.size.height;
    const auto third = [](double fraction, const char* first, const char* second, const char* last) {
        if (fraction < 1.0 / 3.0) {
            return QString::fromLatin1(first);
        }
        return QString::fromLatin1(fraction < 2.0 / 3.0 ? second : last);
    };
    const QString column = third(columnFraction, "left", "center", "right");
    const QString row = third(rowFraction, "top", "middle", "bottom");
    if (row == QLatin1String("middle") && column == QLatin1String("center")) {
        return QStringLiteral("center");
    }
    return row + QLatin1Char(' ') + column;
}

}  // namespace diruzu
