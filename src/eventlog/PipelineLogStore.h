#pragma once

// The pipeline event log: every component records its events here. Each
// event is redacted, stamped with an id, a UTC time and the frontmost
// application's facts, kept in an observable in-memory list capped at 5000,
// and appended as one line to the day file of the local date. Appends run in
// order on one serial worker and never block `record`.

#include "eventlog/PipelineLogEvent.h"
#include "eventlog/StoredEventsReader.h"
#include "core/EventRecorder.h"
#include "core/SerialWorkerQueue.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace diruzu {

class Clock;
class SettingsStore;
class Workspace;

class PipelineLogStore final : public QObject, public EventRecorder {
    Q_OBJECT

public:
    static constexpr int kMaximumInMemoryEvents = 5000;
    static constexpr const char* kRewriteDoneSettingKey = "didRedactLogFilesWrittenBeforeRedaction";
    static constexpr int kDaysKept = 14;

    struct Environment {
        // Wall time for timestamps and the local day of the day files.
        Clock* clock = nullptr;
        // Holds the one-time rewrite flag.
        SettingsStore* settings = nullptr;
        // Names the frontmost application in every event (may be null).
        Workspace* workspace = nullptr;
        // The log folder (see `logDirectoryPath(applicationSupportPath)`).
        QString logDirectoryPath;
        // The zone whose dates name the day files.
        QTimeZone timeZone = QTimeZone::systemTimeZone();
    };

    // Creating the store makes the log folder, prunes old day files, queues
    // the one-time rewrite when it has not been done, and loads the most
    // recent stored events.
    explicit PipelineLogStore(Environment environment, QObject* parent = nullptr);
    // Finishes the writes already queued.
    ~PipelineLogStore() override;

    // The process-wide store. `configureShared` gives it its environment (in
    // main, or in a test); the store itself is created at the first `shared()`.
    static void configureShared(Environment environment);
    static PipelineLogStore& shared();
    static bool isSharedConfigured();
    // Destroys the shared store and forgets its environment (tests).
    static void releaseShared();

    // Main thread only. Never fails and never waits for the disk.
    void record(const QString& category, const QString& name, const QString& status,
                const std::optional<QString>& message = std::nullopt,
                const PipelineLogMetadata& metadata = {}) override;
    // Replaces `events` with the most recent stored events, after every queued
    // write has reached the disk. The lines read before are kept decoded: a
    // reload decodes only what the day files gained since.
    void reloadFromDisk();

    const QList<PipelineLogEvent>& events() const { return m_events; }
    // Where `events` stands: while `revision` stays the same, the list has
    // only gained events at its end and lost some at its front, and
    // `firstSequence` counts those lost. A reload that finds other events
    // than the list's starts a new revision. A reader that keeps what it
    // made of the list tells from this alone what to make anew, without
    // holding the list, which would have the next record copy it whole.
    struct EventsPosition {
        std::uint64_t revision = 0;
        std::uint64_t firstSequence = 0;
    };
    EventsPosition eventsPosition() const { return m_eventsPosition; }
    const QString& currentLogFilePath() const { return m_currentLogFilePath; }
    int maximumInMemoryEvents() const { return kMaximumInMemoryEvents; }

    // The folder "Diruzu/logs" under the Application Support folder, or under
    // the temporary folder when there is none.
    static QString logDirectoryPath(const QString& applicationSupportPath);
    // The three "URL" operations below keep the design's names, which other
    // parts of the system use; each returns a file-system path.
    const QString& logDirectoryURL() const { return m_environment.logDirectoryPath; }
    // "diruzu-2026-03-05.jsonl".
    static QString dayFileName(const QDate& day);
    void ensureLogDirectory() const;
    // Today's day file (local date); creates nothing.
    QString logFileURL() const;
    // Non-hidden entries of the folder named "*.jsonl", folders among them,
    // newest name first.
    QStringList logFileURLs() const;
    static QStringList logFileURLs(const QString& directoryPath);
    void pruneOldLogFiles();
    void redactOldLogFilesIfNeeded();
    // At most `limit` stored events, oldest first, read from scratch.
    QList<PipelineLogEvent> loadRecentEvents(int limit) const;
    static QList<PipelineLogEvent> loadRecentEvents(const QString& directoryPath, int limit);
    // One stored line with its secrets redacted (re-serialised with sorted
    // keys when it is a JSON object, redacted as text otherwise).
    static QString redactLine(const QString& line);
    // A stored line as bytes: a line that is not UTF-8 is decoded lossily and
    // redacted as text, so one bad byte cannot keep a secret on disk.
    static QByteArray redactStoredLine(const QByteArray& line);

    // Blocks until every write queued so far has run.
    void waitForPendingWrites();

signals:
    void eventsChanged();
    void currentLogFilePathChanged();

private:
    struct DiskState;

    QDate today() const;
    void setCurrentLogFilePath(const QString& path);
    void persist(const PipelineLogEvent& event);
    // Hands the lines recorded so far to the disk worker.
    void flushPendingLines();
    bool isRewriteDone() const;

    Environment m_environment;
    QList<PipelineLogEvent> m_events;
    EventsPosition m_eventsPosition;
    StoredEventsReader m_storedEvents;
    QString m_currentLogFilePath;
    std::shared_ptr<DiskState> m_disk;
    // Encoded lines and their day files, not yet handed to the disk worker.
    std::vector<std::pair<QByteArray, QString>> m_pendingLines;
    bool m_flushScheduled = false;
    QDate m_dayFilePathDay;
    QString m_dayFilePath;
    // Declared last: destroyed first, so queued writes finish while the disk
    // state they use still exists.
    std::unique_ptr<SerialWorkerQueue> m_diskWriteQueue;
};

}  // namespace diruzu
