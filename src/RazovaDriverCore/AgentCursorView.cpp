#include "RazovaDriverCore/AgentCursorView.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>

namespace diruzu {

namespace {

constexpr double kViewPi = 3.14159265358979323846;
constexpr double kGlowRadius = 22;

QColor withOpacity(QColor color, double opacity)
{
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

}  // namespace

void AgentCursorView::draw(QPainter& painter, const AgentCursorRenderer& renderer)
{
    drawFocusRect(painter, renderer);
    drawCursor(painter, renderer);
}

void AgentCursorView::drawFocusRect(QPainter& painter, const AgentCursorRenderer& renderer)
{
    const auto& rect = renderer.focusRect();
    if (!rect) {
        return;
    }
    const QColor bloom = renderer.style().bloomColor;
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect->origin.x, rect->origin.y, rect->size.width, rect->size.height), 4, 4);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(shape, withOpacity(bloom, 0.08));
    painter.strokePath(shape, QPen(withOpacity(bloom, 0.9), 2));
    painter.strokePath(shape, QPen(withOpacity(bloom, 0.3), 8));
    painter.restore();
}

void AgentCursorView::drawCursor(QPainter& painter, const AgentCursorRenderer& renderer)
{
    const Point position = renderer.position();
    if (position.x <= -100) {
        return;
    }
    const AgentCursorStyle& style = renderer.style();
    const QPointF center(position.x, position.y);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    QRadialGradient glow(center, kGlowRadius);
    glow.setColorAt(0, withOpacity(style.bloomColor, style.bloomCenterAlpha));
    glow.setColorAt(0.5, withOpacity(style.bloomColor, style.bloomMidAlpha));
    glow.setColorAt(1, withOpacity(style.bloomColor, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(glow);
    painter.drawEllipse(center, kGlowRadius, kGlowRadius);

    const double turnDegrees = (renderer.heading() + kViewPi) * 180 / kViewPi;
    if (style.image) {
        const double side = style.shapeSize;
        painter.translate(center);
        painter.rotate(turnDegrees);
        painter.drawImage(QRectF(-side / 2, -side / 2, side, side), *style.image);
        painter.restore();
        return;
    }
    QTransform turn;
    turn.translate(center.x(), center.y());
    turn.rotate(turnDegrees);
    const QPolygonF arrow = turn.map(QPolygonF({QPointF(14, 0), QPointF(-8, -9), QPointF(-3, 0), QPointF(-8, 9)}));
    const auto& stops =
        style.strokeGradientStops.empty() ? AgentCursorStyle::defaultGradientStops() : style.strokeGradientStops;
    // The gradient's ends stay put while the arrow turns.
    QLinearGradient fill(QPointF(position.x + 14, position.y - 9), QPointF(position.x - 8, position.y + 9));
    if (stops.size() == 1) {
        fill.setColorAt(0, stops.front().color);
        fill.setColorAt(1, stops.front().color);
    } else {
        for (std::size_t index = 0; index < stops.size(); ++index) {
            fill.setColorAt(static_cast<double>(index) / static_cast<double>(stops.size() - 1), stops[index].color);
        }
    }
    QPainterPath outline;
    outline.addPolygon(arrow);
    outline.closeSubpath();
    painter.fillPath(outline, fill);
    painter.strokePath(outline, QPen(Qt::white, style.strokeWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.restore();
}

}  // namespace diruzu
