#include "ui/PanelGroup.h"

#include "ui/PanelPalette.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace diruzu {

PanelGroup::PanelGroup(QWidget* parent) : QWidget(parent), m_rows(new QVBoxLayout(this))
{
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
}

void PanelGroup::addRow(QWidget* row)
{
    m_rows->addWidget(row);
}

void PanelGroup::setAppearance(Appearance appearance)
{
    m_appearance = appearance;
    update();
}

void PanelGroup::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    painter.fillPath(path, PanelPalette::quaternaryFill().resolved(m_appearance));
}

PanelGroupDivider::PanelGroupDivider(QWidget* parent) : QWidget(parent)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PanelGroupDivider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(QRect(kLeadingInset, 0, std::max(0, width() - kLeadingInset), 1), palette().color(QPalette::Mid));
}

}  // namespace diruzu
