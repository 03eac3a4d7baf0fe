#include "RazovaDriverCore/FocusWithoutRaise.h"

namespace diruzu {

FocusEventRecord FocusWithoutRaise::focusRecord(WindowId window, std::uint8_t role)
{
    FocusEventRecord record{};
    record[0x04] = 0xF8;
    record[0x08] = 0x0D;
    for (int byte = 0; byte < 4; ++byte) {
        record[0x3C + byte] = static_cast<std::uint8_t>((window >> (8 * byte)) & 0xFF);
    }
    record[0x8A] = role;
    return record;
}

bool FocusWithoutRaise::activate(ProcessId /*pid*/, WindowId window) const
{
    if (!m_post.isFocusWithoutRaiseAvailable()) {
        return false;
    }
    ProcessSerialNumber front;
    if (!m_post.frontProcess(front)) {
        return false;
    }
    ProcessSerialNumber owner;
    if (!m_post.processForWindow(window, owner)) {
        return false;
    }
    FocusEventRecord record = focusRecord(window, 0x02);
    const bool frontPosted = m_post.postEventRecord(front, record);
    record[0x8A] = 0x01;
    const bool ownerPosted = m_post.postEventRecord(owner, record);
    return frontPosted && ownerPosted;
}

bool FocusWithoutRaise::bringToFront(ProcessId /*pid*/, WindowId window) const
{
    ProcessSerialNumber owner;
    if (!m_post.processForWindow(window, owner)) {
        return false;
    }
    return m_post.setFrontProcess(owner, window);
}

bool FocusWithoutRaise::withFrontProcess(ProcessId /*pid*/, WindowId window, const std::function<void()>& body) const
{
    ProcessSerialNumber previous;
    const bool hadFront = m_post.frontProcess(previous);
    ProcessSerialNumber owner;
    if (!m_post.processForWindow(window, owner)) {
        return false;
    }
    const bool switched = m_post.setFrontProcess(owner, window);
    const auto giveFrontBack = [&] {
        if (hadFront) {
            (void)m_post.setFrontProcess(previous, 0);
        }
    };
    try {
        body();
    } catch (...) {
        giveFrontBack();
        throw;
    }
    giveFrontBack();
    return switched;
}

}  // namespace diruzu
