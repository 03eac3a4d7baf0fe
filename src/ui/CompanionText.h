#pragma once

// Text of the cursor companion: the layout that keeps a text on one line up
// to a width and wraps it beyond, the wrapped text itself (DejaVu Sans, the
// system font here), and the speech bubble drawn around such a text.

#include "core/Geometry.h"

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <span>

class QPainter;

namespace diruzu {

// A child's size for a proposed width (none: its ideal size).
using ChildSizing = std::function<Size(std::optional<double> proposedWidth)>;

struct WrappingTextWidthLayout {
    double maximumWidth = 0;
    double minimumWidth = 0;

    // One line up to min(maximumWidth, proposed width), wrapped at that
    // width beyond; the width reported is at least `minimumWidth`. Only the
    // first child counts; none gives the zero size.
    Size sizeThatFits(std::optional<double> proposedWidth, std::span<const ChildSizing> children) const;

    struct Placement {
        Point origin;
        double proposedWidth = 0;
    };
    // Where the first child goes in `bounds`: its top-leading corner, offered
    // the bounds' width. None without a child.
    static std::optional<Placement> placeSubviews(const Rect& bounds, std::size_t childCount);
};

// The system font of the overlay at `pixelSize` and `weight`.
QFont companionFont(double pixelSize, QFont::Weight weight);

// A text laid out in lines: on one line when no width is given, else
// wrapped at word boundaries at `width`; with a line limit, the last line
// kept ends in "…" when text was left out.
struct WrappedText {
    QStringList lines;
    Size size;
};
WrappedText layoutWrappedText(const QString& text, const QFont& font, std::optional<double> width,
                              std::optional<int> lineLimit = std::nullopt);
// The lines drawn left-aligned from `topLeft` in `color`.
void paintWrappedText(QPainter& painter, const WrappedText& text, const QFont& font, Point topLeft,
                      const QColor& color);

// A text as the wrapping layout lays it out (its only child), with the size
// the layout reports.
struct LaidOutText {
    WrappedText text;
    Size size;
};
LaidOutText layoutTextInWrappingWidth(const QString& text, const QFont& font, const WrappingTextWidthLayout& layout,
                                      std::optional<int> lineLimit = std::nullopt);

// A soft shadow of a rounded rectangle: its colour's opacity, blur radius
// and offset.
struct RoundedShadow {
    double opacity = 0;
    double radius = 0;
    Point offset;
};
// A rounded rectangle filled with `fill` and stroked inside its edge with
// `border` at `borderWidth`, over its shadow.
void paintShadowedRoundedRect(QPainter& painter, const QRectF& rect, double cornerRadius, const QColor& fill,
                              const QColor& border, double borderWidth, const RoundedShadow& shadow);

// The companion's speech bubble: brick text of size 12 (medium) wrapped at
// 340 points, 9 points of padding left and right and 5 above and below, on
// a cream rounded rectangle with a coral border.
struct CompanionBubble {
    static constexpr double kMaximumTextWidth = 340;
    static constexpr double kHorizontalPadding = 9;
    static constexpr double kVerticalPadding = 5;
    static constexpr double kCornerRadius = 8;
    static inline const RoundedShadow kShadow{0.25, 6, {0, 2}};

    QString text;

    Size idealSize() const;
    // Centred at `center`, scaled about it by `scale`.
    void paint(QPainter& painter, Point center, double opacity, double scale = 1,
               const RoundedShadow& shadow = kShadow) const;
};

}  // namespace diruzu
