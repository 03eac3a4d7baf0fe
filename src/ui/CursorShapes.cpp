#include "ui/CursorShapes.h"

#include "ui/PanelPalette.h"

#include <QPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <map>

namespace diruzu {

QPainterPath CursorArrowShape::path(const QRectF& rect)
{
    const double s = std::min(rect.width(), rect.height()) / 24;
    const QPointF origin(rect.center().x() - 12 * s, rect.center().y() - 12 * s);
    const auto at = [&](double u, double v) { return QPointF(origin.x() + u * s, origin.y() + v * s); };
    QPainterPath path;
    path.moveTo(at(4.037, 4.688));
    path.quadTo(at(3.9, 3.9), at(4.688, 4.037));
    path.lineTo(at(20.688, 10.537));
    path.quadTo(at(21.42, 10.84), at(20.625, 11.484));
    path.lineTo(at(14.501, 13.064));
    path.quadTo(at(13.43, 13.34), at(13.063, 14.499));
    path.lineTo(at(11.484, 20.625));
    path.quadTo(at(11.17, 21.42), at(10.537, 20.688));
    path.closeSubpath();
    return path;
}

QPainterPath smoothedTrailPath(const std::vector<Point>& points)
{
    QPainterPath path;
    const std::size_t count = points.size();
    if (count < 2) {
        return path;
    }
    const auto q = [](Point p) { return QPointF(p.x, p.y); };
    path.moveTo(q(points[0]));
    if (count == 2) {
        path.lineTo(q(points[1]));
        return path;
    }
    const auto tangent = [&](std::size_t i) {
        const Point before = points[i == 0 ? 0 : i - 1];
        const Point after = points[i + 1 == count ? i : i + 1];
        return QPointF((after.x - before.x) / 2, (after.y - before.y) / 2);
    };
    for (std::size_t k = 0; k + 1 < count; ++k) {
        path.cubicTo(q(points[k]) + tangent(k) / 3, q(points[k + 1]) - tangent(k + 1) / 3, q(points[k + 1]));
    }
    return path;
}

QPolygonF trimmedPolyline(const QPolygonF& polyline, double startLength, double endLength)
{
    QPolygonF piece;
    if (polyline.size() < 2 || endLength < startLength) {
        return piece;
    }
    double walked = 0;
    for (qsizetype index = 0; index + 1 < polyline.size(); ++index) {
        const QPointF from = polyline[index];
        const QPointF to = polyline[index + 1];
        const double length = std::hypot(to.x() - from.x(), to.y() - from.y());
        const double next = walked + length;
        if (next >= startLength && walked <= endLength && length > 0) {
            const double enter = std::clamp((startLength - walked) / length, 0.0, 1.0);
            const double leave = std::clamp((endLength - walked) / length, 0.0, 1.0);
            const QPointF entry = from + (to - from) * enter;
            if (piece.isEmpty() || piece.back() != entry) {
                piece.append(entry);
            }
            piece.append(from + (to - from) * leave);
        }
        walked = next;
        if (walked > endLength) {
            break;
        }
    }
    return piece;
}

double streakBandOpacity(double multiplier, int band, int bandCount)
{
    const double a = double(band) / bandCount;
    const double b = double(band + 1) / bandCount;
    return multiplier * std::pow((a + b) / 2, 1.8);
}

namespace {

// The bands of one streak layer, drawn at full layer opacity.
void paintStreakBands(QPainter& painter, const QPolygonF& polyline, double totalLength, int bandCount,
                      const StreakLayerStyle& style)
{
    QColor coral = PanelPalette::coral().light;
    QPen pen(coral, style.lineWidth, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin);
    pen.setMiterLimit(10);
    painter.setBrush(Qt::NoBrush);
    for (int band = 0; band < bandCount; ++band) {
        const QPolygonF piece =
            trimmedPolyline(polyline, totalLength * band / bandCount, totalLength * (band + 1) / bandCount);
        if (piece.size() < 2) {
            continue;
        }
        coral.setAlphaF(float(streakBandOpacity(style.opacityMultiplier, band, bandCount)));
        pen.setColor(coral);
        painter.setPen(pen);
        painter.drawPolyline(piece);
    }
}

double polylineLength(const QPolygonF& polyline)
{
    double length = 0;
    for (qsizetype index = 0; index + 1 < polyline.size(); ++index) {
        const QPointF step = polyline[index + 1] - polyline[index];
        length += std::hypot(step.x(), step.y());
    }
    return length;
}

double paintDeviceRatio(const QPainter& painter)
{
    return painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
}

}  // namespace

void paintCursorStreakTrail(QPainter& painter, const std::vector<Point>& trailPoints, int bandCount, double opacity)
{
    if (trailPoints.size() < 2 || bandCount <= 0 || opacity <= 0) {
        return;
    }
    const QList<QPolygonF> flattened = smoothedTrailPath(trailPoints).toSubpathPolygons();
    if (flattened.isEmpty()) {
        return;
    }
    const QPolygonF& polyline = flattened.front();
    const double totalLength = polylineLength(polyline);
    const double ratio = paintDeviceRatio(painter);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (const StreakLayerStyle& style : kCursorStreakLayers) {
        if (style.blurRadius <= 0) {
            painter.setOpacity(opacity);
            paintStreakBands(painter, polyline, totalLength, bandCount, style);
            continue;
        }
        // The layer's own canvas, as large as the stroke and its blur. A wide
        // blur is made on a smaller canvas (a deviation of about three
        // pixels there) and scaled up smoothly: a soft glow looks the same
        // and the frame stays cheap.
        const double margin = style.lineWidth / 2 + 1.5 * style.blurRadius;
        const QRectF visible = QRectF(painter.window()).adjusted(-margin, -margin, margin, margin);
        const QRectF area = polyline.boundingRect().adjusted(-margin, -margin, margin, margin).intersected(visible);
        if (area.isEmpty()) {
            continue;
        }
        const QRect areaPoints = area.toAlignedRect();
        const double shrink = std::max(1, int(style.blurRadius * ratio / 6));
        const double canvasScale = ratio / shrink;
        QImage canvas((QSizeF(areaPoints.size()) * canvasScale).toSize().expandedTo(QSize(1, 1)),
                      QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        {
            QPainter canvasPainter(&canvas);
            canvasPainter.setRenderHint(QPainter::Antialiasing, true);
            canvasPainter.scale(canvasScale, canvasScale);
            canvasPainter.translate(-areaPoints.topLeft());
            paintStreakBands(canvasPainter, polyline, totalLength, bandCount, style);
        }
        painter.setOpacity(opacity);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(QRectF(areaPoints), gaussianBlurred(canvas, style.blurRadius * canvasScale));
    }
    painter.restore();
}

QImage gaussianBlurred(const QImage& image, double radius)
{
    if (radius <= 0 || image.isNull()) {
        return image;
    }
    const QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int width = source.width();
    const int height = source.height();
    const double sigma = radius / 2;
    const int reach = std::max(1, int(std::ceil(3 * sigma)));
    std::vector<float> weights(std::size_t(2 * reach + 1));
    double sum = 0;
    for (int offset = -reach; offset <= reach; ++offset) {
        const double weight = std::exp(-(offset * offset) / (2 * sigma * sigma));
        weights[std::size_t(offset + reach)] = float(weight);
        sum += weight;
    }
    for (float& weight : weights) {
        weight = float(weight / sum);
    }

    // Each pass adds whole shifted rows (contiguous, so the compiler can
    // vectorise it); rows with nothing in them are skipped, and a glow's
    // canvas is mostly empty.
    const std::size_t rowFloats = std::size_t(width) * 4;
    std::vector<char> rowHasInk(std::size_t(height), 0);
    std::vector<float> across(rowFloats * std::size_t(height), 0.0f);
    std::vector<float> row(rowFloats);
    for (int y = 0; y < height; ++y) {
        const uchar* bytes = source.constScanLine(y);
        bool ink = false;
        for (std::size_t index = 0; index < rowFloats; ++index) {
            row[index] = bytes[index];
            ink = ink || bytes[index] != 0;
        }
        if (!ink) {
            continue;
        }
        rowHasInk[std::size_t(y)] = 1;
        float* out = &across[std::size_t(y) * rowFloats];
        for (int offset = -reach; offset <= reach; ++offset) {
            const float weight = weights[std::size_t(offset + reach)];
            const std::size_t first = std::size_t(std::max(0, -offset)) * 4;
            const std::size_t last = std::size_t(std::min(width, width - offset)) * 4;
            const float* shifted = row.data() + std::ptrdiff_t(offset) * 4;
            for (std::size_t index = first; index < last; ++index) {
                out[index] += weight * shifted[index];
            }
        }
    }
    QImage result(width, height, QImage::Format_ARGB32_Premultiplied);
    result.setDevicePixelRatio(image.devicePixelRatio());
    std::vector<float> sums(rowFloats);
    for (int y = 0; y < height; ++y) {
        std::fill(sums.begin(), sums.end(), 0.0f);
        for (int sy = std::max(0, y - reach); sy <= std::min(height - 1, y + reach); ++sy) {
            if (!rowHasInk[std::size_t(sy)]) {
                continue;
            }
            const float weight = weights[std::size_t(sy - y + reach)];
            const float* in = &across[std::size_t(sy) * rowFloats];
            for (std::size_t index = 0; index < rowFloats; ++index) {
                sums[index] += weight * in[index];
            }
        }
        uchar* bytes = result.scanLine(y);
        for (std::size_t index = 0; index < rowFloats; ++index) {
            bytes[index] = uchar(std::clamp(sums[index] + 0.5f, 0.0f, 255.0f));
        }
    }
    return result;
}

namespace {

constexpr double kArrowOuterGlowRadius = 16;
constexpr double kArrowInnerGlowRadius = 6;
constexpr double kArrowGlowMargin = 1.5 * kArrowOuterGlowRadius;

// The arrow's two blurred coral copies, made once per pixel ratio.
const QImage& cursorArrowGlow(double ratio)
{
    static std::map<double, QImage> glows;
    const auto found = glows.find(ratio);
    if (found != glows.end()) {
        return found->second;
    }
    const double side = kCursorArrowFrameSize + 2 * kArrowGlowMargin;
    const QSize pixels = QSizeF(side * ratio, side * ratio).toSize();
    const auto coralCopy = [&](double radius) {
        QImage copy(pixels, QImage::Format_ARGB32_Premultiplied);
        copy.fill(Qt::transparent);
        QPainter copyPainter(&copy);
        copyPainter.setRenderHint(QPainter::Antialiasing, true);
        copyPainter.scale(ratio, ratio);
        copyPainter.fillPath(CursorArrowShape::path(QRectF(kArrowGlowMargin, kArrowGlowMargin, kCursorArrowFrameSize,
                                                           kCursorArrowFrameSize)),
                             PanelPalette::coral().light);
        copyPainter.end();
        return gaussianBlurred(copy, radius * ratio);
    };
    QImage glow(pixels, QImage::Format_ARGB32_Premultiplied);
    glow.fill(Qt::transparent);
    {
        QPainter glowPainter(&glow);
        glowPainter.setOpacity(0.32);
        glowPainter.drawImage(0, 0, coralCopy(kArrowOuterGlowRadius));
        glowPainter.setOpacity(0.38);
        glowPainter.drawImage(0, 0, coralCopy(kArrowInnerGlowRadius));
    }
    glow.setDevicePixelRatio(ratio);
    return glows.emplace(ratio, glow).first->second;
}

}  // namespace

void paintCursorArrowGlyph(QPainter& painter, Point center, double rotationDegrees, double scale, double opacity)
{
    if (opacity <= 0) {
        return;
    }
    const QImage& glow = cursorArrowGlow(paintDeviceRatio(painter));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.translate(center.x, center.y);
    painter.rotate(rotationDegrees);
    painter.scale(scale, scale);
    painter.setOpacity(opacity);
    const double half = kCursorArrowFrameSize / 2;
    painter.drawImage(QRectF(-half - kArrowGlowMargin, -half - kArrowGlowMargin, 2 * (half + kArrowGlowMargin),
                             2 * (half + kArrowGlowMargin)),
                      glow);
    const QPainterPath arrow = CursorArrowShape::path(QRectF(-half, -half, 2 * half, 2 * half));
    painter.fillPath(arrow, Qt::white);
    QPen outline(PanelPalette::coral().light, 4.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    outline.setMiterLimit(10);
    painter.strokePath(arrow, outline);
    painter.restore();
}

}  // namespace diruzu
