// The accessibility API of the virtual desktop as the application uses it.

#include "VirtualDesktopTestSupport.h"

#include "TaskTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <utility>

namespace diruzu::platform::virtualdesktop {
namespace {

using testing::LoadedDesktop;

constexpr ProcessId kBackPid = 200;
constexpr ProcessId kFrontPid = 300;

class VirtualDesktopAccessibility : public ::testing::Test {
protected:
    LoadedDesktop world{QStringLiteral("tests/fixtures/desktops/covered-button.json")};
    AccessibilityService& ax() { return *world.services.accessibility; }
};

struct TimeoutCase {
    const char* name;
    double responseDelaySeconds;
    double elementTimeoutSeconds;  // 0: only the system-wide one (2 s here)
    AXError expected;
    double expectedElapsedSeconds;
};

// Stable test names in CTest: the case is printed by its name, not its bytes.
void PrintTo(const TimeoutCase& c, std::ostream* out)
{
    *out << c.name;
}

class SlowApp : public VirtualDesktopAccessibility, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(SlowApp, CallsWaitForTheTimeoutOnTheClockAndThenCannotComplete)
{
    const TimeoutCase& c = GetParam();
    ax().setMessagingTimeout(ax().systemWideElement(), 2.0);
    world.control().setResponseDelay(kBackPid, c.responseDelaySeconds);
    AXElement application = ax().applicationElement(kBackPid);
    if (c.elementTimeoutSeconds > 0)
        ax().setMessagingTimeout(application, c.elementTimeoutSeconds);
    const auto before = world.clock.now();
    auto windows = ax().copyAttributeValue(application, QStringLiteral("AXWindows"));
    EXPECT_EQ(windows.error, c.expected);
    EXPECT_EQ(world.clock.now() - before, secondsToNanoseconds(c.expectedElapsedSeconds));
    // A second reference to the same app does not carry the first one's timeout.
    if (c.elementTimeoutSeconds > 0 && c.responseDelaySeconds > 2.0) {
        const auto again = world.clock.now();
        EXPECT_EQ(ax().copyAttributeValue(ax().applicationElement(kBackPid), QStringLiteral("AXRole")).error,
                  AXError::cannotComplete);
        EXPECT_EQ(world.clock.now() - again, secondsToNanoseconds(2.0));
    }
}

INSTANTIATE_TEST_SUITE_P(Timeouts, SlowApp,
                         ::testing::Values(TimeoutCase{"hungWithOwnTimeout", 1e9, 0.4, AXError::cannotComplete, 0.4},
                                           TimeoutCase{"hungWithSystemTimeout", 1e9, 0, AXError::cannotComplete, 2.0},
                                           TimeoutCase{"slowButInTime", 0.1, 0.4, AXError::success, 0.1},
                                           TimeoutCase{"responsive", 0, 0.4, AXError::success, 0}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(VirtualDesktopAccessibility, ElementAtPointRespectsOcclusionAndAppScope)
{
    const Point covered{400, 265};
    auto systemWide = ax().copyElementAtPosition(ax().systemWideElement(), covered);
    ASSERT_TRUE(systemWide.ok());
    EXPECT_EQ(systemWide.value, world.reference("front-cover"));

    // Asked of the background app, other apps' windows are ignored.
    auto inBack = ax().copyElementAtPosition(ax().applicationElement(kBackPid), covered);
    ASSERT_TRUE(inBack.ok());
    EXPECT_EQ(inBack.value, world.reference("covered-button"));

    // Over nothing at all.
    EXPECT_EQ(ax().copyElementAtPosition(ax().systemWideElement(), {990, 600}).error, AXError::noValue);
    // Windows that let the pointer through are not hit.
    world.updateWindow("front-window", [](VirtualWindow& window) { window.ignoresMouseEvents = true; });
    EXPECT_EQ(ax().copyElementAtPosition(ax().systemWideElement(), covered).value, world.reference("covered-button"));
}

// A clock whose blocking sleeps run a test's code once, while the caller
// waits: what a slow app's caller lets happen meanwhile.
class ClockWithSleepHook final : public Clock {
public:
    MonotonicTime now() const override { return m_clock.now(); }
    QDateTime wallNow() const override { return m_clock.wallNow(); }
    TimerId scheduleAt(MonotonicTime deadline, std::function<void()> callback) override
    {
        return m_clock.scheduleAt(deadline, std::move(callback));
    }
    void cancelTimer(TimerId id) override { m_clock.cancelTimer(id); }
    void blockingSleep(Nanoseconds duration) override
    {
        m_clock.blockingSleep(duration);
        if (auto hook = std::exchange(duringSleep, {}))
            hook();
    }

    std::function<void()> duringSleep;

private:
    ManualClock m_clock;
};

// The desktop changes on another thread while a slow app answers; the change
// must get through before the answer (the lock is free meanwhile), and the
// answer must be about the desktop as it is after the wait.
struct SlowAnswerCase {
    const char* name;
    ProcessId slowPid;
    // What changes meanwhile, and the call (its result as the scenario id of
    // the element it names, or the error it gives).
    std::function<void(VirtualDesktopControl&)> change;
    std::function<QString(AccessibilityService&, VirtualDesktopControl&)> call;
    QString expected;
};

void PrintTo(const SlowAnswerCase& c, std::ostream* out)
{
    *out << c.name;
}

QString scenarioIdOf(VirtualDesktopControl& control, const AXResult<AXElement>& hit)
{
    if (!hit.ok())
        return QStringLiteral("error %1").arg(static_cast<int>(hit.error));
    const auto element = control.element(hit.value);
    return element ? element->scenarioId : QStringLiteral("gone");
}

ElementKey keyOf(VirtualDesktopControl& control, const char* scenarioId)
{
    return control.elementById(QString::fromLatin1(scenarioId))->key;
}

class SlowAnswer : public ::testing::TestWithParam<SlowAnswerCase> {};

TEST_P(SlowAnswer, LetsTheDesktopGoOnAndAnswersAfterTheWait)
{
    const SlowAnswerCase& c = GetParam();
    ClockWithSleepHook clock;
    auto loaded =
        loadDesktopScenario(testing::sourcePath(QStringLiteral("tests/fixtures/desktops/covered-button.json")), clock);
    ASSERT_TRUE(loaded.desktop) << loaded.error.toStdString();
    VirtualDesktopControl& control = loaded.desktop->control();
    AccessibilityService& ax = *loaded.desktop->services().accessibility;
    control.setResponseDelay(c.slowPid, 1.0);

    std::future<void> change;
    bool changedDuringWait = false;
    clock.duringSleep = [&] {
        change = std::async(std::launch::async, [&c, &control] { c.change(control); });
        changedDuringWait = change.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    };
    const QString answer = c.call(ax, control);
    ASSERT_TRUE(change.valid()) << "the app answered without waiting";
    change.wait();
    EXPECT_TRUE(changedDuringWait) << "the desktop stayed locked while the slow app answered";
    EXPECT_EQ(answer, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SlowAnswer,
    ::testing::Values(
        SlowAnswerCase{"pressOfAButtonRemovedMeanwhile", kBackPid,
                       [](VirtualDesktopControl& control) { control.removeElement(keyOf(control, "covered-button")); },
                       [](AccessibilityService& ax, VirtualDesktopControl& control) {
                           const AXElement button = control.reference(keyOf(control, "covered-button"));
                           return QStringLiteral("error %1")
                               .arg(static_cast<int>(ax.performAction(button, QStringLiteral("AXPress"))));
                       },
                       QStringLiteral("error %1").arg(static_cast<int>(AXError::invalidUIElement))},
        SlowAnswerCase{"hitTestOfAPointUncoveredMeanwhile", kFrontPid,
                       [](VirtualDesktopControl& control) {
                           for (WindowId id : control.windowOrder()) {
                               if (control.window(id)->scenarioId == QLatin1String("front-window"))
                                   control.moveWindow(id, Rect(600, 300, 390, 300));
                           }
                       },
                       [](AccessibilityService& ax, VirtualDesktopControl& control) {
                           return scenarioIdOf(control, ax.copyElementAtPosition(ax.systemWideElement(), {400, 265}));
                       },
                       QStringLiteral("covered-button")}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(VirtualDesktopAccessibility, BatchedReadPutsErrorsInTheirSlots)
{
    const QStringList names{QStringLiteral("AXRole"),        QStringLiteral("AXTitle"),
                            QStringLiteral("AXDescription"), QStringLiteral("AXValue"),
                            QStringLiteral("AXHelp"),        QStringLiteral("AXPosition"),
                            QStringLiteral("AXSize"),        QStringLiteral("AXPlaceholderValue"),
                            QStringLiteral("AXEnabled")};
    auto values =
        ax().copyMultipleAttributeValues(world.reference("covered-button"), names, AXCopyMultipleOptions::none);
    ASSERT_TRUE(values.ok());
    ASSERT_EQ(values.value.size(), 9u);
    EXPECT_EQ(values.value[0].text(), QStringLiteral("AXButton"));
    EXPECT_EQ(values.value[1].text(), QStringLiteral("Covered"));
    EXPECT_EQ(values.value[2].error(), AXError::attributeUnsupported);
    EXPECT_TRUE(values.value[2].isAXValueType());
    EXPECT_EQ(values.value[5].point(), (Point{350, 250}));
    EXPECT_EQ(values.value[6].size(), (Size{100, 30}));
    EXPECT_EQ(values.value[8].boolValue(), true);

    auto stopped =
        ax().copyMultipleAttributeValues(world.reference("covered-button"), names, AXCopyMultipleOptions::stopOnError);
    EXPECT_EQ(stopped.error, AXError::attributeUnsupported);
}

TEST_F(VirtualDesktopAccessibility, WritesAndActionsHaveTheirEffectsAndFaultsAreReachable)
{
    AXElement field = world.reference("front-field");
    EXPECT_EQ(ax().setAttributeValue(field, QStringLiteral("AXValue"), QStringLiteral("hello world")),
              AXError::success);
    EXPECT_EQ(ax().setAttributeValue(field, QStringLiteral("AXSelectedTextRange"), AXTextRange{6, 5}),
              AXError::success);
    EXPECT_EQ(world.text("front-field", "AXSelectedText"), QStringLiteral("world"));
    EXPECT_EQ(ax().setAttributeValue(field, QStringLiteral("AXSelectedText"), QStringLiteral("there")),
              AXError::success);
    EXPECT_EQ(world.text("front-field"), QStringLiteral("hello there"));
    auto part = ax().copyParameterizedAttributeValue(field, QStringLiteral("AXStringForRange"), AXTextRange{0, 5});
    EXPECT_EQ(part.value.text(), QStringLiteral("hello"));
    EXPECT_EQ(ax().copyParameterizedAttributeValue(field, QStringLiteral("AXStringForRange"), AXTextRange{8, 9}).error,
              AXError::illegalArgument);

    // Ignored and refused writes, so callers reach their fallbacks.
    world.control().setWriteBehaviour(world.element("front-field").key, WriteBehaviour::ignore);
    EXPECT_EQ(ax().setAttributeValue(field, QStringLiteral("AXValue"), QStringLiteral("lost")), AXError::success);
    EXPECT_EQ(world.text("front-field"), QStringLiteral("hello there"));
    world.control().setWriteBehaviour(world.element("front-field").key, WriteBehaviour::refuse, AXError::failure);
    EXPECT_EQ(ax().setAttributeValue(field, QStringLiteral("AXValue"), QStringLiteral("lost")), AXError::failure);

    AXElement ok = world.reference("front-ok");
    EXPECT_EQ(ax().performAction(ok, QStringLiteral("AXIncrement")), AXError::actionUnsupported);
    EXPECT_EQ(ax().setAttributeValue(ok, QStringLiteral("AXValue"), 1), AXError::attributeUnsupported);
    world.control().setActionError(world.element("front-ok").key, QStringLiteral("AXPress"), AXError::cannotComplete);
    EXPECT_EQ(ax().performAction(ok, QStringLiteral("AXPress")), AXError::cannotComplete);
    EXPECT_EQ(world.window("front-window").title, QStringLiteral("Front Window"));
    world.control().setActionError(world.element("front-ok").key, QStringLiteral("AXPress"), std::nullopt);
    EXPECT_EQ(ax().performAction(ok, QStringLiteral("AXPress")), AXError::success);
    EXPECT_EQ(world.window("front-window").title, QStringLiteral("Confirmed"));

    // An untrusted process gets "API disabled" for everything.
    world.control().setAccessibilityTrusted(false);
    EXPECT_EQ(ax().copyAttributeValue(ok, QStringLiteral("AXRole")).error, AXError::apiDisabled);
}

TEST_F(VirtualDesktopAccessibility, MinimisedWindowIsRestoredAndRaisedThroughItsElement)
{
    AXElement back = world.control().reference(world.window("back-window").element);
    EXPECT_EQ(ax().setAttributeValue(back, QStringLiteral("AXMinimized"), true), AXError::success);
    auto onScreen = world.services.windowServer->copyWindowListInfo(windowlist::optionOnScreenOnly, 0);
    for (const auto& entry : *onScreen)
        EXPECT_NE(entry.at(windowlist::kName).toString(), QStringLiteral("Back Window"));
    EXPECT_EQ(ax().setAttributeValue(back, QStringLiteral("AXMinimized"), false), AXError::success);
    EXPECT_EQ(ax().performAction(back, QStringLiteral("AXRaise")), AXError::success);
    auto list = world.services.windowServer->copyWindowListInfo(windowlist::optionOnScreenOnly, 0);
    // Layer 25 (the own panel) stays above; then the raised window.
    EXPECT_EQ((*list)[1].at(windowlist::kName).toString(), QStringLiteral("Back Window"));
    // Raising is not activation.
    EXPECT_EQ(world.services.workspace->frontmostApplication()->pid, kFrontPid);
}

TEST_F(VirtualDesktopAccessibility, SearchPredicateFindsControlsByKeyAndText)
{
    AXValue parameter(AXDictionary{{QStringLiteral("AXSearchKey"), AXValueList{AXValue("AXControlSearchKey")}},
                                   {QStringLiteral("AXSearchText"), QStringLiteral("cover")},
                                   {QStringLiteral("AXResultsLimit"), 10},
                                   {QStringLiteral("AXVisibleOnly"), true}});
    auto found = ax().copyParameterizedAttributeValue(ax().applicationElement(kBackPid),
                                                      QStringLiteral("AXUIElementsForSearchPredicate"), parameter);
    ASSERT_TRUE(found.ok());
    ASSERT_EQ(found.value.elements()->size(), 1u);
    EXPECT_EQ(found.value.elements()->front(), world.reference("covered-button"));
}

TEST_F(VirtualDesktopAccessibility, ObserversHearFocusAndValueChanges)
{
    std::vector<QString> heard;
    auto observer =
        ax().createObserver(kFrontPid, [&](const AXElement&, const QString& name) { heard.push_back(name); });
    ASSERT_TRUE(observer.ok());
    EXPECT_EQ(observer.value->addNotification(ax().applicationElement(kFrontPid), QStringLiteral("AXValueChanged")),
              AXError::success);
    EXPECT_EQ(observer.value->addNotification(ax().applicationElement(kFrontPid), QStringLiteral("AXValueChanged")),
              AXError::notificationAlreadyRegistered);
    ax().setAttributeValue(world.reference("front-field"), QStringLiteral("AXValue"), QStringLiteral("a"));
    EXPECT_TRUE(heard.empty());  // delivered later, on the event loop
    diruzu::testing::pumpEvents();
    EXPECT_EQ(heard, std::vector<QString>{QStringLiteral("AXValueChanged")});
    observer.value.reset();
    ax().setAttributeValue(world.reference("front-field"), QStringLiteral("AXValue"), QStringLiteral("b"));
    diruzu::testing::pumpEvents();
    EXPECT_EQ(heard.size(), 1u);
}

TEST_F(VirtualDesktopAccessibility, ChromiumSwitchCanBeRefusedWithTheAppsCode)
{
    world.control().updateApp(
        kBackPid, [](VirtualApp& back) { back.enhancedUserInterfaceResult = AXError::attributeUnsupported; });
    EXPECT_EQ(
        ax().setAttributeValue(ax().applicationElement(kBackPid), QStringLiteral("AXEnhancedUserInterface"), true),
        AXError::attributeUnsupported);
    EXPECT_EQ(
        ax().setAttributeValue(ax().applicationElement(kFrontPid), QStringLiteral("AXEnhancedUserInterface"), true),
        AXError::success);
}

}  // namespace
}  // namespace diruzu::platform::virtualdesktop
