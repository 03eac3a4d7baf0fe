#pragma once

// What starting the real coordinator asks of the process: the shared action
// executor, driving the desktop through the real driver, and a workflow
// runner on it. Header-only: each test program that starts a coordinator
// links the libraries these live in.

#include "actions/ActionExecutor.h"
#include "actions/RazovaActionDriver.h"
#include "companion/LastExternalApplication.h"
#include "core/Clock.h"
#include "core/NotificationCenter.h"
#include "workflow/WorkflowRunner.h"

#include <memory>

namespace diruzu::testing {

struct CoordinatorActionSetup {
    Clock* clock = nullptr;
    DesktopServices desktop;
    // Where the executor's and the runner's events go.
    EventRecorder* recorder = nullptr;
    // May be null where no plan runs.
    WorkflowPerception* perception = nullptr;
    // Where delivered actions are announced; may be null.
    NotificationCenter* notificationCenter = nullptr;
};

// Installs a new shared executor (replacing any) and returns a runner on it.
inline std::unique_ptr<WorkflowRunner> installCoordinatorActionServices(const CoordinatorActionSetup& setup)
{
    RazovaActionDriver::Environment driverEnvironment;
    driverEnvironment.driver = DriverEnvironment{setup.desktop, setup.clock};
    driverEnvironment.lastExternalApplication = [] { return LastExternalApplication::current(); };
    driverEnvironment.notificationCenter = setup.notificationCenter;
    ActionExecutor::installShared(
        std::make_unique<ActionExecutor>(std::make_unique<RazovaActionDriver>(driverEnvironment), *setup.recorder));

    WorkflowRunner::Environment runnerEnvironment;
    runnerEnvironment.clock = setup.clock;
    runnerEnvironment.desktop = setup.desktop;
    runnerEnvironment.executor = &ActionExecutor::shared();
    runnerEnvironment.recorder = setup.recorder;
    runnerEnvironment.perception = setup.perception;
    return std::make_unique<WorkflowRunner>(runnerEnvironment);
}

// The runner first: it holds the executor.
inline void releaseCoordinatorActionServices(std::unique_ptr<WorkflowRunner>& runner)
{
    runner.reset();
    ActionExecutor::releaseShared();
}

}  // namespace diruzu::testing
