// The coordinator's part in a plan before and while it runs: the step
// rewrites with its skills, binding a text edit to what the user highlighted,
// and the point handler that shows where the runner is about to act.

#include "Skills/MarkdownAppSkillRegistry.h"
#include "actions/ActionExecutor.h"
#include "companion/CompanionManager.h"
#include "companion/CompanionPlanAdjustments.h"
#include "core/Console.h"
#include "perception/CompanionScreenCapture.h"
#include "voice/GeminiLiveSession.h"

namespace diruzu {

std::vector<WorkflowStep> CompanionManager::normalizeWorkflowSteps(std::vector<WorkflowStep> steps,
                                                                   const QString& appName) const
{
    const MarkdownAppSkillRegistry* given = m_environment.skillRegistry ? m_environment.skillRegistry() : nullptr;
    const MarkdownAppSkillRegistry& skills = given ? *given : MarkdownAppSkillRegistry::shared();
    return planadjustments::normalizeWorkflowSteps(std::move(steps), appName, &skills);
}

WorkflowPlan CompanionManager::applyFocusContext(WorkflowPlan plan)
{
    if (!planadjustments::planUsesTextContext(plan)) {
        return plan;
    }
    const FocusHighlightWindowContext* window = nullptr;
    std::optional<FocusHighlightTextSelectionContext> selection;
    if (m_lastFocusHighlightContext && m_lastFocusHighlightContext->hoveredWindow
        && !m_lastFocusHighlightContext->hoveredWindow->appName.isEmpty()) {
        window = &*m_lastFocusHighlightContext->hoveredWindow;
        selection = m_lastFocusHighlightContext->textSelection;
    } else if (m_lastHoverWindowContext && m_lastHoverWindowContextDate
               && m_environment.clock->now() - *m_lastHoverWindowContextDate < kHoverContextValidity
               && !m_lastHoverWindowContext->appName.isEmpty()) {
        window = &*m_lastHoverWindowContext;
        selection = m_lastHoverTextSelectionContext;
    }
    if (!window) {
        return plan;
    }
    armTextReplacementForPlan(*window, selection, plan.steps);
    std::vector<WorkflowStep> steps = planadjustments::dropRedundantLeadingClick(
        std::move(plan.steps), selection ? std::optional(selection->selectedText) : std::nullopt);
    // The trace id stays: a harness client follows its plan by it.
    return WorkflowPlan{plan.goal, window->appName, std::move(steps), plan.traceID};
}

void CompanionManager::armTextReplacementForPlan(const FocusHighlightWindowContext& window,
                                                 const std::optional<FocusHighlightTextSelectionContext>& selection,
                                                 const std::vector<WorkflowStep>& steps)
{
    const bool editsSelection = std::any_of(steps.begin(), steps.end(), [](const WorkflowStep& step) {
        return planadjustments::stepEditsSelectedText(step);
    });
    if (!editsSelection || !selection || !selection->selectedTextRangeLocation || !selection->selectedTextRangeLength) {
        return;
    }
    const int location = *selection->selectedTextRangeLocation;
    const int length = *selection->selectedTextRangeLength;
    if (location < 0 || length < 1) {
        return;
    }
    try {
        ActionExecutor::shared().armTextReplacement(window.processIdentifier, location, length);
    } catch (const Error& error) {
        // Without an executor nothing will type either: the runner fails the
        // step and says why.
        console::writeLine(QStringLiteral("[FocusHighlight] cannot arm the text replacement: ")
                           + localizedDescription(error));
    }
}

void CompanionManager::handleResolvedPoint(const ElementResolver::Resolution& resolution)
{
    // The resolution is in global AppKit points already, as these fields and
    // the panel are: nothing is flipped.
    const Point point = resolution.globalScreenPoint;
    publish(Published::detectedElementScreenLocation, m_detectedElementScreenLocation, point);
    publish(Published::detectedElementDisplayFrame, m_detectedElementDisplayFrame, resolution.displayFrame);
    publish(Published::detectedElementBubbleText, m_detectedElementBubbleText, resolution.label);
    constexpr double half = kResolvedPointAvoidSide / 2;
    const Rect avoid = resolution.globalScreenRect.value_or(
        Rect(point.x - half, point.y - half, kResolvedPointAvoidSide, kResolvedPointAvoidSide));
    textCommandPanelManager().repositionPanel(avoid);
}

std::optional<CompanionScreenCapture> CompanionManager::latestVoiceCapture() const
{
    return m_voiceBackend ? m_voiceBackend->latestCapture() : std::nullopt;
}

}  // namespace diruzu
