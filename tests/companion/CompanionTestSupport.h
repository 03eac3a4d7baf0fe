#pragma once

// The coordinator's tests: a small virtual desktop (tests/fixtures/desktops/
// companion-apps.json), the real executor, runner, stability monitor,
// target cache and screen capture over it, and recording stand-ins for the
// overlay, the text command panel and the detector, which write into one
// ordered log. Console lines are captured.

#include "CoordinatorActionServices.h"
#include "WorkflowTestSupport.h"
#include "companion/CompanionManager.h"
#include "companion/LastExternalApplication.h"
#include "eventlog/KeychainStore.h"
#include "perception/CompanionScreenCapture.h"
#include "perception/LocalPerceptionTargetCache.h"
#include "perception/ScreenStabilityMonitor.h"
#include "platform/inmemory/InMemorySecretStore.h"

#include <QMetaEnum>

#include <memory>

namespace diruzu::testing {

constexpr const char* kOwnBundleIdentifier = "ai.corvane.diruzu";
constexpr ProcessId kOwnPid = 400;

class RecordingOverlayWindowManager final : public OverlayWindowManager {
public:
    explicit RecordingOverlayWindowManager(QStringList& log) : m_log(log) {}
    void showOverlay(const std::vector<ScreenInfo>& screens, CompanionManager&) override
    {
        m_log.append(QStringLiteral("showOverlay %1 screens, shown before %2")
                         .arg(screens.size())
                         .arg(m_hasShownOverlayBefore ? "yes" : "no"));
        m_hasShownOverlayBefore = true;
    }
    void hideOverlay() override { m_log.append(QStringLiteral("hideOverlay")); }
    bool hasShownOverlayBefore() const override { return m_hasShownOverlayBefore; }
    void setHasShownOverlayBefore(bool shown) override
    {
        m_log.append(QStringLiteral("hasShownOverlayBefore %1").arg(shown ? "yes" : "no"));
        m_hasShownOverlayBefore = shown;
    }

private:
    QStringList& m_log;
    bool m_hasShownOverlayBefore = false;
};

class RecordingTextCommandPanelManager final : public TextCommandPanelManager {
public:
    RecordingTextCommandPanelManager(QStringList& log, bool visible) : m_log(log), m_visible(visible) {}
    void showPanel() override { m_log.append(QStringLiteral("showPanel")); }
    void repositionPanel(const Rect& targetRect) override
    {
        m_log.append(QStringLiteral("repositionPanel %1,%2 %3x%4")
                         .arg(targetRect.minX())
                         .arg(targetRect.minY())
                         .arg(targetRect.size.width)
                         .arg(targetRect.size.height));
    }
    void startMouseTracking() override { m_log.append(QStringLiteral("startMouseTracking")); }
    void stopMouseTracking() override { m_log.append(QStringLiteral("stopMouseTracking")); }
    bool isTrackingFrozen() const override { return m_frozen; }
    void setTrackingFrozen(bool frozen) override
    {
        m_log.append(QStringLiteral("trackingFrozen %1").arg(frozen ? "yes" : "no"));
        m_frozen = frozen;
    }
    bool isPanelVisible() const override { return m_visible; }

private:
    QStringList& m_log;
    bool m_visible;
    bool m_frozen = true;
};

// The names of the published properties announced, in order.
class PublishedRecorder {
public:
    explicit PublishedRecorder(CompanionManager& coordinator)
    {
        QObject::connect(&coordinator, &CompanionManager::objectWillChange, &m_context,
                         [this](CompanionManager::Published property) {
                             names.append(QString::fromLatin1(
                                 QMetaEnum::fromType<CompanionManager::Published>().valueToKey(int(property))));
                         });
    }
    QStringList names;

private:
    QObject m_context;
};

inline const QString kCompanionAppsScenario =
    QStringLiteral(DIRUZU_TEST_SOURCE_DIR "/tests/fixtures/desktops/companion-apps.json");
// The everyday desktop the application itself starts on (TextEdit in front).
inline const QString kDefaultScenario = QStringLiteral(DIRUZU_TEST_SOURCE_DIR "/resources/desktops/default.json");

inline std::unique_ptr<vd::VirtualMac> loadCompanionDesktop(ManualClock& clock,
                                                            const QString& scenario = kCompanionAppsScenario)
{
    auto loaded = vd::loadDesktopScenario(scenario, clock);
    if (!loaded.desktop) {
        throw std::runtime_error(loaded.error.toStdString());
    }
    return std::move(loaded.desktop);
}

class CompanionTest : public ::testing::Test {
protected:
    CompanionTest() : CompanionTest(kCompanionAppsScenario) {}
    explicit CompanionTest(const QString& scenario)
        : desktopOwner(loadCompanionDesktop(clock, scenario)), mac(*desktopOwner), desktop(mac.control()),
          perception(clock), keychain(secrets, QString::fromLatin1(kOwnBundleIdentifier)),
          stabilityMonitor(clock, *mac.services().windowServer, mac.services().workspace->currentApplication().pid),
          targetCache(clock, stabilityMonitor),
          screenCapture(CompanionScreenCapturer::Environment{mac.services().screenCapturer, mac.services().displays,
                                                             &clock, QString::fromLatin1(kOwnBundleIdentifier)})
    {
        LastExternalApplication::resetForTesting();
        AccessibilityTreeResolver::resetWebAccessibilityForTesting();
        // Delivered actions are announced where the coordinator listens, as in the application.
        runner = installCoordinatorActionServices({&clock, mac.services(), &events, &perception, &notificationCenter});
        pumpEvents();
    }
    ~CompanionTest() override
    {
        coordinatorOwner.reset();
        releaseCoordinatorActionServices(runner);
        LastExternalApplication::resetForTesting();
    }

    CompanionManager::Environment environment()
    {
        CompanionManager::Environment result;
        result.clock = &clock;
        result.settings = &settings;
        result.keychain = &keychain;
        result.desktop = mac.services();
        result.ownBundleIdentifier = QString::fromLatin1(kOwnBundleIdentifier);
        result.notificationCenter = &notificationCenter;
        result.workflowRunner = runner.get();
        result.stabilityMonitor = &stabilityMonitor;
        result.targetCache = &targetCache;
        result.screenCapture = &screenCapture;
        result.detector.prewarm = [this] { log.append(QStringLiteral("prewarm, taps %1").arg(runningTaps())); };
        result.detector.scheduleIdleRelease = [this] { log.append(QStringLiteral("detector idle release")); };
        result.makeOverlayWindowManager = [this] { return std::make_unique<RecordingOverlayWindowManager>(log); };
        result.makeTextCommandPanelManager = [this](CompanionManager&) {
            return std::make_unique<RecordingTextCommandPanelManager>(log, panelVisible);
        };
        return result;
    }

    CompanionManager& makeCoordinator() { return makeCoordinator(environment()); }
    CompanionManager& makeCoordinator(CompanionManager::Environment with)
    {
        coordinatorOwner = std::make_unique<CompanionManager>(std::move(with));
        return *coordinatorOwner;
    }
    CompanionManager& coordinator() { return *coordinatorOwner; }

    // Of the coordinator's four monitors.
    int runningTaps()
    {
        if (!coordinatorOwner) {
            return 0;
        }
        CompanionManager& c = *coordinatorOwner;
        return int(c.globalPushToTalkShortcutMonitor().isRunning())
            + int(c.globalTextCommandShortcutMonitor().isRunning())
            + int(c.globalRadialInputShortcutMonitor().isRunning())
            + int(c.globalHighlightShortcutMonitor().isRunning());
    }

    // Everything granted and both keys stored: a finished setup.
    void grantEverything()
    {
        settings.setValue(QStringLiteral("hasScreenContentPermission"), PropertyValue(true));
        keychain.save(QStringLiteral("gemini-key"), QString::fromLatin1(KeychainStore::kGeminiAccount));
        keychain.save(QStringLiteral("jev-key"), QString::fromLatin1(KeychainStore::kJevAccount));
    }

    ProcessId pidOf(const QString& name)
    {
        for (const auto& app : mac.services().workspace->runningApplications()) {
            if (app.localizedName == name) {
                return app.pid;
            }
        }
        ADD_FAILURE() << "no app " << name.toStdString();
        return 0;
    }
    RunningApplication app(const QString& name) { return *mac.services().workspace->runningApplication(pidOf(name)); }

    // The middle of a text range of TextEdit's document (the everyday
    // desktop), top-left.
    Point textMiddle(qsizetype location, qsizetype length)
    {
        const auto bounds = mac.services().accessibility->copyParameterizedAttributeValue(
            desktop.reference(desktop.elementById(QStringLiteral("textedit-text"))->key),
            QStringLiteral("AXBoundsForRange"), AXTextRange{location, length});
        const auto rect = bounds.value.rect();
        EXPECT_TRUE(bounds.ok() && rect);
        return rect ? rect->center() : Point{};
    }

    // The user holds Control+Shift at the first point, drags through the
    // others and lets go.
    void paint(const std::vector<Point>& topLeftPoints, bool release = true)
    {
        desktop.userMovesPointer(topLeftPoints.front());
        pumpEvents();
        desktop.userPressesModifiers(eventflags::control | eventflags::shift);
        pumpEvents();
        for (std::size_t i = 1; i < topLeftPoints.size(); ++i) {
            desktop.userMovesPointer(topLeftPoints[i]);
            pumpEvents();
        }
        if (release) {
            desktop.userPressesModifiers(0);
            pumpEvents();
        }
    }

    // The user brings `name` to the front; observers hear it a turn later.
    void userActivates(const QString& name)
    {
        desktop.setFrontmostApp(pidOf(name));
        pumpEvents();
    }

    static QString lastExternalName()
    {
        const auto last = LastExternalApplication::current();
        return last ? last->localizedName.value_or(QStringLiteral("<unnamed>")) : QString();
    }

    void advance(Nanoseconds duration) { advanceClock(clock, duration); }

    // A new shared executor and runner that record into `recorder` (a day
    // file, say) instead of `events`.
    void recordExecutorAndRunnerInto(EventRecorder& recorder)
    {
        runner.reset();
        runner = installCoordinatorActionServices({&clock, mac.services(), &recorder, &perception, nullptr});
    }

    ManualClock clock;
    std::unique_ptr<vd::VirtualMac> desktopOwner;
    vd::VirtualMac& mac;
    vd::VirtualDesktopControl& desktop;
    InMemorySettingsStore settings{kOwnBundleIdentifier};
    InMemorySecretStore secrets;
    RecordedEvents events;
    ScriptedWorkflowPerception perception;
    KeychainStore keychain;
    NotificationCenter notificationCenter;
    ScreenStabilityMonitor stabilityMonitor;
    LocalPerceptionTargetCache targetCache;
    CompanionScreenCapturer screenCapture;
    std::unique_ptr<WorkflowRunner> runner;
    QStringList log;
    bool panelVisible = true;
    console::Capture console;
    std::unique_ptr<CompanionManager> coordinatorOwner;
};

}  // namespace diruzu::testing
