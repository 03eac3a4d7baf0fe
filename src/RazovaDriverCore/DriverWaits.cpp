#include "RazovaDriverCore/DriverWaits.h"

#include <QTimer>

#include <utility>

namespace diruzu {

SharedCompletion::Awaiter::~Awaiter()
{
    if (m_waiter) {
        m_completion->removeWaiter(m_waiter);
    }
}

std::uint64_t SharedCompletion::addWaiter(std::function<void()> resume)
{
    const std::uint64_t id = m_nextWaiter++;
    m_waiters.emplace(id, std::move(resume));
    return id;
}

void SharedCompletion::finish()
{
    if (m_finished) {
        return;
    }
    m_finished = true;
    if (m_waiters.empty()) {
        return;
    }
    std::weak_ptr<SharedCompletion> weak = weak_from_this();
    QTimer::singleShot(0, [weak] {
        if (auto self = weak.lock()) {
            self->wakeAll();
        }
    });
}

void SharedCompletion::wakeAll()
{
    // A resumed awaiter may end other awaiters' frames; those leave the map
    // themselves, so take one at a time.
    auto keepAlive = shared_from_this();
    while (!m_waiters.empty()) {
        auto first = m_waiters.begin();
        auto resume = std::move(first->second);
        m_waiters.erase(first);
        resume();
    }
}

}  // namespace diruzu
