// The focus highlight the user paints with Control+Shift held, the hover
// context taken when a voice turn starts, and the visible-text summary.

#include "companion/CompanionManager.h"

#include "RazovaDriverCore/WindowEnumerator.h"
#include "companion/CompanionValues.h"
#include "companion/LastExternalApplication.h"
#include "core/Console.h"
#include "perception/CompanionScreenCapture.h"
#include "perception/NativeElementDetector.h"
#include "perception/ScreenStabilityMonitor.h"

#include <QPointer>

#include <cmath>
#include <optional>

namespace diruzu {

namespace {

constexpr double kMinimumStrokeStep = 3.0;
constexpr double kSearchMargin = 12;
constexpr double kMinimumHighlightSide = 4.0;
constexpr int kScreenTextMarkLimit = 200;

// The stroke's bounding box grown by 12 points: zero-size rectangles at
// every point united (so even two points on one line give an area), then
// grown. Null without points.
Rect highlightSearchRect(const std::vector<Point>& points)
{
    Rect bounds = Rect::null();
    for (const Point& point : points) {
        bounds = bounds.united(Rect(point, Size{}));
    }
    return bounds.isNull() ? bounds : bounds.insetBy(-kSearchMargin, -kSearchMargin);
}

// Whether the screen shows what the pass analysed: no window moved since it
// was stored (as far as the stability monitor saw) and the capture has its
// very pixels.
bool showsPass(const NativeElementDetector::CompletedPass& pass, const CompanionScreenCGImageCapture& capture,
               const ScreenStabilityMonitor* monitor)
{
    if (monitor && (monitor->lastChangeDate() > pass.storedAt || monitor->lastUnwatchedChangeDate() > pass.storedAt)) {
        return false;
    }
    return !pass.image.isNull() && pass.image == capture.image;
}

// The part of the capture that the app's on-screen windows cover, in its
// pixels; none when they lie off it or the app has none.
std::optional<QRect> applicationRegion(const DesktopServices& desktop, ProcessId pid,
                                       const CompanionScreenCGImageCapture& capture)
{
    if (!desktop.windowServer || !desktop.displays || capture.image.isNull() || capture.displayFrame.isEmpty()) {
        return std::nullopt;
    }
    const std::optional<Rect> primary = companionPrimaryScreenFrame(*desktop.displays);
    Rect covered = Rect::null();
    for (const WindowInfo& window : WindowEnumerator(*desktop.windowServer).onScreenWindows()) {
        if (window.pid == pid) {
            covered = covered.united(Rect(window.bounds.x, window.bounds.y, window.bounds.width, window.bounds.height));
        }
    }
    if (covered.isNull() || !primary) {
        return std::nullopt;
    }
    const Rect display = capture.displayFrame;
    const Rect onDisplay = flipRectY(covered, primary->height()).intersection(display);
    if (onDisplay.isNull() || onDisplay.isEmpty()) {
        return std::nullopt;
    }
    // Display points to image pixels, the image's origin at the display's top-left corner.
    const double scaleX = capture.image.width() / display.width();
    const double scaleY = capture.image.height() / display.height();
    const QRect pixels(QPoint(int(std::floor((onDisplay.minX() - display.minX()) * scaleX)),
                              int(std::floor((display.maxY() - onDisplay.maxY()) * scaleY))),
                       QPoint(int(std::ceil((onDisplay.maxX() - display.minX()) * scaleX)) - 1,
                              int(std::ceil((display.maxY() - onDisplay.minY()) * scaleY)) - 1));
    const QRect region = pixels.intersected(capture.image.rect());
    return region.isEmpty() ? std::nullopt : std::optional(region);
}

// The marks summary of the app (none: the resolver's own choice of target).
Task<QString> marksText(AccessibilityTreeResolver::Environment environment, std::optional<QString> applicationName)
{
    AccessibilityTreeResolver resolver(std::move(environment));
    const auto marks = resolver.collectMarks(applicationName, kScreenTextMarkLimit);
    co_return AccessibilityTreeResolver::marksSummary(
        marks.value_or(std::vector<AccessibilityTreeResolver::ElementMark>{}));
}

}  // namespace

FocusHighlightProbes CompanionManager::focusHighlightProbes() const
{
    return FocusHighlightProbes(m_environment.desktop);
}

// ---------------------------------------------------------------- the highlight stroke

void CompanionManager::handleHighlightTransition(const HighlightTransition& transition)
{
    if (const auto* began = std::get_if<HighlightBegan>(&transition)) {
        beginFocusHighlight(began->location);
    } else if (const auto* moved = std::get_if<HighlightMoved>(&transition)) {
        extendFocusHighlight(moved->location);
    } else {
        commitFocusHighlight();
    }
}

void CompanionManager::beginFocusHighlight(Point point)
{
    publish(Published::isFocusHighlightActive, m_isFocusHighlightActive, true);
    publish(Published::focusHighlightGlobalPoints, m_focusHighlightGlobalPoints, std::vector<Point>{point});
    // Replaced even by nothing: a stroke begun over the desktop has no
    // window yet.
    m_currentFocusHighlightWindowContext = focusHighlightProbes().topmostWindowContaining(point);
    enableManualAccessibilityForWindowApp(m_currentFocusHighlightWindowContext);
    publish(Published::lastFocusHighlightContext, m_lastFocusHighlightContext, std::nullopt);
    revealOverlayIfReady();
}

void CompanionManager::extendFocusHighlight(Point point)
{
    if (!m_isFocusHighlightActive) {
        return;
    }
    if (!m_focusHighlightGlobalPoints.empty()) {
        const Point last = m_focusHighlightGlobalPoints.back();
        if (std::hypot(point.x - last.x, point.y - last.y) < kMinimumStrokeStep) {
            return;
        }
    }
    emit objectWillChange(Published::focusHighlightGlobalPoints);
    m_focusHighlightGlobalPoints.push_back(point);
    if (auto window = focusHighlightProbes().topmostWindowContaining(point)) {
        m_currentFocusHighlightWindowContext = std::move(window);
    }
    enableManualAccessibilityForWindowApp(m_currentFocusHighlightWindowContext);
}

void CompanionManager::commitFocusHighlight()
{
    if (!m_isFocusHighlightActive) {
        return;
    }
    publish(Published::isFocusHighlightActive, m_isFocusHighlightActive, false);
    const std::vector<Point> points = m_focusHighlightGlobalPoints;
    const Rect searchRect = highlightSearchRect(points);
    const FocusHighlightProbes probes = focusHighlightProbes();

    // A stroke over Diruzu's own windows finds none under it: the window
    // found while painting stands in.
    if (auto window = probes.windowUnderHighlight(searchRect, points)) {
        m_currentFocusHighlightWindowContext = std::move(window);
    }
    const std::optional<FocusHighlightWindowContext> window = m_currentFocusHighlightWindowContext;
    enableManualAccessibilityForWindowApp(window);
    auto element = probes.highlightIntersectedElement(searchRect, window, points);
    auto selection = probes.systemSelectionContext(window, searchRect, points);

    const Rect bounds = searchRect;
    if (points.size() < 2 || bounds.isNull() || !(bounds.width() > kMinimumHighlightSide)
        || !(bounds.height() > kMinimumHighlightSide)) {
        publish(Published::focusHighlightGlobalPoints, m_focusHighlightGlobalPoints, std::vector<Point>{});
        publish(Published::lastFocusHighlightContext, m_lastFocusHighlightContext, std::nullopt);
        m_currentFocusHighlightWindowContext.reset();
        return;
    }
    FocusHighlightContext context;
    context.id = QUuid::createUuid();
    context.createdAt = m_environment.clock->wallNow();
    context.globalAppKitPoints = points;
    context.globalAppKitBoundingRect = bounds;
    context.hoveredWindow = window;
    context.intersectedElement = std::move(element);
    context.textSelection = std::move(selection);
    const std::optional<QString> role = context.intersectedElement ? context.intersectedElement->role : std::nullopt;
    publish(Published::lastFocusHighlightContext, m_lastFocusHighlightContext, std::move(context));
    if (window) {
        console::writeLine(QStringLiteral("[FocusHighlight] committed in app=%1 pid=%2 window_id=%3 element=%4")
                               .arg(window->appName)
                               .arg(window->processIdentifier)
                               .arg(window->windowID ? QString::number(*window->windowID) : QStringLiteral("?"),
                                    role.value_or(QStringLiteral("none"))));
    }
    publish(Published::focusHighlightGlobalPoints, m_focusHighlightGlobalPoints, std::vector<Point>{});
    m_currentFocusHighlightWindowContext.reset();
    // A turn later on the main thread, and not at all once this object is
    // gone: capture first, then ask for a short acknowledgement.
    QMetaObject::invokeMethod(
        this, [this] { m_tasks.spawn(&CompanionManager::sendFocusHighlightContext, this, true, true); },
        Qt::QueuedConnection);
}

// ---------------------------------------------------------------- the hover context

void CompanionManager::captureHoverWindowContext(const QString& reason)
{
    const DesktopServices& desktop = m_environment.desktop;
    if (desktop.displays) {
        const Point pointer = desktop.displays->pointerLocationBottomLeft();
        const FocusHighlightProbes probes = focusHighlightProbes();
        if (const auto window = probes.topmostWindowContaining(pointer)) {
            m_lastHoverWindowContext = window;
            m_lastHoverWindowContextDate = m_environment.clock->now();
            m_lastHoverTextSelectionContext = probes.systemSelectionContext(window, std::nullopt, {});
            enableManualAccessibilityForWindowApp(window);
            console::writeLine(
                QStringLiteral("[Target] user's app under %1: %2 (%3)")
                    .arg(reason, window->bundleIdentifier.value_or(QStringLiteral("?")), window->appName));
            return;
        }
    }
    const auto front = desktop.workspace ? desktop.workspace->frontmostApplication() : std::nullopt;
    if (!front || !LastExternalApplication::offer(*front, m_environment.ownBundleIdentifier)) {
        return;
    }
    console::writeLine(QStringLiteral("[Target] user's app for %1: %2 (%3)")
                           .arg(reason, front->bundleIdentifier.value_or(QStringLiteral("?")),
                                front->localizedName.value_or(QStringLiteral("?"))));
}

// ---------------------------------------------------------------- the visible text

Task<QString> CompanionManager::screenTextContext()
{
    const std::optional<RunningApplication> application = LastExternalApplication::current();
    const std::optional<QString> applicationName = application ? application->localizedName : std::nullopt;
    // Everything the steps below need is taken before the first wait: the
    // coordinator may be gone by the time any of them answers.
    CompanionScreenCapturer* capturer = m_environment.screenCapture;
    NativeElementDetector* detector = m_environment.elementDetector;
    const ScreenStabilityMonitor* monitor = m_environment.stabilityMonitor;
    const DesktopServices desktop = m_environment.desktop;
    const QString marks = co_await marksText(treeResolverEnvironment(), applicationName);

    std::optional<CompanionScreenCGImageCapture> capture;
    if (capturer) {
        try {
            capture = co_await capturer->captureCursorScreen();
        } catch (const CancelledError&) {
            throw;
        } catch (...) {
            // The marks alone: a screen that cannot be captured has no
            // recognised words to add.
        }
    }
    // The screen's words: the last pass's when the screen has not changed
    // since it, else those of the app's windows alone, else a whole pass.
    std::vector<NativeElementDetector::DetectedElement> detections;
    if (capture && detector) {
        const std::optional<NativeElementDetector::CompletedPass> pass = detector->lastCompletedPass();
        const std::optional<QRect> region =
            application ? applicationRegion(desktop, application->pid, *capture) : std::nullopt;
        if (pass && showsPass(*pass, *capture, monitor)) {
            detections = pass->elements;
        } else if (region) {
            QImage part = capture->image.copy(*region);
            detections = co_await detector->recognizeText(std::move(part));
        } else {
            detections = co_await detector->detectElements(capture->image);
        }
    }
    QStringList words;
    for (const auto& detection : detections) {
        if (detection.source == NativeElementDetector::kTextSource) {
            words << QStringLiteral("[text:") + detection.label + QStringLiteral("]");
        }
    }
    QStringList parts;
    for (const QString& part : {marks, words.join(QLatin1Char(' '))}) {
        if (!part.isEmpty()) {
            parts << part;
        }
    }
    co_return parts.join(QLatin1Char('\n'));
}

}  // namespace diruzu
