#include "RazovaDriverCore/PermissionsWindow.h"

#include <QCloseEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

namespace diruzu {

namespace {

constexpr double kInset = 20;
constexpr double kSpacing = 16;
constexpr double kCardInset = 12;

struct PermissionRowText {
    const char* title;
    const char* subtitle;
};

const PermissionRowText kPermissionRows[2] = {
    {"Accessibility",
     "Lets RazovaDriver read the accessibility tree of running apps and send clicks / keystrokes via AX RPC."},
    {"Screen Recording",
     "Lets RazovaDriver capture per-window screenshots so agents can see the current UI state "
     "alongside the tree."},
};

QFont permissionsFont(double pointSize, bool semibold)
{
    QFont font = QGuiApplication::font();
    font.setPixelSize(static_cast<int>(pointSize));
    if (semibold) {
        font.setWeight(QFont::DemiBold);
    }
    return font;
}

// The height of wrapped text in `width`.
double wrappedHeight(const QFont& font, const QString& text, double width)
{
    return QFontMetricsF(font)
        .boundingRect(QRectF(0, 0, width, 10'000), Qt::TextWordWrap | Qt::AlignLeft, text)
        .height();
}

const double kContentWidth = PermissionsWindow::kWidth - 2 * kInset;
const double kSymbolSide = 22;
// Card text width: the card less its insets, the symbol, spacing and the gear.
const double kRowTextWidth = kContentWidth - 2 * kCardInset - kSymbolSide - 12 - 8 - 18 - 12;

double headerHeight(const PermissionsStatus& status)
{
    return wrappedHeight(permissionsFont(17, true), PermissionsWindow::titleFor(status), kContentWidth) + 6
        + wrappedHeight(permissionsFont(12, false), PermissionsWindow::explanationFor(status), kContentWidth);
}

double rowHeight(int row)
{
    const double text =
        wrappedHeight(permissionsFont(13, true), QString::fromLatin1(kPermissionRows[row].title), kRowTextWidth) + 4
        + wrappedHeight(permissionsFont(11, false), QString::fromLatin1(kPermissionRows[row].subtitle), kRowTextWidth);
    return std::max(text, kSymbolSide + 2) + 2 * kCardInset;
}

QColor permissionsGreen()
{
    return QColor(52, 199, 89);
}

QColor permissionsRed()
{
    return QColor(255, 59, 48);
}

// A filled circle with a tick or a cross, as the status symbols show.
void drawStatusSymbol(QPainter& painter, QPointF center, double side, bool granted)
{
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(granted ? permissionsGreen() : permissionsRed());
    painter.drawEllipse(center, side / 2, side / 2);
    QPen mark(Qt::white, side / 9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(mark);
    const double r = side / 4.5;
    if (granted) {
        painter.drawPolyline(
            QPolygonF({center + QPointF(-r, 0), center + QPointF(-r / 3, r * 0.8), center + QPointF(r, -r * 0.7)}));
    } else {
        painter.drawLine(center + QPointF(-r, -r), center + QPointF(r, r));
        painter.drawLine(center + QPointF(-r, r), center + QPointF(r, -r));
    }
    painter.restore();
}

void drawGear(QPainter& painter, QPointF center, double side, QColor color)
{
    painter.save();
    painter.setPen(QPen(color, 1.6));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(center, side * 0.22, side * 0.22);
    for (int tooth = 0; tooth < 8; ++tooth) {
        painter.save();
        painter.translate(center);
        painter.rotate(tooth * 45.0);
        painter.drawLine(QPointF(side * 0.3, 0), QPointF(side * 0.45, 0));
        painter.restore();
    }
    painter.restore();
}

}  // namespace

PermissionsWindow::PermissionsWindow(std::function<void()> onOpenAccessibility,
                                     std::function<void()> onOpenScreenRecording)
    : m_onOpenAccessibility(std::move(onOpenAccessibility)), m_onOpenScreenRecording(std::move(onOpenScreenRecording))
{
    setTitle(QStringLiteral("RazovaDriver Permissions"));
    setFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    relayout();
}

QString PermissionsWindow::titleFor(PermissionsStatus status)
{
    if (status.allGranted()) {
        return QStringLiteral("RazovaDriver is ready");
    }
    if (status.accessibility || status.screenRecording) {
        return QStringLiteral("One more permission");
    }
    return QStringLiteral("RazovaDriver needs your permission");
}

QString PermissionsWindow::explanationFor(PermissionsStatus status)
{
    if (status.allGranted()) {
        return QStringLiteral("Both permissions are granted. You can close this window whenever you're ready.");
    }
    if (status.accessibility) {
        return QStringLiteral(
            "Accessibility is granted. Now grant Screen Recording in the System Settings window that just opened.");
    }
    if (status.screenRecording) {
        return QStringLiteral(
            "Screen Recording is granted. Now grant Accessibility in the System Settings window that just opened.");
    }
    return QStringLiteral("Grant both so RazovaDriver can inspect and drive native apps on your behalf. This window "
                          "closes on its own once each item turns green.");
}

void PermissionsWindow::setStatus(PermissionsStatus status)
{
    if (status == m_status) {
        return;
    }
    m_status = status;
    relayout();
    requestUpdate();
}

QRectF PermissionsWindow::rowRect(int row) const
{
    double top = kInset + headerHeight(m_status) + kSpacing;
    for (int before = 0; before < row; ++before) {
        top += rowHeight(before) + kSpacing;
    }
    return QRectF(kInset, top, kContentWidth, rowHeight(row));
}

int PermissionsWindow::contentHeight() const
{
    double bottom = rowRect(1).bottom();
    if (m_status.allGranted()) {
        bottom += kSpacing + QFontMetricsF(permissionsFont(12, false)).height() + 16;
    }
    return static_cast<int>(std::ceil(bottom + kInset));
}

void PermissionsWindow::relayout()
{
    resize(kWidth, contentHeight());
}

void PermissionsWindow::clickAt(QPointF point)
{
    const bool granted[2] = {m_status.accessibility, m_status.screenRecording};
    for (int row = 0; row < 2; ++row) {
        if (!granted[row] && rowRect(row).contains(point)) {
            const auto& open = row == 0 ? m_onOpenAccessibility : m_onOpenScreenRecording;
            if (open) {
                open();
            }
            return;
        }
    }
}

QImage PermissionsWindow::renderImage() const
{
    QImage image(kWidth, contentHeight(), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    paint(painter);
    return image;
}

void PermissionsWindow::paint(QPainter& painter) const
{
    const QPalette palette = QGuiApplication::palette();
    const QColor background = palette.color(QPalette::Window);
    const QColor text = palette.color(QPalette::WindowText);
    QColor secondary = text;
    secondary.setAlphaF(0.6F);
    painter.fillRect(QRectF(0, 0, kWidth, contentHeight()), background);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    const QFont titleFont = permissionsFont(17, true);
    const QFont explanationFont = permissionsFont(12, false);
    const QString title = titleFor(m_status);
    const double titleHeight = wrappedHeight(titleFont, title, kContentWidth);
    painter.setPen(text);
    painter.setFont(titleFont);
    painter.drawText(QRectF(kInset, kInset, kContentWidth, titleHeight), Qt::TextWordWrap, title);
    painter.setFont(explanationFont);
    painter.setPen(secondary);
    painter.drawText(QRectF(kInset, kInset + titleHeight + 6, kContentWidth, 10'000), Qt::TextWordWrap,
                     explanationFor(m_status));

    const bool granted[2] = {m_status.accessibility, m_status.screenRecording};
    for (int row = 0; row < 2; ++row) {
        const QRectF card = rowRect(row);
        QPainterPath shape;
        shape.addRoundedRect(card, 10, 10);
        QColor fill = background;
        fill.setAlphaF(0.6F);
        painter.fillPath(shape, fill.darker(103));
        painter.strokePath(shape, QPen(palette.color(QPalette::Mid), 0.5));
        const QPointF symbol(card.left() + kCardInset + kSymbolSide / 2, card.top() + kCardInset + 2 + kSymbolSide / 2);
        drawStatusSymbol(painter, symbol, kSymbolSide, granted[row]);
        const double textLeft = card.left() + kCardInset + kSymbolSide + 12;
        const QFont rowTitle = permissionsFont(13, true);
        const QFont rowSubtitle = permissionsFont(11, false);
        const QString rowTitleText = QString::fromLatin1(kPermissionRows[row].title);
        const double rowTitleHeight = wrappedHeight(rowTitle, rowTitleText, kRowTextWidth);
        painter.setPen(text);
        painter.setFont(rowTitle);
        painter.drawText(QRectF(textLeft, card.top() + kCardInset, kRowTextWidth, rowTitleHeight), Qt::TextWordWrap,
                         rowTitleText);
        painter.setPen(secondary);
        painter.setFont(rowSubtitle);
        painter.drawText(QRectF(textLeft, card.top() + kCardInset + rowTitleHeight + 4, kRowTextWidth, 10'000),
                         Qt::TextWordWrap, QString::fromLatin1(kPermissionRows[row].subtitle));
        if (!granted[row]) {
            drawGear(painter, QPointF(card.right() - kCardInset - 9, card.center().y()), 18, secondary);
        }
    }

    if (m_status.allGranted()) {
        const QFont bannerFont = permissionsFont(12, false);
        const double height = QFontMetricsF(bannerFont).height() + 16;
        const QRectF banner(kInset, rowRect(1).bottom() + kSpacing, kContentWidth, height);
        QPainterPath shape;
        shape.addRoundedRect(banner, 8, 8);
        QColor green = permissionsGreen();
        green.setAlphaF(0.12F);
        painter.fillPath(shape, green);
        drawStatusSymbol(painter, QPointF(banner.left() + 12 + 7, banner.center().y()), 14, true);
        painter.setPen(text);
        painter.setFont(bannerFont);
        painter.drawText(banner.adjusted(12 + 14 + 8, 0, -12, 0), Qt::AlignVCenter | Qt::AlignLeft,
                         QStringLiteral("All set. RazovaDriver is ready to use."));
    }
}

void PermissionsWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter);
}

void PermissionsWindow::mouseReleaseEvent(QMouseEvent* event)
{
    clickAt(event->position());
}

void PermissionsWindow::closeEvent(QCloseEvent* event)
{
    QRasterWindow::closeEvent(event);
    emit userClosed();
}

}  // namespace diruzu
