#include "platform/virtual/VirtualPasteboard.h"

#include "platform/virtual/VirtualDesktopState.h"

namespace diruzu::platform::virtualdesktop {

std::int64_t VirtualPasteboard::changeCount()
{
    const auto state = m_model.lock();
    return state->changeCount;
}

std::vector<PasteboardItem> VirtualPasteboard::items()
{
    const auto state = m_model.lock();
    return state->pasteboard;
}

std::optional<QString> VirtualPasteboard::string(const QString& type)
{
    const auto state = m_model.lock();
    for (const auto& item : state->pasteboard) {
        if (auto text = item.string(type))
            return text;
    }
    return std::nullopt;
}

std::optional<QByteArray> VirtualPasteboard::data(const QString& type)
{
    const auto state = m_model.lock();
    for (const auto& item : state->pasteboard) {
        if (auto found = item.dataByType.find(type); found != item.dataByType.end())
            return found->second;
    }
    return std::nullopt;
}

std::int64_t VirtualPasteboard::clearContents()
{
    const auto state = m_model.lock();
    state->pasteboard.clear();
    return ++state->changeCount;
}

bool VirtualPasteboard::setString(const QString& text, const QString& type)
{
    return setData(text.toUtf8(), type);
}

bool VirtualPasteboard::setData(const QByteArray& bytes, const QString& type)
{
    const auto state = m_model.lock();
    // Writing to a cleared pasteboard adds an item; otherwise the first
    // item gains the type.
    if (state->pasteboard.empty())
        state->pasteboard.emplace_back();
    state->pasteboard.front().dataByType[type] = bytes;
    ++state->changeCount;
    return true;
}

bool VirtualPasteboard::writeItems(const std::vector<PasteboardItem>& newItems)
{
    const auto state = m_model.lock();
    state->pasteboard.insert(state->pasteboard.end(), newItems.begin(), newItems.end());
    ++state->changeCount;
    return true;
}

}  // namespace diruzu::platform::virtualdesktop
