#pragma once

// An event recorder for tests: keeps every event it is handed, in order.

#include "core/EventRecorder.h"

#include <QString>

#include <optional>
#include <vector>

namespace diruzu::testing {

struct RecordedEvent {
    QString category;
    QString name;
    QString status;
    std::optional<QString> message;
    EventMetadata metadata;
};

class RecordedEventList : public EventRecorder {
public:
    void record(const QString& category, const QString& name, const QString& status,
                const std::optional<QString>& message, const EventMetadata& metadata) override
    {
        events.push_back({category, name, status, message, metadata});
    }
    std::vector<RecordedEvent> events;
};

}  // namespace diruzu::testing
