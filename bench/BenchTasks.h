#pragma once

// Waiting for a task in a benchmark: the event loop runs (blocking until
// something arrives, so the pumping does not compete with the workers)
// until the task is done. The overload with a time limit returns at once
// when nothing is queued, which spun against the workers on one core.

#include "core/Task.h"

#include <QCoreApplication>

namespace diruzu::benchsupport {

template <typename T>
T awaitTask(Task<T> task)
{
    while (!task.isDone()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return task.result();
}

}  // namespace diruzu::benchsupport
