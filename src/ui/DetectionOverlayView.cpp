#include "ui/DetectionOverlayView.h"

#include "core/Text.h"

#include <QFont>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace diruzu {

namespace {

// 1 January 2001, 00:00 UTC, in seconds since the Unix epoch: the reference
// date the pulse counts from.
constexpr qint64 kPulseReferenceDateMilliseconds = 978'307'200'000LL;

bool isIntegerValue(const QVariant& value)
{
    const int type = value.typeId();
    return type == QMetaType::Int || type == QMetaType::LongLong;
}

std::optional<double> numberValue(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Float:
    case QMetaType::Double: return value.toDouble();
    default: return std::nullopt;
    }
}

QString stringValue(const QVariantMap& element, const QString& key, const QString& fallback)
{
    const auto found = element.constFind(key);
    if (found == element.constEnd() || found->typeId() != QMetaType::QString) {
        return fallback;
    }
    return found->toString();
}

double distanceBetween(Point a, Point b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

double overlayFocusKey(const OverlayCandidate& candidate)
{
    return candidate.edgeDistance + 0.02 * candidate.centerDistance;
}

QColor withOpacity(QColor color, double opacity)
{
    color.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
    return color;
}

QRectF toQRectF(const Rect& rect)
{
    return QRectF(rect.minX(), rect.minY(), rect.width(), rect.height());
}

// A font whose size is `sizeInPoints` view points on the painter's device,
// whatever resolution the device reports.
QFont detectionOverlayFont(const QPainter& painter, double sizeInPoints, QFont::Weight weight)
{
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setStyleHint(QFont::Monospace);
    font.setWeight(weight);
    const QPaintDevice* device = painter.device();
    const double dpi = device && device->logicalDpiY() > 0 ? device->logicalDpiY() : 72.0;
    font.setPointSizeF(sizeInPoints * 72.0 / dpi);
    return font;
}

QPen detectionOverlayPen(const QColor& color, double width)
{
    QPen pen(color, width);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setMiterLimit(10);
    return pen;
}

void strokeDetectionPath(QPainter& painter, const QPainterPath& path, const QColor& color, double width)
{
    painter.strokePath(path, detectionOverlayPen(color, width));
}

QPainterPath roundedBoxPath(const Rect& rect, double radius)
{
    QPainterPath path;
    path.addRoundedRect(toQRectF(rect), radius, radius);
    return path;
}

// Qt's raster engine hands every fill of 96 or more spans to its thread pool
// and waits for it. For a box a few dozen pixels high that hand-off costs
// several times the fill itself (far more on a loaded machine), and a frame
// has several such fills per element. So a box's outline and fill are drawn
// in pieces that each stay under that size: the two rounded ends as paths and
// the straight middle as rectangles of at most `kBoxPieceRows` device rows.
// The pieces meet on whole device rows, so no pixel is covered twice and the
// result is the single shape's.
constexpr int kBoxPieceRows = 30;

// The painter's device rows in view coordinates: y = (row - offset) / scale.
// None when the painter rotates or shears (then a box is drawn whole).
struct DetectionOverlayDeviceRows {
    double scale = 1;
    double offset = 0;

    double rowAtOrBelow(double y) const { return (std::ceil(y * scale + offset) - offset) / scale; }
    double rowAtOrAbove(double y) const { return (std::floor(y * scale + offset) - offset) / scale; }
};

std::optional<DetectionOverlayDeviceRows> detectionOverlayDeviceRows(const QPainter& painter)
{
    const QTransform transform = painter.deviceTransform();
    if (transform.type() > QTransform::TxScale || !(transform.m22() > 0)) {
        return std::nullopt;
    }
    return DetectionOverlayDeviceRows{transform.m22(), transform.dy()};
}

// Qt's rounded rectangle keeps its radius within half of either side.
double boxCornerRadius(const QRectF& box, double radius)
{
    return std::max(0.0, std::min({radius, box.width() / 2, box.height() / 2}));
}

// Appends the part of the rounded rectangle `box` (corner radius `radius`,
// already within half of either side) above `y` (`top`) or below it, drawn as
// Qt draws the whole one.
void addRoundedBoxEnd(QPainterPath& path, const QRectF& box, double radius, double y, bool top)
{
    const double diameter = 2 * radius;
    if (top) {
        path.moveTo(box.left(), y);
        path.arcTo(box.left(), box.top(), diameter, diameter, 180, -90);
        path.arcTo(box.right() - diameter, box.top(), diameter, diameter, 90, -90);
        path.lineTo(box.right(), y);
    } else {
        path.moveTo(box.right(), y);
        path.arcTo(box.right() - diameter, box.bottom() - diameter, diameter, diameter, 0, -90);
        path.arcTo(box.left(), box.bottom() - diameter, diameter, diameter, 270, -90);
        path.lineTo(box.left(), y);
    }
    path.closeSubpath();
}

void fillInRowPieces(QPainter& painter, const DetectionOverlayDeviceRows& rows, const QRectF& rect, const QColor& color)
{
    const double step = kBoxPieceRows / rows.scale;
    for (double top = rect.top(); top < rect.bottom(); top += step) {
        painter.fillRect(QRectF(rect.left(), top, rect.width(), std::min(step, rect.bottom() - top)), color);
    }
}

// What a stroke of `width` along a rounded box's outline covers (the outline
// is smooth, so joins do not show): the box grown by half the width, less the
// box shrunk by it, each with its corner radius grown or shrunk alike. This is
// the stroke at its true width also below one pixel, where Qt's own stroke
// would draw a one-pixel cosmetic line instead.
struct RoundedBoxBand {
    QRectF outer;
    double outerRadius = 0;
    // Empty when the stroke covers the whole box.
    QRectF inner;
    double innerRadius = 0;
};

RoundedBoxBand roundedBoxBand(const QRectF& box, double radius, double width)
{
    const double half = width / 2;
    const double corner = boxCornerRadius(box, radius);
    RoundedBoxBand band;
    band.outer = box.adjusted(-half, -half, half, half);
    band.outerRadius = corner + half;
    if (box.width() > width && box.height() > width) {
        band.inner = box.adjusted(half, half, -half, -half);
        band.innerRadius = std::max(0.0, corner - half);
    }
    return band;
}

// Fills the box `rect` with rounded corners, or, with a `strokeWidth`, what
// its outline stroked at that width covers.
void fillRoundedBox(QPainter& painter, const Rect& rect, double radius, const QColor& color,
                    std::optional<double> strokeWidth = std::nullopt)
{
    const QRectF box = toQRectF(rect);
    RoundedBoxBand band;
    if (strokeWidth) {
        band = roundedBoxBand(box, radius, *strokeWidth);
    } else {
        band.outer = box;
        band.outerRadius = boxCornerRadius(box, radius);
    }
    const double corner = boxCornerRadius(box, radius);
    const auto rows = detectionOverlayDeviceRows(painter);
    // The straight middle lies between the ends of the corner arcs.
    const double middleTop = rows ? rows->rowAtOrBelow(box.top() + corner) : 0;
    const double middleBottom = rows ? rows->rowAtOrAbove(box.bottom() - corner) : 0;
    const bool hasInner = !band.inner.isEmpty();
    const bool inPieces = rows && middleBottom - middleTop >= 1 / rows->scale
        && (!hasInner || (band.inner.top() <= middleTop && band.inner.bottom() >= middleBottom));
    if (!inPieces) {
        QPainterPath whole;
        whole.setFillRule(Qt::OddEvenFill);
        whole.addRoundedRect(band.outer, band.outerRadius, band.outerRadius);
        if (hasInner) {
            whole.addRoundedRect(band.inner, band.innerRadius, band.innerRadius);
        }
        painter.fillPath(whole, color);
        return;
    }
    for (const bool top : {true, false}) {
        QPainterPath end;
        end.setFillRule(Qt::OddEvenFill);
        const double y = top ? middleTop : middleBottom;
        addRoundedBoxEnd(end, band.outer, band.outerRadius, y, top);
        if (hasInner) {
            addRoundedBoxEnd(end, band.inner, band.innerRadius, y, top);
        }
        painter.fillPath(end, color);
    }
    const double middleHeight = middleBottom - middleTop;
    if (!hasInner) {
        fillInRowPieces(painter, *rows, QRectF(band.outer.left(), middleTop, band.outer.width(), middleHeight), color);
        return;
    }
    const double sideWidth = band.inner.left() - band.outer.left();
    fillInRowPieces(painter, *rows, QRectF(band.outer.left(), middleTop, sideWidth, middleHeight), color);
    fillInRowPieces(painter, *rows, QRectF(band.inner.right(), middleTop, sideWidth, middleHeight), color);
}

void drawCentredText(QPainter& painter, Point centre, const QString& label)
{
    // Wide enough for any tag; the text is centred on the point, not clipped.
    constexpr double kHalfSpan = 1000;
    painter.drawText(QRectF(centre.x - kHalfSpan, centre.y - kHalfSpan, 2 * kHalfSpan, 2 * kHalfSpan),
                     Qt::AlignCenter | Qt::TextDontClip, label);
}

}  // namespace

DetectionOverlayElement DetectionOverlayRenderer::readElement(const QVariantMap& element)
{
    DetectionOverlayElement result;
    const QVariant box = element.value(QStringLiteral("bbox"));
    if (box.typeId() == QMetaType::QVariantList) {
        const QVariantList entries = box.toList();
        if (entries.size() == 4 && std::all_of(entries.begin(), entries.end(), isIntegerValue)) {
            result.bbox = std::array<double, 4>{entries[0].toDouble(), entries[1].toDouble(), entries[2].toDouble(),
                                                entries[3].toDouble()};
        }
    }
    result.label = stringValue(element, QStringLiteral("label"), QString());
    result.source = stringValue(element, QStringLiteral("source"), QStringLiteral("yolo"));
    result.confidence = numberValue(element.value(QStringLiteral("conf"))).value_or(0.0);
    return result;
}

Size DetectionOverlayRenderer::imageSizeInPixels(const std::vector<int>& imageSize)
{
    if (imageSize.size() < 2 || imageSize[0] <= 0 || imageSize[1] <= 0) {
        return kFallbackImageSize;
    }
    return {double(imageSize[0]), double(imageSize[1])};
}

std::optional<Rect> DetectionOverlayRenderer::elementBox(const DetectionOverlayElement& element,
                                                         const DetectionOverlayFields& fields)
{
    if (!element.bbox) {
        return std::nullopt;
    }
    const Size image = imageSizeInPixels(fields.imageSize);
    const double scaleX = fields.screenFrame.width() / image.width;
    const double scaleY = fields.screenFrame.height() / image.height;
    const auto& [x1, y1, x2, y2] = *element.bbox;
    const double x = scaleX * x1;
    const double y = scaleY * y1;
    return Rect(x, y, scaleX * x2 - x, scaleY * y2 - y);
}

double DetectionOverlayRenderer::pulse(const QDateTime& date)
{
    const double seconds = double(date.toMSecsSinceEpoch() - kPulseReferenceDateMilliseconds) / 1000.0;
    return (std::sin(2.2 * seconds) + 1) / 2;
}

std::optional<OverlayCandidate> DetectionOverlayRenderer::overlayCandidate(const QVariantMap& element,
                                                                           const DetectionOverlayFields& fields)
{
    const DetectionOverlayElement read = readElement(element);
    const std::optional<Rect> box = elementBox(read, fields);
    if (!box || !(box->size.width > 4) || !(box->size.height > 4)) {
        return std::nullopt;
    }
    // Recognised text too small to read is no target.
    if (read.isText() && !(box->size.width >= 36 && box->size.height >= 10)) {
        return std::nullopt;
    }
    OverlayCandidate candidate;
    candidate.rect = *box;
    candidate.label = read.label;
    candidate.source = read.source;
    candidate.confidence = read.confidence;
    return candidate;
}

std::vector<OverlayCandidate> DetectionOverlayRenderer::makeOverlayCandidates(const DetectionOverlayFields& fields)
{
    std::vector<OverlayCandidate> candidates;
    candidates.reserve(fields.elements.size());
    for (const QVariantMap& element : fields.elements) {
        if (auto candidate = overlayCandidate(element, fields)) {
            candidates.push_back(std::move(*candidate));
        }
    }
    return candidates;
}

std::vector<OverlayCandidate> DetectionOverlayRenderer::inferMissingLabels(std::vector<OverlayCandidate> candidates)
{
    std::vector<OverlayCandidate> textCandidates;
    for (const OverlayCandidate& candidate : candidates) {
        if (candidate.source == QLatin1String("ocr")
            && !text::trimmingWhitespaceAndNewlines(candidate.label).isEmpty()) {
            textCandidates.push_back(candidate);
        }
    }
    for (OverlayCandidate& candidate : candidates) {
        if (!text::trimmingWhitespaceAndNewlines(candidate.label).isEmpty()) {
            continue;
        }
        if (auto label = inferLabel(candidate, textCandidates)) {
            candidate.label = std::move(*label);
        }
    }
    return candidates;
}

std::optional<QString> DetectionOverlayRenderer::inferLabel(const OverlayCandidate& target,
                                                            const std::vector<OverlayCandidate>& textCandidates)
{
    const Rect search(target.rect.minX() - 10, target.rect.minY() - 8, target.rect.width() + 20,
                      target.rect.height() + 16);
    std::vector<OverlayTextMatch> matches;
    for (const OverlayCandidate& textCandidate : textCandidates) {
        if (auto match = scoreTextMatch(search, textCandidate, target)) {
            matches.push_back(std::move(*match));
        }
    }
    if (matches.empty()) {
        return std::nullopt;
    }
    std::stable_sort(matches.begin(), matches.end(),
                     [](const OverlayTextMatch& a, const OverlayTextMatch& b) { return a.score > b.score; });
    const Rect anchor = matches.front().candidate.rect;
    matches.resize(std::min<std::size_t>(matches.size(), 3));
    const double rowTolerance = std::max(14.0, 0.8 * anchor.height());
    std::vector<OverlayCandidate> row;
    for (const OverlayTextMatch& match : matches) {
        if (std::abs(match.candidate.rect.midY() - anchor.midY()) < rowTolerance) {
            row.push_back(match.candidate);
        }
    }
    std::stable_sort(row.begin(), row.end(), [](const OverlayCandidate& a, const OverlayCandidate& b) {
        return a.rect.minX() < b.rect.minX();
    });
    QStringList labels;
    for (const OverlayCandidate& candidate : row) {
        labels << candidate.label;
    }
    const QString label = text::trimmingWhitespaceAndNewlines(labels.join(QLatin1Char(' ')));
    if (label.isEmpty()) {
        return std::nullopt;
    }
    return label;
}

std::optional<OverlayTextMatch> DetectionOverlayRenderer::scoreTextMatch(const Rect& search,
                                                                         const OverlayCandidate& text,
                                                                         const OverlayCandidate& target)
{
    const Rect& box = text.rect;
    const double overlapWidth =
        std::max(0.0, std::min(search.maxX(), box.maxX()) - std::max(search.minX(), box.minX()));
    const double overlapHeight =
        std::max(0.0, std::min(search.maxY(), box.maxY()) - std::max(search.minY(), box.minY()));
    const double overlap = overlapWidth * overlapHeight / std::max(1.0, box.width() * box.height());
    const double distance = distanceBetween(target.rect.center(), box.center());
    if (overlap <= 0.25 && distance >= 0.9 * std::max(target.rect.width(), target.rect.height())) {
        return std::nullopt;
    }
    const double containment = target.rect.contains(box.center()) ? 1000 : 0;
    return OverlayTextMatch{text, 800 * overlap + containment - 0.8 * distance};
}

OverlayCandidate DetectionOverlayRenderer::measuredCandidate(const OverlayCandidate& candidate, Point pointer)
{
    const Rect& box = candidate.rect;
    const double dx = std::max({box.minX() - pointer.x, pointer.x - box.maxX(), 0.0});
    const double dy = std::max({box.minY() - pointer.y, pointer.y - box.maxY(), 0.0});
    double edge = std::hypot(dx, dy);
    if (edge <= 0) {
        edge =
            -std::min({pointer.x - box.minX(), box.maxX() - pointer.x, pointer.y - box.minY(), box.maxY() - pointer.y});
    }
    OverlayCandidate measured = candidate;
    measured.edgeDistance = edge;
    measured.centerDistance = distanceBetween(pointer, box.center());
    return measured;
}

std::optional<OverlayCandidate>
DetectionOverlayRenderer::nearestCandidate(std::optional<Point> cursorPoint,
                                           const std::vector<OverlayCandidate>& candidates)
{
    if (!cursorPoint || candidates.empty()) {
        return std::nullopt;
    }
    std::optional<OverlayCandidate> best;
    for (const OverlayCandidate& candidate : candidates) {
        OverlayCandidate measured = measuredCandidate(candidate, *cursorPoint);
        if (!best || overlayFocusKey(measured) < overlayFocusKey(*best)) {
            best = std::move(measured);
        }
    }
    return best;
}

CursorFocusLayout DetectionOverlayRenderer::cursorFocusLayout(Point pointer, const OverlayCandidate& best,
                                                              const std::vector<OverlayCandidate>& candidates,
                                                              double screenWidth)
{
    CursorFocusLayout layout;
    const OverlayCandidate focused = measuredCandidate(best, pointer);

    std::vector<OverlayCandidate> ranked;
    ranked.reserve(candidates.size());
    for (const OverlayCandidate& candidate : candidates) {
        ranked.push_back(measuredCandidate(candidate, pointer));
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const OverlayCandidate& a, const OverlayCandidate& b) {
        return overlayFocusKey(a) < overlayFocusKey(b);
    });
    // The ring stops 8 points short of the runner-up.
    const double limit = ranked.size() >= 2 ? ranked[1].edgeDistance - 8 : 252;
    layout.ringRadius = std::clamp(std::min(std::max(0.0, focused.edgeDistance) + 20, limit), 28.0, 260.0);

    const Rect& box = focused.rect;
    const std::array<Point, 4> corners{Point{box.minX(), box.minY()}, Point{box.maxX(), box.minY()},
                                       Point{box.maxX(), box.maxY()}, Point{box.minX(), box.maxY()}};
    std::array<double, 4> angles{};
    for (std::size_t index = 0; index < corners.size(); ++index) {
        angles[index] = std::atan2(corners[index].y - pointer.y, corners[index].x - pointer.x);
    }
    constexpr std::array<std::pair<std::size_t, std::size_t>, 6> kCornerPairs{
        {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}};
    double widest = -1;
    for (const auto& [first, second] : kCornerPairs) {
        const double difference = angles[first] - angles[second];
        const double spread = std::abs(std::atan2(std::sin(difference), std::cos(difference)));
        if (spread > widest) {
            widest = spread;
            layout.coneCorners = {corners[first], corners[second]};
        }
    }

    layout.targetBox = Rect(box.minX() - 6, box.minY() - 6, box.width() + 12, box.height() + 12);

    layout.tagText = focused.label.isEmpty() ? text::uppercased(focused.source) : focused.label;
    const double tagWidth = std::clamp(6.2 * text::graphemeCount(layout.tagText) + 18, 48.0, 190.0);
    const double tagX = std::min(std::max(6.0, screenWidth - tagWidth - 8), box.maxX() + 8);
    const double tagY = std::max(6.0, box.minY() - 24);
    layout.tagRect = Rect(tagX, tagY, tagWidth, 20);
    return layout;
}

void DetectionOverlayRenderer::drawCursorFocus(QPainter& painter, Point pointer, double pulseValue,
                                               const OverlayCandidate& best,
                                               const std::vector<OverlayCandidate>& candidates, double screenWidth)
{
    const CursorFocusLayout layout = cursorFocusLayout(pointer, best, candidates, screenWidth);
    const QColor& green = kDetectorGreen;
    const QPointF pointerPoint(pointer.x, pointer.y);
    painter.setBrush(Qt::NoBrush);

    QPainterPath cone;
    cone.moveTo(pointerPoint);
    cone.lineTo(layout.coneCorners[0].x, layout.coneCorners[0].y);
    cone.lineTo(layout.coneCorners[1].x, layout.coneCorners[1].y);
    cone.closeSubpath();
    painter.fillPath(cone, withOpacity(green, 0.13 + 0.05 * pulseValue));
    strokeDetectionPath(painter, cone, withOpacity(green, 0.34), 1);

    QPainterPath ring;
    ring.addEllipse(pointerPoint, layout.ringRadius, layout.ringRadius);
    painter.fillPath(ring, withOpacity(green, 0.045 + 0.025 * pulseValue));
    strokeDetectionPath(painter, ring, withOpacity(green, 0.16 + 0.1 * pulseValue), 10);
    constexpr double kDashedRingWidth = 1.4;
    QPen dashed = detectionOverlayPen(withOpacity(green, 0.86), kDashedRingWidth);
    // Qt counts dashes in pen widths: 7 points on, 7 off.
    dashed.setDashPattern({7 / kDashedRingWidth, 7 / kDashedRingWidth});
    painter.strokePath(ring, dashed);

    fillRoundedBox(painter, layout.targetBox, 8, withOpacity(green, 0.12));
    fillRoundedBox(painter, layout.targetBox, 8, withOpacity(green, 0.96), 2);

    QPen link(withOpacity(green, 0.72), 1.2);
    link.setCapStyle(Qt::RoundCap);
    painter.setPen(link);
    const Point centre = best.rect.center();
    painter.drawLine(pointerPoint, QPointF(centre.x, centre.y));

    const QPainterPath tag = roundedBoxPath(layout.tagRect, 6);
    painter.fillPath(tag, withOpacity(Qt::black, 0.72));
    strokeDetectionPath(painter, tag, withOpacity(green, 0.72), 0.8);
    painter.setFont(detectionOverlayFont(painter, 10, QFont::Bold));
    painter.setPen(Qt::white);
    drawCentredText(painter, layout.tagRect.center(), layout.tagText);
}

std::optional<DetectionOverlayElementDrawing>
DetectionOverlayRenderer::elementDrawing(const QVariantMap& element, const DetectionOverlayFields& fields,
                                         double pulseValue)
{
    if (element.isEmpty()) {
        return std::nullopt;
    }
    const DetectionOverlayElement read = readElement(element);
    const std::optional<Rect> box = elementBox(read, fields);
    if (!box || !(box->size.width > 2) || !(box->size.height > 2)) {
        return std::nullopt;
    }
    DetectionOverlayElementDrawing drawing;
    drawing.box = *box;
    drawing.label = read.label;
    const bool isText = read.isText();
    // An empty highlighted label would mark every element: it counts as none.
    const bool isHighlighted = fields.highlightedLabel && !fields.highlightedLabel->isEmpty()
        && text::lowercased(read.label).contains(text::lowercased(*fields.highlightedLabel));
    drawing.cornerRadius = isText ? 4 : 6;
    drawing.fillOpacity = 0.018;
    drawing.glowOpacity = 0.055 + 0.045 * pulseValue;
    if (isHighlighted) {
        drawing.style = DetectionOverlayElementStyle::highlighted;
        drawing.color = kHighlightPink;
        drawing.lineWidth = 2.0;
        drawing.strokeOpacity = 0.9;
        drawing.fillOpacity = 0.08;
        drawing.glowOpacity = 0.18 + 0.045 * pulseValue;
    } else if (isText) {
        drawing.style = DetectionOverlayElementStyle::text;
        drawing.color = kTextCyan;
        drawing.lineWidth = 0.75;
        drawing.strokeOpacity = 0.45;
    } else {
        drawing.style = DetectionOverlayElementStyle::detector;
        drawing.color = kDetectorGreen;
        drawing.lineWidth = 0.9;
        drawing.strokeOpacity = 0.58;
    }
    const double width = box->width();
    const double height = box->height();
    drawing.bracketLength = std::clamp(0.28 * std::min(width, height), 8.0, 18.0);

    if (!read.label.isEmpty() && (isHighlighted || (width >= 42 && height >= 12))) {
        const double screenWidth = fields.screenFrame.width();
        drawing.tagFontSize = isHighlighted ? 9.5 : 7.5;
        const double tagWidth = std::min(drawing.tagFontSize * text::graphemeCount(read.label) * 0.58 + 14,
                                         std::max(58.0, screenWidth - box->minX() - 8));
        const double tagHeight = drawing.tagFontSize + 7;
        const double tagX = std::min(box->minX(), std::max(0.0, screenWidth - tagWidth - 6));
        const double tagY = std::max(2.0, box->minY() - tagHeight - 4);
        drawing.tagRect = Rect(tagX, tagY, tagWidth, tagHeight);
    }
    if (read.isConfident() && !isHighlighted) {
        const double diameter = isText ? 2.2 : 3.0;
        drawing.confidenceDot = Rect(box->maxX() - diameter - 2, box->minY() + 2, diameter, diameter);
    }
    return drawing;
}

void DetectionOverlayRenderer::drawElement(QPainter& painter, const DetectionOverlayElementDrawing& drawing)
{
    const QColor& color = drawing.color;
    const double w = drawing.lineWidth;
    const double radius = drawing.cornerRadius;
    fillRoundedBox(painter, drawing.box, radius, withOpacity(color, drawing.glowOpacity), w + 3.8);
    fillRoundedBox(painter, drawing.box, radius, withOpacity(color, drawing.glowOpacity + 0.06), w + 1.6);
    fillRoundedBox(painter, drawing.box, radius, withOpacity(color, drawing.fillOpacity));
    fillRoundedBox(painter, drawing.box, radius, withOpacity(color, drawing.strokeOpacity), w);

    const Rect& box = drawing.box;
    const double length = drawing.bracketLength;
    QPainterPath brackets;
    brackets.moveTo(box.minX(), box.minY() + length);
    brackets.lineTo(box.minX(), box.minY());
    brackets.lineTo(box.minX() + length, box.minY());
    brackets.moveTo(box.maxX() - length, box.minY());
    brackets.lineTo(box.maxX(), box.minY());
    brackets.lineTo(box.maxX(), box.minY() + length);
    brackets.moveTo(box.maxX(), box.maxY() - length);
    brackets.lineTo(box.maxX(), box.maxY());
    brackets.lineTo(box.maxX() - length, box.maxY());
    brackets.moveTo(box.minX() + length, box.maxY());
    brackets.lineTo(box.minX(), box.maxY());
    brackets.lineTo(box.minX(), box.maxY() - length);
    strokeDetectionPath(painter, brackets, withOpacity(color, drawing.strokeOpacity), w + 0.25);

    if (drawing.tagRect) {
        const bool isHighlighted = drawing.style == DetectionOverlayElementStyle::highlighted;
        const Rect& tagRect = *drawing.tagRect;
        const QPainterPath tag = roundedBoxPath(tagRect, 5);
        painter.fillPath(tag, withOpacity(Qt::black, isHighlighted ? 0.72 : 0.48));
        strokeDetectionPath(painter, tag, withOpacity(color, isHighlighted ? 0.76 : 0.28), 0.55);
        painter.fillPath(roundedBoxPath(Rect(tagRect.minX(), tagRect.minY(), 4, tagRect.height()), 2),
                         withOpacity(color, isHighlighted ? 0.85 : 0.55));
        painter.setFont(
            detectionOverlayFont(painter, drawing.tagFontSize, isHighlighted ? QFont::Bold : QFont::DemiBold));
        painter.setPen(isHighlighted ? QColor(Qt::white) : withOpacity(color, 0.9));
        drawCentredText(painter, {tagRect.midX() + 3, tagRect.midY()}, drawing.label);
    }
    if (drawing.confidenceDot) {
        QPainterPath dot;
        dot.addEllipse(toQRectF(*drawing.confidenceDot));
        painter.fillPath(dot, withOpacity(color, 0.86));
    }
}

void DetectionOverlayRenderer::renderOverlay(QPainter& painter, const DetectionOverlayFields& fields,
                                             const QDateTime& date)
{
    const double pulseValue = pulse(date);
    const std::vector<OverlayCandidate> candidates = inferMissingLabels(makeOverlayCandidates(fields));
    const std::optional<OverlayCandidate> best = nearestCandidate(fields.cursorPoint, candidates);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    if (fields.cursorPoint && best) {
        drawCursorFocus(painter, *fields.cursorPoint, pulseValue, *best, candidates, fields.screenFrame.width());
    }
    // The boxes read the maps themselves: inferred labels only name the focus.
    for (const QVariantMap& element : fields.elements) {
        if (const auto drawing = elementDrawing(element, fields, pulseValue)) {
            drawElement(painter, *drawing);
        }
    }
    painter.restore();
}

bool DetectionOverlayRenderer::isShownOnScreen(bool isDetectionOverlayEnabled,
                                               const std::optional<Rect>& detectionOverlayDisplayFrame,
                                               const Rect& screenFrame)
{
    return isDetectionOverlayEnabled && (!detectionOverlayDisplayFrame || *detectionOverlayDisplayFrame == screenFrame);
}

bool DetectionOverlayRenderer::isShownOnScreen(const CompanionManager& companionManager, const Rect& screenFrame)
{
    return isShownOnScreen(companionManager.isDetectionOverlayEnabled(),
                           companionManager.detectionOverlayDisplayFrame(), screenFrame);
}

DetectionOverlayFields DetectionOverlayRenderer::fieldsForScreen(const CompanionManager& companionManager,
                                                                 const Rect& screenFrame,
                                                                 std::optional<Point> cursorPoint)
{
    DetectionOverlayFields fields;
    fields.elements = companionManager.detectionOverlayElements();
    fields.highlightedLabel = companionManager.detectionOverlayHighlightedLabel();
    fields.screenFrame = screenFrame;
    fields.imageSize = companionManager.detectionOverlayImageSize();
    fields.cursorPoint = cursorPoint;
    return fields;
}

DetectionOverlayView::DetectionOverlayView(Clock& clock, QWidget* parent)
    : QWidget(parent), m_clock(clock), m_redrawTimer(clock)
{
    setAttribute(Qt::WA_TranslucentBackground);
    // Clicks pass through to whatever lies below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAutoFillBackground(false);
}

DetectionOverlayView::~DetectionOverlayView() = default;

void DetectionOverlayView::setFields(DetectionOverlayFields fields)
{
    if (fields.elements.size() != m_fields.elements.size()) {
        const MonotonicTime now = m_clock.now();
        m_previousFields = std::move(m_fields);
        m_elementCountChange.set(0);
        m_elementCountChange.animate(1, Animation::easeInOut(kElementCountChangeSeconds), now);
    }
    // Drawn at the next tick: the overlay redraws at most 30 times a second.
    m_fields = std::move(fields);
}

void DetectionOverlayView::setCursorPoint(std::optional<Point> cursorPoint)
{
    m_fields.cursorPoint = cursorPoint;
}

void DetectionOverlayView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_redrawTimer.start(kRedrawInterval, true, [this] {
        if (m_previousFields && !m_elementCountChange.isAnimating(m_clock.now())) {
            m_previousFields.reset();
        }
        update();
    });
}

void DetectionOverlayView::hideEvent(QHideEvent* event)
{
    m_redrawTimer.stop();
    QWidget::hideEvent(event);
}

void DetectionOverlayView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QDateTime date = m_clock.wallNow();
    const MonotonicTime now = m_clock.now();
    if (m_previousFields && m_elementCountChange.isAnimating(now)) {
        const double progress = std::clamp(m_elementCountChange.presented(now), 0.0, 1.0);
        painter.setOpacity(1 - progress);
        DetectionOverlayRenderer::renderOverlay(painter, *m_previousFields, date);
        painter.setOpacity(progress);
    }
    DetectionOverlayRenderer::renderOverlay(painter, m_fields, date);
}

}  // namespace diruzu
