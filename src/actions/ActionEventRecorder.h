#pragma once

// Where the executor records its action events: the pipeline event log in
// the application, a list in tests. Kept as an interface so this library
// does not depend on the application shell that owns the log.

#include <QMap>
#include <QString>

#include <optional>

namespace diruzu {

// Further facts of an action event, keys in snake_case, values text.
using ActionEventMetadata = QMap<QString, QString>;

class ActionEventRecorder {
public:
    virtual ~ActionEventRecorder() = default;
    // Main thread only; never fails and never waits.
    virtual void record(const QString& category, const QString& name, const QString& status,
                        const std::optional<QString>& message, const ActionEventMetadata& metadata) = 0;
};

}  // namespace diruzu
