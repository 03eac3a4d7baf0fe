#include "ui/CompanionPanelView.h"

#include "companion/CompanionManager.h"
#include "core/EventRecorder.h"
#include "core/NotificationCenter.h"
#include "ui/AppearancePalette.h"
#include "ui/CompanionPanelActions.h"
#include "ui/CompanionPanelSymbols.h"
#include "ui/JevProviderPicker.h"
#include "ui/MicrophonePermission.h"
#include "ui/PanelGroup.h"
#include "ui/PanelIconButtonStyle.h"
#include "ui/PanelProminentButton.h"
#include "ui/PanelReadySection.h"
#include "ui/PermissionRequests.h"
#include "ui/ProviderKeyCard.h"
#include "ui/SettingsServices.h"
#include "ui/WindowMaterialBackground.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace diruzu {

namespace {

constexpr double kPanelCornerRadius = 14;

// The status dot: a filled circle, 6 × 6.
class CompanionPanelStatusDot final : public QWidget {
public:
    CompanionPanelStatusDot() { setFixedSize(6, 6); }
    void setColor(const PaletteColor& color)
    {
        m_color = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_color.resolved(appearanceOf(*this)));
        painter.drawEllipse(QRectF(rect()));
    }

private:
    PaletteColor m_color;
};

// The panel's edge: a 1-point line inside the rounded border in the
// primary label colour at 8 %, drawn over everything and never hit.
class CompanionPanelBorder final : public QWidget {
public:
    explicit CompanionPanelBorder(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor line = PanelPalette::primaryText().resolved(appearanceOf(*this));
        line.setAlphaF(0.08);
        painter.setPen(QPen(line, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kPanelCornerRadius - 0.5,
                                kPanelCornerRadius - 0.5);
    }
};

}  // namespace

CompanionPanelView::Status CompanionPanelView::status(bool isSetupFinished, bool isOverlayVisible,
                                                      CompanionVoiceState voiceState)
{
    if (!isSetupFinished) {
        return {QStringLiteral("Setting up"), PanelPalette::tertiaryText()};
    }
    if (!isOverlayVisible) {
        return {QStringLiteral("Paused"), PanelPalette::tertiaryText()};
    }
    switch (voiceState) {
    case CompanionVoiceState::idle: return {QStringLiteral("Ready"), PanelPalette::accentGreen()};
    case CompanionVoiceState::listening: return {QStringLiteral("Listening"), PanelPalette::accent()};
    case CompanionVoiceState::processing: return {QStringLiteral("Thinking"), PanelPalette::accent()};
    case CompanionVoiceState::responding: return {QStringLiteral("Working"), PanelPalette::accent()};
    }
    return {QStringLiteral("Ready"), PanelPalette::accentGreen()};
}

bool CompanionPanelView::isPrimaryButtonDisabled(SetupStep step, bool hasGeminiKey, bool hasJevKey,
                                                 bool isSetupComplete)
{
    switch (step) {
    case SetupStep::geminiKey: return !hasGeminiKey;
    case SetupStep::jevKey: return !hasJevKey;
    case SetupStep::permissions: return !isSetupComplete;
    }
    return true;
}

QString CompanionPanelView::stepTitle(SetupStep step)
{
    switch (step) {
    case SetupStep::geminiKey: return QStringLiteral("Connect Gemini");
    case SetupStep::jevKey: return QStringLiteral("Connect JEV");
    case SetupStep::permissions: return QStringLiteral("Allow access");
    }
    return {};
}

CompanionPanelView::CompanionPanelView(CompanionManager& companionManager, CompanionPanelEnvironment environment,
                                       QWidget* parent)
    : QWidget(parent), m_companionManager(companionManager), m_environment(environment),
      m_background(new WindowMaterialBackground(WindowMaterial::popover, kPanelCornerRadius, this)),
      m_border(new CompanionPanelBorder(this)), m_refresh(this, [this] { sync(); })
{
    setAttribute(Qt::WA_TranslucentBackground);
    // 320 wide and as tall as the content: the size hint says it, and the
    // view or its host resizes to it (no window size limits, which a panel
    // host would have to pass on to its window).
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The footer reaches 4 beyond the content edge: the other rows get the
    // 4 back inside.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16 - 4, 16, 16 - 4, 16);
    column->setSpacing(16);
    column->setSizeConstraint(QLayout::SetNoConstraint);
    column->addWidget(makeHeader());
    auto* middle = new QWidget();
    auto* middleColumn = new QVBoxLayout(middle);
    middleColumn->setContentsMargins(4, 0, 4, 0);
    middleColumn->setSpacing(0);
    middleColumn->addWidget(makeSetupSection());
    m_readySection = new PanelReadySection(companionManager, m_environment);
    middleColumn->addWidget(m_readySection);
    column->addWidget(middle);
    column->addWidget(makeFooter());
    m_border->raise();
    m_refresh.followCompanion(companionManager);
    sync();
}

CompanionPanelView::~CompanionPanelView() = default;

QWidget* CompanionPanelView::makeHeader()
{
    auto* header = new QWidget();
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(4, 0, 4, 0);
    row->setSpacing(8);
    auto* icon = new QLabel();
    icon->setPixmap(companionPanelApplicationIcon(20, devicePixelRatioF()));
    icon->setFixedSize(20, 20);
    row->addWidget(icon);
    auto* name = new QLabel(QStringLiteral("Diruzu"));
    name->setFont(panelFont(13, QFont::DemiBold));
    row->addWidget(name);
    auto* statusPair = new QHBoxLayout();
    statusPair->setSpacing(5);
    auto* dot = new CompanionPanelStatusDot();
    m_statusDot = dot;
    statusPair->addWidget(dot);
    m_statusWord = new QLabel();
    m_statusWord->setFont(panelFont(12));
    m_secondaryLabels.push_back(m_statusWord);
    statusPair->addWidget(m_statusWord);
    row->addLayout(statusPair);
    row->addStretch();
    m_closeButton = PanelIconButtonStyle().makeBody(*m_environment.clock, QStringLiteral("Close"),
                                                    companionPanelSymbol(QStringLiteral("xmark")));
    m_closeButton->setToolTip(QStringLiteral("Close"));
    row->addWidget(m_closeButton);
    connect(m_closeButton, &QAbstractButton::clicked, this,
            [this] { post(companionnotification::diruzuDismissPanel); });
    return header;
}

QWidget* CompanionPanelView::makeStepBody(const QString& explanation, std::initializer_list<QWidget*> content)
{
    auto* body = new QWidget();
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    // Wraps onto as many lines as it needs, never cut.
    auto* text = new QLabel(explanation);
    text->setFont(panelFont(12));
    text->setWordWrap(true);
    m_secondaryLabels.push_back(text);
    column->addWidget(text);
    for (QWidget* widget : content) {
        column->addWidget(widget);
    }
    return body;
}

QWidget* CompanionPanelView::makePermissionsGroup()
{
    CompanionPanelEnvironment& environment = m_environment;
    const auto relaunch = [&environment] {
        if (environment.settingsServices) {
            environment.settingsServices->relaunchApp();
        }
    };
    const struct {
        const char* title;
        const char* systemImage;
        std::function<void()> grant;
        bool restartAfterGranting;
    } rows[] = {
        {"Microphone", "mic",
         [this, &environment] {
             if (environment.permissions && environment.workspace) {
                 requestMicrophonePermission(*environment.permissions, *environment.workspace, m_requests);
             }
         },
         false},
        {"Accessibility", "hand.point.up.left",
         [&environment] {
             if (environment.permissionRequests) {
                 environment.permissionRequests->requestAccessibilityPermission();
             }
         },
         false},
        {"Screen Recording", "rectangle.dashed.badge.record",
         [&environment] {
             if (environment.permissionRequests) {
                 environment.permissionRequests->requestScreenRecordingPermission();
             }
         },
         true},
        {"Screen Content", "eye", [this] { requestScreenContentPermissionOnce(m_companionManager, m_requests); },
         false},
    };
    auto* group = new PanelGroup();
    for (const auto& row : rows) {
        if (!m_permissionRows.empty()) {
            auto* divider = new PanelGroupDivider();
            group->addRow(divider);
            m_screenContentDivider = divider;
        }
        auto* made =
            new PanelPermissionRow(*m_environment.clock, QString::fromUtf8(row.title),
                                   QString::fromLatin1(row.systemImage), row.grant, row.restartAfterGranting, relaunch);
        group->addRow(made);
        m_permissionRows[made->title()] = made;
    }
    return group;
}

QWidget* CompanionPanelView::makeSetupSection()
{
    m_setupSection = new QWidget();
    auto* column = new QVBoxLayout(m_setupSection);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    auto* heading = new QVBoxLayout();
    heading->setSpacing(4);
    m_stepNumber = new QLabel();
    m_stepNumber->setFont(panelFont(11, QFont::Medium));
    m_secondaryLabels.push_back(m_stepNumber);
    heading->addWidget(m_stepNumber);
    m_stepTitle = new QLabel();
    m_stepTitle->setFont(panelFont(15, QFont::DemiBold));
    heading->addWidget(m_stepTitle);
    column->addLayout(heading);

    CompanionManager& coordinator = m_companionManager;
    KeychainStore& keychain = *m_environment.keychain;
    Pasteboard* pasteboard = m_environment.pasteboard;
    const auto refreshKeys = [&coordinator] { coordinator.refreshKeyState(); };
    m_geminiKeyCard = new ProviderKeyCard(keychain, geminiKeyIdentity(), refreshKeys, pasteboard);
    m_stepBodies[SetupStep::geminiKey] =
        makeStepBody(QStringLiteral("Gemini hears or reads your request, looks at the screen and plans each step."),
                     {m_geminiKeyCard});
    m_jevProviderPicker = new JevProviderPicker(coordinator, QStringLiteral("Provider"), false);
    // A provider change makes a fresh card: typed text and status start over.
    m_jevKeySlot =
        new JevKeyViewSlot(coordinator, [&keychain, refreshKeys, pasteboard](JevProvider provider) -> QWidget* {
            return new ProviderKeyCard(keychain, jevKeyIdentity(provider), refreshKeys, pasteboard);
        });
    m_stepBodies[SetupStep::jevKey] =
        makeStepBody(QStringLiteral("JEV assists Gemini: when two things on screen fit a step, it picks the right one "
                                    "in a fraction of a second."),
                     {m_jevProviderPicker, m_jevKeySlot});
    m_stepBodies[SetupStep::permissions] = makeStepBody(
        QStringLiteral("Diruzu needs to see the screen, act on it, and hear you."), {makePermissionsGroup()});
    for (const auto& [step, body] : m_stepBodies) {
        column->addWidget(body);
    }

    auto* buttons = new QHBoxLayout();
    m_backButton = new QPushButton(QStringLiteral("Back"));
    m_backButton->setCursor(Qt::PointingHandCursor);
    m_backButton->setMinimumHeight(30);
    buttons->addWidget(m_backButton);
    buttons->addStretch();
    m_primaryButton = new PanelProminentButton();
    m_primaryButton->setDefault(true);
    m_primaryButton->setFont(panelFont(13));
    m_primaryButton->setMinimumHeight(30);
    buttons->addWidget(m_primaryButton);
    column->addLayout(buttons);
    connect(m_backButton, &QPushButton::clicked, this, [this] { pressBackButton(); });
    connect(m_primaryButton, &QPushButton::clicked, this, [this] { pressPrimaryButton(); });
    return m_setupSection;
}

QWidget* CompanionPanelView::makeFooter()
{
    auto* footer = new QWidget();
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    const auto button = [this, row](const QString& title, const QString& systemImage, auto action) {
        PanelIconButtonBody* made =
            PanelIconButtonStyle().makeBody(*m_environment.clock, title, companionPanelSymbol(systemImage));
        made->setToolTip(title);
        row->addWidget(made);
        connect(made, &QAbstractButton::clicked, this, action);
        return made;
    };
    m_settingsButton = button(QStringLiteral("Settings…"), QStringLiteral("gearshape"), [this] {
        post(companionnotification::diruzuOpenSettings);
        post(companionnotification::diruzuDismissPanel);
    });
    m_logsButton = button(QStringLiteral("Logs"), QStringLiteral("list.bullet.rectangle"), [this] { openLogs(); });
    m_aboutButton = button(QStringLiteral("About Diruzu"), QStringLiteral("info.circle"), [this] {
        post(companionnotification::diruzuDismissPanel);
        if (m_environment.settingsServices) {
            m_environment.settingsServices->showAboutPanel();
        }
    });
    row->addStretch();
    m_quitButton = button(QStringLiteral("Quit Diruzu"), QStringLiteral("power"), [this] {
        if (m_environment.settingsServices) {
            m_environment.settingsServices->quitApplication();
        }
    });
    return footer;
}

void CompanionPanelView::post(const QString& notification) const
{
    if (m_environment.notificationCenter) {
        m_environment.notificationCenter->post(notification);
    }
}

void CompanionPanelView::openLogs()
{
    // The event is recorded before the window opens.
    if (m_environment.eventRecorder) {
        m_environment.eventRecorder->record(QStringLiteral("ui"), QStringLiteral("open_logs_window"),
                                            QStringLiteral("ok"), QStringLiteral("Opened Diruzu logs window."), {});
    }
    post(companionnotification::diruzuOpenLogs);
    post(companionnotification::diruzuDismissPanel);
}

PanelPermissionRow& CompanionPanelView::permissionRow(const QString& title) const
{
    return *m_permissionRows.at(title);
}

bool CompanionPanelView::isSetupFinished() const
{
    // Setup completeness is asked only once onboarding is done.
    return m_companionManager.hasCompletedOnboarding() && m_companionManager.isSetupComplete();
}

QString CompanionPanelView::statusText() const
{
    return status(isSetupFinished(), m_companionManager.isOverlayVisible(), m_companionManager.voiceState()).word;
}

PaletteColor CompanionPanelView::statusColor() const
{
    return status(isSetupFinished(), m_companionManager.isOverlayVisible(), m_companionManager.voiceState()).color;
}

void CompanionPanelView::appear()
{
    m_companionManager.refreshKeyState();
    if (!m_companionManager.hasGeminiKey()) {
        setSetupStep(SetupStep::geminiKey);
    } else if (!m_companionManager.hasJevKey()) {
        setSetupStep(SetupStep::jevKey);
    } else if (m_companionManager.hasCompletedOnboarding()) {
        setSetupStep(SetupStep::permissions);
    }
    sync();
}

void CompanionPanelView::setSetupStep(SetupStep step)
{
    m_setupStep = step;
}

void CompanionPanelView::pressPrimaryButton()
{
    switch (m_setupStep) {
    case SetupStep::geminiKey: setSetupStep(SetupStep::jevKey); break;
    case SetupStep::jevKey: setSetupStep(SetupStep::permissions); break;
    case SetupStep::permissions: m_companionManager.completeSetup(); break;
    }
    sync();
}

void CompanionPanelView::pressBackButton()
{
    switch (m_setupStep) {
    case SetupStep::geminiKey: break;
    case SetupStep::jevKey: setSetupStep(SetupStep::geminiKey); break;
    case SetupStep::permissions: setSetupStep(SetupStep::jevKey); break;
    }
    sync();
}

void CompanionPanelView::sync()
{
    const Appearance appearance = appearanceOf(*this);
    const CompanionManager& coordinator = m_companionManager;
    const Status shown = status(isSetupFinished(), coordinator.isOverlayVisible(), coordinator.voiceState());
    m_statusWord->setText(shown.word);
    static_cast<CompanionPanelStatusDot*>(m_statusDot)->setColor(shown.color);

    const bool finished = isSetupFinished();
    m_setupSection->setVisible(!finished);
    m_readySection->setVisible(finished);
    // Kept current while hidden too, so that it shows right at once.
    m_readySection->sync();
    if (!finished) {
        const int number = static_cast<int>(m_setupStep);
        m_stepNumber->setText(QStringLiteral("Step %1 of 3").arg(number));
        m_stepTitle->setText(stepTitle(m_setupStep));
        for (const auto& [step, body] : m_stepBodies) {
            body->setVisible(step == m_setupStep);
        }
        const bool screenRecording = coordinator.hasScreenRecordingPermission();
        m_permissionRows.at(QStringLiteral("Microphone"))->setGranted(coordinator.hasMicrophonePermission());
        m_permissionRows.at(QStringLiteral("Accessibility"))->setGranted(coordinator.hasAccessibilityPermission());
        m_permissionRows.at(QStringLiteral("Screen Recording"))->setGranted(screenRecording);
        PanelPermissionRow* screenContent = m_permissionRows.at(QStringLiteral("Screen Content"));
        screenContent->setGranted(coordinator.hasScreenContentPermission());
        screenContent->setVisible(screenRecording);
        m_screenContentDivider->setVisible(screenRecording);
        m_backButton->setVisible(m_setupStep != SetupStep::geminiKey);
        m_primaryButton->setText(m_setupStep == SetupStep::permissions ? QStringLiteral("Start Using Diruzu")
                                                                       : QStringLiteral("Continue"));
        const bool disabled = isPrimaryButtonDisabled(m_setupStep, coordinator.hasGeminiKey(), coordinator.hasJevKey(),
                                                      coordinator.isSetupComplete());
        m_primaryButton->setEnabled(!disabled);
        // The pointing hand only while it can be pressed.
        if (disabled) {
            m_primaryButton->unsetCursor();
        } else {
            m_primaryButton->setCursor(Qt::PointingHandCursor);
        }
    }
    for (QLabel* label : m_secondaryLabels) {
        setPanelTextColor(*label, PanelPalette::secondaryText(), appearance);
    }
    // Focus rings are off in the panel: its buttons (a fresh key card's too)
    // are pressed with the pointer and never take the focus, so none shows
    // a ring; the key fields keep theirs frameless.
    for (QAbstractButton* button : findChildren<QAbstractButton*>()) {
        button->setFocusPolicy(Qt::NoFocus);
    }
    updateGeometry();
}

QSize CompanionPanelView::sizeHint() const
{
    QLayout* column = layout();
    const int height =
        column->hasHeightForWidth() ? column->totalHeightForWidth(kWidth) : column->totalSizeHint().height();
    return {kWidth, height};
}

bool CompanionPanelView::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    // Shown as a window of its own, the view follows its content's height;
    // inside another widget, that widget's layout does.
    if (event->type() == QEvent::LayoutRequest && isWindow()) {
        const QSize wanted = sizeHint();
        if (size() != wanted) {
            resize(wanted);
        }
    }
    return handled;
}

void CompanionPanelView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    appear();
}

void CompanionPanelView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_background->setGeometry(rect());
    m_border->setGeometry(rect());
    m_background->lower();
    m_border->raise();
}

void CompanionPanelView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        m_refresh.request();
    }
    QWidget::changeEvent(event);
}

}  // namespace diruzu
