#include "workflow/RunnerWaits.h"

#include <QTimer>

#include <utility>

namespace diruzu {

bool NextEventLoopTurn::start()
{
    m_context = std::make_unique<QObject>();
    QTimer::singleShot(0, m_context.get(), [this] { complete(); });
    return true;
}

void NextEventLoopTurn::stop()
{
    m_context.reset();
}

FullLengthPause::~FullLengthPause()
{
    if (m_timer) {
        m_clock.cancelTimer(std::exchange(m_timer, 0));
    }
}

void FullLengthPause::schedule(std::coroutine_handle<> handle)
{
    m_timer = m_clock.scheduleAt(m_deadline, [this, handle] {
        m_timer = 0;
        resumeInTask(handle, m_state.get());
    });
}

}  // namespace diruzu
