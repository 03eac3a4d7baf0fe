#include "ui/WindowMaterialBackground.h"

#include "ui/AppearancePalette.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace diruzu {

WindowMaterialBackground::WindowMaterialBackground(WindowMaterial material, double cornerRadius, QWidget* parent)
    : QWidget(parent), m_material(material), m_cornerRadius(cornerRadius)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
}

void WindowMaterialBackground::setMaterial(WindowMaterial material, double cornerRadius)
{
    m_material = material;
    m_cornerRadius = cornerRadius;
    update();
}

void WindowMaterialBackground::setAppearance(Appearance appearance)
{
    setPalette(appearancePalette(appearance));
}

QColor WindowMaterialBackground::materialColor(WindowMaterial material, Appearance appearance)
{
    // Nothing behind a window is blurred here, so the panels' materials are
    // all but opaque: text behind a panel must not show through its own.
    const bool dark = isDarkAppearance(appearance);
    switch (material) {
    case WindowMaterial::popover: return dark ? QColor(40, 40, 40, 250) : QColor(246, 246, 246, 250);
    case WindowMaterial::windowBackground: return dark ? QColor(50, 50, 50, 250) : QColor(236, 236, 236, 250);
    case WindowMaterial::sidebar: return dark ? QColor(45, 45, 45, 250) : QColor(232, 232, 232, 250);
    case WindowMaterial::hudWindow: return dark ? QColor(30, 30, 30, 215) : QColor(30, 30, 30, 200);
    }
    return {};
}

void WindowMaterialBackground::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), m_cornerRadius, m_cornerRadius);
    painter.fillPath(path, materialColor(m_material, appearanceOf(*this)));
}

void WindowMaterialBackground::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        update();
    }
    QWidget::changeEvent(event);
}

}  // namespace diruzu
