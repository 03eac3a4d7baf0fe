#include "RazovaDriverCore/SkyLightEventPost.h"

#include "RazovaDriverCore/WindowInfo.h"

namespace diruzu {

bool SkyLightEventPost::isAvailable() const
{
    return has(WindowServerFunction::eventPostGroup);
}

bool SkyLightEventPost::post(ProcessId pid, SynthesizedEvent& event, bool attachAuthentication) const
{
    if (!isAvailable()) {
        return false;
    }
    if (attachAuthentication && event.hasEventRecord) {
        if (const auto message = m_server.makeAuthenticationMessage(event, pid, 0)) {
            m_server.eventSetAuthenticationMessage(event, *message);
        }
    }
    m_server.eventPostToPid(pid, event);
    return true;
}

bool SkyLightEventPost::isFocusWithoutRaiseAvailable() const
{
    const bool ownerLookup = (has(WindowServerFunction::getWindowOwner) && has(WindowServerFunction::getConnectionPSN))
        || has(WindowServerFunction::getProcessForPID);
    return ownerLookup && has(WindowServerFunction::getFrontProcess) && has(WindowServerFunction::postEventRecordTo);
}

bool SkyLightEventPost::frontProcess(ProcessSerialNumber& psn) const
{
    psn = {};
    return has(WindowServerFunction::getFrontProcess) && m_server.getFrontProcess(psn) == 0;
}

bool SkyLightEventPost::processForWindow(WindowId window, ProcessSerialNumber& psn) const
{
    psn = {};
    if (!has(WindowServerFunction::getWindowOwner) || !has(WindowServerFunction::getConnectionPSN)
        || !has(WindowServerFunction::mainConnectionID)) {
        return false;
    }
    std::int32_t owner = 0;
    if (m_server.getWindowOwner(m_server.mainConnectionID(), window, owner) != 0) {
        return false;
    }
    return m_server.getConnectionPSN(owner, psn) == 0;
}

bool SkyLightEventPost::processForPid(ProcessId pid, ProcessSerialNumber& psn) const
{
    psn = {};
    return has(WindowServerFunction::getProcessForPID) && m_server.getProcessForPID(pid, psn) == 0;
}

bool SkyLightEventPost::postEventRecord(const ProcessSerialNumber& psn, const FocusEventRecord& record) const
{
    return has(WindowServerFunction::postEventRecordTo) && m_server.postEventRecordTo(psn, record) == 0;
}

bool SkyLightEventPost::setFrontProcess(const ProcessSerialNumber& psn, WindowId window) const
{
    return has(WindowServerFunction::setFrontProcessWithOptions)
        && m_server.setFrontProcessWithOptions(psn, window, frontProcessOptions) == 0;
}

std::optional<std::int32_t> SkyLightEventPost::mainConnectionID() const
{
    if (!has(WindowServerFunction::mainConnectionID)) {
        return std::nullopt;
    }
    return m_server.mainConnectionID();
}

bool SkyLightEventPost::isWindowLocationAvailable() const
{
    return has(WindowServerFunction::eventSetWindowLocation);
}

bool SkyLightEventPost::setWindowLocation(SynthesizedEvent& event, Point windowLocation) const
{
    if (!isWindowLocationAvailable()) {
        return false;
    }
    m_server.eventSetWindowLocation(event, windowLocation);
    return true;
}

bool SkyLightEventPost::setIntegerField(SynthesizedEvent& event, int field, std::int64_t value) const
{
    if (!has(WindowServerFunction::eventSetIntegerValueField)) {
        return false;
    }
    m_server.eventSetIntegerValueField(event, field, value);
    return true;
}

bool SkyLightEventPost::setWindowAlpha(WindowId window, double alpha) const
{
    if (!has(WindowServerFunction::setWindowAlpha) || !has(WindowServerFunction::mainConnectionID)) {
        return false;
    }
    return m_server.setWindowAlpha(m_server.mainConnectionID(), window, alpha) == 0;
}

std::vector<WindowId> SkyLightEventPost::windowNumbers(ProcessId pid) const
{
    std::vector<WindowId> numbers;
    const auto list = m_server.copyWindowListInfo(windowlist::optionAll, 0);
    if (!list) {
        return numbers;
    }
    for (const auto& entry : *list) {
        const PropertyValue* owner = windowListMember(entry, windowlist::kOwnerPID);
        const PropertyValue* number = windowListMember(entry, windowlist::kNumber);
        if (!owner || !number) {
            continue;
        }
        const auto ownerPid = owner->toInteger();
        const auto windowNumber = number->toInteger();
        if (ownerPid && windowNumber && *ownerPid == pid) {
            numbers.push_back(static_cast<WindowId>(*windowNumber));
        }
    }
    return numbers;
}

}  // namespace diruzu
