#include "platform/virtual/VirtualWindowServer.h"

#include "platform/virtual/RenderInputBuilder.h"
#include "platform/virtual/VirtualDesktopState.h"
#include "platform/virtual/render/DesktopRenderer.h"

#include <algorithm>
#include <cmath>

namespace diruzu::platform::virtualdesktop {

namespace {
constexpr std::int32_t kMainConnection = 0x5A5A;
// Connections of apps are derived from their pids.
std::int32_t connectionOf(ProcessId pid)
{
    return 0x10000 + pid;
}

bool has(const VirtualDesktopState& state, WindowServerFunction function)
{
    return !state.missingFunctions.contains(function);
}
}  // namespace

std::optional<std::vector<WindowListEntry>> VirtualWindowServer::copyWindowListInfo(std::uint32_t options,
                                                                                    WindowId relativeToWindow)
{
    const auto state = m_model.lock();
    if (state->windowListUnavailable)
        return std::nullopt;
    const bool onScreenOnly = options & windowlist::optionOnScreenOnly;
    const bool excludeDesktop = options & windowlist::excludeDesktopElements;
    const bool above = options & windowlist::optionOnScreenAboveWindow;
    const bool below = options & windowlist::optionOnScreenBelowWindow;
    const bool including = options & windowlist::optionIncludingWindow;
    const auto order = state->windowOrder();
    const auto relativeAt = std::find(order.begin(), order.end(), relativeToWindow);
    std::vector<WindowListEntry> entries;
    for (auto it = order.begin(); it != order.end(); ++it) {
        const VirtualWindow& candidate = state->windows.at(*it);
        const bool isRelative = candidate.id == relativeToWindow;
        if (including && !above && !below && !isRelative)
            continue;
        if ((above || below) && relativeAt != order.end()) {
            const bool isAbove = it < relativeAt;
            const bool isBelow = it > relativeAt;
            if (!(isRelative && including) && !((above && isAbove) || (below && isBelow)))
                continue;
        }
        const bool onScreen = state->isWindowOnScreen(candidate);
        if ((onScreenOnly || above || below) && !onScreen)
            continue;
        if (excludeDesktop && candidate.isDesktopElement)
            continue;
        const VirtualApp* owner = nullptr;
        if (auto found = state->apps.find(candidate.pid); found != state->apps.end())
            owner = &found->second;
        if (owner && owner->isTerminated)
            continue;
        WindowListEntry entry;
        entry[windowlist::kNumber] = static_cast<std::int64_t>(candidate.id);
        entry[windowlist::kOwnerPID] = static_cast<std::int64_t>(candidate.pid);
        entry[windowlist::kOwnerName] = owner ? owner->name : QStringLiteral("Window Server");
        if (!candidate.title.isEmpty())
            entry[windowlist::kName] = candidate.title;
        entry[windowlist::kLayer] = candidate.layer;
        entry[windowlist::kAlpha] = candidate.alpha;
        entry[windowlist::kSharingState] = std::int64_t(1);
        entry[windowlist::kStoreType] = std::int64_t(1);
        entry[windowlist::kMemoryUsage] = std::int64_t(1024);
        if (onScreen)
            entry[windowlist::kIsOnscreen] = true;
        PropertyDictionary bounds;
        bounds[windowlist::kBoundsX] = candidate.boundsTopLeft.origin.x;
        bounds[windowlist::kBoundsY] = candidate.boundsTopLeft.origin.y;
        bounds[windowlist::kBoundsWidth] = candidate.boundsTopLeft.size.width;
        bounds[windowlist::kBoundsHeight] = candidate.boundsTopLeft.size.height;
        entry[windowlist::kBounds] = std::move(bounds);
        for (const QString& key : candidate.removedEntryKeys)
            entry.erase(key);
        for (const auto& [key, value] : candidate.entryOverrides)
            entry[key] = value;
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool VirtualWindowServer::isAvailable(WindowServerFunction function) const
{
    return has(*m_model.lock(), function);
}

std::optional<EventAuthenticationMessage>
VirtualWindowServer::makeAuthenticationMessage(const SynthesizedEvent& event, ProcessId pid, std::int64_t version)
{
    if (!isAvailable(WindowServerFunction::eventPostGroup) || !event.hasEventRecord)
        return std::nullopt;
    return EventAuthenticationMessage{pid, version};
}

void VirtualWindowServer::eventSetAuthenticationMessage(SynthesizedEvent& event,
                                                        const EventAuthenticationMessage& message)
{
    if (isAvailable(WindowServerFunction::eventPostGroup))
        event.authenticationMessage = message;
}

void VirtualWindowServer::eventPostToPid(ProcessId pid, const SynthesizedEvent& event)
{
    const auto state = m_model.lock();
    if (!has(*state, WindowServerFunction::eventPostGroup))
        return;
    state->record(EventChannel::privateProcessPost, pid, event);
    state->deliver(event, pid);
}

std::int32_t VirtualWindowServer::mainConnectionID()
{
    return isAvailable(WindowServerFunction::mainConnectionID) ? kMainConnection : 0;
}

std::int32_t VirtualWindowServer::getWindowOwner(std::int32_t connection, WindowId id, std::int32_t& ownerConnection)
{
    const auto state = m_model.lock();
    ownerConnection = 0;
    if (!has(*state, WindowServerFunction::getWindowOwner) || connection != kMainConnection)
        return -1;
    const VirtualWindow* target = state->window(id);
    if (!target)
        return 1000;  // kCGErrorFailure
    ownerConnection = connectionOf(target->pid);
    return 0;
}

std::int32_t VirtualWindowServer::serialNumberOf(WindowServerFunction function, ProcessId pid, ProcessSerialNumber& psn)
{
    const auto state = m_model.lock();
    psn = {};
    if (!has(*state, function))
        return -1;
    if (!state->runningApp(pid))
        return -600;  // procNotFound
    // The serial number of a process is its pid in the low word.
    psn = {0, static_cast<std::uint32_t>(pid)};
    return 0;
}

std::int32_t VirtualWindowServer::getConnectionPSN(std::int32_t connection, ProcessSerialNumber& psn)
{
    return serialNumberOf(WindowServerFunction::getConnectionPSN, connection - 0x10000, psn);
}

std::int32_t VirtualWindowServer::getProcessForPID(ProcessId pid, ProcessSerialNumber& psn)
{
    return serialNumberOf(WindowServerFunction::getProcessForPID, pid, psn);
}

std::int32_t VirtualWindowServer::getFrontProcess(ProcessSerialNumber& psn)
{
    const auto state = m_model.lock();
    psn = {};
    if (!has(*state, WindowServerFunction::getFrontProcess) || !state->frontApp())
        return -1;
    psn = {0, static_cast<std::uint32_t>(state->frontmostPid)};
    return 0;
}

std::int32_t VirtualWindowServer::postEventRecordTo(const ProcessSerialNumber& psn, const FocusEventRecord& record)
{
    const auto state = m_model.lock();
    if (!has(*state, WindowServerFunction::postEventRecordTo))
        return -1;
    const auto pid = static_cast<ProcessId>(psn.low);
    VirtualApp* target = state->runningApp(pid);
    if (!target)
        return -600;
    const WindowId id = static_cast<WindowId>(record[0x3C]) | (static_cast<WindowId>(record[0x3D]) << 8)
        | (static_cast<WindowId>(record[0x3E]) << 16) | (static_cast<WindowId>(record[0x3F]) << 24);
    state->keepRecord(state->windowServerCalls,
                      QStringLiteral("focus-record pid=%1 window=%2 kind=%3").arg(pid).arg(id).arg(record[0x8A]));
    // The record to the window's owner makes that window key inside its app
    // without raising it or activating the app.
    if (record[0x8A] == 0x01) {
        if (const VirtualWindow* shown = state->window(id); shown && shown->pid == pid)
            state->focusWindow(pid, id);
    }
    return 0;
}

std::int32_t VirtualWindowServer::setFrontProcessWithOptions(const ProcessSerialNumber& psn, WindowId id,
                                                             std::uint32_t options)
{
    const auto state = m_model.lock();
    if (!has(*state, WindowServerFunction::setFrontProcessWithOptions))
        return -1;
    const auto pid = static_cast<ProcessId>(psn.low);
    VirtualApp* target = state->runningApp(pid);
    if (!target)
        return -600;
    state->keepRecord(state->windowServerCalls,
                      QStringLiteral("set-front pid=%1 window=%2 options=%3").arg(pid).arg(id).arg(options));
    // The process becomes frontmost without its windows being raised.
    state->activateApp(pid, false);
    if (id != 0) {
        if (const VirtualWindow* shown = state->window(id); shown && shown->pid == pid)
            state->focusWindow(pid, id);
    }
    return 0;
}

void VirtualWindowServer::eventSetWindowLocation(SynthesizedEvent& event, Point windowLocation)
{
    if (isAvailable(WindowServerFunction::eventSetWindowLocation))
        event.windowLocation = windowLocation;
}

void VirtualWindowServer::eventSetIntegerValueField(SynthesizedEvent& event, int field, std::int64_t value)
{
    if (isAvailable(WindowServerFunction::eventSetIntegerValueField))
        event.setIntegerField(field, value);
}

std::int32_t VirtualWindowServer::setWindowAlpha(std::int32_t connection, WindowId id, double alpha)
{
    const auto state = m_model.lock();
    if (!has(*state, WindowServerFunction::setWindowAlpha) || connection != kMainConnection)
        return -1;
    VirtualWindow* target = state->window(id);
    if (!target)
        return 1000;
    target->alpha = std::clamp(alpha, 0.0, 1.0);
    return 0;
}

std::int32_t VirtualWindowServer::spacesMainConnectionID()
{
    return isAvailable(WindowServerFunction::spacesGroup) ? kMainConnection : 0;
}

SpaceId VirtualWindowServer::getActiveSpace(std::int32_t)
{
    const auto state = m_model.lock();
    return has(*state, WindowServerFunction::spacesGroup) ? state->activeSpace : 0;
}

PropertyValue VirtualWindowServer::copySpacesForWindows(std::int32_t, std::uint32_t, const PropertyList& windowNumbers)
{
    const auto state = m_model.lock();
    if (!has(*state, WindowServerFunction::spacesGroup))
        return {};
    std::set<SpaceId> spaces;
    for (const PropertyValue& number : windowNumbers) {
        const auto id = number.toInteger();
        if (!id)
            return {};
        const VirtualWindow* target = state->window(static_cast<WindowId>(*id));
        if (!target)
            continue;
        // A window whose answer a test scripted gives that answer as it is.
        if (target->spacesAnswer)
            return *target->spacesAnswer;
        spaces.insert(target->spaces.begin(), target->spaces.end());
    }
    PropertyList result;
    for (SpaceId space : spaces)
        result.emplace_back(static_cast<std::int64_t>(space));
    return result;
}

std::optional<QImage> VirtualWindowServer::createWindowListImage(Rect screenBoundsTopLeft, std::uint32_t listOptions,
                                                                 WindowId window, std::uint32_t imageOptions)
{
    std::optional<DesktopRenderInput> input;
    QRectF area;
    double scale = 1;
    {
        const auto state = m_model.lock();
        if (!has(*state, WindowServerFunction::windowListCreateImage)
            || listOptions != windowlist::optionIncludingWindow)
            return std::nullopt;
        const VirtualWindow* target = state->window(window);
        if (!target)
            return std::nullopt;
        const VirtualApp* owner = state->app(target->pid);
        // Without screen recording only the application's own windows show.
        if (!state->screenRecordingGranted && !(owner && owner->isSelf))
            return std::nullopt;
        if (target->windowImageOverride) {
            const QSize size = *target->windowImageOverride;
            if (size.isEmpty())
                return std::nullopt;
            QImage blank(size, QImage::Format_ARGB32_Premultiplied);
            blank.fill(Qt::white);
            return blank;
        }
        const Rect bounds = (screenBoundsTopLeft.isNull() ? target->boundsTopLeft : screenBoundsTopLeft).standardized();
        area = QRectF(bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height);
        if (!(imageOptions & windowlist::imageNominalResolution))
            scale = state->scaleFactorForRect(bounds);
        input = RenderInputBuilder(state->view()).buildForWindow(window);
    }
    if (!input)
        return std::nullopt;
    const QSize pixelSize(static_cast<int>(std::lround(area.width() * scale)),
                          static_cast<int>(std::lround(area.height() * scale)));
    QImage image = DesktopRenderer().renderWindow(*input, window, area, pixelSize);
    if (image.isNull())
        return std::nullopt;
    return image;
}

}  // namespace diruzu::platform::virtualdesktop
