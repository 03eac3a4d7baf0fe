#include "ui/PanelGroup.h"

#include "ui/AppearancePalette.h"
#include "ui/CompanionPanelSymbols.h"
#include "ui/PanelIconButtonStyle.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace diruzu {

namespace {

constexpr double kRowTextPointSize = 13;
constexpr double kRowSymbolPointSize = 13;
constexpr int kRowSymbolFrameWidth = 18;

// Every row of a group: 10 left and right, 8 top and bottom, 10 between.
QHBoxLayout* panelRowLayout(QWidget* row)
{
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(10);
    return layout;
}

}  // namespace

QFont panelFont(double points, QFont::Weight weight)
{
    QFont font;
    font.setPixelSize(static_cast<int>(std::lround(points)));
    font.setWeight(weight);
    return font;
}

void setPanelTextColor(QWidget& label, const PaletteColor& color, Appearance appearance)
{
    QPalette palette = label.palette();
    const QColor resolved = color.resolved(appearance);
    if (palette.color(QPalette::WindowText) == resolved) {
        return;
    }
    palette.setColor(QPalette::WindowText, resolved);
    label.setPalette(palette);
}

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
    setPalette(appearancePalette(appearance));
}

void PanelGroup::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    painter.fillPath(path, PanelPalette::quaternaryFill().resolved(appearanceOf(*this)));
}

void PanelGroup::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        update();
    }
    QWidget::changeEvent(event);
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

PanelSymbolView::PanelSymbolView(const QString& systemImage, double pointSize, int frameWidth, PaletteColor color,
                                 QWidget* parent)
    : QWidget(parent), m_systemImage(systemImage), m_path(companionPanelSymbol(systemImage)), m_pointSize(pointSize),
      m_color(std::move(color))
{
    setFixedSize(frameWidth, static_cast<int>(std::ceil(pointSize)) + 2);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PanelSymbolView::setColor(const PaletteColor& color)
{
    if (color == m_color) {
        return;
    }
    m_color = color;
    update();
}

void PanelSymbolView::paintEvent(QPaintEvent*)
{
    if (m_path.isEmpty()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = m_path.boundingRect();
    const double fit = m_pointSize / std::max({bounds.width(), bounds.height(), 1e-9});
    painter.translate(QRectF(rect()).center());
    painter.scale(fit, fit);
    painter.translate(-bounds.center());
    painter.fillPath(m_path, m_color.resolved(appearanceOf(*this)));
}

PanelTintedLabel::PanelTintedLabel(PaletteColor color, const QString& text, QWidget* parent)
    : QLabel(text, parent), m_color(std::move(color))
{
    applyColor();
}

void PanelTintedLabel::setColor(const PaletteColor& color)
{
    m_color = color;
    applyColor();
}

void PanelTintedLabel::applyColor()
{
    setPanelTextColor(*this, m_color, appearanceOf(*this));
}

void PanelTintedLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    // A new parent or a new application palette may mean a new appearance;
    // setting the same colour again changes nothing, so this ends.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) {
        applyColor();
    }
}

PanelSwitch::PanelSwitch(QWidget* parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize PanelSwitch::sizeHint() const
{
    return {32, 18};
}

void PanelSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Appearance appearance = appearanceOf(*this);
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = track.height() / 2;
    QPainterPath pill;
    pill.addRoundedRect(track, radius, radius);
    painter.fillPath(pill,
                     isChecked() ? PanelPalette::accent().resolved(appearance)
                                 : PanelPalette::systemFill().resolved(appearance));
    const double knobRadius = radius - 2;
    const double knobX = isChecked() ? track.right() - radius : track.left() + radius;
    painter.setPen(QPen(QColor(0, 0, 0, 40), 0.5));
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPointF(knobX, track.center().y()), knobRadius, knobRadius);
}

PanelToggleRow::PanelToggleRow(const QString& title, const QString& systemImage, std::function<bool()> isOn,
                               std::function<void(bool)> setOn, QWidget* parent)
    : QWidget(parent), m_isOn(std::move(isOn)), m_title(new QLabel(title)), m_switch(new PanelSwitch())
{
    QHBoxLayout* layout = panelRowLayout(this);
    layout->addWidget(
        new PanelSymbolView(systemImage, kRowSymbolPointSize, kRowSymbolFrameWidth, PanelPalette::secondaryText()));
    m_title->setFont(panelFont(kRowTextPointSize));
    layout->addWidget(m_title);
    layout->addStretch();
    layout->addSpacing(8);
    // The switch shows no label; its title still names it for accessibility.
    m_switch->setAccessibleName(title);
    layout->addWidget(m_switch);
    // `clicked` is the user's change only: showing a new value emits nothing.
    connect(m_switch, &QAbstractButton::clicked, this, [setOn = std::move(setOn)](bool checked) { setOn(checked); });
    sync();
}

void PanelToggleRow::sync()
{
    m_switch->setChecked(m_isOn());
}

PanelPermissionRow::PanelPermissionRow(Clock& clock, const QString& title, const QString& systemImage,
                                       std::function<void()> grant, bool restartAfterGranting,
                                       std::function<void()> relaunch, QWidget* parent)
    : QWidget(parent), m_titleText(title), m_restartAfterGranting(restartAfterGranting),
      m_icon(new PanelSymbolView(systemImage, kRowSymbolPointSize, kRowSymbolFrameWidth, PanelPalette::accentAmber())),
      m_grantedMark(new PanelSymbolView(QStringLiteral("checkmark.circle.fill"), kRowSymbolPointSize,
                                        kRowSymbolFrameWidth, PanelPalette::accentGreen())),
      m_relaunchButton(PanelIconButtonStyle().makeBody(clock, QStringLiteral("Restart Diruzu"),
                                                       companionPanelSymbol(QStringLiteral("arrow.clockwise")))),
      m_allowButton(new QPushButton(QStringLiteral("Allow…")))
{
    QHBoxLayout* layout = panelRowLayout(this);
    layout->addWidget(m_icon);
    auto* titleLabel = new QLabel(title);
    titleLabel->setFont(panelFont(kRowTextPointSize));
    layout->addWidget(titleLabel);
    layout->addStretch();
    m_grantedMark->setToolTip(kAllowedTooltip);
    // The tooltip needs the mouse.
    m_grantedMark->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    layout->addWidget(m_grantedMark);
    m_relaunchButton->setToolTip(kRelaunchTooltip);
    layout->addWidget(m_relaunchButton);
    m_allowButton->setFont(panelFont(11));
    m_allowButton->setCursor(Qt::PointingHandCursor);
    layout->addWidget(m_allowButton);
    connect(m_allowButton, &QPushButton::clicked, this, [grant = std::move(grant)] {
        if (grant) {
            grant();
        }
    });
    connect(m_relaunchButton, &QAbstractButton::clicked, this, [relaunch = std::move(relaunch)] {
        if (relaunch) {
            relaunch();
        }
    });
    m_isGranted = true;
    setGranted(false);
}

void PanelPermissionRow::setGranted(bool granted)
{
    if (granted == m_isGranted) {
        return;
    }
    m_isGranted = granted;
    m_icon->setColor(granted ? PanelPalette::secondaryText() : PanelPalette::accentAmber());
    m_grantedMark->setVisible(granted);
    m_relaunchButton->setVisible(!granted && m_restartAfterGranting);
    m_allowButton->setVisible(!granted);
}

}  // namespace diruzu
