#include "RazovaDriverCore/SystemFocusStealPreventer.h"

#include "RazovaDriverCore/DriverWaits.h"

#include "core/NotificationCenter.h"

#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <mutex>
#include <vector>

namespace diruzu {

// MARK: - Dispatcher

// The table of active suppressions, the activation observer and the pending
// re-activations; shared by the preventer, its janitor and the observer
// (which holds it weakly). `m_lock` guards the entries, the pending list and
// the observer token.
class SystemFocusStealPreventer::Dispatcher : public std::enable_shared_from_this<Dispatcher> {
public:
    using RestoreTasks = std::vector<std::shared_ptr<SharedCompletion>>;

    struct Entry {
        // 0: any process other than `restoreTo`.
        ProcessId targetPid = 0;
        RunningApplication restoreTo;
        QString origin;
        // Clock time in nanoseconds after which the entry is overdue.
        std::uint64_t deadline = 0;
    };

    Dispatcher(const DriverEnvironment& environment, Options options)
        : m_environment(environment), m_suppressionDelay(options.suppressionDelay), m_maxLifetime(options.maxLifetime),
          m_warnActiveThreshold(options.warnActiveThreshold)
    {
    }

    SuppressionHandle registerSuppression(ProcessId targetPid, const RunningApplication& restoreTo,
                                          const QString& origin);
    RestoreTasks unregister(const SuppressionHandle& handle);
    RestoreTasks reapExpired();
    std::int64_t count() const
    {
        std::lock_guard guard(m_lock);
        return static_cast<std::int64_t>(m_entries.size());
    }

private:
    std::uint64_t now() const { return m_environment.clock->uptimeNanoseconds(); }
    void installObserver();
    void handleActivation(const QVariantMap& userInfo);
    void removeObserver(NotificationCenter::ObserverId observer) const
    {
        m_environment.workspace().notificationCenter().removeObserver(observer);
    }
    void logError(const QString& message) const
    {
        m_environment.log(DriverLogLevel::error, logCategory, message, kFocusStealPreventerLogSubsystem);
    }
    static Task<void> reactivate(Clock* clock, Workspace* workspace, Nanoseconds delay, ProcessId pid,
                                 std::shared_ptr<SharedCompletion> done);

    DriverEnvironment m_environment;
    Nanoseconds m_suppressionDelay;
    Nanoseconds m_maxLifetime;
    std::int64_t m_warnActiveThreshold;

    mutable std::mutex m_lock;
    // In registration order: the table's own order, which decides the
    // application a matching activation restores.
    std::vector<std::pair<QUuid, Entry>> m_entries;
    RestoreTasks m_pendingRestoreTasks;
    std::optional<NotificationCenter::ObserverId> m_observer;
    // The re-activation tasks themselves; they end with the dispatcher.
    TaskScope m_restoreScope;
};

SuppressionHandle SystemFocusStealPreventer::Dispatcher::registerSuppression(ProcessId targetPid,
                                                                             const RunningApplication& restoreTo,
                                                                             const QString& origin)
{
    const SuppressionHandle handle{QUuid::createUuid()};
    const std::uint64_t lifetime = static_cast<std::uint64_t>(std::max<std::int64_t>(m_maxLifetime.count(), 0));
    const std::uint64_t start = now();
    const std::uint64_t deadline = start > UINT64_MAX - lifetime ? UINT64_MAX : start + lifetime;
    std::int64_t entryCount = 0;
    bool needsObserver = false;
    QStringList origins;
    {
        std::lock_guard guard(m_lock);
        m_entries.emplace_back(handle.id, Entry{targetPid, restoreTo, origin, deadline});
        entryCount = static_cast<std::int64_t>(m_entries.size());
        needsObserver = !m_observer;
        if (entryCount > m_warnActiveThreshold) {
            for (const auto& [id, entry] : m_entries) {
                origins << entry.origin;
            }
            std::sort(origins.begin(), origins.end());
        }
    }
    if (needsObserver) {
        installObserver();
    }
    if (entryCount > m_warnActiveThreshold) {
        logError(QStringLiteral("FocusStealPreventer leak suspect: %1 active entries (threshold %2). Origins: %3")
                     .arg(entryCount)
                     .arg(m_warnActiveThreshold)
                     .arg(origins.join(QStringLiteral(", "))));
    }
    return handle;
}

void SystemFocusStealPreventer::Dispatcher::installObserver()
{
    const std::weak_ptr<Dispatcher> weak = weak_from_this();
    NotificationCenter& center = m_environment.workspace().notificationCenter();
    const NotificationCenter::ObserverId observer = center.addObserver(
        workspacenotification::didActivateApplication, nullptr, [weak](const QString&, const QVariantMap& userInfo) {
            if (const auto dispatcher = weak.lock()) {
                dispatcher->handleActivation(userInfo);
            }
        });
    bool alreadySet = false;
    {
        std::lock_guard guard(m_lock);
        alreadySet = m_observer.has_value();
        if (!alreadySet) {
            m_observer = observer;
        }
    }
    if (alreadySet) {
        // Another registration installed one meanwhile.
        center.removeObserver(observer);
    }
}

void SystemFocusStealPreventer::Dispatcher::handleActivation(const QVariantMap& userInfo)
{
    const QVariant activated = userInfo.value(workspacenotification::pidKey);
    if (!activated.isValid() || activated.typeId() != QMetaType::Int) {
        return;
    }
    const ProcessId pid = activated.toInt();

    // Overdue entries go first; what their eviction hands out is dropped.
    reapExpired();

    std::optional<RunningApplication> restoreTo;
    {
        std::lock_guard guard(m_lock);
        for (const auto& [id, entry] : m_entries) {
            const bool matches = entry.targetPid == pid || (entry.targetPid == 0 && pid != entry.restoreTo.pid);
            if (matches) {
                restoreTo = entry.restoreTo;
                break;
            }
        }
    }
    if (!restoreTo) {
        return;
    }
    auto done = SharedCompletion::make();
    m_restoreScope.spawn(&Dispatcher::reactivate, m_environment.clock, &m_environment.workspace(), m_suppressionDelay,
                         restoreTo->pid, done);
    std::lock_guard guard(m_lock);
    m_pendingRestoreTasks.push_back(std::move(done));
}

Task<void> SystemFocusStealPreventer::Dispatcher::reactivate(Clock* clock, Workspace* workspace, Nanoseconds delay,
                                                             ProcessId pid, std::shared_ptr<SharedCompletion> done)
{
    // Whoever awaits this re-activation is woken however it ends, even when
    // its frame goes with the dispatcher.
    struct FinishOnExit {
        std::shared_ptr<SharedCompletion> completion;
        ~FinishOnExit() { completion->finish(); }
    } finishOnExit{std::move(done)};
    co_await clock->pauseFor(delay);
    workspace->activate(pid, 0);
}

SystemFocusStealPreventer::Dispatcher::RestoreTasks
SystemFocusStealPreventer::Dispatcher::unregister(const SuppressionHandle& handle)
{
    RestoreTasks tasks;
    std::optional<NotificationCenter::ObserverId> oldObserver;
    {
        std::lock_guard guard(m_lock);
        const auto found = std::find_if(m_entries.begin(), m_entries.end(),
                                        [&handle](const auto& item) { return item.first == handle.id; });
        if (found != m_entries.end()) {
            m_entries.erase(found);
        }
        if (!m_entries.empty()) {
            return m_pendingRestoreTasks;
        }
        oldObserver = std::exchange(m_observer, std::nullopt);
        tasks.swap(m_pendingRestoreTasks);
    }
    if (oldObserver) {
        removeObserver(*oldObserver);
    }
    return tasks;
}

SystemFocusStealPreventer::Dispatcher::RestoreTasks SystemFocusStealPreventer::Dispatcher::reapExpired()
{
    const std::uint64_t reapTime = now();
    std::vector<Entry> evicted;
    RestoreTasks tasks;
    std::optional<NotificationCenter::ObserverId> oldObserver;
    {
        std::lock_guard guard(m_lock);
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            if (it->second.deadline < reapTime) {
                evicted.push_back(std::move(it->second));
                it = m_entries.erase(it);
            } else {
                ++it;
            }
        }
        if (m_entries.empty() && !evicted.empty()) {
            oldObserver = std::exchange(m_observer, std::nullopt);
            tasks.swap(m_pendingRestoreTasks);
        }
    }
    if (oldObserver) {
        removeObserver(*oldObserver);
    }
    for (const Entry& entry : evicted) {
        logError(QStringLiteral("FocusStealPreventer deadline reap: evicted entry origin=%1 targetPid=%2. This "
                                "indicates a missing release path; investigate the named origin.")
                     .arg(entry.origin)
                     .arg(entry.targetPid));
    }
    return tasks;
}

// MARK: - Preventer

namespace {

Task<void> awaitAll(std::vector<std::shared_ptr<SharedCompletion>> tasks)
{
    for (const auto& task : tasks) {
        co_await task->wait();
    }
}

}  // namespace

std::shared_ptr<SystemFocusStealPreventer> SystemFocusStealPreventer::create(const DriverEnvironment& environment,
                                                                             Options options)
{
    return std::shared_ptr<SystemFocusStealPreventer>(new SystemFocusStealPreventer(environment, options));
}

SystemFocusStealPreventer::SystemFocusStealPreventer(const DriverEnvironment& environment, Options options)
    : m_dispatcher(std::make_shared<Dispatcher>(environment, options)), m_clock(environment.clock),
      m_janitorInterval(options.janitorInterval)
{
}

SystemFocusStealPreventer::~SystemFocusStealPreventer() = default;

SuppressionHandle SystemFocusStealPreventer::beginSuppressionHandle(ProcessId targetPid,
                                                                    const RunningApplication& restoreTo,
                                                                    const QString& origin)
{
    const SuppressionHandle handle = m_dispatcher->registerSuppression(targetPid, restoreTo, origin);
    startJanitorIfNeeded();
    return handle;
}

std::unique_ptr<SuppressionLease> SystemFocusStealPreventer::beginSuppression(ProcessId targetPid,
                                                                              const RunningApplication& restoreTo,
                                                                              const QString& origin)
{
    const SuppressionHandle handle = beginSuppressionHandle(targetPid, restoreTo, origin);
    return std::make_unique<SuppressionLease>(shared_from_this(), handle);
}

Task<void> SystemFocusStealPreventer::endSuppression(SuppressionHandle handle)
{
    // The dispatcher outlives this call even if the preventer does not.
    const std::shared_ptr<Dispatcher> dispatcher = m_dispatcher;
    co_await awaitAll(dispatcher->unregister(handle));
}

std::int64_t SystemFocusStealPreventer::activeSuppressionCount() const
{
    return m_dispatcher->count();
}

Task<void> SystemFocusStealPreventer::reapExpiredNow()
{
    const std::shared_ptr<Dispatcher> dispatcher = m_dispatcher;
    co_await awaitAll(dispatcher->reapExpired());
}

void SystemFocusStealPreventer::startJanitorIfNeeded()
{
    if (m_janitorTask.isValid()) {
        return;
    }
    m_janitorTask = m_tasks.spawn(&SystemFocusStealPreventer::runJanitor, weak_from_this(), m_dispatcher, m_clock,
                                  m_janitorInterval);
}

Task<void> SystemFocusStealPreventer::runJanitor(std::weak_ptr<SystemFocusStealPreventer> preventer,
                                                 std::shared_ptr<Dispatcher> dispatcher, Clock* clock,
                                                 Nanoseconds interval)
{
    while (!isTaskCancelled()) {
        // A cancelled janitor still waits out its interval and makes its pass.
        co_await clock->pauseFor(interval);
        co_await awaitAll(dispatcher->reapExpired());
        const auto owner = preventer.lock();
        if (!owner) {
            co_return;
        }
        // Reading the count and clearing the slot below happen with no wait
        // between them, so a registration cannot land in between and find a
        // janitor that is about to end.
        if (owner->activeSuppressionCount() == 0 || isTaskCancelled()) {
            break;
        }
    }
    if (const auto owner = preventer.lock()) {
        owner->m_janitorTask = {};
    }
}

void SystemFocusStealPreventer::endSuppressionInBackground(SuppressionHandle handle)
{
    m_tasks.spawn(&SystemFocusStealPreventer::endDroppedLease, shared_from_this(), handle);
}

Task<void> SystemFocusStealPreventer::endDroppedLease(std::shared_ptr<SystemFocusStealPreventer> preventer,
                                                      SuppressionHandle handle)
{
    std::shared_ptr<SystemFocusStealPreventer> keep = std::move(preventer);
    co_await keep->endSuppression(handle);
    // This frame belongs to the preventer's own task scope: let go of the
    // preventer only after the frame has finished, on the next turn of the
    // event loop, so that its last reference never goes from inside here.
    QTimer::singleShot(0, [held = std::move(keep)]() mutable { held.reset(); });
}

// MARK: - Lease

SuppressionLease::~SuppressionLease()
{
    if (m_preventer && !m_released.exchange(true)) {
        m_preventer->endSuppressionInBackground(m_handle);
    }
}

Task<void> SuppressionLease::release()
{
    if (m_released.exchange(true)) {
        co_return;
    }
    const std::shared_ptr<SystemFocusStealPreventer> preventer = m_preventer;
    co_await preventer->endSuppression(m_handle);
}

}  // namespace diruzu
