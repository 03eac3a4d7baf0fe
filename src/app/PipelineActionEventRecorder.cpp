#include "app/PipelineActionEventRecorder.h"

#include "eventlog/PipelineLogStore.h"

namespace diruzu {

void PipelineActionEventRecorder::record(const QString& category, const QString& name, const QString& status,
                                         const std::optional<QString>& message, const ActionEventMetadata& metadata)
{
    PipelineLogStore::shared().record(category, name, status, message, metadata);
}

}  // namespace diruzu
