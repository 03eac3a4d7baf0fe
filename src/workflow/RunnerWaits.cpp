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

}  // namespace diruzu
