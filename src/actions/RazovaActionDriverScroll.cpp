// Scrolling by wheel, checked through the scroll bar, with key fallback.

#include "actions/ActionExecutorError.h"
#include "actions/RazovaActionDriver.h"
#include "core/Console.h"
#include "core/Text.h"
#include "RazovaDriverCore/KeyboardInput.h"

#include <algorithm>
#include <cmath>

namespace diruzu {

namespace {

const QString kRole = QStringLiteral("AXRole");
const QString kParent = QStringLiteral("AXParent");
const QString kVerticalScrollBar = QStringLiteral("AXVerticalScrollBar");

constexpr double kScrollMessagingTimeoutSeconds = 0.2;
constexpr int kMaximumElementsExamined = 15;
constexpr auto kPointerMovePause = std::chrono::milliseconds(40);
constexpr auto kWheelEventPause = std::chrono::milliseconds(12);
constexpr auto kVerificationPause = std::chrono::milliseconds(150);
constexpr double kMovedThreshold = 0.0005;
constexpr double kBottomEnd = 0.999;
constexpr double kTopEnd = 0.001;
// A window of Diruzu's passing over the wheel's location (a panel gliding
// after the pointer, a quarter of the way a frame) is clear of it within a
// few frames; a glide across a whole display ends within half a second.
constexpr auto kPassingOwnWindowWait = std::chrono::seconds(1);
constexpr auto kPassingOwnWindowPoll = std::chrono::milliseconds(10);

bool isScrollableRole(const QString& role)
{
    return role == QLatin1String("AXScrollArea") || role == QLatin1String("AXWebArea");
}

}  // namespace

bool RazovaActionDriver::isWheelDirectionReversed = false;

std::optional<QString> RazovaActionDriver::scrollFallbackKeyName(const QString& direction, const QString& unit)
{
    const QString directionWord = text::lowercased(direction);
    const QString unitWord = text::lowercased(unit);
    const bool line = unitWord == QLatin1String("line");
    const bool page = unitWord == QLatin1String("page");
    if (!line && !page) {
        return std::nullopt;
    }
    if (directionWord == QLatin1String("up")) {
        return line ? QStringLiteral("up") : QStringLiteral("pageup");
    }
    if (directionWord == QLatin1String("down")) {
        return line ? QStringLiteral("down") : QStringLiteral("pagedown");
    }
    if (directionWord == QLatin1String("left") || directionWord == QLatin1String("right")) {
        return directionWord;
    }
    return std::nullopt;
}

std::optional<RazovaActionDriver::ScrollTarget> RazovaActionDriver::scrollTarget(const RunningApplication& app,
                                                                                 std::optional<Point> pointTopLeft)
{
    auto& accessibility = m_environment.driver.accessibility();
    const AXElement application = accessibility.applicationElement(app.pid);
    accessibility.setMessagingTimeout(application, kScrollMessagingTimeoutSeconds);

    std::optional<AXElement> window;
    for (const QString& attribute : {QStringLiteral("AXFocusedWindow"), QStringLiteral("AXMainWindow")}) {
        const auto read = accessibility.copyAttributeValue(application, attribute);
        if (read.ok()) {
            if (auto element = read.value.element(); element && !element->isNull()) {
                window = element;
                break;
            }
        }
    }
    const std::optional<Rect> windowRect = window ? windowFrame(*window) : std::nullopt;
    std::optional<Point> hitPoint = pointTopLeft;
    if (!hitPoint && windowRect) {
        hitPoint = windowRect->center();
    }
    if (!hitPoint) {
        return std::nullopt;
    }

    const auto hit = accessibility.copyElementAtPosition(application, *hitPoint);
    if (hit.ok() && !hit.value.isNull()) {
        AXElement current = hit.value;
        for (int examined = 0; examined < kMaximumElementsExamined; ++examined) {
            const auto role = accessibility.copyAttributeValue(current, kRole);
            const QString roleText = role.ok() ? role.value.text().value_or(QString()) : QString();
            if (isScrollableRole(roleText)) {
                if (const auto frame = windowFrame(current); frame && frame->width() > 1 && frame->height() > 1) {
                    return ScrollTarget{current, roleText, *frame};
                }
            }
            const auto parent = accessibility.copyAttributeValue(current, kParent);
            const auto parentElement = parent.ok() ? parent.value.element() : std::nullopt;
            if (!parentElement || parentElement->isNull()) {
                break;
            }
            current = *parentElement;
        }
    }
    if (windowRect) {
        return ScrollTarget{std::nullopt, QStringLiteral("AXWindow"), *windowRect};
    }
    return std::nullopt;
}

std::optional<double> RazovaActionDriver::verticalScrollBarValue(const ScrollTarget& target)
{
    if (!target.element) {
        return std::nullopt;
    }
    auto& accessibility = m_environment.driver.accessibility();
    AXElement current = *target.element;
    for (int level = 0; level < 3; ++level) {
        const auto bar = accessibility.copyAttributeValue(current, kVerticalScrollBar);
        if (bar.ok()) {
            if (auto barElement = bar.value.element(); barElement && !barElement->isNull()) {
                return numberAttribute(QStringLiteral("AXValue"), *barElement);
            }
        }
        const auto parent = accessibility.copyAttributeValue(current, kParent);
        const auto parentElement = parent.ok() ? parent.value.element() : std::nullopt;
        if (!parentElement || parentElement->isNull()) {
            return std::nullopt;
        }
        current = *parentElement;
    }
    return std::nullopt;
}

std::optional<Point> RazovaActionDriver::pointFreeOfOwnWindows(const Rect& areaTopLeft)
{
    const Point centre = areaTopLeft.center();
    OwnWindows* ownWindows = m_environment.driver.desktop.ownWindows;
    if (!ownWindows || !ownWindows->windowTakingPointerAtRest(centre)) {
        return centre;
    }
    // Only where a display shows the area can the pointer be.
    std::vector<Rect> shownParts;
    if (Displays* displays = m_environment.driver.desktop.displays) {
        for (const DisplayId display : displays->activeDisplayIds()) {
            const std::optional<Rect> bounds = displays->displayBoundsTopLeft(display);
            const Rect shown = bounds ? areaTopLeft.intersection(*bounds) : Rect::null();
            if (!shown.isEmpty()) {
                shownParts.push_back(shown);
            }
        }
    } else {
        shownParts.push_back(areaTopLeft);
    }
    const std::vector<Rect> taken = ownWindows->partsTakingPointerAtRest();
    std::optional<Rect> largest;
    for (const Rect& shown : shownParts) {
        for (const Rect& part : partsOutside(shown, taken)) {
            if (!largest || part.width() * part.height() > largest->width() * largest->height()) {
                largest = part;
            }
        }
    }
    if (!largest) {
        return std::nullopt;
    }
    return largest->center();
}

Task<void> RazovaActionDriver::awaitLocationClearOfOwnWindows(Point locationTopLeft)
{
    OwnWindows* ownWindows = m_environment.driver.desktop.ownWindows;
    if (!ownWindows) {
        co_return;
    }
    Clock& clock = *m_environment.driver.clock;
    const Deadline deadline(clock, kPassingOwnWindowWait);
    for (;;) {
        const bool coversNow = ownWindows->windowTakingPointerAt(locationTopLeft).has_value();
        const bool coversAtRest = ownWindows->windowTakingPointerAtRest(locationTopLeft).has_value();
        if (!coversNow && !coversAtRest) {
            co_return;
        }
        if ((coversNow && coversAtRest) || deadline.hasExpired()) {
            break;
        }
        co_await clock.sleepFor(kPassingOwnWindowPoll);
    }
    // A window resting there, or one still there when the wait ran out,
    // would take the wheel: nothing is posted into it.
    refuseOwnWindowAt(locationTopLeft);
}

Task<void> RazovaActionDriver::postWheelEvents(std::vector<InputDeliveryRules::ScrollWheelDelta> steps,
                                               Point locationTopLeft)
{
    // Checked again before every event: a window of Diruzu's that came up
    // over the location while the wheel paused would take the rest.
    co_await awaitLocationClearOfOwnWindows(locationTopLeft);
    auto& poster = m_environment.driver.eventPoster();
    // The move only puts the pointer over the content first; every wheel
    // event carries its own location, so a move that cannot be made is left
    // out rather than failing the scroll.
    if (auto moved =
            poster.createMouseEvent(EventOrigin::noSource, EventType::mouseMoved, locationTopLeft, MouseButton::left)) {
        poster.postToHIDEventTap(*moved);
    }
    co_await m_environment.driver.clock->sleepFor(kPointerMovePause);
    const std::int64_t sign = isWheelDirectionReversed ? -1 : 1;
    for (const auto& step : steps) {
        co_await awaitLocationClearOfOwnWindows(locationTopLeft);
        auto event = poster.createScrollWheelEvent(EventOrigin::noSource, ScrollUnit::pixel,
                                                   static_cast<std::int32_t>(sign * step.verticalPixels),
                                                   static_cast<std::int32_t>(sign * step.horizontalPixels));
        if (!event) {
            throw ActionExecutorError::invalidScrollDirection(QStringLiteral("a wheel event could not be created"));
        }
        event->locationTopLeft = locationTopLeft;
        poster.postToHIDEventTap(*event);
        co_await m_environment.driver.clock->sleepFor(kWheelEventPause);
    }
}

void RazovaActionDriver::scrollWithKeys(const QString& direction, std::int64_t amount, const QString& unit,
                                        ProcessId processIdentifier)
{
    const auto key = scrollFallbackKeyName(direction, unit);
    if (!key) {
        throw ActionExecutorError::invalidScrollDirection(direction + QLatin1Char('/') + unit);
    }
    const std::int64_t count = std::clamp<std::int64_t>(amount, 1, 50);
    const KeyboardInput keyboard(m_environment.driver);
    releaseOwnKeyWindow();
    for (std::int64_t press = 0; press < count; ++press) {
        keyboard.press(*key, {}, processIdentifier, true);
    }
    console::writeLine(QStringLiteral("[ActionExecutor] RAZOVA scrolled ") + direction + QStringLiteral(" via ")
                       + QString::number(count) + QStringLiteral("x ") + *key + QStringLiteral(" on pid=")
                       + QString::number(processIdentifier));
    postActionExecuted();
}

Task<void> RazovaActionDriver::scroll(QString direction, std::int64_t amount, QString granularity,
                                      std::optional<Point> pointBottomLeft, TargetApplication targetApp)
{
    requireTrusted();
    const RunningApplication app = resolveTargetApplication(targetApp);
    co_await focusTargetWindow(app);
    const ProcessId pid = app.pid;
    std::optional<Point> point;
    if (pointBottomLeft) {
        point = driverScreenPoint(*pointBottomLeft);
    }
    const auto target = scrollTarget(app, point);
    const auto steps = InputDeliveryRules::scrollWheelDeltas(
        direction, amount, granularity,
        target ? std::optional<double>(target->frameInRazovaScreenCoordinates.height()) : std::nullopt,
        target ? std::optional<double>(target->frameInRazovaScreenCoordinates.width()) : std::nullopt);
    if (!steps) {
        throw ActionExecutorError::invalidScrollDirection(direction + QLatin1Char('/') + granularity);
    }
    std::optional<Point> location = point;
    if (!location && target) {
        // Without a point any part of the area will do: one that none of
        // Diruzu's own windows takes, when its centre is under one of them.
        const Point centre = target->frameInRazovaScreenCoordinates.center();
        location = pointFreeOfOwnWindows(target->frameInRazovaScreenCoordinates).value_or(centre);
        if (*location != centre) {
            console::writeLine(QStringLiteral("[ActionExecutor] Diruzu's own window is over the centre of the area to "
                                              "scroll — scrolling at %1 instead")
                                   .arg(describePoint(*location)));
        }
    }
    if (!location) {
        scrollWithKeys(direction, amount, granularity, pid);
        co_return;
    }

    const bool hasVerticalStep =
        std::any_of(steps->begin(), steps->end(), [](const auto& step) { return step.verticalPixels != 0; });
    const auto readBar = [&]() -> std::optional<double> {
        return (target && hasVerticalStep) ? verticalScrollBarValue(*target) : std::nullopt;
    };
    const auto wheelLine = [&] {
        console::writeLine(QStringLiteral("[ActionExecutor] scrolled ") + direction + QStringLiteral(" with ")
                           + QString::number(steps->size()) + QStringLiteral(" wheel event(s) at ")
                           + describePoint(*location) + QStringLiteral(" on pid=") + QString::number(pid));
    };

    const auto before = readBar();
    co_await postWheelEvents(*steps, *location);
    co_await m_environment.driver.clock->sleepFor(kVerificationPause);
    const auto after = readBar();
    if (!before || !after) {
        wheelLine();
        postActionExecuted();
        co_return;
    }
    const bool downward =
        std::any_of(steps->begin(), steps->end(), [](const auto& step) { return step.verticalPixels < 0; });
    const double moved = *after - *before;
    if (std::fabs(moved) < kMovedThreshold) {
        if ((downward && *before >= kBottomEnd) || (!downward && *before <= kTopEnd)) {
            wheelLine();
            postActionExecuted();
            co_return;
        }
        console::writeLine(QStringLiteral("[ActionExecutor] wheel events did not move the scroll bar — falling back to "
                                          "keys on the focused scroll area"));
        if (target && target->element) {
            m_environment.driver.accessibility().setAttributeValue(*target->element, QStringLiteral("AXFocused"),
                                                                   AXValue(true));
        }
        scrollWithKeys(direction, amount, granularity, pid);
        co_return;
    }
    if ((moved > 0) == downward) {
        wheelLine();
        postActionExecuted();
        co_return;
    }
    isWheelDirectionReversed = !isWheelDirectionReversed;
    console::writeLine(
        QStringLiteral("[ActionExecutor] scroll went the wrong way — reversing wheel direction from now on"));
    std::vector<InputDeliveryRules::ScrollWheelDelta> twice = *steps;
    twice.insert(twice.end(), steps->begin(), steps->end());
    co_await postWheelEvents(twice, *location);
    wheelLine();
    postActionExecuted();
}

}  // namespace diruzu
