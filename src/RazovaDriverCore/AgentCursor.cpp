#include "RazovaDriverCore/AgentCursor.h"

#include "RazovaDriverCore/WindowEnumerator.h"

#include <QPointer>

#include <cmath>

namespace diruzu {

namespace {

constexpr double kGlideHeading = 0.7853981633974483;

// What the clock can sleep: a negative or non-finite number of seconds is 0.
Nanoseconds sleepableSeconds(double seconds)
{
    return std::isfinite(seconds) && seconds > 0 ? secondsToNanoseconds(seconds) : Nanoseconds::zero();
}

}  // namespace

AgentCursor::AgentCursor(const DriverEnvironment& environment, QObject* parent)
    : QObject(parent), m_environment(environment)
{
}

AgentCursor::~AgentCursor()
{
    stopObservingActivation();
}

AgentCursorOverlayWindow& AgentCursor::ensureOverlay()
{
    if (!m_overlay) {
        m_overlay = std::make_unique<AgentCursorOverlayWindow>(m_environment, m_renderer);
    }
    return *m_overlay;
}

void AgentCursor::setEnabled(bool enabled)
{
    if (enabled == m_isEnabled) {
        return;
    }
    m_isEnabled = enabled;
    if (enabled) {
        return;
    }
    m_idleHide.cancel();
    hide();
    stopObservingActivation();
    m_pinnedPid.reset();
    if (m_overlay) {
        m_overlay->closeOverlay();
        m_overlay.reset();
    }
}

void AgentCursor::apply(const AgentCursorConfig& config)
{
    setEnabled(config.enabled);
    defaultMotionOptions = config.motion;
    applyStyle(config.style);
}

void AgentCursor::applyStyle(const AgentCursorConfig::Style& style)
{
    m_renderer.setStyle(AgentCursorStyle::fromConfig(style, m_environment.appPaths.homeFolder));
}

void AgentCursor::setStyle(AgentCursorStyle style)
{
    m_renderer.setStyle(std::move(style));
}

void AgentCursor::show()
{
    if (!m_isEnabled) {
        return;
    }
    AgentCursorOverlayWindow& overlay = ensureOverlay();
    if (!overlay.isOrderedIn()) {
        overlay.orderFront();
    }
}

void AgentCursor::moveTo(double x, double y)
{
    if (!m_isEnabled) {
        return;
    }
    ensureOverlay();
    m_renderer.plan(x, y, kGlideHeading);
}

Task<void> AgentCursor::glide(double x, double y)
{
    if (!m_isEnabled) {
        co_return;
    }
    m_idleHide.cancel();
    show();
    m_renderer.plan(x, y, kGlideHeading);
    co_await m_renderer.waitForArrival();
}

void AgentCursor::snap(double x, double y)
{
    m_renderer.snap(x, y);
}

Task<void> AgentCursor::hold(double seconds)
{
    if (!m_isEnabled) {
        co_return;
    }
    const Nanoseconds duration = sleepableSeconds(seconds);
    if (duration > Nanoseconds::zero()) {
        co_await m_environment.clock->sleepFor(duration);
    }
}

Task<void> AgentCursor::finishClick()
{
    if (!m_isEnabled) {
        co_return;
    }
    if (dwellAfterClickSeconds > 0) {
        co_await m_environment.clock->sleepFor(sleepableSeconds(dwellAfterClickSeconds));
    }
    scheduleIdleHide();
}

void AgentCursor::setFocusRect(std::optional<Rect> rect)
{
    if (m_isEnabled) {
        m_renderer.setFocusRect(rect);
    }
}

void AgentCursor::pin(ProcessId pid)
{
    if (!m_isEnabled) {
        return;
    }
    m_pinnedPid = pid;
    m_missedPinCount = 0;
    startObservingActivation();
    repin();
    startContinuousRepin();
}

void AgentCursor::hide()
{
    if (m_overlay) {
        m_overlay->orderOut();
    }
    m_pinnedWindowId.reset();
    m_pinnedPid.reset();
    m_missedPinCount = 0;
    m_continuousRepin.cancel();
    m_renderer.setFocusRect(std::nullopt);
}

void AgentCursor::teardown()
{
    m_idleHide.cancel();
    if (m_overlay) {
        m_overlay->orderOut();
        m_overlay.reset();
    }
}

void AgentCursor::repin()
{
    if (!m_isEnabled || !m_pinnedPid) {
        return;
    }
    AgentCursorOverlayWindow& overlay = ensureOverlay();
    std::optional<WindowInfo> frontmost;
    for (const WindowInfo& window : WindowEnumerator(m_environment).windows(WindowEnumerator::onScreenWindowsOptions)) {
        if (window.pid != *m_pinnedPid || window.layer != 0 || !window.isOnScreen) {
            continue;
        }
        if (!frontmost || window.zIndex > frontmost->zIndex) {
            frontmost = window;
        }
    }
    if (!frontmost) {
        ++m_missedPinCount;
        if (m_missedPinCount < 2) {
            return;
        }
        if (overlay.isOrderedIn()) {
            overlay.orderOut();
        }
        m_pinnedWindowId.reset();
        return;
    }
    m_missedPinCount = 0;
    const auto number = static_cast<WindowId>(frontmost->id);
    overlay.orderAbove(number);
    m_pinnedWindowId = number;
}

void AgentCursor::startObservingActivation()
{
    if (m_activationObserver) {
        return;
    }
    m_activationObserver = m_environment.workspace().notificationCenter().addObserver(
        workspacenotification::didActivateApplication, this, [this](const QString&, const QVariantMap&) {
            // After the notice's own turn, as a task of its own would run.
            QMetaObject::invokeMethod(
                this, [this] { repin(); }, Qt::QueuedConnection);
        });
}

void AgentCursor::stopObservingActivation()
{
    if (m_activationObserver) {
        m_environment.workspace().notificationCenter().removeObserver(*m_activationObserver);
        m_activationObserver.reset();
    }
    m_continuousRepin.cancel();
}

void AgentCursor::startContinuousRepin()
{
    m_continuousRepin.start(&AgentCursor::continuousRepinLoop, this);
}

Task<void> AgentCursor::continuousRepinLoop()
{
    const QPointer<AgentCursor> self(this);
    while (true) {
        co_await m_environment.clock->sleepFor(kRepinInterval);
        if (!self || isTaskCancelled() || !m_pinnedPid) {
            co_return;
        }
        repin();
    }
}

void AgentCursor::scheduleIdleHide()
{
    m_idleHide.start(&AgentCursor::idleHideAfter, this, sleepableSeconds(idleHideDelay));
}

Task<void> AgentCursor::idleHideAfter(Nanoseconds delay)
{
    const QPointer<AgentCursor> self(this);
    co_await m_environment.clock->sleepFor(delay);
    if (!self || isTaskCancelled()) {
        co_return;
    }
    hide();
}

}  // namespace diruzu
