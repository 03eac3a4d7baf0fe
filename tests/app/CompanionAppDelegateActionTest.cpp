// Desktop control in the launched application: the shared action executor
// made at launch acts on the injected desktop, targets the user's last
// external app, obeys the coordinator's switch and writes its events into
// the day file through the real pipeline log.

#include "FileTestSupport.h"
#include "ProcessWideObjects.h"
#include "VirtualDesktopDelegateServices.h"
#include "TaskTestSupport.h"
#include "actions/ActionExecutor.h"
#include "actions/ActionExecutorError.h"
#include "app/CompanionAppDelegate.h"
#include "app/PipelineLogRecorder.h"
#include "eventlog/PipelineLogStore.h"
#include "companion/LastExternalApplication.h"
#include "core/Console.h"
#include "core/NotificationCenter.h"
#include "platform/inmemory/InMemoryLoginItem.h"
#include "platform/inmemory/InMemoryRunningProcesses.h"
#include "platform/inmemory/InMemorySecretStore.h"
#include "platform/inmemory/InMemorySettingsStore.h"
#include "platform/virtual/DesktopScenario.h"

#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace diruzu {
namespace {

namespace vd = diruzu::platform::virtualdesktop;
using namespace std::chrono_literals;

// Front holds an OK button that retitles its window when pressed; Diruzu's
// own panel floats above.
constexpr const char* kScenario = R"({
  "displays": [{"id": 1, "frame": [0, 0, 1000, 700], "scale": 1, "name": "Test Display"}],
  "apps": [
    {"pid": 300, "name": "Front", "bundleId": "com.example.front", "frontmost": true,
     "windows": [{"id": "front-window", "title": "Front", "frame": [300, 200, 400, 300], "elements": [
       {"id": "front-ok", "role": "AXButton", "title": "OK", "frame": [280, 240, 100, 30],
        "onPress": [{"setTitle": {"window": "front-window", "title": "Confirmed"}}]}
     ]}]},
    {"pid": 400, "name": "Diruzu", "bundleId": "ai.corvane.diruzu", "policy": "accessory", "self": true,
     "windows": [{"id": "own-panel", "title": "Panel", "frame": [600, 500, 300, 150], "layer": 25}]}
  ]
})";

// The OK button's centre in global AppKit points (bottom-left origin).
constexpr Point kOkButtonBottomLeft{630, 700 - 455};

struct DayFileEvent {
    QString name;
    QString status;
    std::optional<QString> message;
    friend bool operator==(const DayFileEvent&, const DayFileEvent&) = default;
};

std::ostream& operator<<(std::ostream& out, const DayFileEvent& event)
{
    return out << event.name.toStdString() << "/" << event.status.toStdString() << " "
               << event.message.value_or("(no message)").toStdString();
}

struct SwitchCase {
    const char* label;
    bool enabled;
    std::vector<DayFileEvent> actionEvents;
    const char* frontWindowTitle;
    friend void PrintTo(const SwitchCase& switchCase, std::ostream* out) { *out << switchCase.label; }
};

class CompanionAppDelegateActionTest : public ::testing::TestWithParam<SwitchCase>,
                                       protected diruzu::testing::VirtualDesktopDelegateServices {
protected:
    void SetUp() override
    {
        diruzu::testing::releaseProcessWideObjects();
        auto load = vd::loadDesktopScenarioText(kScenario, "delegate scenario", clock);
        ASSERT_TRUE(load.desktop) << load.error.toStdString();
        desktop = std::move(load.desktop);
        diruzu::testing::pumpEvents();

        configureServices(clock, desktop->services());
    }
    void TearDown() override { diruzu::testing::releaseProcessWideObjects(); }

    // The action events of today's day file, in file order.
    std::vector<DayFileEvent> actionEventsOnDisk(std::optional<PipelineLogMetadata>* firstMetadata = nullptr)
    {
        PipelineLogStore& store = PipelineLogStore::shared();
        store.waitForPendingWrites();
        std::vector<DayFileEvent> events;
        for (const QByteArray& line : diruzu::testing::readFileBytes(store.logFileURL()).split('\n')) {
            const auto event = PipelineLogEvent::decodeLine(line.toStdString());
            if (event && event->category == "action") {
                if (firstMetadata && !*firstMetadata) {
                    *firstMetadata = event->metadata;
                }
                events.push_back({event->name, event->status, event->message});
            }
        }
        return events;
    }

    bool hasWindowTitled(const QString& title)
    {
        for (WindowId id : desktop->control().windowOrder()) {
            if (desktop->control().window(id)->title == title) {
                return true;
            }
        }
        return false;
    }

    ManualClock clock;
    std::unique_ptr<vd::VirtualMac> desktop;
    console::Capture console;
};

TEST_P(CompanionAppDelegateActionTest, ClickWithoutATargetActsOnTheLastExternalAppAndLogsToTheDayFile)
{
    const SwitchCase& switchCase = GetParam();
    settings.setValue("isRazovaActionDriverEnabled", PropertyValue(switchCase.enabled));
    int announced = 0;
    notificationCenter.addObserver("diruzuUserInterfaceActionExecuted", nullptr,
                                   [&](const QString&, const QVariantMap&) { ++announced; });
    {
        CompanionAppDelegate delegate(services);
        delegate.applicationDidFinishLaunching();
        ASSERT_TRUE(ActionExecutor::isSharedInstalled());

        // The user opens Diruzu's own panel: it is in front now, but the
        // action still belongs to the app the user came from.
        desktop->control().setFrontmostApp(desktop->control().selfApp()->pid);
        diruzu::testing::pumpEvents();
        desktop->control().clearPostedEvents();

        auto click = ActionExecutor::shared().click(kOkButtonBottomLeft, std::nullopt, {});
        ASSERT_TRUE(diruzu::testing::advanceUntilDone(clock, click, 10ms, 30s));
        bool refused = false;
        try {
            click.result();
        } catch (const ActionExecutorError& error) {
            refused = true;
            EXPECT_EQ(error.errorDescription(), "RAZOVA action driver is disabled.");
        }
        EXPECT_EQ(refused, !switchCase.enabled);

        std::optional<PipelineLogMetadata> startedMetadata;
        EXPECT_EQ(actionEventsOnDisk(&startedMetadata), switchCase.actionEvents);
        ASSERT_TRUE(startedMetadata);
        EXPECT_EQ(startedMetadata->value("x"), "630.0");
        EXPECT_EQ(startedMetadata->value("y"), "245.0");
        EXPECT_EQ(hasWindowTitled(switchCase.frontWindowTitle), true) << switchCase.frontWindowTitle;
        EXPECT_EQ(desktop->control().postedEvents().empty(), !switchCase.enabled);
        EXPECT_EQ(announced, switchCase.enabled ? 1 : 0);
        EXPECT_EQ(console.lines().filter("left-clicked"),
                  switchCase.enabled ? QStringList{"[ActionExecutor] RAZOVA left-clicked x1 pid=300 at (630.0, 455.0)"}
                                     : QStringList{});
        EXPECT_EQ(desktop->services().workspace->frontmostApplication()->localizedName,
                  switchCase.enabled ? QString("Front") : QString("Diruzu"));
        delegate.applicationWillTerminate();
    }
    // The executor acted on this delegate's services: it goes with it.
    EXPECT_FALSE(ActionExecutor::isSharedInstalled());
}

INSTANTIATE_TEST_SUITE_P(
    Switch, CompanionAppDelegateActionTest,
    ::testing::Values(SwitchCase{"On", true, {{"click", "started", {}}, {"click", "ok", {}}}, "Confirmed"},
                      SwitchCase{"Off",
                                 false,
                                 {{"click", "started", {}}, {"click", "failed", "RAZOVA action driver is disabled."}},
                                 "Front"}),
    [](const auto& param) { return std::string(param.param.label); });

TEST_F(CompanionAppDelegateActionTest, AnExecutorInstalledBeforeLaunchIsKept)
{
    class NoRecording : public EventRecorder {
        void record(const QString&, const QString&, const QString&, const std::optional<QString>&,
                    const EventMetadata&) override
        {
        }
    } recorder;
    RazovaActionDriver::Environment environment = services.actionDriverEnvironment();
    auto executor = std::make_unique<ActionExecutor>(std::make_unique<RazovaActionDriver>(environment), recorder);
    ActionExecutor* installed = executor.get();
    ActionExecutor::installShared(std::move(executor));
    {
        CompanionAppDelegate delegate(services);
        delegate.applicationDidFinishLaunching();
        EXPECT_EQ(&ActionExecutor::shared(), installed);
    }
    EXPECT_EQ(&ActionExecutor::shared(), installed);
    ActionExecutor::releaseShared();
}

TEST_F(CompanionAppDelegateActionTest, TheExecutorIsMadeAtItsFirstUseAndGoesWithTheDelegateThatConfiguredIt)
{
    ASSERT_FALSE(ActionExecutor::isSharedConfigured());
    {
        CompanionAppDelegate neverLaunched(services);
        EXPECT_TRUE(ActionExecutor::isSharedConfigured());
        EXPECT_FALSE(ActionExecutor::isSharedInstalled());
    }
    EXPECT_FALSE(ActionExecutor::isSharedConfigured());

    auto first = std::make_unique<CompanionAppDelegate>(services);
    EXPECT_FALSE(ActionExecutor::isSharedInstalled());
    first->applicationDidFinishLaunching();
    ASSERT_TRUE(ActionExecutor::isSharedInstalled());
    ActionExecutor* made = &ActionExecutor::shared();
    {
        // A second delegate finds the executor configured: it neither
        // replaces nor releases it.
        CompanionAppDelegate second(services);
        EXPECT_EQ(&ActionExecutor::shared(), made);
    }
    EXPECT_EQ(&ActionExecutor::shared(), made);
    first->applicationWillTerminate();
    first.reset();
    EXPECT_FALSE(ActionExecutor::isSharedConfigured());
}

}  // namespace
}  // namespace diruzu
