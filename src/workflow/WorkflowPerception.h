#pragma once

// What the workflow runner asks of screen perception and target grounding,
// as one injected interface: the runner reaches those services only through
// it. The application implements it over the process-wide capture, stability
// monitor, mark registry, tree resolver, content-load waiter, element
// resolver and point inspector; tests script it.
//
// Points and rectangles are global AppKit points (origin at the primary
// display's bottom-left corner, y up). Everything runs on the main thread.

#include "core/Geometry.h"
#include "core/Task.h"
#include "grounding/ElementResolver.h"
#include "grounding/JevTargetArbitration.h"
#include "grounding/ScreenPointInspector.h"
#include "perception/AccessibilityTreeResolver.h"
#include "perception/CompanionScreenCapture.h"
#include "platform/AccessibilityService.h"
#include "platform/Workspace.h"
#include "workflowplan/WorkflowPlan.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace diruzu {

class WorkflowPerception {
public:
    virtual ~WorkflowPerception() = default;

    // ---- screenshots
    // One capture per display (the focus display first), without this
    // application's own windows; throws when nothing could be captured.
    virtual Task<std::vector<CompanionScreenCapture>> captureAllScreens() = 0;

    // ---- screen stability (the monitor polls while any reason is watched)
    virtual void beginWatching(QString reason) = 0;
    virtual void endWatching(QString reason) = 0;
    // Returns once the screen is stable or the timeout has passed; never fails.
    virtual Task<void> waitUntilStable(double timeoutSeconds) = 0;

    // ---- marks, applications and windows
    // The numbered mark last sent to the model (counted from 1), or none when
    // the list is older than 180 s or the number is outside it.
    virtual std::optional<AccessibilityTreeResolver::ElementMark> mark(int number) = 0;
    // The running, not terminated application that best matches a spoken name.
    virtual std::optional<RunningApplication> runningApplication(QString appHint) = 0;
    // Whether the app (any letter case) was flagged as having no accessibility
    // tree less than 600 s ago.
    virtual bool isFlaggedAsHavingNoAXTree(QString appName) = 0;
    // The process's on-screen windows at layer 0 of at least 100 × 100 points.
    virtual int onScreenWindows(ProcessId pid) = 0;

    // ---- the element resolver's explanations
    virtual std::optional<QString> lastResolutionFailureExplanation() = 0;
    virtual std::optional<QString> lastJevNoneFitsExplanation() = 0;
    virtual void clearLastJevNoneFitsExplanation() = 0;

    // ---- the point inspector
    virtual std::optional<ScreenPointInspector::Inspection> inspect(Point globalScreenPoint) = 0;
    virtual std::optional<ScreenPointInspector::Inspection> inspectLocalPerception(Point globalScreenPoint) = 0;
    // The element's frame from its position and size, or none.
    virtual std::optional<Rect> frame(AXElement element) = 0;

    // ---- grounding a step's target: the element a pointer step acts on, the
    // field, control or pane of a type, set-value or scroll step. Hint points are pixels of the capture's screenshot
    // (origin at its top-left corner). The tiered search for a label. The flags: the step gives a point of its own; the
    // target must be a field that takes text; the resolver holds a JEV none-fits explanation. Nothing found leaves its
    // reason in `lastResolutionFailureExplanation`.
    virtual Task<std::optional<ElementResolver::Resolution>>
    resolve(QString label, std::optional<Point> hintPointInPixels, std::optional<CompanionScreenCapture> capture,
            std::optional<QString> appName, std::optional<Point> previousStepResolvedPoint, bool hasOwnPoint,
            bool requiresTextField, bool hasJevNoneFitsExplanation) = 0;
    // Candidates for the label (only text inputs when asked), JEV choosing
    // when two or more remain; a none-fits verdict is kept in
    // `lastJevNoneFitsExplanation`.
    virtual Task<std::optional<ElementResolver::Resolution>>
    resolveWithArbitration(QString label, JevTargetArbitration::StepContext context,
                           std::optional<Point> hintPointInPixels, std::optional<CompanionScreenCapture> capture,
                           std::optional<QString> appName, bool limitsToTextInputRoles) = 0;
    // The voice assist's context for arbitrating this step, or none (no
    // step, no JEV key, no spoken task).
    virtual std::optional<JevTargetArbitration::StepContext>
    stepContext(std::optional<WorkflowStep> step, std::optional<WorkflowPlan> plan, QString label) = 0;
    // Searches the app's accessibility tree for the label until found or the
    // timeout has passed (none at once for an app flagged as having none).
    virtual Task<std::optional<ElementResolver::Resolution>> pollAccessibilityTree(QString label,
                                                                                   std::optional<QString> appName,
                                                                                   double timeoutSeconds,
                                                                                   double pollIntervalSeconds) = 0;
    // The local perception cache's target named by the identifier or mark.
    virtual std::optional<ElementResolver::Resolution>
    resolveExactLocalTarget(std::optional<QString> targetID, std::optional<std::int64_t> targetMark, QString label) = 0;
    // A point in the capture's screenshot pixels (top-left origin), clamped
    // to the screenshot, as a global point on the capture's display.
    virtual ElementResolver::Resolution rawLLMResolution(Point pointInPixels, QString label,
                                                         CompanionScreenCapture capture) = 0;
};

}  // namespace diruzu
