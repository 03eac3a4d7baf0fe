#include "app/PipelineLogRecorder.h"

#include "eventlog/PipelineLogStore.h"

namespace diruzu {

void PipelineLogRecorder::record(const QString& category, const QString& name, const QString& status,
                                 const std::optional<QString>& message, const EventMetadata& metadata)
{
    PipelineLogStore::shared().record(category, name, status, message, metadata);
}

}  // namespace diruzu
