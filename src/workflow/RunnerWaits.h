#pragma once

// A wait the runner needs besides the clock's sleeps. Like the clock's
// `pauseFor`, it does not end early when its task is cancelled: the code
// after it compares the runner's operation token instead, which tells stale
// work from current work also for a paused plan whose task was cancelled but
// whose token stays.

#include "core/Clock.h"
#include "core/Task.h"

#include <QObject>

#include <exception>
#include <memory>

namespace diruzu {

// Resumes on a later turn of the event loop (a cancelled task too), so that
// work started from a caller's own code runs after that code has returned.
class NextEventLoopTurn final : public CancellableWait {
public:
    ~NextEventLoopTurn() override { endWait(); }
    void await_resume() const noexcept {}

protected:
    bool start() override;
    void stop() override;

private:
    std::unique_ptr<QObject> m_context;
};

// Awaits an operation and hands back its error instead of throwing it.
Task<std::exception_ptr> errorOf(Task<void> operation);

}  // namespace diruzu
