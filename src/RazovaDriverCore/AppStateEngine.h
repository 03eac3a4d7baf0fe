#pragma once

// Takes snapshots of one window of an app (`AppStateSnapshot`) and keeps,
// per window, the element behind every index of its last snapshot, so that
// a later element-indexed action resolves against it.
//
// The tree text: one line per element, "  " per depth level, "- ", "[index] "
// for an element that reports any action, the role ("?" when it does not
// read as text), then title, value, description, help, identifier, a
// " DISABLED" marker and the actions other than "AXPress". Values and
// descriptions over 119 user-perceived characters, and help texts over 159,
// are left out whole. Every line separator inside a written text becomes a
// space, so that nothing read from an app can start a line of its own (a
// title with a line break would otherwise forge an indexed-looking line).
//
// Threads: the engine is a serial service. The walk, the enablement
// assertion and the half-second pause after preparing a process run one at
// a time on the engine's own worker thread; `snapshot` and
// `prepareAccessibility` are awaited from the main thread, which is also
// where the accessibility observers are made and released (the desktop's
// observer handles belong to it). `element` and `appOnlySnapshot` may be
// called from any thread.

#include "RazovaDriverCore/AXEnablementAssertion.h"
#include "RazovaDriverCore/AppStateSnapshot.h"
#include "RazovaDriverCore/DriverEnvironment.h"

#include "core/SerialWorkerQueue.h"
#include "core/Task.h"

#include <QStringList>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

namespace diruzu {

class AppStateEngine {
public:
    struct SessionKey {
        ProcessId pid = 0;
        WindowId windowId = 0;
        friend bool operator==(const SessionKey&, const SessionKey&) = default;
    };
    struct SessionKeyHash {
        std::size_t operator()(const SessionKey& key) const;
    };
    // Index → element of one snapshot.
    using ElementMap = std::map<std::int64_t, AXElement>;
    struct SessionState {
        std::int64_t turnId = 0;
        ElementMap elements;
    };

    // The deepest level the walk writes.
    static constexpr int maxDepth = 25;
    // Registered for every prepared process, in this order.
    static const QStringList& observerNotifications();

    // With an enablement assertion of its own, or one shared with other
    // services (then only this engine's thread may use it while it lives).
    explicit AppStateEngine(const DriverEnvironment& environment);
    AppStateEngine(const DriverEnvironment& environment, AXEnablementAssertion& enablement);
    ~AppStateEngine();
    AppStateEngine(const AppStateEngine&) = delete;
    AppStateEngine& operator=(const AppStateEngine&) = delete;

    // Snapshots window `windowId` of `pid` and replaces that window's
    // indices. Throws `AppStateError` (notAuthorized, appNotFound). Main
    // thread.
    Task<AppStateSnapshot> snapshot(ProcessId pid, WindowId windowId);
    // The app's identity with an empty tree; checks no trust, changes
    // nothing. Throws `AppStateError::appNotFound`.
    AppStateSnapshot appOnlySnapshot(ProcessId pid) const;
    // The element behind `index` in the window's last snapshot. Throws
    // `AppStateError` (noCachedState, invalidElementIndex).
    AXElement element(ProcessId pid, WindowId windowId, std::int64_t index) const;

    // Once per process: asks it for its full tree; when it agrees, installs
    // the observer and gives the app half a second. Main thread.
    Task<void> prepareAccessibility(ProcessId pid, AXElement applicationElement);
    // An observer for the app with every notification registered on its app
    // element; failures leave nothing behind. Main thread.
    void installObserver(ProcessId pid);

    // The walk: appends the lines of `element`'s subtree to `text`, giving
    // indices from `nextIndex` on and recording them in `elements`. At depth
    // 0, with a target window, the app's other ordinary windows (those in
    // `ordinaryWindowIds`) are left out. Never throws.
    void renderTree(const AXElement& element, int depth, std::optional<WindowId> targetWindowId,
                    const std::set<WindowId>& ordinaryWindowIds, ElementMap& elements, std::int64_t& nextIndex,
                    QString& text) const;
    // The element's action names, each through `cleanActionName`.
    QStringList actionNames(const AXElement& element) const;
    // An app-defined action arrives as several lines with a "Name:" line;
    // that name is shown. Names beginning with "AX" stay as they are.
    static QString cleanActionName(const QString& name);

    // Attribute readers: a failed read or a value of another type reads as
    // absent (or empty).
    std::optional<QString> axStringAttribute(const AXElement& element, const QString& attribute) const;
    std::optional<bool> axBoolAttribute(const AXElement& element, const QString& attribute) const;
    std::vector<AXElement> axElementsAttribute(const AXElement& element, const QString& attribute) const;
    // "AXChildren", then the "AXWindows" not already among them.
    std::vector<AXElement> axApplicationChildren(const AXElement& application) const;
    bool axHasVisibleChildren(const AXElement& element) const;

    // Read back for tests and callers.
    bool isPrepared(ProcessId pid) const;
    // Main thread.
    bool hasObserver(ProcessId pid) const { return m_accessibilityObservers.contains(pid); }
    std::size_t sessionCount() const;

private:
    struct SnapshotStart {
        RunningApplication application;
        AXElement applicationElement;
        std::vector<ProcessId> endedPids;
    };
    template <typename Fn>
    auto onEngine(Fn job) -> Task<decltype(job())>;

    SnapshotStart beginSnapshot(ProcessId pid);
    std::vector<ProcessId> forgetEndedProcesses();
    bool assertOnEngine(ProcessId pid, const AXElement& applicationElement);
    AppStateSnapshot finishSnapshot(const RunningApplication& application, const AXElement& applicationElement,
                                    WindowId windowId);
    std::set<WindowId> ordinaryWindowIds() const;
    std::optional<RunningApplication> runningApplication(ProcessId pid) const;

    const DriverEnvironment m_environment;
    std::unique_ptr<AXEnablementAssertion> m_ownEnablement;
    AXEnablementAssertion& m_enablement;

    mutable std::mutex m_mutex;
    std::unordered_map<SessionKey, SessionState, SessionKeyHash> m_sessions;
    std::int64_t m_nextTurnId = 0;
    std::set<ProcessId> m_pumpedPids;
    // Main thread only.
    std::map<ProcessId, std::shared_ptr<AXObserver>> m_accessibilityObservers;

    // Last: it finishes its jobs before the state they use goes.
    SerialWorkerQueue m_executor;
};

}  // namespace diruzu
