#pragma once

// Waiting for a task in a benchmark: the event loop runs (blocking until
// something arrives, so the pumping does not compete with the workers)
// until the task is done.

#include "core/Task.h"

#include <QCoreApplication>

namespace diruzu::benchsupport {

template <typename T>
T awaitTask(Task<T> task)
{
    while (!task.isDone()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return task.result();
}

}  // namespace diruzu::benchsupport
