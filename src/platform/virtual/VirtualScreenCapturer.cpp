#include "platform/virtual/VirtualScreenCapturer.h"

#include "core/Numeric.h"
#include "platform/virtual/RenderInputBuilder.h"
#include "platform/virtual/VirtualDesktopState.h"
#include "platform/virtual/render/DesktopRenderer.h"

#include <set>

namespace diruzu::platform::virtualdesktop {

void checkCaptureAllowed(const VirtualDesktopState& state)
{
    if (!state.screenRecordingGranted)
        throw ScreenCaptureError(ScreenCaptureError::userDeclined,
                                 QStringLiteral("The user declined TCCs for application, window, display capture"));
    if (state.captureFailure)
        throw ScreenCaptureError(*state.captureFailure, QStringLiteral("The capture service failed."));
}

namespace {

// The next scripted failure of this kind of call, if any, is its answer.
void throwScriptedFault(std::deque<CaptureFault>& faults)
{
    if (faults.empty())
        return;
    const CaptureFault fault = faults.front();
    faults.pop_front();
    throw ScreenCaptureError(fault.domain, fault.code, fault.description);
}

// Whether this screenshot is one of the empty images asked for.
bool takeEmptyScreenshot(VirtualDesktopState& state)
{
    if (state.emptyScreenshotsPending <= 0)
        return false;
    --state.emptyScreenshotsPending;
    return true;
}

}  // namespace

Task<ShareableContent> VirtualScreenCapturer::shareableContent(bool excludingDesktopWindows, bool onScreenWindowsOnly)
{
    Nanoseconds delay{};
    {
        const auto state = m_model.lock();
        if (!state->shareableContentDelays.empty()) {
            delay = state->shareableContentDelays.front();
            state->shareableContentDelays.pop_front();
        }
    }
    if (delay > Nanoseconds::zero()) {
        // The answer comes later; the grants and faults in force then decide it.
        co_await m_model.clock().sleepFor(delay);
    }
    const auto state = m_model.lock();
    checkCaptureAllowed(*state);
    throwScriptedFault(state->shareableContentFaults);
    ShareableContent content;
    const double primaryHeight = state->primaryDisplayHeight();
    for (const auto& display : state->displays) {
        ShareableDisplay shared;
        shared.displayId = display.id;
        shared.width = numeric::clampedInteger<int>(display.frameBottomLeft.width());
        shared.height = numeric::clampedInteger<int>(display.frameBottomLeft.height());
        shared.frameTopLeft = topLeftFromBottomLeft(display.frameBottomLeft, primaryHeight);
        content.displays.push_back(shared);
    }
    for (ProcessId pid : state->appOrder) {
        const VirtualApp& candidate = state->apps.at(pid);
        if (candidate.isTerminated)
            continue;
        content.applications.push_back({pid, candidate.bundleIdentifier.value_or(QString()), candidate.name});
    }
    for (WindowId id : state->windowOrder()) {
        const VirtualWindow& candidate = state->windows.at(id);
        const bool onScreen = state->isWindowOnScreen(candidate);
        if (onScreenWindowsOnly && !onScreen)
            continue;
        if (excludingDesktopWindows && candidate.isDesktopElement)
            continue;
        if (!candidate.isShareable)
            continue;
        ShareableWindow shared;
        shared.windowId = id;
        shared.frameTopLeft = candidate.boundsTopLeft;
        if (!candidate.title.isEmpty())
            shared.title = candidate.title;
        shared.windowLayer = candidate.layer;
        shared.isOnScreen = onScreen;
        if (const VirtualApp* owner = state->app(candidate.pid))
            shared.owningApplication =
                ShareableApplication{owner->pid, owner->bundleIdentifier.value_or(QString()), owner->name};
        content.windows.push_back(std::move(shared));
    }
    co_return content;
}

Task<QImage> VirtualScreenCapturer::captureDisplay(DisplayId displayId, QSize pixelSize,
                                                   std::vector<WindowId> excludedWindows,
                                                   std::vector<ShareableApplication> excludedApplications)
{
    std::optional<DesktopRenderInput> input;
    std::set<RenderWindowNumber> excluded(excludedWindows.begin(), excludedWindows.end());
    {
        // The drawing needs a copy of one moment, not the lock.
        const auto state = m_model.lock();
        checkCaptureAllowed(*state);
        throwScriptedFault(state->captureFaults);
        if (takeEmptyScreenshot(*state))
            co_return QImage();
        input = RenderInputBuilder(state->view()).build(displayId);
        // An excluded application's windows as they are now, not as listed.
        for (const auto& [id, candidate] : state->windows) {
            for (const ShareableApplication& application : excludedApplications) {
                if (candidate.pid == application.pid)
                    excluded.insert(id);
            }
        }
    }
    if (!input)
        throw ScreenCaptureError(ScreenCaptureError::noDisplayOrWindow,
                                 QStringLiteral("The display is not available."));
    DesktopRenderer renderer;
    QImage image = renderer.renderDisplay(*input, pixelSize, excluded);
    if (image.isNull())
        throw ScreenCaptureError(ScreenCaptureError::failedToStart,
                                 QStringLiteral("The screenshot could not be made at that size."));
    co_return image;
}

Task<QImage> VirtualScreenCapturer::captureImage(ScreenCaptureFilter filter, ScreenCaptureConfiguration configuration)
{
    const QSize pixelSize(configuration.width, configuration.height);
    std::optional<DesktopRenderInput> input;
    QRectF windowArea;
    {
        const auto state = m_model.lock();
        checkCaptureAllowed(*state);
        throwScriptedFault(state->captureFaults);
        if (takeEmptyScreenshot(*state))
            co_return QImage();
        if (pixelSize.isEmpty())
            throw ScreenCaptureError(ScreenCaptureError::failedToStart,
                                     QStringLiteral("The stream configuration asks for an image under one pixel."));
        const VirtualDesktopView view = state->view();
        const RenderInputBuilder builder(view);
        if (filter.kind == ScreenCaptureFilter::Kind::display) {
            input = builder.build(filter.display);
            if (!input)
                throw ScreenCaptureError(ScreenCaptureError::noDisplayOrWindow,
                                         QStringLiteral("The display is not available."));
        } else {
            const VirtualWindow* shown = state->window(filter.window);
            const VirtualApp* owner = shown ? state->app(shown->pid) : nullptr;
            if (shown && shown->isShareable && (!owner || !owner->isTerminated))
                input = builder.buildForWindow(filter.window);
            if (!input)
                throw ScreenCaptureError(ScreenCaptureError::noDisplayOrWindow,
                                         QStringLiteral("The window is not available."));
            const Rect bounds = shown->boundsTopLeft.standardized();
            windowArea = QRectF(bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height);
        }
        if (configuration.showsCursor)
            input->pointerInPoints = QPointF(state->pointerTopLeft.x, state->pointerTopLeft.y);
    }
    DesktopRenderer renderer;
    if (filter.kind == ScreenCaptureFilter::Kind::display) {
        const std::set<RenderWindowNumber> excluded(filter.excludedWindows.begin(), filter.excludedWindows.end());
        QImage image = renderer.renderDisplay(*input, pixelSize, excluded);
        if (image.isNull())
            throw ScreenCaptureError(ScreenCaptureError::failedToStart,
                                     QStringLiteral("The screenshot could not be made at that size."));
        co_return image;
    }
    QImage image = renderer.renderWindow(*input, filter.window, windowArea, pixelSize);
    if (image.isNull())
        throw ScreenCaptureError(ScreenCaptureError::failedToStart,
                                 QStringLiteral("The window has no area to capture."));
    co_return image;
}

}  // namespace diruzu::platform::virtualdesktop
