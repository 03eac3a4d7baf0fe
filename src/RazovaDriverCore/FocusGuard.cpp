#include "RazovaDriverCore/FocusGuard.h"

#include "RazovaDriverCore/AXInput.h"

namespace diruzu {

namespace {
const QString kFocused = QStringLiteral("AXFocused");
const QString kMain = QStringLiteral("AXMain");
}  // namespace

// MARK: - Enforcer

FocusState SyntheticAppFocusEnforcer::enforce(ProcessId pid, std::optional<AXElement> window,
                                              std::optional<AXElement> element)
{
    FocusState state;
    state.pid = pid;
    if (window) {
        state.priorWindowFocused = axBoolAttribute(m_accessibility, *window, kFocused);
        state.priorWindowMain = axBoolAttribute(m_accessibility, *window, kMain);
    }
    if (element) {
        state.priorElementFocused = axBoolAttribute(m_accessibility, *element, kFocused);
    }
    if (window) {
        m_accessibility.setAttributeValue(*window, kFocused, true);
        m_accessibility.setAttributeValue(*window, kMain, true);
    }
    if (element) {
        m_accessibility.setAttributeValue(*element, kFocused, true);
    }
    state.window = std::move(window);
    state.element = std::move(element);
    return state;
}

void SyntheticAppFocusEnforcer::restore(const FocusState& state)
{
    if (state.window) {
        if (state.priorWindowFocused) {
            m_accessibility.setAttributeValue(*state.window, kFocused, *state.priorWindowFocused);
        }
        if (state.priorWindowMain) {
            m_accessibility.setAttributeValue(*state.window, kMain, *state.priorWindowMain);
        }
    }
    if (state.element && state.priorElementFocused) {
        m_accessibility.setAttributeValue(*state.element, kFocused, *state.priorElementFocused);
    }
}

// MARK: - Error

std::optional<QString> FocusGuardError::errorDescription() const
{
    return QStringLiteral("Target window for pid ") + QString::number(m_pid)
        + QStringLiteral(" is minimized. AX actions on minimized ")
        + QStringLiteral("windows (especially Chrome) cause unavoidable deminiaturization. ")
        + QStringLiteral("Use type_text_chars/press_key for keyboard input (these don't ")
        + QStringLiteral("deminiaturize), or accept the deminiaturize by unminimizing first.");
}

QString FocusGuardError::selfDescription() const
{
    return QStringLiteral("windowMinimized(pid: %1)").arg(m_pid);
}

// MARK: - Guard

std::optional<FocusState> FocusGuard::prepareFocus(ProcessId pid, const std::optional<AXElement>& element)
{
    AccessibilityService& accessibility = m_environment.accessibility();
    m_enablement->assertEnabled(pid, accessibility.applicationElement(pid));

    std::optional<AXElement> window;
    if (element) {
        const auto read = accessibility.copyAttributeValue(*element, QStringLiteral("AXWindow"));
        if (read.ok()) {
            window = read.value.element();
        }
    }
    if (window && axBoolAttribute(accessibility, *window, QStringLiteral("AXMinimized")) == true) {
        return std::nullopt;
    }
    return m_enforcer->enforce(pid, window, element);
}

std::unique_ptr<SuppressionLease> FocusGuard::beginLease(ProcessId pid)
{
    if (!m_systemPreventer) {
        return nullptr;
    }
    Workspace& workspace = m_environment.workspace();
    const auto target = workspace.runningApplication(pid);
    if (target && target->isActive) {
        return nullptr;
    }
    const auto frontmost = workspace.frontmostApplication();
    if (!frontmost) {
        return nullptr;
    }
    return m_systemPreventer->beginSuppression(pid, *frontmost, suppressionOrigin);
}

Task<void> FocusGuard::finish(FocusGuard* guard, std::optional<FocusState> state,
                              std::unique_ptr<SuppressionLease> lease, bool succeeded)
{
    if (state) {
        guard->m_enforcer->restore(*state);
    }
    if (!lease) {
        co_return;
    }
    if (succeeded) {
        co_await guard->m_environment.clock->pauseFor(leaseGracePeriod);
    }
    co_await lease->release();
}

}  // namespace diruzu
