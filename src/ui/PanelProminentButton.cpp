#include "ui/PanelProminentButton.h"

#include "ui/AppearancePalette.h"
#include "ui/PanelPalette.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace diruzu {

namespace {

// Horizontal room on each side of the title, as a large push button has.
constexpr int kHorizontalPadding = 14;

QColor over(const QColor& top, const QColor& below)
{
    const double alpha = top.alphaF();
    const auto mix = [alpha](double a, double b) { return a * alpha + b * (1 - alpha); };
    return QColor::fromRgbF(static_cast<float>(mix(top.redF(), below.redF())),
                            static_cast<float>(mix(top.greenF(), below.greenF())),
                            static_cast<float>(mix(top.blueF(), below.blueF())));
}

}  // namespace

PanelProminentButton::PanelProminentButton(const QString& text, QWidget* parent) : QPushButton(text, parent)
{
    // Focus rings are off in the panels; the button is pressed with the
    // pointer or as the default button.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
}

QSize PanelProminentButton::sizeHint() const
{
    const QSize text = fontMetrics().size(Qt::TextShowMnemonic, this->text());
    return {text.width() + 2 * kHorizontalPadding, std::max(text.height() + 10, minimumHeight())};
}

QSize PanelProminentButton::minimumSizeHint() const
{
    return sizeHint();
}

QColor PanelProminentButton::fillColor() const
{
    const Appearance appearance = appearanceOf(*this);
    if (!isEnabled()) {
        // A faint fill over the window, opaque so that it reads the same on
        // any material.
        return over(PanelPalette::systemFill().resolved(appearance),
                    palette().color(QPalette::Active, QPalette::Window));
    }
    const QColor accent = PanelPalette::accent().resolved(appearance);
    return isDown() ? accent.darker(118) : accent;
}

QColor PanelProminentButton::textColor() const
{
    return isEnabled() ? QColor(Qt::white) : disabledTextColor(appearanceOf(*this));
}

void PanelProminentButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
    painter.fillPath(shape, fillColor());
    painter.setPen(textColor());
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextShowMnemonic, text());
}

void PanelProminentButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::EnabledChange) {
        update();
    }
    QPushButton::changeEvent(event);
}

}  // namespace diruzu
