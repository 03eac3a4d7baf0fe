#pragma once

// A view's redraw after its model announced a change: models announce
// before they write, so the view reads them a turn later, once however many
// announcements came in between.

#include <QObject>

#include <functional>

namespace diruzu {

class CompanionManager;

class QueuedRefresh {
public:
    // `refresh` runs on `context`'s thread while `context` exists.
    QueuedRefresh(QObject* context, std::function<void()> refresh);

    void request();
    // Runs the refresh now (a queued one still runs, and finds nothing new).
    void runNow();
    // Requests a refresh at every announcement of the coordinator.
    void followCompanion(CompanionManager& companionManager);

private:
    QObject* m_context;
    std::function<void()> m_refresh;
    bool m_queued = false;
};

}  // namespace diruzu
