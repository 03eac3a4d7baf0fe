#include "platform/virtual/VirtualScreenCapturer.h"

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

Task<ShareableContent> VirtualScreenCapturer::shareableContent(bool excludingDesktopWindows, bool onScreenWindowsOnly)
{
    const auto state = m_model.lock();
    checkCaptureAllowed(*state);
    ShareableContent content;
    const double primaryHeight = state->primaryDisplayHeight();
    for (const auto& display : state->displays) {
        ShareableDisplay shared;
        shared.displayId = display.id;
        shared.width = static_cast<int>(display.frameBottomLeft.width());
        shared.height = static_cast<int>(display.frameBottomLeft.height());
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

}  // namespace diruzu::platform::virtualdesktop
