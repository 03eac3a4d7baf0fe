#pragma once

// Asks an application to expose its whole accessibility tree (Chromium and
// Electron apps build it only when asked) by setting "AXManualAccessibility"
// and "AXEnhancedUserInterface" to true, and remembers per process whether
// that worked: a process that refused both writes before it ever took one is
// never written to again. Entries are never removed, so a process id the
// system reuses inherits the old process's outcome. Nothing is logged.

#include "RazovaDriverCore/DriverEnvironment.h"

#include <set>

namespace diruzu {

class AXEnablementAssertion {
public:
    explicit AXEnablementAssertion(const DriverEnvironment& environment) : m_accessibility(environment.accessibility())
    {
    }
    explicit AXEnablementAssertion(AccessibilityService& accessibility) : m_accessibility(accessibility) {}

    // (Swift's `assert`, a macro name in C++.) Writes both switches on
    // `appElement` unless the process is known to refuse them; true when the
    // process counts as asserted afterwards. An asserted process is written
    // to again on every call.
    bool assertEnabled(ProcessId pid, const AXElement& appElement);
    bool isNonAssertable(ProcessId pid) const { return m_nonAssertablePids.contains(pid); }
    bool isAsserted(ProcessId pid) const { return m_assertedPids.contains(pid); }

private:
    AccessibilityService& m_accessibility;
    std::set<ProcessId> m_assertedPids;
    std::set<ProcessId> m_nonAssertablePids;
};

}  // namespace diruzu
