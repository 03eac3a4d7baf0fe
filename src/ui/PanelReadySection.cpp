#include "ui/PanelReadySection.h"

#include "companion/CompanionManager.h"
#include "ui/AppearancePalette.h"
#include "ui/CompanionPanelActions.h"
#include "ui/CompanionPanelView.h"
#include "ui/PanelGroup.h"
#include "ui/PanelProminentButton.h"
#include "ui/SettingsServices.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>
#include <numbers>

namespace diruzu {

namespace {

// The section's width inside the panel's padding.
constexpr int kReadySectionWidth = CompanionPanelView::kWidth - 32;

}  // namespace

PanelProgressSpinner::PanelProgressSpinner(Clock& clock, QWidget* parent) : QWidget(parent), m_turn(clock)
{
    setFixedSize(sizeHint());
}

void PanelProgressSpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF center = QRectF(rect()).center();
    const double outer = width() / 2.0 - 0.5;
    const QColor base = PanelPalette::secondaryText().resolved(appearanceOf(*this));
    for (int spoke = 0; spoke < kSpokes; ++spoke) {
        // The spoke at the phase is darkest; those behind it fade.
        const int age = (m_phase - spoke + kSpokes) % kSpokes;
        QColor color = base;
        color.setAlphaF(base.alphaF() * (1.0 - 0.75 * age / kSpokes));
        const double angle = 2 * std::numbers::pi * spoke / kSpokes;
        const QPointF direction(std::sin(angle), -std::cos(angle));
        painter.setPen(QPen(color, 1.5, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(center + direction * (outer * 0.45), center + direction * outer);
    }
}

void PanelProgressSpinner::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_turn.start(kStepInterval, true, [this] {
        m_phase = (m_phase + 1) % kSpokes;
        update();
    });
}

void PanelProgressSpinner::hideEvent(QHideEvent* event)
{
    m_turn.stop();
    QWidget::hideEvent(event);
}

PanelReadySection::PanelReadySection(CompanionManager& companionManager, const CompanionPanelEnvironment& environment,
                                     QWidget* parent)
    : QWidget(parent), m_companionManager(companionManager), m_environment(environment),
      m_updateBanner(new PanelGroup()), m_updateLabel(new QLabel()),
      m_updateButton(new QPushButton(QStringLiteral("Update"))), m_talkButton(new PanelProminentButton()),
      m_hintLabel(new QLabel(kHint)), m_statusLine(new QWidget()),
      m_spinner(new PanelProgressSpinner(*environment.clock)), m_activityLabel(new QLabel())
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    auto* bannerRow = new QWidget();
    auto* banner = new QHBoxLayout(bannerRow);
    banner->setContentsMargins(10, 8, 10, 8);
    banner->setSpacing(10);
    banner->addWidget(new PanelSymbolView(QStringLiteral("arrow.down.circle"), 14, 18, PanelPalette::accent()));
    m_updateLabel->setFont(panelFont(13));
    banner->addWidget(m_updateLabel);
    banner->addStretch();
    banner->addSpacing(8);
    m_updateButton->setFont(panelFont(11));
    m_updateButton->setCursor(Qt::PointingHandCursor);
    banner->addWidget(m_updateButton);
    m_updateBanner->addRow(bannerRow);
    column->addWidget(m_updateBanner);
    connect(m_updateButton, &QPushButton::clicked, this, [this] { pressUpdate(); });

    auto* talk = new QVBoxLayout();
    talk->setSpacing(6);
    m_talkButton->setFont(panelFont(15));
    m_talkButton->setMinimumHeight(34);
    m_talkButton->setDefault(true);
    m_talkButton->setCursor(Qt::PointingHandCursor);
    m_talkButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    talk->addWidget(m_talkButton);
    m_hintLabel->setFont(panelFont(11));
    m_hintLabel->setAlignment(Qt::AlignCenter);
    talk->addWidget(m_hintLabel);
    column->addLayout(talk);
    connect(m_talkButton, &QPushButton::clicked, this, [this] { pressTalk(); });

    CompanionManager& coordinator = companionManager;
    SettingsStore& settings = *environment.settings;
    auto* switches = new PanelGroup();
    m_toggleRows = {
        new PanelToggleRow(
            QStringLiteral("Click and type for me"), QStringLiteral("cursorarrow.click.2"),
            [&coordinator] { return coordinator.isRidiruzarEnabled(); },
            [&coordinator, &settings](bool enabled) { setRidiruzarSwitch(coordinator, settings, enabled); }),
        new PanelToggleRow(
            QStringLiteral("On-device understanding"), QStringLiteral("viewfinder"),
            [&coordinator] { return coordinator.isAccurateGroundingEnabled(); },
            [&coordinator](bool enabled) { coordinator.setAccurateGroundingEnabled(enabled); }),
        new PanelToggleRow(
            QStringLiteral("Share screenshots"), QStringLiteral("eye"),
            [&coordinator] { return coordinator.isScreenshotStreamingEnabled(); },
            [&coordinator, &settings](bool enabled) { setScreenshotSharingSwitch(coordinator, settings, enabled); }),
    };
    for (std::size_t i = 0; i < m_toggleRows.size(); ++i) {
        if (i > 0) {
            switches->addRow(new PanelGroupDivider());
        }
        switches->addRow(m_toggleRows[i]);
    }
    column->addWidget(switches);

    auto* status = new QHBoxLayout(m_statusLine);
    status->setContentsMargins(0, 0, 0, 0);
    status->setSpacing(6);
    status->addWidget(m_spinner);
    m_activityLabel->setFont(panelFont(11));
    status->addWidget(m_activityLabel, 1);
    column->addWidget(m_statusLine);

    if (m_environment.settingsServices) {
        connect(m_environment.settingsServices, &SettingsServices::updaterStateChanged, this, [this] { sync(); });
    }
}

void PanelReadySection::sync()
{
    const Appearance appearance = appearanceOf(*this);
    const std::optional<QString> pendingVersion =
        m_environment.settingsServices ? m_environment.settingsServices->pendingUpdateVersion() : std::nullopt;
    m_updateBanner->setVisible(pendingVersion.has_value());
    if (pendingVersion) {
        m_updateLabel->setText(QStringLiteral("Diruzu ") + *pendingVersion + QStringLiteral(" is available"));
    }
    m_talkButton->setText(m_companionManager.voiceState() == CompanionVoiceState::idle ? QStringLiteral("Start Talking")
                                                                                       : QStringLiteral("Stop"));
    setPanelTextColor(*m_hintLabel, PanelPalette::secondaryText(), appearance);
    for (PanelToggleRow* row : m_toggleRows) {
        row->sync();
    }

    const QString activity = m_companionManager.textCommandActivityText().value_or(QString());
    m_statusLine->setVisible(!activity.isEmpty());
    const bool running = m_companionManager.isTextCommandRunning();
    m_spinner->setVisible(running);
    // One line, cut at the end.
    const int available = kReadySectionWidth - (running ? m_spinner->width() + 6 : 0);
    m_activityLabel->setText(m_activityLabel->fontMetrics().elidedText(activity, Qt::ElideRight, available));
    m_activityLabel->setToolTip(activity);
    setPanelTextColor(*m_activityLabel, PanelPalette::secondaryText(), appearance);
}

void PanelReadySection::pressUpdate()
{
    if (m_environment.notificationCenter) {
        m_environment.notificationCenter->post(companionnotification::diruzuDismissPanel);
    }
    // The wrapper activates the application and checks only when it has its
    // update controller; without one the press only closes the panel.
    if (m_environment.settingsServices) {
        m_environment.settingsServices->checkForUpdates();
    }
}

void PanelReadySection::pressTalk()
{
    // Setup completeness is asked only once onboarding is done.
    if (!m_companionManager.hasCompletedOnboarding() || !m_companionManager.isSetupComplete()) {
        return;
    }
    m_companionManager.startVoiceTurn(QStringLiteral("menu bar"), CompanionManager::VoiceTurnInputStyle::handsFree);
}

}  // namespace diruzu
