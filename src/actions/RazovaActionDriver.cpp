#include "actions/RazovaActionDriver.h"

#include "actions/ActionExecutor.h"
#include "actions/ActionExecutorError.h"
#include "core/Console.h"
#include "core/NotificationCenter.h"
#include "platform/OwnWindows.h"

namespace diruzu {

namespace {

const QString kFocusedWindow = QStringLiteral("AXFocusedWindow");
const QString kWindows = QStringLiteral("AXWindows");
const QString kMinimized = QStringLiteral("AXMinimized");
const QString kPosition = QStringLiteral("AXPosition");
const QString kSize = QStringLiteral("AXSize");
const QString kRaise = QStringLiteral("AXRaise");

constexpr double kRaiseMessagingTimeoutSeconds = 0.2;
constexpr double kSettleMessagingTimeoutSeconds = 0.1;

}  // namespace

RazovaActionDriver::RazovaActionDriver(Environment environment) : m_environment(std::move(environment))
{
}

RazovaActionDriver::~RazovaActionDriver() = default;

void RazovaActionDriver::postActionExecuted()
{
    if (m_environment.notificationCenter) {
        m_environment.notificationCenter->post(kUserInterfaceActionExecutedNotification);
    }
}

Task<void> RazovaActionDriver::pause(double seconds)
{
    co_await m_environment.driver.clock->sleepFor(secondsToNanoseconds(seconds));
}

std::optional<RunningApplication> RazovaActionDriver::currentState(const RunningApplication& app)
{
    // The app handed in is a snapshot; whether it is active now is asked
    // afresh, as a live running-application object would answer.
    return m_environment.driver.workspace().runningApplication(app.pid);
}

// --- target app ---------------------------------------------------------------

RunningApplication RazovaActionDriver::resolveTargetApplication(const TargetApplication& app)
{
    if (app) {
        return *app;
    }
    if (m_environment.lastExternalApplication) {
        if (auto last = m_environment.lastExternalApplication()) {
            return *last;
        }
    }
    if (auto frontmost = m_environment.driver.workspace().frontmostApplication()) {
        return *frontmost;
    }
    throw ActionExecutorError::targetAppUnavailable();
}

Task<void> RazovaActionDriver::focusTargetWindow(RunningApplication app)
{
    auto& workspace = m_environment.driver.workspace();
    refuseOwnApplication(app);
    const auto current = currentState(app);
    if (current ? current->isActive : app.isActive) {
        raiseTargetWindow(app);
        co_return;
    }
    workspace.unhide(app.pid);
    workspace.activate(app.pid, activation::activateAllWindows | activation::activateIgnoringOtherApps);
    co_await pause(postActivationSettleSeconds);
    raiseTargetWindow(app);
    co_await waitForFocusedWindowToSettle(app);
}

Task<void> RazovaActionDriver::bringOpenedApplicationForward(RunningApplication app)
{
    auto& workspace = m_environment.driver.workspace();
    refuseOwnApplication(app);
    workspace.unhide(app.pid);
    workspace.activate(app.pid, activation::activateAllWindows | activation::activateIgnoringOtherApps);
    co_await pause(postForegroundActivationSettleSeconds);
    raiseTargetWindow(app);
    co_await pause(postActivationSettleSeconds);
    co_await waitForFocusedWindowToSettle(app);
}

void RazovaActionDriver::refuseOwnApplication(const RunningApplication& app)
{
    // Every operation prepares its target app here before it sends
    // anything: Command-Q pressed "in Diruzu" would quit it, a click would
    // press its own controls.
    if (ActionExecutor::isOwnApplication(m_environment.driver.workspace(), app)) {
        throw ActionExecutorError::ownApplicationTarget(app.localizedName.value_or(QStringLiteral("Diruzu")));
    }
}

void RazovaActionDriver::releaseOwnKeyWindow()
{
    // Activating the target app takes the keyboard from Diruzu's key panel
    // only when the app was not active already; an active app's window is
    // merely raised, and the panel would keep every key the driver posts.
    // Only a step about to post keys asks: the panel is where the user types
    // (a key, a task), so a refused step, a click, a scroll or a value written
    // through accessibility leave the keyboard where the user put it.
    OwnWindows* ownWindows = m_environment.driver.desktop.ownWindows;
    if (!ownWindows) {
        return;
    }
    if (const auto key = ownWindows->keyWindow()) {
        ownWindows->resignKeyWindow(*key);
    }
}

void RazovaActionDriver::raiseTargetWindow(const RunningApplication& app)
{
    if (app.pid < 1) {
        return;
    }
    auto& accessibility = m_environment.driver.accessibility();
    const AXElement application = accessibility.applicationElement(app.pid);
    accessibility.setMessagingTimeout(application, kRaiseMessagingTimeoutSeconds);

    AXElement window;
    if (auto focused = accessibility.copyAttributeValue(application, kFocusedWindow); focused.ok()) {
        window = focused.value.element().value_or(AXElement());
    }
    if (window.isNull()) {
        auto windows = accessibility.copyAttributeValue(application, kWindows);
        if (!windows.ok()) {
            return;
        }
        const auto list = windows.value.elements();
        if (!list || list->empty()) {
            return;
        }
        window = list->front();
    }
    restoreMinimizedWindow(window);
    accessibility.performAction(window, kRaise);
}

void RazovaActionDriver::restoreMinimizedWindow(const AXElement& window)
{
    auto& accessibility = m_environment.driver.accessibility();
    const auto minimized = accessibility.copyAttributeValue(window, kMinimized);
    if (!minimized.ok() || minimized.value.boolValue() != true) {
        return;
    }
    accessibility.setAttributeValue(window, kMinimized, AXValue(false));
    console::writeLine(QStringLiteral("[ActionExecutor] restored a minimized window of the target app"));
}

std::optional<Rect> RazovaActionDriver::windowFrame(const AXElement& window)
{
    auto& accessibility = m_environment.driver.accessibility();
    const auto position = accessibility.copyAttributeValue(window, kPosition);
    if (!position.ok()) {
        return std::nullopt;
    }
    const auto size = accessibility.copyAttributeValue(window, kSize);
    if (!size.ok() || position.value.isNone() || size.value.isNone()) {
        return std::nullopt;
    }
    const auto origin = position.value.point();
    const auto extent = size.value.size();
    if (!origin || !extent) {
        return std::nullopt;
    }
    return Rect(*origin, *extent);
}

Task<void> RazovaActionDriver::waitForFocusedWindowToSettle(RunningApplication app)
{
    if (app.pid < 1) {
        co_return;
    }
    auto& accessibility = m_environment.driver.accessibility();
    const AXElement application = accessibility.applicationElement(app.pid);
    accessibility.setMessagingTimeout(application, kSettleMessagingTimeoutSeconds);

    std::optional<Rect> previous;
    for (int attempt = 0; attempt < focusedWindowSettleMaximumPolls; ++attempt) {
        const auto focused = accessibility.copyAttributeValue(application, kFocusedWindow);
        const auto window = focused.ok() ? focused.value.element() : std::nullopt;
        if (!window || window->isNull()) {
            co_return;
        }
        const auto frame = windowFrame(*window);
        if (!frame) {
            co_return;
        }
        if (attempt > 0 && previous && *frame == *previous) {
            co_return;
        }
        previous = frame;
        // A cancellation does not end the settle wait, and it does not
        // shorten it either: the window still gets each pause to settle.
        co_await m_environment.driver.clock->pauseFor(secondsToNanoseconds(focusedWindowSettlePollSeconds));
    }
}

Point RazovaActionDriver::driverScreenPoint(Point pointBottomLeft)
{
    return driverScreenPoint(m_environment.driver.displays(), pointBottomLeft);
}

Point RazovaActionDriver::driverScreenPoint(Displays& displays, Point point)
{
    std::optional<ScreenInfo> primary;
    for (const auto& screen : displays.screens()) {
        if (screen.frameBottomLeft.origin.x == 0 && screen.frameBottomLeft.origin.y == 0) {
            primary = screen;
            break;
        }
    }
    if (!primary) {
        primary = displays.mainScreen();
    }
    if (!primary) {
        return point;
    }
    return {point.x, primary->frameBottomLeft.height() - point.y};
}

// --- armed replacement ranges -------------------------------------------------------

void RazovaActionDriver::armTextReplacement(ProcessId processIdentifier, std::int64_t location, std::int64_t length)
{
    m_pendingRanges.arm(processIdentifier, location, length);
}

}  // namespace diruzu
