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

Task<std::exception_ptr> errorOf(Task<void> operation)
{
    try {
        co_await std::move(operation);
    } catch (...) {
        co_return std::current_exception();
    }
    co_return nullptr;
}

}  // namespace diruzu
