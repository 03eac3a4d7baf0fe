#include "ui/CompanionText.h"

#include "ui/CursorShapes.h"
#include "ui/PanelPalette.h"

#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace diruzu {

Size WrappingTextWidthLayout::sizeThatFits(std::optional<double> proposedWidth,
                                           std::span<const ChildSizing> children) const
{
    if (children.empty()) {
        return {};
    }
    const double limit = std::min(maximumWidth, proposedWidth.value_or(maximumWidth));
    const ChildSizing& child = children.front();
    Size size = child(std::nullopt);
    if (size.width > limit) {
        size = child(limit);
    }
    return {std::max(minimumWidth, size.width), size.height};
}

std::optional<WrappingTextWidthLayout::Placement> WrappingTextWidthLayout::placeSubviews(const Rect& bounds,
                                                                                         std::size_t childCount)
{
    if (childCount == 0) {
        return std::nullopt;
    }
    return Placement{{bounds.minX(), bounds.minY()}, bounds.width()};
}

QFont companionFont(double pixelSize, QFont::Weight weight)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(int(std::lround(pixelSize)));
    font.setWeight(weight);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

namespace {

double lineWidth(const QFontMetricsF& metrics, const QString& line)
{
    qsizetype end = line.size();
    while (end > 0 && line.at(end - 1).isSpace()) {
        --end;
    }
    return metrics.horizontalAdvance(line.left(end));
}

}  // namespace

WrappedText layoutWrappedText(const QString& text, const QFont& font, std::optional<double> width,
                              std::optional<int> lineLimit)
{
    const QFontMetricsF metrics(font);
    WrappedText wrapped;
    if (!width) {
        wrapped.lines = {text};
    } else {
        QTextLayout layout(text, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(*width);
            if (lineLimit && wrapped.lines.size() == *lineLimit) {
                // Text is left out: the last line kept ends in "…".
                const qsizetype lastStart = layout.lineAt(*lineLimit - 1).textStart();
                wrapped.lines.back() = metrics.elidedText(text.mid(lastStart), Qt::ElideRight, *width);
                break;
            }
            wrapped.lines.append(text.mid(line.textStart(), line.textLength()));
        }
        layout.endLayout();
    }
    double widest = 0;
    for (const QString& line : wrapped.lines) {
        widest = std::max(widest, lineWidth(metrics, line));
    }
    wrapped.size = {std::ceil(widest), std::ceil(metrics.lineSpacing() * double(wrapped.lines.size()))};
    return wrapped;
}

void paintWrappedText(QPainter& painter, const WrappedText& text, const QFont& font, Point topLeft, const QColor& color)
{
    const QFontMetricsF metrics(font);
    painter.save();
    painter.setFont(font);
    painter.setPen(color);
    for (qsizetype index = 0; index < text.lines.size(); ++index) {
        painter.drawText(QPointF(topLeft.x, topLeft.y + metrics.lineSpacing() * double(index) + metrics.ascent()),
                         text.lines[index]);
    }
    painter.restore();
}

LaidOutText layoutTextInWrappingWidth(const QString& text, const QFont& font, const WrappingTextWidthLayout& layout,
                                      std::optional<int> lineLimit)
{
    LaidOutText laidOut;
    // The layout's last question to the text is the answer it uses.
    const ChildSizing child = [&](std::optional<double> width) {
        laidOut.text = layoutWrappedText(text, font, width, lineLimit);
        return laidOut.text.size;
    };
    laidOut.size = layout.sizeThatFits(std::nullopt, std::span<const ChildSizing>(&child, 1));
    return laidOut;
}

namespace {

// The blurred coral silhouette of a rounded rectangle. The few shapes of a
// frame (a bubble, the pill) keep their size while shown, so the last ones
// are kept rather than blurred again each frame.
QImage roundedShadowImage(QSizeF size, double cornerRadius, double radius, double margin, double ratio)
{
    struct Made {
        QSizeF size;
        double cornerRadius;
        double radius;
        double ratio;
        QImage image;
    };
    static std::vector<Made> made;
    for (const Made& entry : made) {
        if (entry.size == size && entry.cornerRadius == cornerRadius && entry.radius == radius
            && entry.ratio == ratio) {
            return entry.image;
        }
    }
    const QSizeF area = size + QSizeF(2 * margin, 2 * margin);
    QImage silhouette((area * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    silhouette.fill(Qt::transparent);
    {
        QPainter silhouettePainter(&silhouette);
        silhouettePainter.setRenderHint(QPainter::Antialiasing, true);
        silhouettePainter.scale(ratio, ratio);
        silhouettePainter.setPen(Qt::NoPen);
        silhouettePainter.setBrush(PanelPalette::coral().light);
        silhouettePainter.drawRoundedRect(QRectF(QPointF(margin, margin), size), cornerRadius, cornerRadius);
    }
    constexpr std::size_t kKeptShadowCount = 8;
    if (made.size() == kKeptShadowCount) {
        made.erase(made.begin());
    }
    made.push_back({size, cornerRadius, radius, ratio, gaussianBlurred(silhouette, radius * ratio)});
    return made.back().image;
}

}  // namespace

void paintShadowedRoundedRect(QPainter& painter, const QRectF& rect, double cornerRadius, const QColor& fill,
                              const QColor& border, double borderWidth, const RoundedShadow& shadow)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (shadow.opacity > 0) {
        const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        const double margin = std::ceil(1.5 * shadow.radius) + 1;
        const QRectF area = rect.adjusted(-margin, -margin, margin, margin);
        const double opacity = painter.opacity();
        painter.setOpacity(opacity * std::min(1.0, shadow.opacity));
        painter.drawImage(area.translated(shadow.offset.x, shadow.offset.y),
                          roundedShadowImage(rect.size(), cornerRadius, shadow.radius, margin, ratio));
        painter.setOpacity(opacity);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(rect, cornerRadius, cornerRadius);
    if (borderWidth > 0) {
        const double inset = borderWidth / 2;
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(border, borderWidth));
        painter.drawRoundedRect(rect.adjusted(inset, inset, -inset, -inset), cornerRadius - inset,
                                cornerRadius - inset);
    }
    painter.restore();
}

namespace {

const QFont& bubbleFont()
{
    static const QFont font = companionFont(12, QFont::Medium);
    return font;
}

const WrappingTextWidthLayout kBubbleTextLayout{CompanionBubble::kMaximumTextWidth, 0};

}  // namespace

Size CompanionBubble::idealSize() const
{
    const Size textSize = layoutTextInWrappingWidth(text, bubbleFont(), kBubbleTextLayout).size;
    return {textSize.width + 2 * kHorizontalPadding, textSize.height + 2 * kVerticalPadding};
}

void CompanionBubble::paint(QPainter& painter, Point center, double opacity, double scale,
                            const RoundedShadow& shadow) const
{
    if (opacity <= 0) {
        return;
    }
    const LaidOutText laidOut = layoutTextInWrappingWidth(text, bubbleFont(), kBubbleTextLayout);
    const Size textSize = laidOut.size;
    const Size size{textSize.width + 2 * kHorizontalPadding, textSize.height + 2 * kVerticalPadding};
    painter.save();
    painter.translate(center.x, center.y);
    painter.scale(scale, scale);
    painter.setOpacity(painter.opacity() * opacity);
    const QRectF rect(-size.width / 2, -size.height / 2, size.width, size.height);
    paintShadowedRoundedRect(painter, rect, kCornerRadius, PanelPalette::cream().light, PanelPalette::coral().light, 1,
                             shadow);
    paintWrappedText(painter, laidOut.text, bubbleFont(),
                     {rect.left() + kHorizontalPadding, rect.top() + kVerticalPadding}, PanelPalette::brick().light);
    painter.restore();
}

}  // namespace diruzu
