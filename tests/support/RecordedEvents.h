#pragma once

// An event recorder that keeps every event it is given, for tests that check
// what a component recorded.

#include "core/EventRecorder.h"

#include <QString>
#include <QStringList>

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

class RecordedEvents final : public EventRecorder {
public:
    void record(const QString& category, const QString& name, const QString& status,
                const std::optional<QString>& message, const EventMetadata& metadata) override
    {
        events.push_back({category, name, status, message, metadata});
    }
    // "name/status" of each event of the category, in order.
    QStringList names(const QString& category = QStringLiteral("workflow")) const
    {
        QStringList result;
        for (const auto& event : events) {
            if (event.category == category) {
                result.append(event.name + QLatin1Char('/') + event.status);
            }
        }
        return result;
    }
    std::vector<RecordedEvent> named(const QString& name, const QString& category = QStringLiteral("workflow")) const
    {
        std::vector<RecordedEvent> result;
        for (const auto& event : events) {
            if (event.category == category && event.name == name) {
                result.push_back(event);
            }
        }
        return result;
    }
    std::vector<RecordedEvent> events;
};

}  // namespace diruzu::testing
