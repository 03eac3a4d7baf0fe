#include "core/Task.h"

#include <QTimer>

#include <vector>

namespace diruzu {

void CancelState::cancel()
{
    if (m_cancelled) {
        return;
    }
    m_cancelled = true;
    auto keepAlive = shared_from_this();
    std::vector<std::function<void()>> hooks;
    hooks.reserve(m_hooks.size());
    for (auto& [id, hook] : m_hooks) {
        hooks.push_back(hook);
    }
    m_hooks.clear();
    for (auto& hook : hooks) {
        hook();
    }
}

CancelState::HookId CancelState::addHook(std::function<void()> hook)
{
    const HookId id = m_nextHook++;
    m_hooks.emplace(id, std::move(hook));
    return id;
}

void CancelState::removeHook(HookId id)
{
    m_hooks.erase(id);
}

namespace detail {
CancelState*& currentCancelState()
{
    thread_local CancelState* current = nullptr;
    return current;
}
}  // namespace detail

bool isTaskCancelled()
{
    const CancelState* state = detail::currentCancelState();
    return state && state->isCancelled();
}

void throwIfTaskCancelled()
{
    if (isTaskCancelled()) {
        throw CancelledError();
    }
}

std::shared_ptr<CancelState> currentTaskCancelState()
{
    CancelState* state = detail::currentCancelState();
    return state ? state->shared_from_this() : nullptr;
}

void resumeInTask(std::coroutine_handle<> handle, CancelState* state)
{
    detail::CurrentStateScope scope(state);
    handle.resume();
}

namespace {
// Runs `fn` on the next turn of the current thread's event loop.
void postToEventLoop(std::function<void()> fn)
{
    QTimer::singleShot(0, std::move(fn));
}
}  // namespace

CancellableWait::~CancellableWait()
{
    // Derived awaiters call endWait() in their own destructors, while stop()
    // can still reach them; this only covers the hook.
    *m_alive = false;
    if (m_hook && m_state) {
        m_state->removeHook(m_hook);
    }
}

void CancellableWait::endWait()
{
    *m_alive = false;
    if (m_active) {
        m_active = false;
        if (m_hook && m_state) {
            m_state->removeHook(std::exchange(m_hook, 0));
        }
        stop();
    }
}

bool CancellableWait::begin()
{
    m_active = true;
    std::weak_ptr<bool> alive = m_alive;
    m_hook = m_state->addHook([this, alive] {
        if (alive.expired() || !m_active) {
            return;
        }
        m_hook = 0;  // the state drops its hooks when it fires them
        // Tear down now so the waited-for event cannot also fire, then wake
        // the task on the next loop turn, outside whoever cancelled it.
        m_active = false;
        stop();
        wakeLater(true);
    });
    m_starting = true;
    const bool suspended = start();
    m_starting = false;
    if (!suspended && m_active) {
        m_active = false;
        m_state->removeHook(m_hook);
        m_hook = 0;
        stop();
        return false;
    }
    return m_active || m_handle;
}

bool CancellableWait::finish()
{
    if (!m_active) {
        return false;
    }
    m_active = false;
    if (m_hook) {
        m_state->removeHook(m_hook);
        m_hook = 0;
    }
    stop();
    return true;
}

void CancellableWait::complete()
{
    if (!finish()) {
        return;
    }
    if (m_starting) {
        wakeLater(false);
        return;
    }
    wake(false);
}

void CancellableWait::completeLater()
{
    if (finish()) {
        wakeLater(false);
    }
}

void CancellableWait::wakeLater(bool byCancel)
{
    // The frame (and this awaiter with it) may be destroyed before the
    // queued wake runs.
    std::weak_ptr<bool> alive = m_alive;
    postToEventLoop([this, alive, byCancel] {
        if (!alive.expired()) {
            wake(byCancel);
        }
    });
}

void CancellableWait::wake(bool byCancel)
{
    m_wasCancelled = byCancel;
    auto handle = std::exchange(m_handle, {});
    if (handle) {
        resumeInTask(handle, m_state.get());
    }
}

}  // namespace diruzu
