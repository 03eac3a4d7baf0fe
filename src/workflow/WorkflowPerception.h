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
#include "grounding/ScreenPointInspector.h"
#include "perception/AccessibilityTreeResolver.h"
#include "perception/CompanionScreenCapture.h"
#include "platform/AccessibilityService.h"
#include "platform/Workspace.h"

#include <QString>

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
};

}  // namespace diruzu
