#include "RazovaDriverCore/FocusGuard.h"

#include "RazovaDriverCore/AXInput.h"

#include "DriverDesktop.h"
#include "QtPrinters.h"
#include "TaskTestSupport.h"

namespace diruzu {
namespace {

using std::chrono::milliseconds;
using testing::advanceClock;
using testing::pumpEvents;
namespace vd = testing::vd;

// The guarded action: presses the element, and reports how the focus
// attributes and the preventer stood while it ran.
struct DuringAction {
    std::optional<bool> windowFocused;
    std::optional<bool> windowMain;
    std::optional<bool> elementFocused;
    std::int64_t suppressions = -1;
};

Task<int> pressAndLook(AccessibilityService* accessibility, SystemFocusStealPreventer* preventer, AXElement window,
                       AXElement element, DuringAction* seen)
{
    accessibility->performAction(element, QStringLiteral("AXPress"));
    seen->windowFocused = axBoolAttribute(*accessibility, window, QStringLiteral("AXFocused"));
    seen->windowMain = axBoolAttribute(*accessibility, window, QStringLiteral("AXMain"));
    seen->elementFocused = axBoolAttribute(*accessibility, element, QStringLiteral("AXFocused"));
    seen->suppressions = preventer ? preventer->activeSuppressionCount() : -1;
    co_return 42;
}

Task<int> pressAndFail(AccessibilityService* accessibility, AXElement element)
{
    accessibility->performAction(element, QStringLiteral("AXPress"));
    throw GenericError(QStringLiteral("Press"), QStringLiteral("the press failed"));
    co_return 0;
}

class FocusGuarding : public testing::DriverDesktop {
protected:
    FocusGuarding()
    {
        user = addApp(QStringLiteral("Mail"), QStringLiteral("com.apple.mail"));
        addWindow(user, Rect(0, 30, 900, 700));
        target = addApp(QStringLiteral("Slack"), QStringLiteral("com.tinyspeck.slackmacgap"));
        // The target's main window is another one than the button's.
        buttonWindow = addWindow(target, Rect(100, 100, 600, 400));
        const WindowId mainWindow = addWindow(target, Rect(150, 150, 600, 400));
        control.raiseWindow(mainWindow);
        vd::VirtualElement button;
        button.pid = target;
        button.attributes[QStringLiteral("AXRole")] = QStringLiteral("AXButton");
        button.attributes[QStringLiteral("AXTitle")] = QStringLiteral("Send");
        button.frameTopLeft = Rect(120, 160, 80, 30);
        buttonKey = control.addElement(control.window(buttonWindow)->element, button);
        windowKey = control.window(buttonWindow)->element;
        control.updateApp(target, [mainWindow](vd::VirtualApp& app) { app.focusedWindow = mainWindow; });
        control.setFrontmostApp(user);
        pumpEvents();
        control.clearAttributeWrites();
    }

    FocusGuard makeGuard(bool withPreventer)
    {
        preventer = withPreventer ? SystemFocusStealPreventer::create(environment) : nullptr;
        return FocusGuard(environment, std::make_shared<AXEnablementAssertion>(environment),
                          std::make_shared<SyntheticAppFocusEnforcer>(environment), preventer);
    }
    Task<int> guardedPress(FocusGuard& guard)
    {
        return guard.withFocusSuppressed(target, control.reference(buttonKey), [this] {
            return pressAndLook(&environment.accessibility(), preventer.get(), control.reference(windowKey),
                                control.reference(buttonKey), &seen);
        });
    }
    // The focus writes ("AXFocused" and "AXMain") made to the window and the
    // button, as "window AXFocused=true".
    QStringList focusWrites() const
    {
        QStringList lines;
        for (const auto& write : control.attributeWrites()) {
            if (write.attribute != QLatin1String("AXFocused") && write.attribute != QLatin1String("AXMain")) {
                continue;
            }
            const QString who = write.element == windowKey ? QStringLiteral("window") : QStringLiteral("button");
            lines << QStringLiteral("%1 %2=%3")
                         .arg(who, write.attribute, write.value.boolValue().value_or(false) ? "true" : "false");
        }
        return lines;
    }

    ProcessId user = 0;
    ProcessId target = 0;
    WindowId buttonWindow = 0;
    vd::ElementKey buttonKey = 0;
    vd::ElementKey windowKey = 0;
    std::shared_ptr<SystemFocusStealPreventer> preventer;
    DuringAction seen;
};

TEST_F(FocusGuarding, aBackgroundAppIsFocusedForTheActionAndPutBack)
{
    FocusGuard guard = makeGuard(false);
    auto press = guardedPress(guard);
    EXPECT_EQ(testing::runTask(press), 42);
    EXPECT_EQ(seen.windowFocused, true);
    EXPECT_EQ(seen.windowMain, true);
    EXPECT_EQ(seen.elementFocused, true);
    EXPECT_EQ(focusWrites(),
              (QStringList{"window AXFocused=true", "window AXMain=true", "button AXFocused=true",
                           "window AXFocused=false", "window AXMain=false", "button AXFocused=false"}));
    // Accessibility was asserted on the app first.
    EXPECT_EQ(control.attributeWrites().front().attribute, "AXManualAccessibility");
    EXPECT_FALSE(control.app(target)->focusedWindow == buttonWindow);
    EXPECT_EQ(environment.workspace().frontmostApplication()->pid, user);
}

TEST_F(FocusGuarding, aMinimisedWindowGetsNoFocusWrites)
{
    control.updateWindow(buttonWindow, [](vd::VirtualWindow& window) { window.isMinimized = true; });
    FocusGuard guard = makeGuard(true);
    auto press = guardedPress(guard);
    advanceClock(clock, milliseconds(50));
    ASSERT_TRUE(press.isDone());
    EXPECT_EQ(press.result(), 42);
    EXPECT_EQ(focusWrites(), QStringList());
}

TEST_F(FocusGuarding, anUnreadableFocusStaysSetWhileMainIsPutBack)
{
    control.setAttributeReadError(windowKey, QStringLiteral("AXFocused"), AXError::cannotComplete);
    FocusGuard guard = makeGuard(false);
    testing::runTask(guardedPress(guard));
    EXPECT_EQ(focusWrites(),
              (QStringList{"window AXFocused=true", "window AXMain=true", "button AXFocused=true",
                           "window AXMain=false", "button AXFocused=false"}));
    EXPECT_EQ(control.app(target)->focusedWindow, buttonWindow) << "the window stays focused";
    EXPECT_EQ(environment.accessibility()
                  .copyAttributeValue(control.reference(windowKey), QStringLiteral("AXMain"))
                  .value.boolValue(),
              false);
}

TEST_F(FocusGuarding, aStealDuringTheActionBringsTheUserBackAndTheLeaseEnds50MillisecondsLater)
{
    control.setActivatesItself(target, true, false);
    FocusGuard guard = makeGuard(true);
    auto press = guardedPress(guard);
    pumpEvents();
    advanceClock(clock, Nanoseconds::zero());
    EXPECT_EQ(seen.suppressions, 1);
    // The target came forward in the action; the user's app is back.
    const auto activations = control.activations();
    ASSERT_GE(activations.size(), 2u);
    EXPECT_EQ(activations[activations.size() - 2].pid, target);
    EXPECT_EQ(activations.back().pid, user);
    EXPECT_EQ(environment.workspace().frontmostApplication()->pid, user);

    EXPECT_FALSE(press.isDone());
    advanceClock(clock, milliseconds(49));
    EXPECT_FALSE(press.isDone());
    EXPECT_EQ(preventer->activeSuppressionCount(), 1);
    advanceClock(clock, milliseconds(1));
    ASSERT_TRUE(press.isDone());
    EXPECT_EQ(press.result(), 42);
    EXPECT_EQ(preventer->activeSuppressionCount(), 0);
}

TEST_F(FocusGuarding, aCancelledGuardStillHoldsTheLease50MillisecondsAndAThrowEndsItAtOnce)
{
    FocusGuard guard = makeGuard(true);
    auto press = guardedPress(guard);
    press.cancel();
    pumpEvents();
    EXPECT_FALSE(press.isDone());
    advanceClock(clock, milliseconds(49));
    EXPECT_FALSE(press.isDone());
    advanceClock(clock, milliseconds(1));
    EXPECT_TRUE(press.isDone());
    EXPECT_EQ(preventer->activeSuppressionCount(), 0);

    control.clearAttributeWrites();
    auto failing = guard.withFocusSuppressed(target, control.reference(buttonKey), [this] {
        return pressAndFail(&environment.accessibility(), control.reference(buttonKey));
    });
    pumpEvents();
    ASSERT_TRUE(failing.isDone()) << "no pause after a throw";
    EXPECT_THROW(failing.result(), GenericError);
    EXPECT_EQ(preventer->activeSuppressionCount(), 0);
    EXPECT_EQ(focusWrites().size(), 6) << "focus is put back before the error goes on";
}

TEST_F(FocusGuarding, anActiveTargetOrNothingFrontmostGetsNoSuppression)
{
    control.setFrontmostApp(target);
    pumpEvents();
    FocusGuard guard = makeGuard(true);
    auto press = guardedPress(guard);
    EXPECT_TRUE(press.isDone()) << "no lease, no pause";
    EXPECT_EQ(seen.suppressions, 0);

    testing::vd::VirtualMac empty(clock);
    const ProcessId lone = addAppTo(empty, QStringLiteral("Slack"), QStringLiteral("com.tinyspeck.slackmacgap"));
    DriverEnvironment emptyEnvironment{empty.services(), &clock};
    ASSERT_FALSE(emptyEnvironment.workspace().frontmostApplication());
    auto lonePreventer = SystemFocusStealPreventer::create(emptyEnvironment);
    FocusGuard loneGuard(emptyEnvironment, std::make_shared<AXEnablementAssertion>(emptyEnvironment),
                         std::make_shared<SyntheticAppFocusEnforcer>(emptyEnvironment), lonePreventer);
    DuringAction loneSeen;
    auto lonePress = loneGuard.withFocusSuppressed(lone, std::nullopt, [&] {
        return pressAndLook(&emptyEnvironment.accessibility(), lonePreventer.get(), AXElement(), AXElement(),
                            &loneSeen);
    });
    EXPECT_TRUE(lonePress.isDone());
    EXPECT_EQ(loneSeen.suppressions, 0);
}

TEST(FocusGuardErrorText, namesTheProcessAndTheKeyboardTools)
{
    const QString text = describeError(FocusGuardError::windowMinimized(123));
    EXPECT_TRUE(text.startsWith("Target window for pid 123 is minimized. AX actions on minimized "))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith("(these don't deminiaturize), or accept the deminiaturize by unminimizing first."));
}

}  // namespace
}  // namespace diruzu
