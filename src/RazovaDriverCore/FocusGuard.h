#pragma once

// Wraps one accessibility action on a background application so that it
// behaves as if its window were focused, without the application coming to
// the front and without the user's frontmost application losing focus: the
// target's accessibility is asserted, its window and element are marked
// focused (and put back afterwards), and, with a focus-steal preventer, the
// user's application is brought back if the target activates itself during
// the action.

#include "RazovaDriverCore/AXEnablementAssertion.h"
#include "RazovaDriverCore/DriverEnvironment.h"
#include "RazovaDriverCore/DriverWaits.h"
#include "RazovaDriverCore/SystemFocusStealPreventer.h"

#include "core/Error.h"
#include "core/Task.h"

#include <memory>
#include <optional>
#include <type_traits>

namespace diruzu {

// What `enforce` changed and what to put back. A prior reading is absent when
// the read failed or there was nothing to read.
struct FocusState {
    ProcessId pid = 0;
    std::optional<AXElement> window;
    std::optional<AXElement> element;
    std::optional<bool> priorWindowFocused;
    std::optional<bool> priorWindowMain;
    std::optional<bool> priorElementFocused;
};

// Sets a window's "AXFocused" and "AXMain" and an element's "AXFocused" to
// true, and restores the values read before. Write results are ignored; a
// reading that failed leaves its attribute as `enforce` set it.
class SyntheticAppFocusEnforcer {
public:
    explicit SyntheticAppFocusEnforcer(const DriverEnvironment& environment)
        : m_accessibility(environment.accessibility())
    {
    }
    explicit SyntheticAppFocusEnforcer(AccessibilityService& accessibility) : m_accessibility(accessibility) {}

    FocusState enforce(ProcessId pid, std::optional<AXElement> window, std::optional<AXElement> element);
    void restore(const FocusState& state);

private:
    AccessibilityService& m_accessibility;
};

class FocusGuardError : public Error {
public:
    enum class Kind { windowMinimized };

    static FocusGuardError windowMinimized(ProcessId pid) { return FocusGuardError(Kind::windowMinimized, pid); }
    Kind kind() const { return m_kind; }
    ProcessId pid() const { return m_pid; }
    std::optional<QString> errorDescription() const override;
    QString selfDescription() const override;

private:
    FocusGuardError(Kind kind, ProcessId pid) : m_kind(kind), m_pid(pid) {}
    Kind m_kind;
    ProcessId m_pid;
};

class FocusGuard {
public:
    // The origin a guarded action's suppression is registered under.
    static inline const QString suppressionOrigin = QStringLiteral("FocusGuard.withFocusSuppressed");
    // How long a suppression outlives a successful action, for an activation
    // the action set off that arrives late.
    static constexpr Nanoseconds leaseGracePeriod = std::chrono::milliseconds(50);

    FocusGuard(const DriverEnvironment& environment, std::shared_ptr<AXEnablementAssertion> enablement,
               std::shared_ptr<SyntheticAppFocusEnforcer> enforcer,
               std::shared_ptr<SystemFocusStealPreventer> systemPreventer = nullptr)
        : m_environment(environment), m_enablement(std::move(enablement)), m_enforcer(std::move(enforcer)),
          m_systemPreventer(std::move(systemPreventer))
    {
    }

    // Runs `body` (a callable returning a Task) guarded, and returns what it
    // returns; what it throws is thrown after focus is restored and the
    // suppression has ended. A window that is minimised gets no focus
    // writes (an action there brings it back on screen).
    template <typename Body>
    auto withFocusSuppressed(ProcessId pid, std::optional<AXElement> element, Body body) -> std::invoke_result_t<Body&>;

private:
    // Steps before the action: the assertion, the focus state (none for a
    // minimised window) and the lease (none when the target is active or
    // nothing is frontmost).
    std::optional<FocusState> prepareFocus(ProcessId pid, const std::optional<AXElement>& element);
    std::unique_ptr<SuppressionLease> beginLease(ProcessId pid);
    // Steps after the action: focus restored, then the lease ended, 50 ms
    // later when the action succeeded (a cancelled pause still lasts that
    // long), at once when it threw.
    static Task<void> finish(FocusGuard* guard, std::optional<FocusState> state,
                             std::unique_ptr<SuppressionLease> lease, bool succeeded);

    DriverEnvironment m_environment;
    std::shared_ptr<AXEnablementAssertion> m_enablement;
    std::shared_ptr<SyntheticAppFocusEnforcer> m_enforcer;
    std::shared_ptr<SystemFocusStealPreventer> m_systemPreventer;
};

template <typename Body>
auto FocusGuard::withFocusSuppressed(ProcessId pid, std::optional<AXElement> element, Body body)
    -> std::invoke_result_t<Body&>
{
    std::optional<FocusState> state = prepareFocus(pid, element);
    std::unique_ptr<SuppressionLease> lease = beginLease(pid);
    auto outcome = co_await outcomeOf(std::move(body));
    co_await finish(this, std::move(state), std::move(lease), outcome.succeeded());
    co_return outcome.take();
}

}  // namespace diruzu
