#include "core/Geometry.h"

#include "core/Text.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace diruzu {

Rect Rect::null()
{
    constexpr double infinity = std::numeric_limits<double>::infinity();
    return Rect(infinity, infinity, 0, 0);
}

double Rect::minX() const
{
    return size.width < 0 ? origin.x + size.width : origin.x;
}

double Rect::maxX() const
{
    return size.width < 0 ? origin.x : origin.x + size.width;
}

double Rect::midX() const
{
    return origin.x + size.width / 2;
}

double Rect::minY() const
{
    return size.height < 0 ? origin.y + size.height : origin.y;
}

double Rect::maxY() const
{
    return size.height < 0 ? origin.y : origin.y + size.height;
}

double Rect::midY() const
{
    return origin.y + size.height / 2;
}

double Rect::width() const
{
    return std::fabs(size.width);
}

double Rect::height() const
{
    return std::fabs(size.height);
}

bool Rect::isNull() const
{
    return std::isinf(origin.x) || std::isinf(origin.y);
}

bool Rect::isEmpty() const
{
    return isNull() || size.width == 0 || size.height == 0;
}

Rect Rect::standardized() const
{
    if (isNull()) {
        return null();
    }
    return Rect(minX(), minY(), width(), height());
}

Rect Rect::united(const Rect& other) const
{
    if (isNull()) {
        return other.standardized();
    }
    if (other.isNull()) {
        return standardized();
    }
    const double left = std::min(minX(), other.minX());
    const double top = std::min(minY(), other.minY());
    const double right = std::max(maxX(), other.maxX());
    const double bottom = std::max(maxY(), other.maxY());
    return Rect(left, top, right - left, bottom - top);
}

Rect Rect::intersection(const Rect& other) const
{
    if (isNull() || other.isNull()) {
        return null();
    }
    const double left = std::max(minX(), other.minX());
    const double top = std::max(minY(), other.minY());
    const double right = std::min(maxX(), other.maxX());
    const double bottom = std::min(maxY(), other.maxY());
    if (right < left || bottom < top) {
        return null();
    }
    return Rect(left, top, right - left, bottom - top);
}

bool Rect::intersects(const Rect& other) const
{
    return !intersection(other).isEmpty();
}

bool Rect::contains(Point point) const
{
    if (isEmpty()) {
        return false;
    }
    return point.x >= minX() && point.x < maxX() && point.y >= minY() && point.y < maxY();
}

bool Rect::contains(const Rect& other) const
{
    if (isNull()) {
        return false;
    }
    return united(other) == *this;
}

Rect Rect::insetBy(double dx, double dy) const
{
    if (isNull()) {
        return null();
    }
    const Rect base = standardized();
    const double newWidth = base.size.width - 2 * dx;
    const double newHeight = base.size.height - 2 * dy;
    if (newWidth < 0 || newHeight < 0) {
        return null();
    }
    return Rect(base.origin.x + dx, base.origin.y + dy, newWidth, newHeight);
}

Rect Rect::offsetBy(double dx, double dy) const
{
    if (isNull()) {
        return null();
    }
    return Rect(origin.x + dx, origin.y + dy, size.width, size.height);
}

bool operator==(const Rect& a, const Rect& b)
{
    if (a.isNull() || b.isNull()) {
        return a.isNull() && b.isNull();
    }
    const Rect left = a.standardized();
    const Rect right = b.standardized();
    return left.origin == right.origin && left.size == right.size;
}

QString describePoint(Point point)
{
    return QStringLiteral("(%1, %2)").arg(text::formatShortest(point.x), text::formatShortest(point.y));
}

std::vector<Rect> partsOutside(const Rect& area, std::span<const Rect> taken)
{
    if (area.isEmpty()) {
        return {};
    }
    // Each taken rectangle splits every part it overlaps into what lies to
    // its left, to its right, above and below it.
    std::vector<Rect> parts{area.standardized()};
    for (const Rect& rectangle : taken) {
        const Rect cut = rectangle.standardized();
        std::vector<Rect> next;
        for (const Rect& part : parts) {
            if (!part.intersects(cut)) {
                next.push_back(part);
                continue;
            }
            if (cut.minX() > part.minX())
                next.emplace_back(part.minX(), part.minY(), cut.minX() - part.minX(), part.height());
            if (cut.maxX() < part.maxX())
                next.emplace_back(cut.maxX(), part.minY(), part.maxX() - cut.maxX(), part.height());
            if (cut.minY() > part.minY())
                next.emplace_back(part.minX(), part.minY(), part.width(), cut.minY() - part.minY());
            if (cut.maxY() < part.maxY())
                next.emplace_back(part.minX(), cut.maxY(), part.width(), part.maxY() - cut.maxY());
        }
        parts = std::move(next);
    }
    return parts;
}

QString describeRect(const Rect& rect)
{
    return QStringLiteral("(%1, %2, %3, %4)")
        .arg(text::formatShortest(rect.origin.x), text::formatShortest(rect.origin.y),
             text::formatShortest(rect.size.width), text::formatShortest(rect.size.height));
}

std::optional<Rect> primaryScreenFrame(std::span<const Rect> screenFramesBottomLeft,
                                       std::optional<Rect> mainScreenFrameBottomLeft)
{
    for (const Rect& frame : screenFramesBottomLeft) {
        if (frame.origin.x == 0 && frame.origin.y == 0) {
            return frame;
        }
    }
    return mainScreenFrameBottomLeft;
}

Point flipPointY(Point point, double primaryScreenHeight)
{
    return {point.x, primaryScreenHeight - point.y};
}

Rect flipRectY(const Rect& rect, double primaryScreenHeight)
{
    if (rect.isNull()) {
        return Rect::null();
    }
    return Rect(rect.minX(), primaryScreenHeight - rect.maxY(), rect.width(), rect.height());
}

}  // namespace diruzu
