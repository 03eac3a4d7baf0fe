// Click, hover and drag.

#include "actions/ActionExecutorError.h"
#include "actions/RazovaActionDriver.h"
#include "core/Console.h"

namespace diruzu {

namespace {

constexpr auto kHoverPause = std::chrono::milliseconds(40);
constexpr double kHoverApproachOffsetInPoints = 3;
constexpr int kDragDurationMilliseconds = 600;
constexpr int kDragSteps = 24;

}  // namespace

Task<void> RazovaActionDriver::click(Point pointBottomLeft, TargetApplication targetApp, QStringList modifiers)
{
    return clickWithButton(pointBottomLeft, std::move(targetApp), MouseInput::Button::left, 1, std::move(modifiers));
}

Task<void> RazovaActionDriver::rightClick(Point pointBottomLeft, TargetApplication targetApp, QStringList modifiers)
{
    return clickWithButton(pointBottomLeft, std::move(targetApp), MouseInput::Button::right, 1, std::move(modifiers));
}

Task<void> RazovaActionDriver::doubleClick(Point pointBottomLeft, TargetApplication targetApp, QStringList modifiers)
{
    return clickWithButton(pointBottomLeft, std::move(targetApp), MouseInput::Button::left, 2, std::move(modifiers));
}

Task<void> RazovaActionDriver::tripleClick(Point pointBottomLeft, TargetApplication targetApp, QStringList modifiers)
{
    return clickWithButton(pointBottomLeft, std::move(targetApp), MouseInput::Button::left, 3, std::move(modifiers));
}

Task<void> RazovaActionDriver::clickWithButton(Point pointBottomLeft, TargetApplication targetApp,
                                               MouseInput::Button button, int clickCount, QStringList modifiers)
{
    requireTrusted();
    const RunningApplication app = resolveTargetApplication(targetApp);
    co_await focusTargetWindow(app);
    const Point point = driverScreenPoint(pointBottomLeft);
    refuseOwnWindowAt(point);
    MouseInput(m_environment.driver).click(app.pid, button, clickCount, modifiers, true, point);
    // Modifier words come from the caller: joined in, never used as a format.
    const QString modifierPart =
        modifiers.isEmpty() ? QString() : QStringLiteral(" with ") + modifiers.join(QLatin1Char('+'));
    console::writeLine(QStringLiteral("[ActionExecutor] RAZOVA ") + MouseInput::rawValue(button)
                       + QStringLiteral("-clicked x") + QString::number(clickCount) + modifierPart
                       + QStringLiteral(" pid=") + QString::number(app.pid) + QStringLiteral(" at ")
                       + describePoint(point));
    postActionExecuted();
}

void RazovaActionDriver::refuseOwnWindowAt(Point pointTopLeft)
{
    OwnWindows* ownWindows = m_environment.driver.desktop.ownWindows;
    if (!ownWindows) {
        return;
    }
    if (const auto own = ownWindows->windowTakingPointerAt(pointTopLeft)) {
        const auto error = ActionExecutorError::ownWindowCoversPoint(*own, pointTopLeft);
        console::writeLine(QStringLiteral("[ActionExecutor] nothing sent at %1: ").arg(describePoint(pointTopLeft))
                           + error.message());
        throw error;
    }
}

void RazovaActionDriver::postMouseMoved(Point pointTopLeft)
{
    auto& poster = m_environment.driver.eventPoster();
    auto event = poster.createMouseEvent(EventOrigin::noSource, EventType::mouseMoved, pointTopLeft, MouseButton::left);
    if (!event) {
        throw ActionExecutorError::inputEventNotDelivered(
            QStringLiteral("mouse-moved at %1").arg(describePoint(pointTopLeft)));
    }
    poster.postToHIDEventTap(*event);
}

Task<void> RazovaActionDriver::hover(Point pointBottomLeft, TargetApplication targetApp)
{
    requireTrusted();
    const RunningApplication app = resolveTargetApplication(targetApp);
    co_await focusTargetWindow(app);
    const Point point = driverScreenPoint(pointBottomLeft);
    refuseOwnWindowAt(point);
    // Approaching from a few points off makes the app see a movement even
    // when the pointer already rests on the target.
    postMouseMoved({point.x - kHoverApproachOffsetInPoints, point.y - kHoverApproachOffsetInPoints});
    co_await m_environment.driver.clock->sleepFor(kHoverPause);
    postMouseMoved(point);
    co_await m_environment.driver.clock->sleepFor(kHoverPause);
    console::writeLine(
        QStringLiteral("[ActionExecutor] moved the pointer to %1 on pid=%2").arg(describePoint(point)).arg(app.pid));
    postActionExecuted();
}

Task<void> RazovaActionDriver::drag(Point startBottomLeft, Point endBottomLeft, TargetApplication targetApp)
{
    requireTrusted();
    const RunningApplication app = resolveTargetApplication(targetApp);
    co_await focusTargetWindow(app);
    const Point start = driverScreenPoint(startBottomLeft);
    const Point end = driverScreenPoint(endBottomLeft);
    refuseOwnWindowAt(start);
    refuseOwnWindowAt(end);
    MouseInput(m_environment.driver)
        .drag(app.pid, MouseInput::Button::left, start, end, kDragDurationMilliseconds, kDragSteps, {});
    console::writeLine(QStringLiteral("[ActionExecutor] RAZOVA dragged from %1 to %2 on pid=%3")
                           .arg(describePoint(start), describePoint(end))
                           .arg(app.pid));
    postActionExecuted();
}

}  // namespace diruzu
