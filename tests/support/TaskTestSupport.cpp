#include "TaskTestSupport.h"

#include <QElapsedTimer>
#include <QThread>

namespace diruzu::testing {

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds watchdog)
{
    QElapsedTimer elapsed;
    elapsed.start();
    // Events are processed before the watchdog is looked at: a condition
    // that is slow to evaluate (under the sanitizers on a loaded machine it
    // can take longer than a short watchdog) must not keep the loop from
    // ever running.
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        if (elapsed.elapsed() > watchdog.count()) {
            return done();
        }
    }
    return true;
}

void pumpEvents()
{
    // Zero-time timers queue further zero-time timers; a few rounds settle them.
    for (int round = 0; round < 8; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

void advanceClock(ManualClock& clock, Nanoseconds duration)
{
    pumpEvents();
    clock.advance(duration);
    pumpEvents();
}

}  // namespace diruzu::testing
