#include "TaskTestSupport.h"

#include <QElapsedTimer>
#include <QThread>

namespace diruzu::testing {

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds watchdog)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > watchdog.count()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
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
