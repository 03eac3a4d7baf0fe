#include "engine/DiruzuEngine.h"

#include "workflowplan/WorkflowStep.h"

namespace diruzu {

DiruzuHighlightSourceResponse DiruzuEngine::resolveHighlightSource(const DiruzuHighlightSourceRequest& request)
{
    const QString traceID = firstNonEmptyTrimmed({request.traceID, request.trace_id})
                                .value_or(WorkflowStep::makeID(QStringLiteral("source")));
    const auto path = firstNonEmptyTrimmed({request.sourceFilePath, request.source_file_path});
    const auto highlight = m_highlightServices.currentFocusHighlightContext
        ? m_highlightServices.currentFocusHighlightContext()
        : std::nullopt;
    const auto target = m_providers.currentTargetApplication ? m_providers.currentTargetApplication() : std::nullopt;

    const HighlightSourceResolver resolver({m_highlightServices.accessibility, m_highlightServices.displays,
                                            m_services.workspace, m_highlightServices.appScripting});
    DiruzuHighlightSourceResolution resolution = resolver.resolveHighlightedSource(path, highlight, target);

    const EventMetadata metadata{
        {QStringLiteral("trace_id"), traceID},
        {QStringLiteral("source_kind"), resolution.kind},
        {QStringLiteral("content_category"), resolution.contentCategory},
        {QStringLiteral("file_path"), resolution.filePath.value_or(QStringLiteral("none"))},
        {QStringLiteral("source_url"), resolution.sourceURL.value_or(QStringLiteral("none"))},
        {QStringLiteral("tool_count"), QString::number(resolution.tools.size())},
    };
    record(QStringLiteral("resolve_highlight_source"), resolution.ok ? QStringLiteral("ok") : QStringLiteral("failed"),
           resolution.message, metadata);
    return {resolution.ok, traceID, std::move(resolution)};
}

}  // namespace diruzu
