#include "ui/PanelIconButtonStyle.h"

#include "ui/AppearancePalette.h"
#include "ui/PanelPalette.h"
#include "ui/PointerCursorView.h"

#include <QEvent>
#include <QFont>
#include <QPainter>

#include <algorithm>
#include <chrono>

namespace diruzu {

namespace {

constexpr auto kPressFrameInterval = std::chrono::microseconds(16'667);

}  // namespace

PanelIconButtonBody::PanelIconButtonBody(Clock& clock, const QString& title, QPainterPath symbol, QWidget* parent)
    : QAbstractButton(parent), m_clock(clock), m_symbol(std::move(symbol)), m_frames(clock)
{
    setText(title);
    setAccessibleName(title);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    setFixedSize(sizeHint());
    connect(this, &QAbstractButton::pressed, this, [this] { animatePress(true); });
    connect(this, &QAbstractButton::released, this, [this] { animatePress(false); });
    new PointerCursorView(this);
}

QSize PanelIconButtonBody::sizeHint() const
{
    return {static_cast<int>(kSidePoints), static_cast<int>(kSidePoints)};
}

QColor PanelIconButtonBody::backgroundFill() const
{
    const Appearance appearance = appearanceOf(*this);
    if (isDown()) {
        return PanelPalette::systemFill().resolved(appearance);
    }
    if (m_isHovered) {
        return PanelPalette::secondaryFill().resolved(appearance);
    }
    return Qt::transparent;
}

double PanelIconButtonBody::presentedScale() const
{
    return m_scale.presented(m_clock.now());
}

void PanelIconButtonBody::animatePress(bool pressed)
{
    const double target = pressed ? kPressedScale : 1.0;
    if (m_scale.value() != target) {
        m_scale.animate(target, Animation::easeOut(kPressAnimationSeconds), m_clock.now());
        m_frames.start(kPressFrameInterval, true, [this] {
            update();
            if (!m_scale.isAnimating(m_clock.now())) {
                m_frames.stop();
            }
        });
    }
    update();
}

void PanelIconButtonBody::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    const double scale = presentedScale();
    painter.translate(bounds.center());
    painter.scale(scale, scale);
    painter.translate(-bounds.center());

    QPainterPath background;
    background.addRoundedRect(bounds, kCornerRadiusPoints, kCornerRadiusPoints);
    painter.fillPath(background, backgroundFill());

    const QColor labelColor = PanelPalette::secondaryText().resolved(appearanceOf(*this));
    const QRectF labelBox(bounds.center().x() - kLabelPointSize / 2, bounds.center().y() - kLabelPointSize / 2,
                          kLabelPointSize, kLabelPointSize);
    if (!m_symbol.isEmpty()) {
        const QRectF symbolBounds = m_symbol.boundingRect();
        const double fit = std::min(labelBox.width() / std::max(symbolBounds.width(), 1e-9),
                                    labelBox.height() / std::max(symbolBounds.height(), 1e-9));
        painter.translate(labelBox.center());
        painter.scale(fit, fit);
        painter.translate(-symbolBounds.center());
        painter.fillPath(m_symbol, labelColor);
        return;
    }
    QFont font = painter.font();
    font.setPointSizeF(kLabelPointSize);
    font.setWeight(QFont::Medium);
    painter.setFont(font);
    painter.setPen(labelColor);
    painter.drawText(bounds, Qt::AlignCenter, text());
}

void PanelIconButtonBody::enterEvent(QEnterEvent* event)
{
    m_isHovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void PanelIconButtonBody::leaveEvent(QEvent* event)
{
    m_isHovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void PanelIconButtonBody::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        update();
    }
    QAbstractButton::changeEvent(event);
}

}  // namespace diruzu
