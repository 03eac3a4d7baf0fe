#include "settings/DiruzuLogsWindowView.h"

#include "eventlog/PipelineLogStore.h"
#include "eventlog/StrictUtf8.h"
#include "platform/FileViewer.h"
#include "ui/CompanionPanelSymbols.h"
#include "ui/PasteboardTextEditing.h"

#include <QButtonGroup>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include <initializer_list>

namespace diruzu {

namespace {

using LogsShownKeys = QSet<QString>;

// The value of `key` when present and not empty; the key then counts as shown.
std::optional<QString> logsMetadataValue(const PipelineLogMetadata& metadata, const QString& key, LogsShownKeys& shown)
{
    const auto found = metadata.constFind(key);
    if (found == metadata.cend() || found.value().isEmpty()) {
        return std::nullopt;
    }
    shown.insert(key);
    return found.value();
}

// The first of `keys` with a value; only that key counts as shown.
std::optional<QString> logsFirstMetadataValue(const PipelineLogMetadata& metadata,
                                              std::initializer_list<const char*> keys, LogsShownKeys& shown)
{
    for (const char* key : keys) {
        if (auto value = logsMetadataValue(metadata, QString::fromLatin1(key), shown)) {
            return value;
        }
    }
    return std::nullopt;
}

std::optional<QString> logsPointText(const PipelineLogMetadata& metadata, LogsShownKeys& shown)
{
    const auto x = logsFirstMetadataValue(metadata, {"resolved_x", "x"}, shown);
    const auto y = logsFirstMetadataValue(metadata, {"resolved_y", "y"}, shown);
    if (!x || !y) {
        return std::nullopt;
    }
    return *x + QLatin1Char(',') + *y;
}

using LogsField = std::pair<const char*, std::optional<QString>>;

void appendLogsDetailSection(QStringList& lines, const char* section, std::initializer_list<LogsField> fields)
{
    QStringList parts;
    for (const auto& [label, value] : fields) {
        if (value && !value->isEmpty()) {
            parts.append(QString::fromLatin1(label) + QLatin1Char('=') + *value);
        }
    }
    if (!parts.isEmpty()) {
        lines.append(QStringLiteral("  ") + QString::fromLatin1(section) + QStringLiteral(": ")
                     + parts.join(QStringLiteral("  ")));
    }
}

QString logsKeyText(const char* key)
{
    return QString::fromLatin1(key);
}

}  // namespace

QString diruzuLogDisplayModeRawValue(DiruzuLogDisplayMode mode)
{
    return mode == DiruzuLogDisplayMode::raw ? QStringLiteral("raw") : QStringLiteral("pretty");
}

std::optional<DiruzuLogDisplayMode> diruzuLogDisplayModeFromRawValue(const QString& rawValue)
{
    if (rawValue == QLatin1String("pretty")) {
        return DiruzuLogDisplayMode::pretty;
    }
    if (rawValue == QLatin1String("raw")) {
        return DiruzuLogDisplayMode::raw;
    }
    return std::nullopt;
}

const QSet<QString>& DiruzuLogsWindowView::hiddenMetadataKeys()
{
    static const QSet<QString> keys = {
        QStringLiteral("active_app"),
        QStringLiteral("allow_screenshot_planning"),
        QStringLiteral("box_2d"),
        QStringLiteral("display_frame"),
        QStringLiteral("execute"),
        QStringLiteral("frontmost_app"),
        QStringLiteral("frontmost_bundle"),
        QStringLiteral("frontmost_pid"),
        QStringLiteral("label"),
        QStringLiteral("matched_source"),
        QStringLiteral("operation_token"),
        QStringLiteral("paused"),
        QStringLiteral("resolution_source"),
        QStringLiteral("resolved_label"),
        QStringLiteral("resolved_rect"),
        QStringLiteral("resolved_x"),
        QStringLiteral("resolved_y"),
        QStringLiteral("resolving"),
        QStringLiteral("source"),
        QStringLiteral("step_id"),
        QStringLiteral("target_app"),
        QStringLiteral("target_bundle"),
        QStringLiteral("target_id"),
        QStringLiteral("target_label"),
        QStringLiteral("target_mark"),
        QStringLiteral("trace_id"),
        QStringLiteral("target_pid"),
        QStringLiteral("value_preview"),
        QStringLiteral("x"),
        QStringLiteral("y"),
    };
    return keys;
}

QString DiruzuLogsWindowView::rawLine(const PipelineLogEvent& event)
{
    try {
        const std::string line = event.encodedLine();
        return decodeStrictUtf8(QByteArray::fromStdString(line)).value_or(QStringLiteral("{}"));
    } catch (...) {
        return QStringLiteral("{}");
    }
}

QString DiruzuLogsWindowView::prettyLine(const PipelineLogEvent& event)
{
    QStringList lines;
    lines.append(event.timestamp + QStringLiteral(" [") + event.status.toUpper() + QStringLiteral("] ") + event.category
                 + QLatin1Char('.') + event.name);
    if (event.message && !event.message->isEmpty()) {
        lines.append(QStringLiteral("  msg: ") + *event.message);
    }
    const PipelineLogMetadata& m = event.metadata;
    LogsShownKeys shown;
    // Each section's fields are read in order, so the keys count as shown in
    // the order the table names them.
    appendLogsDetailSection(lines, "trace", {{"id", logsMetadataValue(m, logsKeyText("trace_id"), shown)}});
    {
        auto goal = logsMetadataValue(m, logsKeyText("goal"), shown);
        auto app = logsFirstMetadataValue(m, {"app", "target_app", "active_app"}, shown);
        auto action = logsMetadataValue(m, logsKeyText("action_type"), shown);
        appendLogsDetailSection(lines, "task", {{"goal", goal}, {"app", app}, {"action", action}});
    }
    {
        auto index = logsMetadataValue(m, logsKeyText("active_step_index"), shown);
        auto count = logsMetadataValue(m, logsKeyText("step_count"), shown);
        auto id = logsMetadataValue(m, logsKeyText("step_id"), shown);
        appendLogsDetailSection(lines, "step", {{"index", index}, {"count", count}, {"id", id}});
    }
    {
        auto label = logsFirstMetadataValue(m, {"resolved_label", "target_label", "label"}, shown);
        auto mark = logsMetadataValue(m, logsKeyText("target_mark"), shown);
        auto id = logsMetadataValue(m, logsKeyText("target_id"), shown);
        auto source = logsFirstMetadataValue(m, {"resolution_source", "source", "matched_source"}, shown);
        appendLogsDetailSection(lines, "target", {{"label", label}, {"mark", mark}, {"id", id}, {"source", source}});
    }
    {
        auto point = logsPointText(m, shown);
        auto rect = logsMetadataValue(m, logsKeyText("resolved_rect"), shown);
        auto box = logsMetadataValue(m, logsKeyText("box_2d"), shown);
        appendLogsDetailSection(lines, "geometry", {{"point", point}, {"rect", rect}, {"box", box}});
    }
    {
        auto reason = logsMetadataValue(m, logsKeyText("reason"), shown);
        auto changed = logsMetadataValue(m, logsKeyText("state_changed"), shown);
        auto accepted = logsMetadataValue(m, logsKeyText("accepted_steps"), shown);
        auto ignored = logsMetadataValue(m, logsKeyText("ignored_steps"), shown);
        auto targets = logsFirstMetadataValue(m, {"latest_target_count", "target_count", "candidate_count"}, shown);
        appendLogsDetailSection(lines, "result",
                                {{"reason", reason},
                                 {"changed", changed},
                                 {"accepted", accepted},
                                 {"ignored", ignored},
                                 {"targets", targets}});
    }
    {
        auto frontmost = logsMetadataValue(m, logsKeyText("frontmost_app"), shown);
        auto pid = logsMetadataValue(m, logsKeyText("frontmost_pid"), shown);
        auto bundle = logsMetadataValue(m, logsKeyText("frontmost_bundle"), shown);
        appendLogsDetailSection(lines, "context", {{"frontmost", frontmost}, {"pid", pid}, {"bundle", bundle}});
    }
    const QSet<QString>& hidden = hiddenMetadataKeys();
    bool hasMeta = false;
    // The map keeps its keys in ascending order.
    for (auto it = m.cbegin(); it != m.cend(); ++it) {
        if (shown.contains(it.key()) || hidden.contains(it.key())) {
            continue;
        }
        if (!hasMeta) {
            lines.append(QStringLiteral("  meta:"));
            hasMeta = true;
        }
        lines.append(QStringLiteral("    ") + it.key() + QStringLiteral(": ") + it.value());
    }
    return lines.join(QLatin1Char('\n'));
}

namespace {

// Whether any of the event's texts holds `query` (already trimmed; compared
// without case). Testing the raw line first or last gives the same answer,
// so it comes last: it is the one that must be built, and it is kept in
// `raw` for the caller.
bool logsEventMatchesQuery(const PipelineLogEvent& event, const QString& query, std::optional<QString>& raw)
{
    const auto holds = [&query](const QString& text) { return text.contains(query, Qt::CaseInsensitive); };
    if (holds(event.category) || holds(event.name) || holds(event.status) || (event.message && holds(*event.message))) {
        return true;
    }
    for (const QString& value : event.metadata) {
        if (holds(value)) {
            return true;
        }
    }
    raw = DiruzuLogsWindowView::rawLine(event);
    return holds(*raw);
}

}  // namespace

bool DiruzuLogsWindowView::eventMatches(const PipelineLogEvent& event, const QString& filterText)
{
    const QString query = filterText.trimmed();
    std::optional<QString> raw;
    return query.isEmpty() || logsEventMatchesQuery(event, query, raw);
}

QList<PipelineLogEvent> DiruzuLogsWindowView::filteredEvents(const QList<PipelineLogEvent>& events,
                                                             const QString& filterText)
{
    QList<PipelineLogEvent> passed;
    for (const PipelineLogEvent& event : events) {
        if (eventMatches(event, filterText)) {
            passed.append(event);
        }
    }
    return passed;
}

namespace {

// The block as the text area's document holds it: the document makes
// "\r\n" one line break (one position for two characters) and a lone "\r"
// one too, and a dropped block's length must count the document's
// positions, or each CR LF in it takes a character of the next block away.
QString logsDocumentText(QString block)
{
    if (block.contains(QLatin1Char('\r'))) {
        block.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        block.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    }
    return block;
}

// The event's block in `mode`, or nothing when the filter's `query`
// (already trimmed) drops it.
std::optional<QString> logsShownBlock(const PipelineLogEvent& event, const QString& query, DiruzuLogDisplayMode mode)
{
    std::optional<QString> raw;
    if (!query.isEmpty() && !logsEventMatchesQuery(event, query, raw)) {
        return std::nullopt;
    }
    if (mode == DiruzuLogDisplayMode::pretty) {
        return logsDocumentText(DiruzuLogsWindowView::prettyLine(event));
    }
    return logsDocumentText(raw ? *raw : DiruzuLogsWindowView::rawLine(event));
}

// How many of the `beforeSize` events the store dropped from its front
// when the rest of them lead its `nowSize` events unchanged; nothing when
// the list is otherwise different.
std::optional<qsizetype> logsDroppedFront(PipelineLogStore::EventsPosition before, qsizetype beforeSize,
                                          PipelineLogStore::EventsPosition now, qsizetype nowSize)
{
    if (beforeSize == 0 || nowSize == 0 || before.revision != now.revision
        || now.firstSequence < before.firstSequence) {
        return std::nullopt;
    }
    const auto dropped = static_cast<qsizetype>(now.firstSequence - before.firstSequence);
    const qsizetype kept = beforeSize - dropped;
    if (kept <= 0 || kept > nowSize) {
        return std::nullopt;
    }
    return dropped;
}

}  // namespace

DiruzuLogsWindowView::ShownChange DiruzuLogsWindowView::rebuild(ShownBuild& build,
                                                                const QList<PipelineLogEvent>& events,
                                                                PipelineLogStore::EventsPosition position,
                                                                const QString& filterText, DiruzuLogDisplayMode mode)
{
    const QString query = filterText.trimmed();
    const QString separator = mode == DiruzuLogDisplayMode::pretty ? QStringLiteral("\n\n") : QStringLiteral("\n");
    std::optional<qsizetype> dropped;
    if (build.isBuilt && build.query == query && build.mode == mode) {
        dropped = logsDroppedFront(build.position, build.size, position, events.size());
    }
    if (dropped) {
        qsizetype removedLength = 0;
        qsizetype removedCount = 0;
        for (qsizetype index = 0; index < *dropped; ++index) {
            if (build.blockLengths[index] >= 0) {
                // A later block is kept (below), so a separator follows.
                removedLength += build.blockLengths[index] + separator.size();
                ++removedCount;
            }
        }
        if (build.count > removedCount) {
            ShownChange change{false, removedLength, QString()};
            std::vector<qsizetype> lengths(build.blockLengths.begin() + *dropped, build.blockLengths.end());
            qsizetype count = build.count - removedCount;
            for (qsizetype index = build.size - *dropped; index < events.size(); ++index) {
                const std::optional<QString> block = logsShownBlock(events[index], query, mode);
                lengths.push_back(block ? block->size() : -1);
                if (block) {
                    change.appended += separator + *block;
                    ++count;
                }
            }
            build.text = build.text.sliced(removedLength) + change.appended;
            build.position = position;
            build.size = events.size();
            build.blockLengths = std::move(lengths);
            build.count = count;
            return change;
        }
    }
    QStringList parts;
    parts.reserve(events.size());
    build.blockLengths.clear();
    build.blockLengths.reserve(static_cast<std::size_t>(events.size()));
    for (const PipelineLogEvent& event : events) {
        std::optional<QString> block = logsShownBlock(event, query, mode);
        build.blockLengths.push_back(block ? block->size() : -1);
        if (block) {
            parts.append(std::move(*block));
        }
    }
    build.position = position;
    build.size = events.size();
    build.query = query;
    build.mode = mode;
    build.text = parts.join(separator);
    build.count = parts.size();
    build.isBuilt = true;
    return ShownChange{};
}

DiruzuLogsWindowView::Shown DiruzuLogsWindowView::shownText(const QList<PipelineLogEvent>& events,
                                                            const QString& filterText, DiruzuLogDisplayMode mode)
{
    ShownBuild build;
    rebuild(build, events, {}, filterText, mode);
    return {build.text, build.count};
}

QString DiruzuLogsWindowView::rawText(const QList<PipelineLogEvent>& events, const QString& filterText)
{
    return shownText(events, filterText, DiruzuLogDisplayMode::raw).text;
}

QString DiruzuLogsWindowView::prettyText(const QList<PipelineLogEvent>& events, const QString& filterText)
{
    return shownText(events, filterText, DiruzuLogDisplayMode::pretty).text;
}

DiruzuLogsWindowView::DiruzuLogsWindowView(PipelineLogStore& logStore, FileViewer& fileViewer, Pasteboard* pasteboard,
                                           QWidget* parent)
    : QWidget(parent), m_logStore(logStore), m_fileViewer(fileViewer), m_pasteboard(pasteboard),
      m_filterField(new QLineEdit()), m_countLabel(new QLabel()), m_modeSegments(new QButtonGroup(this)),
      m_copyButton(new QToolButton()), m_reloadButton(new QToolButton()), m_revealButton(new QToolButton()),
      m_textArea(new QPlainTextEdit()), m_redraw(this, [this] { redraw(); })
{
    setMinimumSize(760, 460);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* toolbar = new QWidget();
    auto* row = new QHBoxLayout(toolbar);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(10);
    m_filterField->setPlaceholderText(QStringLiteral("Filter events"));
    m_filterField->setAccessibleName(QStringLiteral("Filter"));
    m_filterField->setMaximumWidth(260);
    editThroughPasteboard(*m_filterField, m_pasteboard);
    row->addWidget(m_filterField);
    QFont countFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    countFont.setPointSize(11);
    m_countLabel->setFont(countFont);
    // As wide as the longest count the store can show: the picker and the
    // buttons after the count stay where they are as events come in.
    const QString longestCount = QStringLiteral("%1 of %1").arg(m_logStore.maximumInMemoryEvents());
    m_countLabel->setMinimumWidth(QFontMetrics(countFont).horizontalAdvance(longestCount));
    row->addWidget(m_countLabel);
    auto* picker = new QWidget();
    picker->setAccessibleName(QStringLiteral("Format"));
    auto* pickerRow = new QHBoxLayout(picker);
    pickerRow->setContentsMargins(0, 0, 0, 0);
    pickerRow->setSpacing(0);
    for (const auto& [mode, title] :
         {std::pair{DiruzuLogDisplayMode::pretty, "Pretty"}, std::pair{DiruzuLogDisplayMode::raw, "Raw"}}) {
        auto* segment = new QPushButton(QString::fromLatin1(title));
        segment->setCheckable(true);
        m_modeSegments->addButton(segment, static_cast<int>(mode));
        pickerRow->addWidget(segment);
    }
    m_modeSegments->button(static_cast<int>(DiruzuLogDisplayMode::pretty))->setChecked(true);
    row->addWidget(picker);
    for (const auto& [button, title, symbol] :
         {std::tuple{m_copyButton, "Copy", "doc.on.doc"}, std::tuple{m_reloadButton, "Reload", "arrow.clockwise"},
          std::tuple{m_revealButton, "Show in Finder", "folder"}}) {
        button->setToolTip(QString::fromLatin1(title));
        button->setAccessibleName(QString::fromLatin1(title));
        button->setProperty("symbol", QString::fromLatin1(symbol));
        button->setText(QString::fromLatin1(title));
        // The symbol alone shows; the title is the tooltip and what
        // accessibility reads.
        showPanelSymbolAsIcon(*button, QString::fromLatin1(symbol));
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        row->addWidget(button);
    }
    row->addStretch();
    column->addWidget(toolbar);
    auto* divider = new QFrame();
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);

    QFont textFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    textFont.setPointSize(11);
    m_textArea->setFont(textFont);
    m_textArea->setReadOnly(true);
    m_textArea->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_textArea->setFrameShape(QFrame::NoFrame);
    m_textArea->setStyleSheet(QStringLiteral("QPlainTextEdit { padding: 4px 8px 0px 8px; }"));
    // Only this view writes the text, and a read-only text has nothing to
    // undo: the edits that keep it current are not kept for an undo.
    m_textArea->setUndoRedoEnabled(false);
    editThroughPasteboard(*m_textArea, m_pasteboard);
    column->addWidget(m_textArea, 1);

    connect(m_filterField, &QLineEdit::textEdited, this, [this](const QString& text) { setFilterText(text); });
    connect(m_modeSegments, &QButtonGroup::idClicked, this,
            [this](int id) { setDisplayMode(static_cast<DiruzuLogDisplayMode>(id)); });
    connect(m_copyButton, &QToolButton::clicked, this, [this] { copyDisplayedText(); });
    connect(m_reloadButton, &QToolButton::clicked, this, [this] { reload(); });
    connect(m_revealButton, &QToolButton::clicked, this, [this] { showLogFolder(); });
    connect(&m_logStore, &PipelineLogStore::eventsChanged, this, [this] { m_redraw.request(); });
    connect(&m_logStore, &PipelineLogStore::currentLogFilePathChanged, this, [this] { m_redraw.request(); });
    connect(m_textArea->document(), &QTextDocument::contentsChange, this, [this] {
        if (!m_isWritingArea) {
            m_areaHoldsText = false;
        }
    });
    redraw();
}

void DiruzuLogsWindowView::setFilterText(const QString& text)
{
    m_filterText = text;
    if (m_filterField->text() != text) {
        m_filterField->setText(text);
    }
    m_redraw.request();
}

void DiruzuLogsWindowView::setDisplayMode(DiruzuLogDisplayMode mode)
{
    m_displayMode = mode;
    m_modeSegments->button(static_cast<int>(mode))->setChecked(true);
    m_redraw.request();
}

QAbstractButton& DiruzuLogsWindowView::modeSegment(DiruzuLogDisplayMode mode) const
{
    return *m_modeSegments->button(static_cast<int>(mode));
}

QString DiruzuLogsWindowView::displayedText() const
{
    return shownText(m_logStore.events(), m_filterText, m_displayMode).text;
}

QString DiruzuLogsWindowView::countText() const
{
    return countText(shownText(m_logStore.events(), m_filterText, m_displayMode).count);
}

QString DiruzuLogsWindowView::countText(qsizetype shownCount) const
{
    return QStringLiteral("%1 of %2").arg(shownCount).arg(m_logStore.events().size());
}

void DiruzuLogsWindowView::copyDisplayedText()
{
    copyPlainTextToPasteboard(m_pasteboard, displayedText());
}

void DiruzuLogsWindowView::reload()
{
    m_logStore.reloadFromDisk();
    // Drawn at once: a window put on screen shows the reloaded events in
    // its first pixels.
    m_redraw.runNow();
}

void DiruzuLogsWindowView::showLogFolder()
{
    m_fileViewer.activateFileViewerSelecting({m_logStore.logDirectoryURL()});
}

void DiruzuLogsWindowView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The style sheet's padding, once applied, has the style fill the
    // text's background rather than the text itself. Filled by the text
    // again, in the same colour, the same pixels show, and the window's host
    // knows them opaque: it clears nothing under the text before drawing it,
    // most of the window.
    m_textArea->viewport()->setAttribute(Qt::WA_StyledBackground, false);
    m_textArea->viewport()->setAutoFillBackground(true);
    reload();
}

void DiruzuLogsWindowView::redraw()
{
    showInTextArea(rebuild(m_shown, m_logStore.events(), m_logStore.eventsPosition(), m_filterText, m_displayMode));
    m_countLabel->setText(countText(m_shown.count));
    setToolTip(m_logStore.currentLogFilePath());
}

void DiruzuLogsWindowView::showInTextArea(const ShownChange& change)
{
    const QString& text = m_shown.text;
    m_isWritingArea = true;
    if (m_areaHoldsText && !change.isWhole) {
        if (change.removedLength > 0 || !change.appended.isEmpty()) {
            QTextCursor edit(m_textArea->document());
            if (change.removedLength > 0) {
                edit.setPosition(change.removedLength, QTextCursor::KeepAnchor);
                edit.removeSelectedText();
            }
            if (!change.appended.isEmpty()) {
                edit.movePosition(QTextCursor::End);
                edit.insertText(change.appended);
            }
            // As after setting the whole text: the caret, with no selection,
            // and the view at the start.
            m_textArea->moveCursor(QTextCursor::Start);
            m_textArea->verticalScrollBar()->setValue(0);
            m_textArea->horizontalScrollBar()->setValue(0);
            m_textArea->document()->setModified(false);
        }
    } else if (m_areaHoldsText ? m_areaText != text : m_textArea->toPlainText() != text) {
        // An unchanged text keeps its scroll position and selection.
        m_textArea->setPlainText(text);
    }
    m_isWritingArea = false;
    m_areaText = text;
    m_areaHoldsText = true;
}

}  // namespace diruzu
