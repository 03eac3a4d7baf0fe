#include "eventlog/PipelineLogStore.h"

#include "eventlog/KeyRedaction.h"
#include "eventlog/StoredEventsReader.h"
#include "eventlog/StrictUtf8.h"
#include "core/Clock.h"
#include "core/Console.h"
#include "core/Text.h"
#include "platform/SettingsStore.h"
#include "platform/Workspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cassert>
#include <memory>
#include <utility>
#include <vector>

namespace diruzu {

// File state of the day-file writer; touched only on the disk worker.
struct PipelineLogStore::DiskState {
    QFile openLogFile;
    QString openLogFilePath;
    qint64 sizeAfterLastWrite = -1;
    SettingsStore* settings = nullptr;

    void writeLines(const std::vector<std::pair<QByteArray, QString>>& lines)
    {
        // Consecutive lines for one day file go out in one write.
        QByteArray run;
        const QString* runPath = nullptr;
        for (const auto& [line, path] : lines) {
            if (runPath && *runPath != path) {
                writeLine(run, *runPath);
                run.clear();
            }
            run.append(line);
            runPath = &path;
        }
        if (runPath) {
            writeLine(run, *runPath);
        }
    }

    void closeOpenFile()
    {
        if (openLogFile.isOpen()) {
            openLogFile.close();
        }
        openLogFilePath.clear();
        sizeAfterLastWrite = -1;
    }

    void failWrite(const QString& description)
    {
        closeOpenFile();
        console::writeLine(QStringLiteral("[PipelineLog] failed to write log event: ") + description);
    }

    void writeLine(const QByteArray& line, const QString& path)
    {
        if (!openLogFile.isOpen() || openLogFilePath != path) {
            closeOpenFile();
            const QString folder = QFileInfo(path).absolutePath();
            if (!QDir().mkpath(folder)) {
                failWrite(QStringLiteral("The folder “%1” could not be created.").arg(folder));
                return;
            }
            openLogFile.setFileName(path);
            // ReadWrite creates a missing file and never truncates.
            if (!openLogFile.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
                failWrite(openLogFile.errorString());
                return;
            }
            openLogFilePath = path;
        }
        QByteArray bytes;
        const qint64 size = openLogFile.size();
        // When the file still ends where this writer's last line ended, that
        // line's feed is known to be there; only then is the check skipped.
        if (size > 0 && size != sizeAfterLastWrite) {
            // A crash can leave the last line without its line feed; end that
            // line first so this event is not glued onto it and lost.
            char last = 0;
            if (!openLogFile.seek(size - 1) || openLogFile.read(&last, 1) != 1) {
                failWrite(openLogFile.errorString());
                return;
            }
            if (last != '\n') {
                bytes.reserve(line.size() + 1);
                bytes.append('\n');
            }
        }
        bytes.append(line);
        if (!openLogFile.seek(size) || openLogFile.write(bytes) != bytes.size()) {
            failWrite(openLogFile.errorString());
            return;
        }
        sizeAfterLastWrite = line.endsWith('\n') ? size + bytes.size() : -1;
    }

    void redactLogFiles(const QStringList& files)
    {
        bool allSucceeded = true;
        for (const QString& path : files) {
            const QString fileName = QFileInfo(path).fileName();
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                allSucceeded = false;
                continue;
            }
            const QByteArray original = file.readAll();
            if (file.error() != QFileDevice::NoError) {
                allSucceeded = false;
                continue;
            }
            file.close();
            const QList<QByteArray> pieces = original.split('\n');
            QByteArray joined;
            joined.reserve(original.size());
            for (qsizetype i = 0; i < pieces.size(); ++i) {
                if (i > 0) {
                    joined.append('\n');
                }
                joined.append(redactStoredLine(pieces[i]));
            }
            if (joined == original) {
                continue;
            }
            QSaveFile out(path);
            if (out.open(QIODevice::WriteOnly) && out.write(joined) == joined.size() && out.commit()) {
                console::writeLine(QStringLiteral("[PipelineLog] redacted key-shaped strings in ") + fileName);
            } else {
                console::writeLine(
                    QStringLiteral("[PipelineLog] could not rewrite %1: %2").arg(fileName, out.errorString()));
                allSucceeded = false;
            }
        }
        if (allSucceeded && settings) {
            // The settings store is safe to use from this worker.
            settings->setValue(QString::fromLatin1(kRewriteDoneSettingKey), PropertyValue(true));
        }
    }
};

namespace {

struct SharedStore {
    std::optional<PipelineLogStore::Environment> environment;
    std::unique_ptr<PipelineLogStore> store;
};

SharedStore& sharedStore()
{
    static SharedStore shared;
    return shared;
}

}  // namespace

PipelineLogStore::PipelineLogStore(Environment environment, QObject* parent)
    : QObject(parent), m_environment(std::move(environment)), m_disk(std::make_shared<DiskState>()),
      m_diskWriteQueue(std::make_unique<SerialWorkerQueue>())
{
    assert(m_environment.clock);
    m_disk->settings = m_environment.settings;
    ensureLogDirectory();
    m_currentLogFilePath = logFileURL();
    pruneOldLogFiles();
    redactOldLogFilesIfNeeded();
    reloadFromDisk();
}

PipelineLogStore::~PipelineLogStore()
{
    flushPendingLines();
    m_diskWriteQueue.reset();
}

void PipelineLogStore::configureShared(Environment environment)
{
    SharedStore& shared = sharedStore();
    shared.store.reset();
    shared.environment = std::move(environment);
}

PipelineLogStore& PipelineLogStore::shared()
{
    SharedStore& shared = sharedStore();
    if (!shared.store) {
        if (!shared.environment) {
            qFatal("PipelineLogStore::shared() used before configureShared()");
        }
        shared.store = std::make_unique<PipelineLogStore>(*shared.environment);
    }
    return *shared.store;
}

bool PipelineLogStore::isSharedConfigured()
{
    return sharedStore().environment.has_value();
}

void PipelineLogStore::releaseShared()
{
    SharedStore& shared = sharedStore();
    shared.store.reset();
    shared.environment.reset();
}

void PipelineLogStore::record(const QString& category, const QString& name, const QString& status,
                              const std::optional<QString>& message, const PipelineLogMetadata& metadata)
{
    PipelineLogEvent event;
    for (auto it = metadata.cbegin(); it != metadata.cend(); ++it) {
        event.metadata.insert(it.key(), redactSensitiveText(it.value()));
    }
    if (message) {
        event.message = redactSensitiveText(*message);
    }
    if (m_environment.workspace) {
        if (const auto frontmost = m_environment.workspace->frontmostApplication()) {
            const QString unknown = QStringLiteral("unknown");
            event.metadata.insert(QStringLiteral("frontmost_app"), frontmost->localizedName.value_or(unknown));
            event.metadata.insert(QStringLiteral("frontmost_bundle"), frontmost->bundleIdentifier.value_or(unknown));
            event.metadata.insert(QStringLiteral("frontmost_pid"),
                                  QString::number(static_cast<std::int32_t>(frontmost->pid)));
        }
    }
    event.id = text::uuidString();
    event.timestamp = m_environment.clock->wallNow().toUTC().toString(Qt::ISODateWithMs);
    event.category = category;
    event.name = name;
    event.status = status;

    m_events.append(event);
    emit eventsChanged();
    if (m_events.size() > kMaximumInMemoryEvents) {
        const qsizetype dropped = m_events.size() - kMaximumInMemoryEvents;
        m_events.remove(0, dropped);
        m_eventsPosition.firstSequence += static_cast<std::uint64_t>(dropped);
        emit eventsChanged();
    }
    persist(event);
}

void PipelineLogStore::reloadFromDisk()
{
    ensureLogDirectory();
    setCurrentLogFilePath(logFileURL());
    waitForPendingWrites();
    // Only what was appended since the last reload is decoded, and when the
    // files hold just the events recorded here, the list stays as it is.
    QList<PipelineLogEvent> loaded = m_storedEvents.loadRecentEvents(logFileURLs(), kMaximumInMemoryEvents, m_events);
    if (loaded.constData() != m_events.constData() || loaded.size() != m_events.size()) {
        ++m_eventsPosition.revision;
        m_eventsPosition.firstSequence = 0;
    }
    m_events = std::move(loaded);
    emit eventsChanged();
}

void PipelineLogStore::waitForPendingWrites()
{
    flushPendingLines();
    m_diskWriteQueue->drain();
}

QDate PipelineLogStore::today() const
{
    return m_environment.clock->wallNow().toTimeZone(m_environment.timeZone).date();
}

void PipelineLogStore::setCurrentLogFilePath(const QString& path)
{
    if (path != m_currentLogFilePath) {
        m_currentLogFilePath = path;
        emit currentLogFilePathChanged();
    }
}

QString PipelineLogStore::logDirectoryPath(const QString& applicationSupportPath)
{
    const QString base = applicationSupportPath.isEmpty() ? QDir::tempPath() : applicationSupportPath;
    return QDir(base).filePath(QStringLiteral("Diruzu/logs"));
}

QString PipelineLogStore::dayFileName(const QDate& day)
{
    return QStringLiteral("diruzu-") + day.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".jsonl");
}

void PipelineLogStore::ensureLogDirectory() const
{
    QDir().mkpath(m_environment.logDirectoryPath);
}

QString PipelineLogStore::logFileURL() const
{
    return QDir(m_environment.logDirectoryPath).filePath(dayFileName(today()));
}

QStringList PipelineLogStore::logFileURLs() const
{
    return logFileURLs(m_environment.logDirectoryPath);
}

QStringList PipelineLogStore::logFileURLs(const QString& directoryPath)
{
    const QDir directory(directoryPath);
    // Folders too: an entry is listed by its name alone. A folder named like
    // a day file is then pruned as one is, and cannot be read, which keeps
    // the one-time rewrite pending.
    QStringList names = directory.entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    QStringList paths;
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return b < a; });
    for (const QString& name : names) {
        // Hidden entries are skipped; the extension is compared case-sensitively.
        if (name.startsWith(QLatin1Char('.')) || QFileInfo(name).suffix() != QLatin1String("jsonl")) {
            continue;
        }
        paths.append(directory.filePath(name));
    }
    return paths;
}

namespace {

// A folder goes with what it holds; a link goes itself, never what it
// points to. A failure is ignored.
void removeListedEntry(const QString& path)
{
    const QFileInfo entry(path);
    if (entry.isDir() && !entry.isSymLink()) {
        QDir(path).removeRecursively();
        return;
    }
    QFile::remove(path);
}

}  // namespace

void PipelineLogStore::pruneOldLogFiles()
{
    const QDate cutoff = today().addDays(-kDaysKept);
    if (!cutoff.isValid()) {
        return;
    }
    const QString cutoffName = dayFileName(cutoff);
    for (const QString& path : logFileURLs()) {
        const QString name = QFileInfo(path).fileName();
        if (name != cutoffName && name < cutoffName) {
            removeListedEntry(path);
        }
    }
}

bool PipelineLogStore::isRewriteDone() const
{
    if (!m_environment.settings) {
        return false;
    }
    const auto value = m_environment.settings->value(QString::fromLatin1(kRewriteDoneSettingKey));
    return value && value->toBool().value_or(false);
}

void PipelineLogStore::redactOldLogFilesIfNeeded()
{
    if (isRewriteDone()) {
        return;
    }
    QStringList files = logFileURLs();
    std::shared_ptr<DiskState> disk = m_disk;
    flushPendingLines();  // lines recorded before stay before
    m_diskWriteQueue->post([disk, files = std::move(files)] { disk->redactLogFiles(files); });
}

void PipelineLogStore::persist(const PipelineLogEvent& event)
{
    // The path changes once a day; building it for every event would cost as
    // much as the rest of the record.
    const QDate day = today();
    if (day != m_dayFilePathDay) {
        m_dayFilePathDay = day;
        m_dayFilePath = QDir(m_environment.logDirectoryPath).filePath(dayFileName(day));
    }
    const QString path = m_dayFilePath;
    setCurrentLogFilePath(path);
    QByteArray line;
    try {
        const std::string encoded = event.encodedLine();
        line.reserve(static_cast<qsizetype>(encoded.size()) + 1);
        line.append(encoded.data(), static_cast<qsizetype>(encoded.size()));
    } catch (const std::exception&) {
        console::writeLine(
            QStringLiteral("[PipelineLog] failed to encode log event %1/%2").arg(event.category, event.name));
        return;
    }
    line.append('\n');
    m_pendingLines.emplace_back(std::move(line), path);
    if (!m_flushScheduled) {
        // Waking the disk worker costs more than recording an event, so the
        // lines of one event-loop turn go to it together.
        m_flushScheduled = true;
        QMetaObject::invokeMethod(this, &PipelineLogStore::flushPendingLines, Qt::QueuedConnection);
    }
}

void PipelineLogStore::flushPendingLines()
{
    m_flushScheduled = false;
    if (m_pendingLines.empty()) {
        return;
    }
    std::shared_ptr<DiskState> disk = m_disk;
    m_diskWriteQueue->post([disk, lines = std::move(m_pendingLines)] { disk->writeLines(lines); });
    m_pendingLines.clear();
}

QList<PipelineLogEvent> PipelineLogStore::loadRecentEvents(int limit) const
{
    return loadRecentEvents(m_environment.logDirectoryPath, limit);
}

QList<PipelineLogEvent> PipelineLogStore::loadRecentEvents(const QString& directoryPath, int limit)
{
    return StoredEventsReader().loadRecentEvents(logFileURLs(directoryPath), limit);
}

QString PipelineLogStore::redactLine(const QString& line)
{
    if (line.isEmpty()) {
        return line;
    }
    const QByteArray bytes = line.toUtf8();
    auto value = json::parseOrNull(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (!value || !value->is_object()) {
        return redactSensitiveText(line);
    }
    auto message = value->find("message");
    if (message != value->end() && message->is_string()) {
        *message = json::toStd(redactSensitiveText(json::toQString(message->get<std::string>())));
    }
    auto metadata = value->find("metadata");
    if (metadata != value->end() && metadata->is_object()) {
        for (auto& entry : metadata->items()) {
            if (entry.value().is_string()) {
                entry.value() = json::toStd(redactSensitiveText(json::toQString(entry.value().get<std::string>())));
            }
        }
    }
    try {
        const std::string encoded = json::encodeSortedCompact(*value);
        if (auto text = decodeStrictUtf8(QByteArray(encoded.data(), static_cast<qsizetype>(encoded.size())))) {
            return *text;
        }
        return redactSensitiveText(line);
    } catch (const std::exception&) {
        return redactSensitiveText(line);
    }
}

QByteArray PipelineLogStore::redactStoredLine(const QByteArray& line)
{
    if (line.isEmpty()) {
        return line;
    }
    if (const auto text = decodeStrictUtf8(line)) {
        return redactLine(*text).toUtf8();
    }
    return redactSensitiveText(QString::fromUtf8(line)).toUtf8();
}

}  // namespace diruzu
