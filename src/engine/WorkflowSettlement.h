#pragma once

// Turns the shared workflow runner's progress on the step its caller has
// just started into one answer: completed, paused, failed, cancelled, or
// timed out after 7.0 s. The wait takes the runner's current operation
// token at entry and judges that plan alone, so a plan stopped or replaced
// by someone else reads as cancelled, never as completed. It changes the
// runner only when its own task is cancelled, and then only while its plan
// is still the current one.

#include "core/Task.h"
#include "engine/DiruzuEngineRecords.h"

namespace diruzu {

class Clock;
class WorkflowRunner;

inline constexpr double kWorkflowSettlementTimeoutSeconds = 7.0;

// Polls at once, then every 100 ms on the clock (counted from the start, so
// the polls do not drift) until the runner settles or the deadline passes.
// Never fails.
Task<DiruzuEngineWorkflowOutcome> waitForWorkflowSettlement(WorkflowRunner* runner, Clock* clock);

}  // namespace diruzu
