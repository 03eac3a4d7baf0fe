// The coordinator's part in desktop control: which app it remembers as the
// user's last external app while it follows the workspace, and the switch it
// hands to the shared action executor.

#include "TaskTestSupport.h"
#include "actions/ActionExecutor.h"
#include "actions/ActionExecutorError.h"
#include "actions/RazovaActionDriver.h"
#include "eventlog/DefaultSettings.h"
#include "companion/CompanionManager.h"
#include "companion/LastExternalApplication.h"
#include "core/Console.h"
#include "platform/inmemory/InMemorySettingsStore.h"
#include "platform/virtual/DesktopScenario.h"

#include <gtest/gtest.h>

#include <vector>

namespace diruzu {
namespace {

namespace vd = diruzu::platform::virtualdesktop;
using namespace std::chrono_literals;

constexpr const char* kOwnBundleIdentifier = "ai.corvane.diruzu";

// Front in front, Back behind it, Helper without a bundle identifier, and
// Diruzu itself.
constexpr const char* kScenario = R"({
  "displays": [{"id": 1, "frame": [0, 0, 1000, 700], "scale": 1, "name": "Test Display"}],
  "apps": [
    {"pid": 200, "name": "Back", "bundleId": "com.example.back",
     "windows": [{"id": "back-window", "title": "Back", "frame": [100, 100, 400, 300]}]},
    {"pid": 250, "name": "Helper",
     "windows": [{"id": "helper-window", "title": "Helper", "frame": [150, 120, 300, 200]}]},
    {"pid": 300, "name": "Front", "bundleId": "com.example.front", "frontmost": true,
     "windows": [{"id": "front-window", "title": "Front", "frame": [300, 200, 400, 300]}]},
    {"pid": 400, "name": "Diruzu", "bundleId": "ai.corvane.diruzu", "policy": "accessory", "self": true,
     "windows": [{"id": "own-panel", "title": "Panel", "frame": [600, 500, 300, 150], "layer": 25}]}
  ]
})";

class RecordedActionEvents : public EventRecorder {
public:
    void record(const QString&, const QString& name, const QString& status, const std::optional<QString>&,
                const EventMetadata&) override
    {
        statuses.append(name + "/" + status);
    }
    QStringList statuses;
};

class CompanionManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LastExternalApplication::resetForTesting();
        auto load = vd::loadDesktopScenarioText(kScenario, "companion scenario", clock);
        ASSERT_TRUE(load.desktop) << load.error.toStdString();
        desktop = std::move(load.desktop);
        diruzu::testing::pumpEvents();

        RazovaActionDriver::Environment driverEnvironment;
        driverEnvironment.driver = DriverEnvironment{desktop->services(), &clock};
        driverEnvironment.lastExternalApplication = [] { return LastExternalApplication::current(); };
        ActionExecutor::installShared(
            std::make_unique<ActionExecutor>(std::make_unique<RazovaActionDriver>(driverEnvironment), events));
    }
    void TearDown() override
    {
        ActionExecutor::releaseShared();
        LastExternalApplication::resetForTesting();
    }

    std::unique_ptr<CompanionManager> makeCoordinator()
    {
        CompanionManager::Environment environment;
        environment.clock = &clock;
        environment.settings = &settings;
        environment.desktop = desktop->services();
        environment.ownBundleIdentifier = QString::fromLatin1(kOwnBundleIdentifier);
        return std::make_unique<CompanionManager>(environment);
    }

    ProcessId pidOf(const QString& name)
    {
        for (const auto& app : desktop->services().workspace->runningApplications()) {
            if (app.localizedName == name) {
                return app.pid;
            }
        }
        ADD_FAILURE() << "no app " << name.toStdString();
        return 0;
    }

    // The user brings `name` to the front; the workspace tells observers on
    // its next turn.
    void userActivates(const QString& name)
    {
        desktop->control().setFrontmostApp(pidOf(name));
        diruzu::testing::pumpEvents();
    }

    static QString lastExternalName()
    {
        const auto last = LastExternalApplication::current();
        return last ? last->localizedName.value_or(QStringLiteral("<unnamed>")) : QString();
    }

    // Hovers over Back through the shared executor; the events it recorded.
    QStringList hoverThroughSharedExecutor()
    {
        events.statuses.clear();
        const auto back = desktop->services().workspace->runningApplication(pidOf("Back"));
        auto task = ActionExecutor::shared().hover(Point{300, 400}, back);
        EXPECT_TRUE(diruzu::testing::advanceUntilDone(clock, task, 10ms, 30s));
        try {
            task.result();
        } catch (const ActionExecutorError&) {
        }
        return events.statuses;
    }

    ManualClock clock;
    std::unique_ptr<vd::VirtualMac> desktop;
    InMemorySettingsStore settings{kOwnBundleIdentifier};
    RecordedActionEvents events;
    console::Capture console;
};

struct ActivationCase {
    const char* label;
    const char* frontmostAtStart;
    // Each app the user activates, and the last external app afterwards
    // ("" for none).
    std::vector<std::pair<const char*, const char*>> activations;
    const char* lastAfterStart;
    friend void PrintTo(const ActivationCase& activationCase, std::ostream* out) { *out << activationCase.label; }
};

class LastExternalApplicationFollows : public CompanionManagerTest,
                                       public ::testing::WithParamInterface<ActivationCase> {};

TEST_P(LastExternalApplicationFollows, ActivationsButNeverTheOwnApp)
{
    const ActivationCase& activationCase = GetParam();
    userActivates(activationCase.frontmostAtStart);
    auto coordinator = makeCoordinator();
    EXPECT_EQ(lastExternalName(), "");
    coordinator->start();
    EXPECT_EQ(lastExternalName(), activationCase.lastAfterStart);
    for (const auto& [app, expected] : activationCase.activations) {
        userActivates(app);
        EXPECT_EQ(lastExternalName(), expected) << "after activating " << app;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, LastExternalApplicationFollows,
    ::testing::Values(ActivationCase{"FrontmostAtStart", "Front", {{"Back", "Back"}, {"Front", "Front"}}, "Front"},
                      ActivationCase{"OwnAppInFrontAtStart", "Diruzu", {{"Back", "Back"}}, ""},
                      ActivationCase{"OwnActivationKeepsThePrevious",
                                     "Front",
                                     {{"Diruzu", "Front"}, {"Back", "Back"}, {"Diruzu", "Back"}},
                                     "Front"},
                      ActivationCase{"AppWithoutBundleIdentifierIsExternal",
                                     "Front",
                                     {{"Helper", "Helper"}, {"Diruzu", "Helper"}},
                                     "Front"}),
    [](const auto& param) { return std::string(param.param.label); });

TEST_F(CompanionManagerTest, LastExternalApplicationIsKeptButNoLongerFollowedOnceStoppedOrGone)
{
    auto coordinator = makeCoordinator();
    coordinator->start();
    userActivates("Back");
    EXPECT_EQ(desktop->services().workspace->runningApplication(pidOf("Back")), LastExternalApplication::current());

    coordinator->stop();
    userActivates("Helper");
    EXPECT_EQ(lastExternalName(), "Back");

    auto second = makeCoordinator();
    second->start();  // Helper is in front now
    EXPECT_EQ(lastExternalName(), "Helper");
    second.reset();
    userActivates("Front");
    EXPECT_EQ(lastExternalName(), "Helper");
}

struct SwitchCase {
    const char* label;
    std::optional<bool> stored;
    bool enabled;
    friend void PrintTo(const SwitchCase& switchCase, std::ostream* out) { *out << switchCase.label; }
};

class ActionDriverSwitch : public CompanionManagerTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(ActionDriverSwitch, FollowsTheSettingAndIsOffOnceTheCoordinatorIsGone)
{
    const SwitchCase& switchCase = GetParam();
    registerDefaultSettings(settings);
    if (switchCase.stored) {
        settings.setValue("isRazovaActionDriverEnabled", PropertyValue(*switchCase.stored));
    }
    const QStringList reached{"hover/started", "hover/ok"};
    const QStringList refused{"hover/started", "hover/failed"};

    // No switch installed yet: the executor reaches the driver.
    EXPECT_EQ(hoverThroughSharedExecutor(), reached);

    auto coordinator = makeCoordinator();
    coordinator->start();
    EXPECT_EQ(coordinator->isRazovaActionDriverEnabled(), switchCase.enabled);
    EXPECT_EQ(hoverThroughSharedExecutor(), switchCase.enabled ? reached : refused);

    // The switch is asked at each action, not copied when installed.
    coordinator->setRazovaActionDriverEnabled(!switchCase.enabled);
    EXPECT_EQ(settings.value("isRazovaActionDriverEnabled"), PropertyValue(!switchCase.enabled));
    EXPECT_EQ(hoverThroughSharedExecutor(), switchCase.enabled ? refused : reached);

    coordinator->setRazovaActionDriverEnabled(true);
    coordinator.reset();
    desktop->control().clearPostedEvents();
    EXPECT_EQ(hoverThroughSharedExecutor(), refused);
    EXPECT_TRUE(desktop->control().postedEvents().empty());
}

INSTANTIATE_TEST_SUITE_P(Settings, ActionDriverSwitch,
                         ::testing::Values(SwitchCase{"RegisteredDefault", std::nullopt, true},
                                           SwitchCase{"StoredOff", false, false}, SwitchCase{"StoredOn", true, true}),
                         [](const auto& param) { return std::string(param.param.label); });

TEST_F(CompanionManagerTest, StartMakesAConfiguredExecutorAndHandsItTheSwitch)
{
    settings.setValue("isRazovaActionDriverEnabled", PropertyValue(false));
    RazovaActionDriver::Environment driverEnvironment;
    driverEnvironment.driver = DriverEnvironment{desktop->services(), &clock};
    int made = 0;
    ActionExecutor::configureShared([&] {
        ++made;
        return std::make_unique<ActionExecutor>(std::make_unique<RazovaActionDriver>(driverEnvironment), events);
    });
    auto coordinator = makeCoordinator();
    EXPECT_EQ(made, 0);
    coordinator->start();
    EXPECT_EQ(made, 1);
    EXPECT_EQ(hoverThroughSharedExecutor(), (QStringList{"hover/started", "hover/failed"}));
    EXPECT_EQ(made, 1);
}

TEST_F(CompanionManagerTest, StartWithoutAnExecutorFailsClearlyBeforeStarting)
{
    ActionExecutor::releaseShared();
    auto coordinator = makeCoordinator();
    try {
        coordinator->start();
        ADD_FAILURE() << "started without an action executor";
    } catch (const GenericError& error) {
        EXPECT_EQ(describeError(error), "The action executor was used before the application configured it.");
    }
    EXPECT_FALSE(coordinator->isStarted());
    EXPECT_EQ(lastExternalName(), "");
    EXPECT_TRUE(console.lines().filter("Diruzu start").isEmpty());
}

}  // namespace
}  // namespace diruzu
