#pragma once

// Where a component records its pipeline events. Every subsystem that
// records is handed one: the application hands each the same recorder, which
// writes into its event log; tests hand a list or a log of their own. The
// interface lives here, below every subsystem, so that none of them depends
// on the application shell that owns the log.

#include <QMap>
#include <QString>

#include <optional>

namespace diruzu {

// Further facts of an event, keys in snake_case, values text.
using EventMetadata = QMap<QString, QString>;

class EventRecorder {
public:
    virtual ~EventRecorder() = default;
    // Main thread only; never fails and never waits.
    virtual void record(const QString& category, const QString& name, const QString& status,
                        const std::optional<QString>& message, const EventMetadata& metadata) = 0;
};

}  // namespace diruzu
