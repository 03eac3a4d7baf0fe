#pragma once

// Records the action executor's events in the process-wide pipeline log, so
// that actions land in the same day files as every other event.

#include "actions/ActionEventRecorder.h"

namespace diruzu {

class PipelineActionEventRecorder final : public ActionEventRecorder {
public:
    // The pipeline log must be configured before the first event.
    void record(const QString& category, const QString& name, const QString& status,
                const std::optional<QString>& message, const ActionEventMetadata& metadata) override;
};

}  // namespace diruzu
