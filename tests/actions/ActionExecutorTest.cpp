#include "ActionDesktop.h"
#include "actions/ActionExecutor.h"
#include "actions/ActionExecutorError.h"
#include "core/Clock.h"
#include "TaskTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace diruzu {
namespace {

using testing::runTask;
using EventList = testing::RecordedActionEvents;

// A driver double: every operation logs its name and arguments, optionally
// waits on the clock, then throws `failure` when one is set.
class ScriptedDriver : public DiruzuActionDriver {
public:
    explicit ScriptedDriver(Clock& clock) : m_clock(clock) {}

    QStringList calls;
    std::exception_ptr failure;
    Nanoseconds pause{};
    QString controlReport = "Set the slider to 50.";
    TextEntryMethod typedMethod = TextEntryMethod::clipboardPaste;
    QString lastTypedText;
    QString lastRequestedValue;
    std::int64_t lastScrollAmount = 0;

    Task<void> click(Point p, TargetApplication app, QStringList mods) override { return step("click", p, app, mods); }
    Task<void> rightClick(Point p, TargetApplication app, QStringList mods) override
    {
        return step("rightClick", p, app, mods);
    }
    Task<void> doubleClick(Point p, TargetApplication app, QStringList mods) override
    {
        return step("doubleClick", p, app, mods);
    }
    Task<void> tripleClick(Point p, TargetApplication app, QStringList mods) override
    {
        return step("tripleClick", p, app, mods);
    }
    Task<void> hover(Point p, TargetApplication app) override { return step("hover", p, app, {}); }
    Task<void> drag(Point p, Point, TargetApplication app) override { return step("drag", p, app, {}); }
    Task<void> pressKeyboardShortcut(QString, TargetApplication app) override
    {
        return step("pressKeyboardShortcut", {}, app, {});
    }
    Task<void> pressKey(QString, TargetApplication app) override { return step("pressKey", {}, app, {}); }
    Task<void> prepareFocusedField(InputDeliveryRules::ExistingTextPolicy, RunningApplication app) override
    {
        return step("prepareFocusedField", {}, app, {});
    }
    Task<void> focusTargetWindow(RunningApplication app) override { return step("focusTargetWindow", {}, app, {}); }
    Task<QString> setControlValue(QString value, AXElement, QString, TargetApplication app) override
    {
        lastRequestedValue = value;
        // The step is named before the await: GCC 12 destroys a braced list's
        // temporary made inside one twice.
        Task<void> stepping = step("setControlValue", {}, app, {});
        co_await stepping;
        co_return controlReport;
    }
    Task<TextEntryMethod> typeText(QString text, TargetApplication app, TextEntryMethodSet) override
    {
        lastTypedText = text;
        Task<void> stepping = step("typeText", {}, app, {});
        co_await stepping;
        co_return typedMethod;
    }
    void armTextReplacement(ProcessId pid, std::int64_t location, std::int64_t length) override
    {
        calls.append(QStringLiteral("armTextReplacement %1 %2 %3").arg(pid).arg(location).arg(length));
    }
    Task<void> setFocusedValue(QString, TargetApplication app) override { return step("setFocusedValue", {}, app, {}); }
    Task<std::optional<RunningApplication>> openApplication(QString) override
    {
        Task<void> stepping = step("openApplication", {}, {}, {});
        co_await stepping;
        co_return std::nullopt;
    }
    Task<void> openURL(QString, std::optional<QString>) override { return step("openURL", {}, {}, {}); }
    Task<void> scroll(QString, std::int64_t amount, QString, std::optional<Point>, TargetApplication app) override
    {
        lastScrollAmount = amount;
        return step("scroll", {}, app, {});
    }

private:
    Task<void> step(QString name, Point, TargetApplication, QStringList)
    {
        calls.append(name);
        if (pause > Nanoseconds::zero()) {
            co_await m_clock.sleepFor(pause);
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
    Clock& m_clock;
};

RunningApplication textEdit()
{
    RunningApplication app;
    app.pid = 812;
    app.localizedName = "TextEdit";
    app.bundleIdentifier = "com.apple.TextEdit";
    return app;
}

class ActionExecutorTest : public ::testing::Test {
protected:
    ActionExecutorTest()
    {
        auto owned = std::make_unique<ScriptedDriver>(clock);
        driver = owned.get();
        executor = std::make_unique<ActionExecutor>(std::move(owned), events);
    }

    ManualClock clock;
    EventList events;
    ScriptedDriver* driver = nullptr;
    std::unique_ptr<ActionExecutor> executor;
};

// --- every logged operation: names and metadata of started and ok ----------

struct OperationCase {
    const char* label;
    std::function<Task<void>(ActionExecutor&)> run;
    QString eventName;
    EventMetadata startedMetadata;
    EventMetadata extraOkMetadata;
    std::optional<QString> okMessage;
    // How a "failed" event takes its message from an error.
    ActionExecutor::ErrorTextRule failureText = ActionExecutor::ErrorTextRule::localizedDescription;
};

void PrintTo(const OperationCase& c, std::ostream* out)
{
    *out << c.label;
}

const EventMetadata kTarget{{"target_app", "TextEdit"}, {"target_bundle", "com.apple.TextEdit"}, {"target_pid", "812"}};

EventMetadata with(EventMetadata base, const EventMetadata& more)
{
    for (auto it = more.begin(); it != more.end(); ++it) {
        base.insert(it.key(), it.value());
    }
    return base;
}

Task<void> discardReport(Task<QString> task)
{
    (void)co_await task;
}

Task<void> discardMethod(Task<TextEntryMethod> task)
{
    (void)co_await task;
}

Task<void> discardOpened(Task<std::optional<RunningApplication>> task)
{
    (void)co_await task;
}

std::vector<OperationCase> operationCases()
{
    return {
        {"click",
         [](ActionExecutor& e) {
             return e.click({412, 88.5}, textEdit(), {});
         },
         "click",
         with({{"x", "412.0"}, {"y", "88.5"}}, kTarget),
         {},
         std::nullopt},
        {"rightClick",
         [](ActionExecutor& e) {
             return e.rightClick({1, 2}, std::nullopt, {"cmd", "shift"});
         },
         "right_click",
         {{"x", "1.0"}, {"y", "2.0"}, {"modifiers", "cmd+shift"}},
         {},
         std::nullopt},
        {"doubleClick",
         [](ActionExecutor& e) {
             return e.doubleClick({0.25, -3}, std::nullopt, {});
         },
         "double_click",
         {{"x", "0.2"}, {"y", "-3.0"}},
         {},
         std::nullopt},
        {"tripleClick",
         [](ActionExecutor& e) {
             return e.tripleClick({5, 6}, textEdit(), {"ctrl"});
         },
         "triple_click",
         with({{"x", "5.0"}, {"y", "6.0"}, {"modifiers", "ctrl"}}, kTarget),
         {},
         std::nullopt,
         ActionExecutor::ErrorTextRule::describeError},
        {"hover",
         [](ActionExecutor& e) {
             return e.hover({10, 20}, std::nullopt);
         },
         "hover",
         {{"x", "10.0"}, {"y", "20.0"}},
         {},
         std::nullopt,
         ActionExecutor::ErrorTextRule::describeError},
        {"drag",
         [](ActionExecutor& e) {
             return e.drag({1, 2}, {3.5, 4}, textEdit());
         },
         "drag",
         with({{"x", "1.0"}, {"y", "2.0"}, {"to_x", "3.5"}, {"to_y", "4.0"}}, kTarget),
         {},
         std::nullopt,
         ActionExecutor::ErrorTextRule::describeError},
        {"shortcut",
         [](ActionExecutor& e) { return e.pressKeyboardShortcut(" Cmd+Shift+T", textEdit()); },
         "keyboard_shortcut",
         with({{"shortcut", " Cmd+Shift+T"}}, kTarget),
         {},
         std::nullopt},
        {"pressKey",
         [](ActionExecutor& e) { return e.pressKey("Return", std::nullopt); },
         "press_key",
         {{"key", "Return"}},
         {},
         std::nullopt},
        {"setControlValue",
         [](ActionExecutor& e) { return discardReport(e.setControlValue("50", {}, "AXSlider", textEdit())); },
         "set_control_value",
         with({{"role", "AXSlider"}, {"requested", "•••• (2 characters)"}}, kTarget),
         {},
         QString("Set the slider to 50."),
         ActionExecutor::ErrorTextRule::describeError},
        {"typeText",
         [](ActionExecutor& e) { return discardMethod(e.typeText("hello", textEdit())); },
         "type_text",
         with({{"character_count", "5"}, {"preview", "•••• (5 characters)"}}, kTarget),
         {{"method", "clipboard"}},
         std::nullopt},
        {"setFocusedValue",
         [](ActionExecutor& e) { return e.setFocusedValue("abc", std::nullopt); },
         "set_focused_value",
         {{"character_count", "3"}, {"preview", "•••• (3 characters)"}},
         {},
         std::nullopt},
        {"openApplication",
         [](ActionExecutor& e) { return discardOpened(e.openApplication("Notes")); },
         "open_application",
         {{"application", "Notes"}},
         {},
         std::nullopt},
        {"openURL",
         [](ActionExecutor& e) { return e.openURL("example.com"); },
         "open_url",
         {{"url", "example.com"}},
         {},
         std::nullopt},
        {"openURLWithApp",
         [](ActionExecutor& e) { return e.openURL("example.com", QString("Safari")); },
         "open_url",
         {{"url", "example.com"}, {"preferred_application", "Safari"}},
         {},
         std::nullopt},
        {"scroll",
         [](ActionExecutor& e) { return e.scroll("down", std::nullopt, "lines", std::nullopt, textEdit()); },
         "scroll",
         with({{"direction", "down"}, {"amount", "3"}, {"granularity", "lines"}}, kTarget),
         {},
         std::nullopt},
        {"scrollAtPoint",
         [](ActionExecutor& e) {
             return e.scroll("up", 7, "pixels", Point{3, 4}, std::nullopt);
         },
         "scroll",
         {{"direction", "up"}, {"amount", "7"}, {"granularity", "pixels"}, {"x", "3.0"}, {"y", "4.0"}},
         {},
         std::nullopt},
    };
}

class LoggedOperationTest : public ActionExecutorTest, public ::testing::WithParamInterface<OperationCase> {};

TEST_P(LoggedOperationTest, RecordsStartedThenOkWithTheSameMetadata)
{
    const auto& c = GetParam();
    runTask(c.run(*executor));
    ASSERT_EQ(events.events.size(), 2u);
    const auto& started = events.events[0];
    const auto& ok = events.events[1];
    EXPECT_EQ(started.category, "action");
    EXPECT_EQ(started.name, c.eventName);
    EXPECT_EQ(started.status, "started");
    EXPECT_EQ(started.message, std::nullopt);
    EXPECT_EQ(started.metadata, c.startedMetadata);
    EXPECT_EQ(ok.name, c.eventName);
    EXPECT_EQ(ok.status, "ok");
    EXPECT_EQ(ok.message, c.okMessage);
    EXPECT_EQ(ok.metadata, with(c.startedMetadata, c.extraOkMetadata));
    EXPECT_EQ(driver->calls.size(), 1);
}

TEST_P(LoggedOperationTest, WithTheSwitchOffRecordsFailedAndNeverReachesTheDriver)
{
    executor->setActionDriverEnabledProvider([] { return false; });
    auto task = GetParam().run(*executor);
    EXPECT_THROW(runTask(task), ActionExecutorError);
    ASSERT_EQ(events.events.size(), 2u);
    EXPECT_EQ(events.events[1].status, "failed");
    EXPECT_EQ(events.events[1].message, QString("RAZOVA action driver is disabled."));
    EXPECT_EQ(events.events[1].metadata, events.events[0].metadata);
    EXPECT_TRUE(driver->calls.isEmpty());
}

TEST_P(LoggedOperationTest, ADriverFailureIsRecordedAndRethrownUnchanged)
{
    driver->failure = std::make_exception_ptr(ActionExecutorError::targetAppUnavailable());
    auto task = GetParam().run(*executor);
    try {
        runTask(task);
        ADD_FAILURE() << "expected the driver's error";
    } catch (const ActionExecutorError& error) {
        EXPECT_EQ(error, ActionExecutorError::targetAppUnavailable());
    }
    ASSERT_EQ(events.events.size(), 2u);
    EXPECT_EQ(events.events[1].status, "failed");
    EXPECT_EQ(events.events[1].message, QString("No target app is available for this autopilot action."));
    // "method" belongs to "ok" only.
    EXPECT_EQ(events.events[1].metadata, events.events[0].metadata);
}

// Errors without a description of their own: some operations record the
// error's self-description, the others the platform's generic text.
class HiccupError : public Error {
public:
    QString selfDescription() const override { return "hiccup(7)"; }
};

TEST_P(LoggedOperationTest, AFailedEventDescribesTheErrorByTheOperationsRule)
{
    driver->failure = std::make_exception_ptr(HiccupError());
    auto task = GetParam().run(*executor);
    EXPECT_THROW(runTask(task), HiccupError);
    ASSERT_EQ(events.events.size(), 2u);
    EXPECT_EQ(events.events[1].message,
              GetParam().failureText == ActionExecutor::ErrorTextRule::describeError
                  ? QString("hiccup(7)")
                  : HiccupError().platformDescription());
}

INSTANTIATE_TEST_SUITE_P(Operations, LoggedOperationTest, ::testing::ValuesIn(operationCases()),
                         [](const ::testing::TestParamInfo<OperationCase>& caseInfo) {
                             return std::string(caseInfo.param.label);
                         });

// --- details ----------------------------------------------------------------

TEST_F(ActionExecutorTest, NamesAnAppWithoutNameOrBundleAsUnknown)
{
    RunningApplication bare;
    bare.pid = 77;
    EXPECT_EQ(ActionExecutor::targetMetadata(bare),
              (EventMetadata{{"target_app", "unknown"}, {"target_bundle", "unknown"}, {"target_pid", "77"}}));
    EXPECT_TRUE(ActionExecutor::targetMetadata(std::nullopt).isEmpty());
}

TEST_F(ActionExecutorTest, TypedTextIsCountedInCharactersAndNeverRecorded)
{
    const QString password = QString("s3cr3t-").repeated(30);  // 210 characters
    runTask(executor->typeText(password, std::nullopt));
    EXPECT_EQ(driver->lastTypedText, password);
    for (const auto& event : events.events) {
        EXPECT_EQ(event.metadata.value("character_count"), "210");
        EXPECT_EQ(event.metadata.value("preview"), "•••• (210 characters)");
        for (const auto& value : event.metadata) {
            EXPECT_FALSE(value.contains("s3cr3t")) << value.toStdString();
        }
    }
    events.events.clear();
    runTask(executor->typeText(QString::fromUtf8("👩‍👩‍👧"), std::nullopt));
    EXPECT_EQ(events.events[0].metadata.value("character_count"), "1");
}

// A requested value can be a secret the caller asked to enter: the events
// carry only its length, on "started" and on "ok" alike.
TEST_F(ActionExecutorTest, ARequestedValueIsRecordedAsAMaskAndReachesTheDriverWhole)
{
    const QString value = QString("9").repeated(50);
    runTask(executor->setControlValue(value, {}, "AXSlider", std::nullopt));
    EXPECT_EQ(driver->lastRequestedValue, value);
    EXPECT_EQ(events.events[0].metadata.value("requested"), "•••• (50 characters)");
    EXPECT_EQ(events.events[1].metadata.value("requested"), "•••• (50 characters)");

    // Counted in user-perceived characters: a flag is one.
    events.events.clear();
    const QString flags = QString::fromUtf8("🇫🇷").repeated(41);
    runTask(executor->setControlValue(flags, {}, "AXSlider", std::nullopt));
    EXPECT_EQ(events.events[0].metadata.value("requested"), "•••• (41 characters)");
}

TEST_F(ActionExecutorTest, ScrollPassesTheDefaultAmountToTheDriver)
{
    runTask(executor->scroll("down", std::nullopt, "lines", std::nullopt, std::nullopt));
    EXPECT_EQ(driver->lastScrollAmount, 3);
}

TEST_F(ActionExecutorTest, ErrorTextRuleIsFixedPerOperation)
{
    driver->failure = std::make_exception_ptr(HiccupError());
    EXPECT_THROW(runTask(executor->tripleClick({1, 1}, std::nullopt, {})), HiccupError);
    EXPECT_THROW(runTask(executor->click({1, 1}, std::nullopt, {})), HiccupError);
    ASSERT_EQ(events.events.size(), 4u);
    EXPECT_EQ(events.events[1].message, QString("hiccup(7)"));
    EXPECT_EQ(events.events[3].message, HiccupError().platformDescription());
}

TEST_F(ActionExecutorTest, UnloggedOperationsObeyTheSwitchWithoutEvents)
{
    bool enabled = false;
    executor->setActionDriverEnabledProvider([&] { return enabled; });
    EXPECT_THROW(runTask(executor->focusTargetWindow(textEdit())), ActionExecutorError);
    EXPECT_THROW(runTask(executor->prepareFocusedField(InputDeliveryRules::ExistingTextPolicy::keep, textEdit())),
                 ActionExecutorError);
    EXPECT_TRUE(driver->calls.isEmpty());
    enabled = true;
    runTask(executor->focusTargetWindow(textEdit()));
    runTask(executor->prepareFocusedField(InputDeliveryRules::ExistingTextPolicy::keep, textEdit()));
    EXPECT_EQ(driver->calls, (QStringList{"focusTargetWindow", "prepareFocusedField"}));
    EXPECT_TRUE(events.events.empty());
}

TEST_F(ActionExecutorTest, ArmingIgnoresTheSwitchAndRecordsOnlyOk)
{
    executor->setActionDriverEnabledProvider([] { return false; });
    executor->armTextReplacement(412, 5, 3);
    EXPECT_EQ(driver->calls, (QStringList{"armTextReplacement 412 5 3"}));
    ASSERT_EQ(events.events.size(), 1u);
    EXPECT_EQ(events.events[0].name, "arm_text_replacement");
    EXPECT_EQ(events.events[0].status, "ok");
    EXPECT_EQ(events.events[0].metadata, (EventMetadata{{"target_pid", "412"}, {"location", "5"}, {"length", "3"}}));
}

TEST_F(ActionExecutorTest, ACancelledOperationIsRecordedAsFailedAndRethrown)
{
    driver->pause = std::chrono::milliseconds(80);
    auto task = executor->click({1, 1}, std::nullopt, {});
    testing::pumpEvents();
    task.cancel();
    EXPECT_THROW(runTask(task), CancelledError);
    EXPECT_EQ(events.statuses(), (QStringList{"click/started", "click/failed"}));
    EXPECT_EQ(events.events[1].message, CancelledError().platformDescription());
}

TEST_F(ActionExecutorTest, OverlappingOperationsAreNotSerialised)
{
    driver->pause = std::chrono::milliseconds(100);
    auto first = executor->hover({1, 1}, std::nullopt);
    auto second = executor->pressKey("a", std::nullopt);
    // Both reached the driver before either finished: no queue, no lock.
    EXPECT_EQ(driver->calls, (QStringList{"hover", "pressKey"}));
    testing::advanceClock(clock, std::chrono::milliseconds(100));
    runTask(first);
    runTask(second);
    EXPECT_EQ(events.statuses(), (QStringList{"hover/started", "press_key/started", "hover/ok", "press_key/ok"}));
}

// --- the process-wide executor ------------------------------------------------

class SharedActionExecutorTest : public ActionExecutorTest {
protected:
    void TearDown() override { ActionExecutor::releaseShared(); }

    std::unique_ptr<ActionExecutor> makeExecutor()
    {
        ++made;
        return std::make_unique<ActionExecutor>(std::make_unique<ScriptedDriver>(clock), events);
    }

    int made = 0;
};

TEST_F(SharedActionExecutorTest, IsMadeOnFirstUseOnceAndKeptUntilReleased)
{
    ActionExecutor::configureShared([this] { return makeExecutor(); });
    EXPECT_TRUE(ActionExecutor::isSharedConfigured());
    EXPECT_FALSE(ActionExecutor::isSharedInstalled());
    EXPECT_EQ(made, 0);

    ActionExecutor& first = ActionExecutor::shared();
    EXPECT_EQ(&ActionExecutor::shared(), &first);
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(ActionExecutor::isSharedInstalled());

    ActionExecutor::releaseShared();
    EXPECT_FALSE(ActionExecutor::isSharedConfigured());
    EXPECT_FALSE(ActionExecutor::isSharedInstalled());
}

struct UnusableSharedCase {
    const char* label;
    // Puts the shared executor's configuration in place.
    std::function<void(std::function<std::unique_ptr<ActionExecutor>()> make)> configure;
    QString message;
    friend void PrintTo(const UnusableSharedCase& c, std::ostream* out) { *out << c.label; }
};

class UnusableSharedExecutorTest : public SharedActionExecutorTest,
                                   public ::testing::WithParamInterface<UnusableSharedCase> {};

TEST_P(UnusableSharedExecutorTest, FailsWithAClearErrorAndLeavesNothingHalfMade)
{
    GetParam().configure([this] { return makeExecutor(); });
    try {
        ActionExecutor::shared();
        ADD_FAILURE() << "an unusable shared executor was handed out";
    } catch (const GenericError& error) {
        EXPECT_EQ(error.domain(), "ActionExecutor");
        EXPECT_EQ(describeError(error), GetParam().message);
    }
    EXPECT_FALSE(ActionExecutor::isSharedInstalled());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableSharedExecutorTest,
    ::testing::Values(UnusableSharedCase{"NothingConfigured", [](auto) {},
                                         "The action executor was used before the application configured it."},
                      UnusableSharedCase{"EmptyFactory", [](auto) { ActionExecutor::configureShared({}); },
                                         "The action executor was used before the application configured it."},
                      UnusableSharedCase{"Released",
                                         [](auto make) {
                                             ActionExecutor::configureShared(make);
                                             (void)ActionExecutor::shared();
                                             ActionExecutor::releaseShared();
                                         },
                                         "The action executor was used before the application configured it."},
                      UnusableSharedCase{"FactoryMakesNothing",
                                         [](auto) { ActionExecutor::configureShared([] { return nullptr; }); },
                                         "The action executor could not be made."},
                      UnusableSharedCase{"FactoryAsksForItself",
                                         [](auto make) {
                                             ActionExecutor::configureShared([make] {
                                                 (void)ActionExecutor::shared();
                                                 return make();
                                             });
                                         },
                                         "The action executor was asked for while it was being made."},
                      UnusableSharedCase{"FactoryReconfigures",
                                         [](auto make) {
                                             ActionExecutor::configureShared([make] {
                                                 ActionExecutor::configureShared(make);
                                                 return make();
                                             });
                                         },
                                         "The action executor was replaced while it was being made."}),
    [](const auto& param) { return std::string(param.param.label); });

TEST_F(SharedActionExecutorTest, AFactoryErrorPassesThroughAndTheNextUseTriesAgain)
{
    bool failing = true;
    ActionExecutor::configureShared([this, &failing]() -> std::unique_ptr<ActionExecutor> {
        if (failing) {
            throw GenericError("Settings", "not ready");
        }
        return makeExecutor();
    });
    EXPECT_THROW(ActionExecutor::shared(), GenericError);
    EXPECT_FALSE(ActionExecutor::isSharedInstalled());
    failing = false;
    (void)ActionExecutor::shared();
    EXPECT_EQ(made, 1);
}

TEST_F(SharedActionExecutorTest, ReleasingAConfigurationNeverReleasesALaterOne)
{
    const auto configured = ActionExecutor::configureShared([this] { return makeExecutor(); });
    (void)ActionExecutor::shared();
    auto replacement = std::make_unique<ActionExecutor>(std::make_unique<ScriptedDriver>(clock), events);
    ActionExecutor* installed = replacement.get();
    const auto installation = ActionExecutor::installShared(std::move(replacement));

    EXPECT_FALSE(ActionExecutor::releaseShared(configured));
    EXPECT_EQ(&ActionExecutor::shared(), installed);
    EXPECT_TRUE(ActionExecutor::releaseShared(installation));
    EXPECT_FALSE(ActionExecutor::isSharedConfigured());
    // A configuration is released once: a later one with the same owner's
    // token left over is not touched.
    ActionExecutor::configureShared([this] { return makeExecutor(); });
    EXPECT_FALSE(ActionExecutor::releaseShared(installation));
    EXPECT_TRUE(ActionExecutor::isSharedConfigured());
}

}  // namespace
}  // namespace diruzu
