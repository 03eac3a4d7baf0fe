#include "ui/CompanionPanelSymbols.h"

#include "ui/PanelPalette.h"

#include <QAbstractButton>
#include <QApplication>
#include <QIcon>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPathStroker>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <numbers>

namespace diruzu {

namespace {

constexpr double kLine = 2.0;

// A line drawing as a fillable outline, round caps and joins.
QPainterPath outlineOf(const QPainterPath& path, double width = kLine, Qt::PenCapStyle cap = Qt::RoundCap)
{
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(cap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(path);
}

QPainterPath segment(QPointF from, QPointF to)
{
    QPainterPath path(from);
    path.lineTo(to);
    return path;
}

QPainterPath circle(QPointF center, double radius)
{
    QPainterPath path;
    path.addEllipse(center, radius, radius);
    return path;
}

// An arc of the circle around `center`, in degrees counter-clockwise from
// three o'clock, as Qt measures them.
QPainterPath arc(QPointF center, double radius, double startDegrees, double sweepDegrees)
{
    const QRectF box(center.x() - radius, center.y() - radius, 2 * radius, 2 * radius);
    QPainterPath path;
    path.arcMoveTo(box, startDegrees);
    path.arcTo(box, startDegrees, sweepDegrees);
    return path;
}

QPainterPath joined(std::initializer_list<QPainterPath> parts)
{
    QPainterPath all;
    all.setFillRule(Qt::WindingFill);
    for (const QPainterPath& part : parts) {
        all = all.united(part);
    }
    return all;
}

QPainterPath xmarkSymbol()
{
    return joined({outlineOf(segment({6, 6}, {18, 18}), 2.4), outlineOf(segment({18, 6}, {6, 18}), 2.4)});
}

QPainterPath gearshapeSymbol()
{
    QPainterPath teeth;
    constexpr int kTeeth = 8;
    for (int i = 0; i < 2 * kTeeth; ++i) {
        const double angle = (i * std::numbers::pi) / kTeeth;
        const double radius = i % 2 == 0 ? 10.5 : 8.0;
        const QPointF point(12 + radius * std::cos(angle), 12 + radius * std::sin(angle));
        if (i == 0) {
            teeth.moveTo(point);
        } else {
            teeth.lineTo(point);
        }
    }
    teeth.closeSubpath();
    return teeth.united(circle({12, 12}, 7.5)).subtracted(circle({12, 12}, 3.5));
}

QPainterPath listBulletRectangleSymbol()
{
    QPainterPath frame;
    frame.addRoundedRect(QRectF(2.5, 4, 19, 16), 3, 3);
    QPainterPath all = outlineOf(frame, 1.8);
    for (const double y : {9.0, 12.0, 15.0}) {
        all = all.united(circle({7, y}, 1.1)).united(outlineOf(segment({10, y}, {17.5, y}), 1.6));
    }
    return all;
}

QPainterPath infoCircleSymbol()
{
    return joined(
        {outlineOf(circle({12, 12}, 9.5), 1.8), circle({12, 7.5}, 1.4), outlineOf(segment({12, 11}, {12, 17}), 2.0)});
}

QPainterPath powerSymbol()
{
    return joined({outlineOf(arc({12, 13}, 8, 120, 300), 2.2), outlineOf(segment({12, 2.5}, {12, 12}), 2.2)});
}

QPainterPath micSymbol()
{
    QPainterPath capsule;
    capsule.addRoundedRect(QRectF(8.5, 2, 7, 12.5), 3.5, 3.5);
    return joined({capsule, outlineOf(arc({12, 10}, 7, 180, 180), 1.8), outlineOf(segment({12, 17}, {12, 21.5}), 1.8),
                   outlineOf(segment({8.5, 21.5}, {15.5, 21.5}), 1.8)});
}

QPainterPath handPointUpLeftSymbol()
{
    // A raised index finger over a closed hand, leaning to the left.
    QPainterPath finger;
    finger.addRoundedRect(QRectF(7.5, 1.5, 4, 12), 2, 2);
    QPainterPath palm;
    palm.addRoundedRect(QRectF(7.5, 9.5, 11, 12.5), 4, 4);
    QPainterPath knuckles;
    knuckles.addRoundedRect(QRectF(11, 8, 7.5, 4), 2, 2);
    QTransform lean;
    lean.translate(12, 12);
    lean.rotate(-18);
    lean.translate(-12, -12);
    return lean.map(joined({finger, palm, knuckles}));
}

QPainterPath rectangleDashedBadgeRecordSymbol()
{
    QPainterPath frame;
    frame.addRect(QRectF(2, 4, 18, 14));
    QPainterPathStroker dashes;
    dashes.setWidth(1.6);
    dashes.setDashPattern({2.0, 1.6});
    return joined({dashes.createStroke(frame), circle({18.5, 17.5}, 5.0).subtracted(circle({18.5, 17.5}, 3.2)),
                   circle({18.5, 17.5}, 2.0)});
}

QPainterPath eyeSymbol()
{
    QPainterPath lids(QPointF(1.5, 12));
    lids.quadTo(12, 1, 22.5, 12);
    lids.quadTo(12, 23, 1.5, 12);
    lids.closeSubpath();
    return joined({outlineOf(lids, 1.8), circle({12, 12}, 3.6)});
}

QPainterPath checkmarkCircleFillSymbol()
{
    QPainterPath tick(QPointF(7, 12.5));
    tick.lineTo(10.5, 16);
    tick.lineTo(17, 8.5);
    return circle({12, 12}, 10.5).subtracted(outlineOf(tick, 2.4));
}

QPainterPath arrowClockwiseSymbol()
{
    QPainterPath head(QPointF(19.5, 2.5));
    head.lineTo(20.5, 9.5);
    head.lineTo(13.5, 8.0);
    head.closeSubpath();
    return joined({outlineOf(arc({12, 13}, 8, 60, -300), 2.0), head});
}

// Two pages, the front one lower right of the one behind, whose outline
// stops short of it.
QPainterPath docOnDocSymbol()
{
    const QRectF back(3.5, 2, 12, 15);
    const QRectF front(8.5, 7, 12, 15);
    QPainterPath backPage;
    backPage.addRoundedRect(back, 2.5, 2.5);
    QPainterPath frontPage;
    frontPage.addRoundedRect(front, 2.5, 2.5);
    QPainterPath clearance;
    clearance.addRoundedRect(front.adjusted(-2.2, -2.2, 2.2, 2.2), 4.5, 4.5);
    return joined({outlineOf(backPage, 1.8).subtracted(clearance), outlineOf(frontPage, 1.8)});
}

// A folder: its tab at the top left, the fold across below the tab.
QPainterPath folderSymbol()
{
    QPainterPath folder(QPointF(2.5, 18));
    folder.lineTo(2.5, 6);
    folder.quadTo(2.5, 4, 4.5, 4);
    folder.lineTo(8.5, 4);
    folder.lineTo(10.5, 6.5);
    folder.lineTo(19.5, 6.5);
    folder.quadTo(21.5, 6.5, 21.5, 8.5);
    folder.lineTo(21.5, 18);
    folder.quadTo(21.5, 20, 19.5, 20);
    folder.lineTo(4.5, 20);
    folder.quadTo(2.5, 20, 2.5, 18);
    folder.closeSubpath();
    return joined({outlineOf(folder, 1.8), outlineOf(segment({2.5, 10}, {21.5, 10}), 1.6)});
}

QPainterPath arrowDownCircleSymbol()
{
    QPainterPath chevron(QPointF(8, 12.5));
    chevron.lineTo(12, 16.5);
    chevron.lineTo(16, 12.5);
    return joined(
        {outlineOf(circle({12, 12}, 9.5), 1.8), outlineOf(segment({12, 6.5}, {12, 16}), 2.0), outlineOf(chevron, 2.0)});
}

QPainterPath cursorarrowClick2Symbol()
{
    QPainterPath arrow(QPointF(9, 8));
    arrow.lineTo(21, 13.5);
    arrow.lineTo(15.5, 15);
    arrow.lineTo(13.5, 21);
    arrow.closeSubpath();
    return joined({arrow, outlineOf(segment({6.5, 5.5}, {4, 3}), 1.6), outlineOf(segment({9, 4}, {9, 1.5}), 1.6),
                   outlineOf(segment({5, 9}, {2.5, 9}), 1.6), outlineOf(segment({12.5, 5.5}, {14.5, 3.5}), 1.6),
                   outlineOf(segment({5.5, 12.5}, {3.5, 14.5}), 1.6)});
}

QPainterPath viewfinderSymbol()
{
    QPainterPath corners;
    const auto corner = [&corners](QPointF a, QPointF b, QPointF c) {
        QPainterPath bracket(a);
        bracket.lineTo(b);
        bracket.lineTo(c);
        corners.addPath(bracket);
    };
    corner({3, 8}, {3, 3}, {8, 3});
    corner({16, 3}, {21, 3}, {21, 8});
    corner({21, 16}, {21, 21}, {16, 21});
    corner({8, 21}, {3, 21}, {3, 16});
    return outlineOf(corners, 2.0);
}

// A paw: the pad and four toes.
QPainterPath pawShape()
{
    QPainterPath pad;
    pad.addEllipse(QRectF(7, 11.5, 10, 8.5));
    return joined(
        {pad, circle({5.5, 10}, 2.1), circle({9.5, 6}, 2.2), circle({14.5, 6}, 2.2), circle({18.5, 10}, 2.1)});
}

}  // namespace

QPainterPath companionPanelSymbol(const QString& systemImage)
{
    static const std::map<QString, std::function<QPainterPath()>> kSymbols = {
        {QStringLiteral("xmark"), xmarkSymbol},
        {QStringLiteral("gearshape"), gearshapeSymbol},
        {QStringLiteral("list.bullet.rectangle"), listBulletRectangleSymbol},
        {QStringLiteral("info.circle"), infoCircleSymbol},
        {QStringLiteral("power"), powerSymbol},
        {QStringLiteral("mic"), micSymbol},
        {QStringLiteral("hand.point.up.left"), handPointUpLeftSymbol},
        {QStringLiteral("rectangle.dashed.badge.record"), rectangleDashedBadgeRecordSymbol},
        {QStringLiteral("eye"), eyeSymbol},
        {QStringLiteral("checkmark.circle.fill"), checkmarkCircleFillSymbol},
        {QStringLiteral("arrow.clockwise"), arrowClockwiseSymbol},
        {QStringLiteral("doc.on.doc"), docOnDocSymbol},
        {QStringLiteral("folder"), folderSymbol},
        {QStringLiteral("arrow.down.circle"), arrowDownCircleSymbol},
        {QStringLiteral("cursorarrow.click.2"), cursorarrowClick2Symbol},
        {QStringLiteral("viewfinder"), viewfinderSymbol},
    };
    const auto found = kSymbols.find(systemImage);
    return found == kSymbols.end() ? QPainterPath() : found->second();
}

namespace {

// A symbol as a button's icon, drawn whenever the button draws its icon, at
// the size and pixel density asked for, in the button's text colour as its
// palette has it now.
class PanelSymbolIconEngine final : public QIconEngine {
public:
    PanelSymbolIconEngine(QPainterPath symbol, QWidget* button) : m_symbol(std::move(symbol)), m_button(button) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        if (m_symbol.isEmpty() || rect.isEmpty()) {
            return;
        }
        const QPalette palette = m_button ? m_button->palette() : QGuiApplication::palette();
        const QColor color =
            palette.color(mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active, QPalette::ButtonText);
        const QRectF bounds = m_symbol.boundingRect();
        const double fit =
            std::min(rect.width() / std::max(bounds.width(), 1e-9), rect.height() / std::max(bounds.height(), 1e-9));
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->translate(QRectF(rect).center());
        painter->scale(fit, fit);
        painter->translate(-bounds.center());
        painter->fillPath(m_symbol, color);
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    QIconEngine* clone() const override { return new PanelSymbolIconEngine(m_symbol, m_button); }

private:
    QPainterPath m_symbol;
    QPointer<QWidget> m_button;
};

}  // namespace

void showPanelSymbolAsIcon(QAbstractButton& button, const QString& systemImage)
{
    button.setIcon(QIcon(new PanelSymbolIconEngine(companionPanelSymbol(systemImage), &button)));
}

QPixmap companionPanelApplicationIcon(int sidePoints, double devicePixelRatio)
{
    const QIcon windowIcon = QApplication::windowIcon();
    if (!windowIcon.isNull()) {
        return windowIcon.pixmap(QSize(sidePoints, sidePoints), devicePixelRatio);
    }
    QPixmap icon(QSize(sidePoints, sidePoints) * devicePixelRatio);
    icon.setDevicePixelRatio(devicePixelRatio);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.scale(sidePoints / 24.0, sidePoints / 24.0);
    QPainterPath tile;
    tile.addRoundedRect(QRectF(0.5, 0.5, 23, 23), 5.5, 5.5);
    painter.fillPath(tile, PanelPalette::coral().light);
    painter.fillPath(pawShape(), PanelPalette::cream().light);
    return icon;
}

}  // namespace diruzu
