#pragma once

// The recorder the application hands to every subsystem: it records into the
// process-wide pipeline log, so that all events land in the same list and day
// files. The log itself is made at the first event (the launch event).

#include "core/EventRecorder.h"

namespace diruzu {

class PipelineLogRecorder final : public EventRecorder {
public:
    // The pipeline log must be configured before the first event.
    void record(const QString& category, const QString& name, const QString& status,
                const std::optional<QString>& message, const EventMetadata& metadata) override;
};

}  // namespace diruzu
