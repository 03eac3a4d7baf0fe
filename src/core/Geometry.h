#pragma once

#include <QString>

#include <optional>
#include <span>
#include <vector>

namespace diruzu {

// Points and sizes in points (not pixels). Which global space a value is in
// (bottom-left AppKit-style or top-left screen-style) is said by the name of
// the variable or function holding it.
struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// A rectangle with CoreGraphics rules: a negative width or height is allowed
// and means the rectangle extends the other way (min/max account for it);
// the null rectangle (infinite origin) stands for "no rectangle", as the
// result of intersecting disjoint rectangles.
struct Rect {
    Point origin;
    Size size;

    Rect() = default;
    constexpr Rect(Point origin_, Size size_) : origin(origin_), size(size_) {}
    constexpr Rect(double x, double y, double width, double height) : origin{x, y}, size{width, height} {}

    static Rect null();

    double minX() const;
    double midX() const;
    double maxX() const;
    double minY() const;
    double midY() const;
    double maxY() const;
    double width() const;  // absolute value
    double height() const;  // absolute value
    Point center() const { return {midX(), midY()}; }

    // Null, or zero width or height.
    bool isEmpty() const;
    bool isNull() const;
    // Non-negative width and height, same area.
    Rect standardized() const;

    // The smallest rectangle holding both. A null rectangle is ignored; an
    // empty (zero-size) rectangle is not: its origin still widens the union.
    Rect united(const Rect& other) const;
    // Null when the rectangles do not overlap; touching edges give a
    // zero-size rectangle on the shared edge.
    Rect intersection(const Rect& other) const;
    // True when the intersection is not empty (touching edges do not count).
    bool intersects(const Rect& other) const;
    // minX <= x < maxX and minY <= y < maxY: the maximum edges are outside,
    // so an empty rectangle contains no point.
    bool contains(Point point) const;
    // The other rectangle lies wholly inside (united is unchanged).
    bool contains(const Rect& other) const;
    // Shrinks by dx on the left and right and dy on the top and bottom
    // (negative values grow it); null when it shrinks past zero.
    Rect insetBy(double dx, double dy) const;
    Rect offsetBy(double dx, double dy) const;

    friend bool operator==(const Rect& a, const Rect& b);
};

// The parts of `area` outside every rectangle of `taken`, as the largest
// rectangles that fit there (they may overlap one another); none when the
// taken rectangles cover it all, or it is empty.
std::vector<Rect> partsOutside(const Rect& area, std::span<const Rect> taken);

// "(x, y)" with both numbers written as doubles ("(640.0, 377.5)").
QString describePoint(Point point);
// "(x, y, width, height)" in the same number form.
QString describeRect(const Rect& rect);

// The primary display among screen frames given in the system's order (global
// bottom-left coordinates): the first whose origin is exactly (0, 0), else
// the main screen's frame when there is one, else nothing.
std::optional<Rect> primaryScreenFrame(std::span<const Rect> screenFramesBottomLeft,
                                       std::optional<Rect> mainScreenFrameBottomLeft = std::nullopt);

// Global bottom-left (origin at the primary display's bottom-left corner, y
// up) and global top-left (origin at its top-left corner, y down) differ by a
// flip about the primary display's height; the flip is its own inverse.
Point flipPointY(Point point, double primaryScreenHeight);
// The same rectangle in the other space (its origin becomes the other corner).
Rect flipRectY(const Rect& rect, double primaryScreenHeight);

inline Point topLeftFromBottomLeft(Point pointBottomLeft, double primaryScreenHeight)
{
    return flipPointY(pointBottomLeft, primaryScreenHeight);
}
inline Point bottomLeftFromTopLeft(Point pointTopLeft, double primaryScreenHeight)
{
    return flipPointY(pointTopLeft, primaryScreenHeight);
}
inline Rect topLeftFromBottomLeft(const Rect& rectBottomLeft, double primaryScreenHeight)
{
    return flipRectY(rectBottomLeft, primaryScreenHeight);
}
inline Rect bottomLeftFromTopLeft(const Rect& rectTopLeft, double primaryScreenHeight)
{
    return flipRectY(rectTopLeft, primaryScreenHeight);
}

}  // namespace diruzu
