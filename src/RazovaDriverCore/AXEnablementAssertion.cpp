#include "RazovaDriverCore/AXEnablementAssertion.h"

namespace diruzu {

bool AXEnablementAssertion::assertEnabled(ProcessId pid, const AXElement& appElement)
{
    if (m_nonAssertablePids.contains(pid)) {
        return false;
    }
    const AXError manual = m_accessibility.setAttributeValue(appElement, QStringLiteral("AXManualAccessibility"), true);
    const AXError enhanced =
        m_accessibility.setAttributeValue(appElement, QStringLiteral("AXEnhancedUserInterface"), true);
    if (manual == AXError::success || enhanced == AXError::success) {
        m_assertedPids.insert(pid);
        return true;
    }
    if (m_assertedPids.contains(pid)) {
        return true;
    }
    m_nonAssertablePids.insert(pid);
    return false;
}

}  // namespace diruzu
