#pragma once

// Keeps the user's frontmost application in front while the driver acts on a
// background one. While a suppression is registered for a target process,
// any activation of that target (or, for target 0, of any application other
// than the one to restore) makes the preventer bring the restore-to
// application back after a short delay. Suppressions are short-lived: each
// has a deadline, a janitor evicts overdue ones and logs them as a missing
// release path, and a warning is logged when too many are active at once.
//
// Time is the injected clock's monotonic reading. Messages go to the
// environment's log sink at error level, subsystem "io.halvern.razova-driver"
// (not the driver's), category "FocusStealPreventer". Everything runs on the thread that owns the
// workspace's notification center (the main thread); the table's lock is
// never held while logging, while adding or removing the observer, or while
// awaiting.

#include "RazovaDriverCore/DriverEnvironment.h"
#include "RazovaDriverCore/DriverWaits.h"

#include "core/Task.h"
#include "core/TaskScope.h"

#include <QString>
#include <QUuid>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace diruzu {

struct SuppressionHandle {
    QUuid id;
    friend bool operator==(const SuppressionHandle&, const SuppressionHandle&) = default;
};

struct SuppressionHandleHash {
    std::size_t operator()(const SuppressionHandle& handle) const { return qHash(handle.id); }
};

class SystemFocusStealPreventer;

// Ends its suppression exactly once: by `release`, or failing that when it is
// destroyed (then in a task of its own that keeps the preventer until the
// suppression has ended). Holds the preventer strongly.
class SuppressionLease {
public:
    SuppressionLease(std::shared_ptr<SystemFocusStealPreventer> preventer, SuppressionHandle handle)
        : m_preventer(std::move(preventer)), m_handle(handle)
    {
    }
    ~SuppressionLease();
    SuppressionLease(const SuppressionLease&) = delete;
    SuppressionLease& operator=(const SuppressionLease&) = delete;

    const SuppressionHandle& handle() const { return m_handle; }
    // The first call ends the suppression and awaits the re-activations it
    // hands out; later calls do nothing.
    Task<void> release();

private:
    std::shared_ptr<SystemFocusStealPreventer> m_preventer;
    SuppressionHandle m_handle;
    // Swapped to true once, by whichever of `release` and the teardown
    // comes first.
    std::atomic<bool> m_released{false};
};

class SystemFocusStealPreventer : public std::enable_shared_from_this<SystemFocusStealPreventer> {
public:
    static constexpr Nanoseconds defaultSuppressionDelay = Nanoseconds(0);
    static constexpr Nanoseconds defaultMaxLifetime = std::chrono::seconds(5);
    static constexpr Nanoseconds defaultJanitorInterval = std::chrono::seconds(1);
    static constexpr std::int64_t defaultWarnActiveThreshold = 4;
    // The system-log category.
    static inline const QString logCategory = QStringLiteral("FocusStealPreventer");

    struct Options {
        Nanoseconds suppressionDelay = defaultSuppressionDelay;
        Nanoseconds maxLifetime = defaultMaxLifetime;
        Nanoseconds janitorInterval = defaultJanitorInterval;
        std::int64_t warnActiveThreshold = defaultWarnActiveThreshold;
    };

    // A lease holds the preventer strongly and the janitor weakly, so it is
    // always shared.
    static std::shared_ptr<SystemFocusStealPreventer> create(const DriverEnvironment& environment, Options options);
    static std::shared_ptr<SystemFocusStealPreventer> create(const DriverEnvironment& environment)
    {
        return create(environment, Options{});
    }
    ~SystemFocusStealPreventer();
    SystemFocusStealPreventer(const SystemFocusStealPreventer&) = delete;
    SystemFocusStealPreventer& operator=(const SystemFocusStealPreventer&) = delete;

    // Runs `body` (a callable returning a Task) with a suppression, then ends
    // the suppression whether the body returned or threw, and returns its
    // result or rethrows its error.
    template <typename Body>
    auto withSuppression(ProcessId targetPid, RunningApplication restoreTo, QString origin, Body body)
        -> std::invoke_result_t<Body&>;

    std::unique_ptr<SuppressionLease> beginSuppression(ProcessId targetPid, const RunningApplication& restoreTo,
                                                       const QString& origin);
    SuppressionHandle beginSuppressionHandle(ProcessId targetPid, const RunningApplication& restoreTo,
                                             const QString& origin);
    // Returns after the re-activations it hands out have finished. A handle
    // not in the table removes nothing.
    Task<void> endSuppression(SuppressionHandle handle);
    std::int64_t activeSuppressionCount() const;
    void startJanitorIfNeeded();
    bool isJanitorRunning() const { return m_janitorTask.isValid(); }
    // Evicts overdue entries now and awaits the re-activations handed out.
    Task<void> reapExpiredNow();

private:
    friend class SuppressionLease;
    class Dispatcher;

    SystemFocusStealPreventer(const DriverEnvironment& environment, Options options);
    // The teardown of a dropped lease: a task of its own that ends the
    // suppression and keeps the preventer until it has.
    void endSuppressionInBackground(SuppressionHandle handle);
    static Task<void> endDroppedLease(std::shared_ptr<SystemFocusStealPreventer> preventer, SuppressionHandle handle);
    static Task<void> runJanitor(std::weak_ptr<SystemFocusStealPreventer> preventer,
                                 std::shared_ptr<Dispatcher> dispatcher, Clock* clock, Nanoseconds interval);

    std::shared_ptr<Dispatcher> m_dispatcher;
    Clock* m_clock;
    Nanoseconds m_janitorInterval;
    TaskRef m_janitorTask;
    // The janitor and the teardowns of dropped leases; stopped with the
    // preventer.
    TaskScope m_tasks;
};

template <typename Body>
auto SystemFocusStealPreventer::withSuppression(ProcessId targetPid, RunningApplication restoreTo, QString origin,
                                                Body body) -> std::invoke_result_t<Body&>
{
    // Held strongly: the suppression must end even if the caller lets go.
    const std::shared_ptr<SystemFocusStealPreventer> self = shared_from_this();
    const SuppressionHandle handle = self->beginSuppressionHandle(targetPid, restoreTo, origin);
    auto outcome = co_await outcomeOf(std::move(body));
    co_await self->endSuppression(handle);
    co_return outcome.take();
}

}  // namespace diruzu
