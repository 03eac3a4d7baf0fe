#include "core/FullLengthSleep.h"

#include <utility>

namespace diruzu {

FullLengthSleepAwaiter::~FullLengthSleepAwaiter()
{
    if (m_timer) {
        m_clock.cancelTimer(std::exchange(m_timer, 0));
    }
}

void FullLengthSleepAwaiter::arm(std::coroutine_handle<> handle, std::shared_ptr<CancelState> state)
{
    m_timer = m_clock.scheduleAt(m_deadline, [this, handle, state = std::move(state)] {
        m_timer = 0;
        resumeInTask(handle, state.get());
    });
}

}  // namespace diruzu
