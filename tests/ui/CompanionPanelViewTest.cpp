// The menu-bar panel's content on the real coordinator over a small virtual
// desktop, with the keys in memory and time on the manual clock: the status
// word and the primary button's rules, the setup flow step by step, the
// grant buttons, the footer's notices and the logs event, and the ready
// section's talk button, switches, update banner and typed-task line.
#include "companion/CompanionManager.h"
#include "companion/CompanionValues.h"
#include "core/Console.h"
#include "core/Json.h"
#include "core/NotificationCenter.h"
#include "eventlog/KeychainStore.h"
#include "eventlog/PipelineLogStore.h"
#include "platform/inmemory/InMemorySecretStore.h"
#include "platform/inmemory/InMemorySettingsStore.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/VirtualDesktopControl.h"
#include "platform/virtual/VirtualMac.h"
#include "ui/AppearancePalette.h"
#include "ui/CompanionPanelView.h"
#include "ui/JevProviderPicker.h"
#include "ui/MicrophonePermission.h"
#include "ui/PanelGroup.h"
#include "ui/PanelIconButtonStyle.h"
#include "ui/PanelReadySection.h"
#include "ui/PermissionRequests.h"
#include "ui/ProviderKeyCard.h"
#include "ui/SettingsServices.h"

#include "TaskTestSupport.h"
#include "UiTestTextReading.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <map>

#include <gtest/gtest.h>

namespace diruzu {
namespace {

namespace vd = diruzu::platform::virtualdesktop;
using SetupStep = CompanionPanelView::SetupStep;

const QByteArray kCompanionPanelDesktop = R"({
  "displays": [{"id": 1, "frame": [0, 0, 1280, 800], "scale": 1, "name": "Built-in Display"}],
  "apps": [
    {"pid": 100, "name": "Diruzu", "bundleId": "ai.corvane.diruzu", "policy": "accessory", "self": true},
    {"pid": 200, "name": "Notes", "bundleId": "com.apple.Notes", "frontmost": true,
     "windows": [{"id": "notes", "title": "Notes", "frame": [100, 100, 600, 400], "elements": []}]}
  ]
})";

// The settings as the panel sees them, each call noted in order with the
// panel's notices.
class CompanionPanelTestSettingsServices final : public SettingsServices {
public:
    explicit CompanionPanelTestSettingsServices(QStringList& calls) : m_calls(calls) {}
    void openSettingsWindow() override { m_calls.append(QStringLiteral("openSettingsWindow")); }
    void showLogsWindow() override { m_calls.append(QStringLiteral("showLogsWindow")); }
    void relaunchApp() override { m_calls.append(QStringLiteral("relaunchApp")); }
    void showAboutPanel() override { m_calls.append(QStringLiteral("showAboutPanel")); }
    void quitApplication() override { m_calls.append(QStringLiteral("quitApplication")); }
    bool isUpdaterConfigured() const override { return false; }
    bool canCheckForUpdates() const override { return false; }
    std::optional<QString> pendingUpdateVersion() const override { return pendingVersion; }
    void checkForUpdates() override { m_calls.append(QStringLiteral("checkForUpdates")); }

    std::optional<QString> pendingVersion;

private:
    QStringList& m_calls;
};

// A button as the eye sees it in a grab: its fill (the commonest colour
// inside its edge) and how strongly its text stands out from that fill
// (the contrast ratio of the most distant pixel, 1 when there is no text).
struct ButtonLook {
    QColor fill;
    double textContrast = 1;
};

double relativeLuminance(const QColor& color)
{
    const auto channel = [](double value) {
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

ButtonLook lookOfButton(QWidget& root, const QAbstractButton& button)
{
    const QImage image = root.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Clear of the rounded edge and its outline.
    const QRect area = QRect(button.mapTo(&root, QPoint(0, 0)), button.size()).adjusted(5, 4, -5, -4);
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            ++counts[image.pixel(x, y)];
        }
    }
    ButtonLook look;
    const auto commonest = std::max_element(counts.begin(), counts.end(),
                                            [](const auto& a, const auto& b) { return a.second < b.second; });
    look.fill = QColor(commonest->first);
    for (const auto& [pixel, count] : counts) {
        look.textContrast = std::max(look.textContrast, contrastRatio(QColor(pixel), look.fill));
    }
    return look;
}

double colourDistance(const QColor& a, const QColor& b)
{
    return std::hypot(a.red() - b.red(), a.green() - b.green(), a.blue() - b.blue());
}

class CompanionPanelViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto loaded = vd::loadDesktopScenarioText(kCompanionPanelDesktop, QStringLiteral("panel"), clock);
        ASSERT_TRUE(loaded.desktop) << loaded.error.toStdString();
        mac = std::move(loaded.desktop);
        const DesktopServices services = mac->services();
        requests = std::make_unique<PanelPermissionRequests>(PanelPermissionRequests::Environment{
            services.accessibility, services.permissions, &settings, services.workspace});
        for (const QString& notice :
             {companionnotification::diruzuDismissPanel, companionnotification::diruzuOpenSettings,
              companionnotification::diruzuOpenLogs}) {
            notifications.addObserver(notice, &observer,
                                      [this](const QString& name, const QVariantMap&) { calls.append(name); });
        }
    }

    void makeCoordinator()
    {
        // The view observes the coordinator: it goes first.
        view.reset();
        CompanionManager::Environment environment;
        environment.clock = &clock;
        environment.settings = &settings;
        environment.keychain = &keychain;
        environment.desktop = mac->services();
        environment.notificationCenter = &notifications;
        coordinator = std::make_unique<CompanionManager>(environment);
    }

    CompanionPanelView& makeView()
    {
        if (!coordinator) {
            makeCoordinator();
        }
        CompanionPanelEnvironment environment;
        environment.clock = &clock;
        environment.settings = &settings;
        environment.keychain = &keychain;
        environment.notificationCenter = &notifications;
        environment.eventRecorder = recorder;
        environment.settingsServices = &settingsServices;
        environment.permissionRequests = requests.get();
        environment.permissions = mac->services().permissions;
        environment.workspace = mac->services().workspace;
        view = std::make_unique<CompanionPanelView>(*coordinator, environment);
        view->show();
        testing::pumpEvents();
        return *view;
    }

    void grant(bool microphone, bool accessibility, bool screenRecording, bool screenContent = false)
    {
        mac->control().setMicrophoneAuthorization(microphone ? MicrophoneAuthorization::authorized
                                                             : MicrophoneAuthorization::denied);
        mac->control().setAccessibilityTrusted(accessibility);
        mac->control().setScreenRecordingGranted(screenRecording);
        settings.setValue(QStringLiteral("hasScreenContentPermission"), PropertyValue(screenContent));
        coordinator->refreshPermissions();
        testing::pumpEvents();
    }

    // Both keys stored, every permission granted and onboarding done: the
    // ready section shows.
    CompanionPanelView& makeReadyView()
    {
        keychain.save(QStringLiteral("gemini-key"), QStringLiteral("geminiAPIKey"));
        keychain.save(QStringLiteral("jev-key"), QStringLiteral("jevAPIKey"));
        settings.setValue(QStringLiteral("hasCompletedModeSetup"), PropertyValue(true));
        makeCoordinator();
        grant(true, true, true, true);
        CompanionPanelView& made = makeView();
        coordinator->completeSetup();
        testing::pumpEvents();
        calls.clear();
        return made;
    }

    static void saveInCard(ProviderKeyCard& card, const QString& key)
    {
        card.entry().setKeyInput(key);
        testing::pumpEvents();
        card.controls().saveButton().click();
        testing::pumpEvents();
    }

    ManualClock clock;
    std::unique_ptr<vd::VirtualMac> mac;
    InMemorySettingsStore settings;
    InMemorySecretStore secrets;
    KeychainStore keychain{secrets, QStringLiteral("ai.corvane.diruzu")};
    NotificationCenter notifications;
    QObject observer;
    QStringList calls;
    CompanionPanelTestSettingsServices settingsServices{calls};
    EventRecorder* recorder = nullptr;
    std::unique_ptr<PanelPermissionRequests> requests;
    std::unique_ptr<CompanionManager> coordinator;
    std::unique_ptr<CompanionPanelView> view;
};

TEST(CompanionPanelStatusTest, TheFirstRuleThatHoldsDecidesWordAndDot)
{
    using State = CompanionVoiceState;
    const struct {
        bool setupFinished;
        bool overlayVisible;
        State voice;
        const char* word;
        PaletteColor dot;
    } cases[] = {
        // An unfinished setup wins even over an active session.
        {false, true, State::listening, "Setting up", PanelPalette::tertiaryText()},
        {false, false, State::idle, "Setting up", PanelPalette::tertiaryText()},
        // Hidden overlays say "Paused" whatever the voice state.
        {true, false, State::responding, "Paused", PanelPalette::tertiaryText()},
        {true, false, State::idle, "Paused", PanelPalette::tertiaryText()},
        {true, true, State::idle, "Ready", PanelPalette::accentGreen()},
        {true, true, State::listening, "Listening", PanelPalette::accent()},
        {true, true, State::processing, "Thinking", PanelPalette::accent()},
        {true, true, State::responding, "Working", PanelPalette::accent()},
    };
    for (const auto& c : cases) {
        const CompanionPanelView::Status shown = CompanionPanelView::status(c.setupFinished, c.overlayVisible, c.voice);
        EXPECT_EQ(shown.word, QString::fromLatin1(c.word));
        EXPECT_EQ(shown.color, c.dot) << c.word;
    }
}

TEST(CompanionPanelStatusTest, ThePrimaryButtonWaitsForItsOwnStepsRequirement)
{
    const struct {
        SetupStep step;
        bool gemini;
        bool jev;
        bool complete;
        bool disabled;
    } cases[] = {
        {SetupStep::geminiKey, false, true, true, true},   {SetupStep::geminiKey, true, false, false, false},
        {SetupStep::jevKey, true, false, true, true},      {SetupStep::jevKey, false, true, false, false},
        {SetupStep::permissions, true, true, false, true}, {SetupStep::permissions, false, false, true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CompanionPanelView::isPrimaryButtonDisabled(c.step, c.gemini, c.jev, c.complete), c.disabled)
            << static_cast<int>(c.step) << c.gemini << c.jev << c.complete;
    }
}

TEST_F(CompanionPanelViewTest, SetupWalksFromTheGeminiKeyToStartUsingDiruzu)
{
    CompanionPanelView& panel = makeView();
    EXPECT_EQ(panel.width(), CompanionPanelView::kWidth);
    EXPECT_EQ(panel.statusWordLabel().text(), QStringLiteral("Setting up"));
    EXPECT_EQ(panel.setupStep(), SetupStep::geminiKey);
    EXPECT_EQ(panel.stepNumberLabel().text(), QStringLiteral("Step 1 of 3"));
    EXPECT_EQ(panel.stepTitleLabel().text(), QStringLiteral("Connect Gemini"));
    EXPECT_EQ(panel.primaryButton().text(), QStringLiteral("Continue"));
    EXPECT_FALSE(panel.primaryButton().isEnabled());
    EXPECT_TRUE(panel.backButton().isHidden());
    EXPECT_TRUE(panel.readySection().isHidden());

    // Saving the key in the card refreshes the coordinator's flags at once.
    saveInCard(panel.geminiKeyCard(), QStringLiteral("gemini-key"));
    EXPECT_TRUE(coordinator->hasGeminiKey());
    EXPECT_TRUE(panel.primaryButton().isEnabled());

    panel.primaryButton().click();
    EXPECT_EQ(panel.stepTitleLabel().text(), QStringLiteral("Connect JEV"));
    EXPECT_FALSE(panel.backButton().isHidden());
    EXPECT_FALSE(panel.primaryButton().isEnabled());

    // The other provider's card is a fresh one: its key, its text, nothing typed.
    QPointer<ProviderKeyCard> typeSafeCard = qobject_cast<ProviderKeyCard*>(panel.jevKeySlot().currentView());
    ASSERT_TRUE(typeSafeCard);
    typeSafeCard->entry().setKeyInput(QStringLiteral("typed, never saved"));
    keychain.save(QStringLiteral("router-key"), QStringLiteral("openRouterAPIKey"));
    panel.jevProviderPicker().segment(JevProvider::openRouter).click();
    testing::pumpEvents();
    auto* routerCard = qobject_cast<ProviderKeyCard*>(panel.jevKeySlot().currentView());
    ASSERT_TRUE(routerCard);
    EXPECT_TRUE(typeSafeCard.isNull()) << "the TypeSafe card is gone";
    EXPECT_EQ(routerCard->objectName(), QStringLiteral("jev-key-openRouter"));
    EXPECT_EQ(routerCard->titleLabel().text(), QStringLiteral("OpenRouter API key"));
    EXPECT_EQ(routerCard->entry().keyInput(), QString());
    EXPECT_TRUE(panel.primaryButton().isEnabled()) << "the OpenRouter key is stored";
    panel.jevProviderPicker().segment(JevProvider::typeSafe).click();
    testing::pumpEvents();
    EXPECT_FALSE(panel.primaryButton().isEnabled()) << "no TypeSafe key";
    saveInCard(*qobject_cast<ProviderKeyCard*>(panel.jevKeySlot().currentView()), QStringLiteral("jev-key"));
    EXPECT_TRUE(panel.primaryButton().isEnabled());

    panel.primaryButton().click();
    EXPECT_EQ(panel.stepNumberLabel().text(), QStringLiteral("Step 3 of 3"));
    EXPECT_EQ(panel.primaryButton().text(), QStringLiteral("Start Using Diruzu"));
    EXPECT_FALSE(panel.primaryButton().isEnabled());
    const int heightWithoutScreenContent = panel.sizeHint().height();
    EXPECT_TRUE(panel.permissionRow(QStringLiteral("Screen Content")).isHidden());
    grant(true, true, true);
    EXPECT_FALSE(panel.permissionRow(QStringLiteral("Screen Content")).isHidden());
    // The height follows the content: the rows changed, and the view with them.
    EXPECT_NE(panel.sizeHint().height(), heightWithoutScreenContent);
    EXPECT_EQ(panel.height(), panel.sizeHint().height());
    EXPECT_EQ(panel.width(), CompanionPanelView::kWidth);
    EXPECT_FALSE(panel.primaryButton().isEnabled());
    grant(true, true, true, true);
    ASSERT_TRUE(panel.primaryButton().isEnabled());

    panel.primaryButton().click();
    testing::pumpEvents();
    EXPECT_TRUE(coordinator->hasCompletedOnboarding());
    EXPECT_EQ(calls, QStringList({companionnotification::diruzuDismissPanel}));
    EXPECT_TRUE(panel.setupSection().isHidden());
    EXPECT_FALSE(panel.readySection().isHidden());
    EXPECT_EQ(panel.statusWordLabel().text(), QStringLiteral("Ready"));

    // A permission taken back brings the setup section back on step 3.
    grant(false, true, true, true);
    panel.appear();
    EXPECT_EQ(panel.statusWordLabel().text(), QStringLiteral("Setting up"));
    EXPECT_FALSE(panel.setupSection().isHidden());
    EXPECT_EQ(panel.setupStep(), SetupStep::permissions);

    panel.backButton().click();
    EXPECT_EQ(panel.setupStep(), SetupStep::jevKey);
    panel.backButton().click();
    EXPECT_EQ(panel.setupStep(), SetupStep::geminiKey);
}

TEST_F(CompanionPanelViewTest, TheAppearRuleFollowsTheStoredKeys)
{
    const struct {
        bool gemini;
        bool jev;
        bool onboarded;
        SetupStep before;
        SetupStep after;
    } cases[] = {
        // A missing Gemini key wins even with the JEV key stored.
        {false, true, true, SetupStep::permissions, SetupStep::geminiKey},
        {true, false, false, SetupStep::permissions, SetupStep::jevKey},
        {true, false, true, SetupStep::geminiKey, SetupStep::jevKey},
        {true, true, true, SetupStep::geminiKey, SetupStep::permissions},
        // A first run with both keys keeps the step the user is on.
        {true, true, false, SetupStep::jevKey, SetupStep::jevKey},
        {true, true, false, SetupStep::geminiKey, SetupStep::geminiKey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.after));
        keychain.deleteItem(QStringLiteral("geminiAPIKey"));
        keychain.deleteItem(QStringLiteral("jevAPIKey"));
        settings.setValue(QStringLiteral("hasCompletedModeSetup"), PropertyValue(c.onboarded));
        makeCoordinator();
        CompanionPanelView& panel = makeView();
        // Walk to the step the user was on, with both keys present for the walk.
        keychain.save(QStringLiteral("g"), QStringLiteral("geminiAPIKey"));
        keychain.save(QStringLiteral("j"), QStringLiteral("jevAPIKey"));
        coordinator->refreshKeyState();
        testing::pumpEvents();
        while (panel.setupStep() > c.before) {
            panel.backButton().click();
        }
        while (panel.setupStep() < c.before) {
            panel.primaryButton().click();
        }
        ASSERT_EQ(panel.setupStep(), c.before);
        if (!c.gemini) {
            keychain.deleteItem(QStringLiteral("geminiAPIKey"));
        }
        if (!c.jev) {
            keychain.deleteItem(QStringLiteral("jevAPIKey"));
        }
        panel.hide();
        panel.show();
        EXPECT_EQ(panel.setupStep(), c.after);
        view.reset();
    }
}

TEST_F(CompanionPanelViewTest, GrantButtonsAskOnceThenOpenThePanesAndScreenContentAsksOnce)
{
    makeCoordinator();
    grant(false, false, false);
    CompanionPanelView& panel = makeView();
    vd::VirtualDesktopControl& control = mac->control();
    panel.permissionRow(QStringLiteral("Microphone")).allowButton().click();
    panel.permissionRow(QStringLiteral("Accessibility")).allowButton().click();
    panel.permissionRow(QStringLiteral("Accessibility")).allowButton().click();
    panel.permissionRow(QStringLiteral("Screen Recording")).allowButton().click();
    panel.permissionRow(QStringLiteral("Screen Recording")).allowButton().click();
    const std::vector<QUrl> expected = {QUrl(kMicrophonePrivacySettingsAddress),
                                        QUrl(kAccessibilityPrivacySettingsAddress),
                                        QUrl(kScreenRecordingPrivacySettingsAddress)};
    EXPECT_EQ(control.openedURLs(), expected);
    // The relaunch button shows only on the row macOS applies after a restart.
    EXPECT_FALSE(panel.permissionRow(QStringLiteral("Screen Recording")).relaunchButton().isHidden());
    EXPECT_TRUE(panel.permissionRow(QStringLiteral("Accessibility")).relaunchButton().isHidden());
    panel.permissionRow(QStringLiteral("Screen Recording")).relaunchButton().click();
    EXPECT_EQ(calls, QStringList({"relaunchApp"}));

    grant(true, true, true);
    PanelPermissionRow& microphone = panel.permissionRow(QStringLiteral("Microphone"));
    EXPECT_TRUE(microphone.allowButton().isHidden());
    EXPECT_FALSE(microphone.grantedMark().isHidden());
    EXPECT_EQ(microphone.grantedMark().toolTip(), QStringLiteral("Allowed"));
    EXPECT_EQ(panel.permissionRow(QStringLiteral("Screen Content")).icon().color(), PanelPalette::accentAmber());

    console::Capture console;
    QPushButton& allow = panel.permissionRow(QStringLiteral("Screen Content")).allowButton();
    // The second press comes while the first probe waits for its answer.
    control.delayShareableContent(std::chrono::seconds(1));
    allow.click();
    EXPECT_TRUE(coordinator->isRequestingScreenContent());
    allow.click();
    ASSERT_TRUE(testing::pumpUntil([this] {
        clock.advance(std::chrono::milliseconds(50));
        return !coordinator->isRequestingScreenContent();
    }));
    testing::pumpEvents();
    EXPECT_EQ(console.lines().filter(QStringLiteral("Screen content capture result")).size(), 1);
    EXPECT_TRUE(coordinator->hasScreenContentPermission());
}

TEST_F(CompanionPanelViewTest, FooterButtonsPostTheirNoticesInOrder)
{
    CompanionPanelView& panel = makeView();
    const struct {
        PanelIconButtonBody* button;
        const char* tooltip;
        QStringList calls;
    } cases[] = {
        {&panel.closeButton(), "Close", {"diruzuDismissPanel"}},
        {&panel.settingsButton(), "Settings…", {"diruzuOpenSettings", "diruzuDismissPanel"}},
        {&panel.logsButton(), "Logs", {"diruzuOpenLogs", "diruzuDismissPanel"}},
        {&panel.aboutButton(), "About Diruzu", {"diruzuDismissPanel", "showAboutPanel"}},
        {&panel.quitButton(), "Quit Diruzu", {"quitApplication"}},
    };
    for (const auto& c : cases) {
        calls.clear();
        c.button->click();
        EXPECT_EQ(calls, c.calls) << c.tooltip;
        EXPECT_EQ(c.button->toolTip(), QString::fromUtf8(c.tooltip));
    }
    EXPECT_EQ(panel.aboutButton().accessibleName(), QStringLiteral("About Diruzu"));
}

TEST_F(CompanionPanelViewTest, TheLogsButtonWritesOneEventToTheDayFileBeforeTheWindowOpens)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    PipelineLogStore::Environment environment;
    environment.clock = &clock;
    environment.settings = &settings;
    environment.logDirectoryPath = folder.path();
    PipelineLogStore log(environment);
    recorder = &log;
    CompanionPanelView& panel = makeView();
    qsizetype eventsWhenTheWindowOpened = -1;
    notifications.addObserver(
        companionnotification::diruzuOpenLogs, &observer,
        [&](const QString&, const QVariantMap&) { eventsWhenTheWindowOpened = log.events().size(); });
    panel.logsButton().click();
    EXPECT_EQ(eventsWhenTheWindowOpened, 1);
    log.waitForPendingWrites();
    QFile dayFile(log.logFileURL());
    ASSERT_TRUE(dayFile.open(QIODevice::ReadOnly)) << dayFile.fileName().toStdString();
    const QList<QByteArray> lines = dayFile.readAll().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 1);
    const json::OrderedJson event = json::OrderedJson::parse(lines.front().toStdString());
    EXPECT_EQ(event["category"], "ui");
    EXPECT_EQ(event["name"], "open_logs_window");
    EXPECT_EQ(event["status"], "ok");
    EXPECT_EQ(event["message"], "Opened Diruzu logs window.");
}

TEST_F(CompanionPanelViewTest, TalkActsOnlyOnceSetupIsFinished)
{
    // Onboarding done but the microphone taken back: setup is not complete.
    keychain.save(QStringLiteral("gemini-key"), QStringLiteral("geminiAPIKey"));
    keychain.save(QStringLiteral("jev-key"), QStringLiteral("jevAPIKey"));
    settings.setValue(QStringLiteral("hasCompletedModeSetup"), PropertyValue(true));
    makeCoordinator();
    grant(false, true, true, true);
    CompanionPanelView& panel = makeView();
    panel.readySection().talkButton().click();
    testing::pumpEvents();
    EXPECT_TRUE(calls.isEmpty()) << "no voice turn, so no dismissal";
    EXPECT_FALSE(coordinator->showOnboardingPrompt());

    // Onboarding not done: the coordinator would answer with a notice.
    settings.setValue(QStringLiteral("hasCompletedModeSetup"), PropertyValue(false));
    makeCoordinator();
    grant(true, true, true, true);
    makeView().readySection().talkButton().click();
    testing::pumpEvents();
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_FALSE(coordinator->showOnboardingPrompt());
}

TEST_F(CompanionPanelViewTest, TheReadySectionTalksAndSwitchesThroughTheCoordinator)
{
    CompanionPanelView& panel = makeReadyView();
    PanelReadySection& ready = panel.readySection();
    EXPECT_EQ(ready.talkButton().text(), QStringLiteral("Start Talking"));
    EXPECT_TRUE(ready.updateBanner().isHidden());
    EXPECT_TRUE(ready.statusLine().isHidden());
    coordinator->setVoiceState(CompanionVoiceState::processing);
    testing::pumpEvents();
    EXPECT_EQ(ready.talkButton().text(), QStringLiteral("Stop"));
    EXPECT_EQ(panel.statusWordLabel().text(), QStringLiteral("Thinking"));
    coordinator->setVoiceState(CompanionVoiceState::idle);
    testing::pumpEvents();

    // The coordinator closes the panel itself when a turn starts.
    ready.talkButton().click();
    testing::pumpEvents();
    EXPECT_EQ(calls, QStringList({"diruzuDismissPanel"}));

    const struct {
        int row;
        const char* key;
        std::function<bool()> property;
    } cases[] = {
        {0, "isRidiruzarEnabled", [this] { return coordinator->isRidiruzarEnabled(); }},
        {1, "isAccurateGroundingEnabled", [this] { return coordinator->isAccurateGroundingEnabled(); }},
        {2, "isScreenshotStreamingEnabled", [this] { return coordinator->isScreenshotStreamingEnabled(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        PanelToggleRow& row = ready.toggleRow(c.row);
        const bool before = c.property();
        EXPECT_EQ(row.toggle().isChecked(), before);
        row.toggle().click();
        EXPECT_EQ(c.property(), !before);
        EXPECT_EQ(settings.value(QString::fromLatin1(c.key)), PropertyValue(!before));
        // A change made elsewhere shows at the next redraw.
        if (c.row == 0) {
            coordinator->setRidiruzarEnabled(before);
            testing::pumpEvents();
            EXPECT_EQ(row.toggle().isChecked(), before);
        }
    }
    EXPECT_EQ(ready.toggleRow(2).toggle().accessibleName(), QStringLiteral("Share screenshots"));
    // No session was ever made for the switch.
    EXPECT_EQ(coordinator->existingVoiceBackend(), nullptr);
}

TEST_F(CompanionPanelViewTest, UpdateClosesThePanelThenAsksForTheCheck)
{
    settingsServices.pendingVersion = QStringLiteral("1.4.2");
    CompanionPanelView& panel = makeReadyView();
    PanelReadySection& ready = panel.readySection();
    EXPECT_FALSE(ready.updateBanner().isHidden());
    EXPECT_EQ(ready.updateLabel().text(), QStringLiteral("Diruzu 1.4.2 is available"));
    ready.updateButton().click();
    EXPECT_EQ(calls, QStringList({"diruzuDismissPanel", "checkForUpdates"}));

    settingsServices.pendingVersion.reset();
    emit settingsServices.updaterStateChanged();
    EXPECT_TRUE(ready.updateBanner().isHidden());
}

TEST_F(CompanionPanelViewTest, TheTypedTaskLineShowsTheSpinnerOnlyWhileRunning)
{
    CompanionPanelView& panel = makeReadyView();
    PanelReadySection& ready = panel.readySection();
    coordinator->setRunningTextCommand(true);
    coordinator->updateTextCommandActivity(QStringLiteral("Opening Notes"));
    testing::pumpEvents();
    EXPECT_FALSE(ready.statusLine().isHidden());
    EXPECT_FALSE(ready.spinner().isHidden());
    EXPECT_EQ(ready.activityLabel().text(), QStringLiteral("Opening Notes"));
    // The spinner turns on the clock, not on real time.
    const int phase = ready.spinner().phase();
    clock.advance(PanelProgressSpinner::kStepInterval);
    testing::pumpEvents();
    EXPECT_NE(ready.spinner().phase(), phase);

    coordinator->updateTextCommandActivity(QString(200, QLatin1Char('w')));
    testing::pumpEvents();
    EXPECT_TRUE(ready.activityLabel().text().endsWith(QChar(0x2026))) << "cut at the end, on one line";

    coordinator->stopTextCommand();
    testing::pumpEvents();
    EXPECT_TRUE(ready.spinner().isHidden());
    EXPECT_EQ(ready.activityLabel().text(), QStringLiteral("Stopped"));
}

TEST_F(CompanionPanelViewTest, GrabbedPixelsReadSettingUpAndStartTalking)
{
    CompanionPanelView& panel = makeView();
    panel.resize(panel.sizeHint());
    QImage image = panel.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QLabel& word = panel.statusWordLabel();
    const QRect wordArea(word.mapTo(&panel, QPoint(0, 0)), word.size());
    EXPECT_EQ(testing::readUiTestText(image, wordArea), QStringLiteral("Setting up"));

    view.reset();
    CompanionPanelView& ready = makeReadyView();
    ready.resize(ready.sizeHint());
    image = ready.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QPushButton& talk = ready.readySection().talkButton();
    // Inside the button's border, which Tesseract would read as letters.
    const QRect talkArea = QRect(talk.mapTo(&ready, QPoint(0, 0)), talk.size()).adjusted(6, 4, -6, -4);
    EXPECT_EQ(testing::readUiTestText(image, talkArea), QStringLiteral("Start Talking"));
}

TEST_F(CompanionPanelViewTest, NoButtonOfThePanelTakesTheFocusSoNoneShowsAFocusRing)
{
    // Every step's buttons, the grant buttons and a fresh JEV key card's.
    CompanionPanelView& panel = makeView();
    panel.jevProviderPicker().segment(JevProvider::openRouter).click();
    testing::pumpEvents();
    const QList<QAbstractButton*> buttons = panel.findChildren<QAbstractButton*>();
    ASSERT_GT(buttons.size(), 10);
    for (QAbstractButton* button : buttons) {
        EXPECT_EQ(button->focusPolicy(), Qt::NoFocus) << button->text().toStdString();
    }
    // The key field still takes the keyboard.
    EXPECT_NE(panel.geminiKeyCard().controls().field().focusPolicy(), Qt::NoFocus);
}

TEST_F(CompanionPanelViewTest, DisabledButtonsLookDisabledInLightAndDark)
{
    const QPalette before = QApplication::palette();
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        SCOPED_TRACE(static_cast<int>(appearance));
        QApplication::setPalette(appearancePalette(appearance));
        keychain.deleteItem(QStringLiteral("geminiAPIKey"));
        makeCoordinator();
        CompanionPanelView& panel = makeView();
        panel.resize(panel.sizeHint());
        testing::pumpEvents();
        ASSERT_EQ(panel.setupStep(), SetupStep::geminiKey);
        QPushButton& primary = panel.primaryButton();
        QPushButton& remove = panel.geminiKeyCard().controls().removeButton();
        ASSERT_FALSE(primary.isEnabled());
        ASSERT_FALSE(remove.isEnabled());
        const ButtonLook disabledPrimary = lookOfButton(panel, primary);
        const ButtonLook disabledRemove = lookOfButton(panel, remove);

        saveInCard(panel.geminiKeyCard(), QStringLiteral("gemini-key"));
        panel.resize(panel.sizeHint());
        testing::pumpEvents();
        ASSERT_TRUE(primary.isEnabled());
        ASSERT_TRUE(remove.isEnabled());
        const ButtonLook enabledPrimary = lookOfButton(panel, primary);
        const ButtonLook enabledRemove = lookOfButton(panel, remove);

        // "Continue" is a filled accent button with clear text while it can
        // be pressed, and gives up both while it cannot.
        EXPECT_LT(colourDistance(enabledPrimary.fill, PanelPalette::accent().resolved(appearance)), 8);
        EXPECT_GT(colourDistance(disabledPrimary.fill, enabledPrimary.fill), 100);
        EXPECT_GE(enabledPrimary.textContrast, 3.0);
        EXPECT_LT(disabledPrimary.textContrast, 2.5);
        EXPECT_GT(disabledPrimary.textContrast, 1.3) << "still legible";
        // A standard button ("Remove") dims its text while disabled.
        EXPECT_GT(enabledRemove.textContrast, 1.8 * disabledRemove.textContrast);
        EXPECT_LT(disabledRemove.textContrast, 3.0);
    }
    QApplication::setPalette(before);
}

}  // namespace
}  // namespace diruzu
