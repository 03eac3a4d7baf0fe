#include "platform/AudioEngine.h"

#include <algorithm>

namespace diruzu {

void InputTapSlot::install(std::uint32_t bufferSize, AudioEngine::TapBlock block)
{
    std::lock_guard lock(m_mutex);
    m_block = std::move(block);
    m_bufferSize = std::max<std::uint32_t>(bufferSize, 1);
}

void InputTapSlot::remove()
{
    std::lock_guard lock(m_mutex);
    m_block = nullptr;
}

std::uint32_t InputTapSlot::bufferSize() const
{
    std::lock_guard lock(m_mutex);
    return m_bufferSize;
}

bool InputTapSlot::deliver(const AudioPCMBuffer& buffer)
{
    std::lock_guard lock(m_mutex);
    if (!m_block) {
        return false;
    }
    m_block(buffer);
    return true;
}

}  // namespace diruzu
