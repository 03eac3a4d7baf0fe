#pragma once

// Reads the most recent events of the day files, newest file first, and keeps
// what it decoded: a later read of a file that only grew decodes the lines
// appended since, not the whole file again. A file that shrank, was replaced
// or no longer ends with the bytes last read is read afresh. A last line
// without its line feed is decoded for that read only and kept once its line
// is complete. For files that are only appended to, cut short or replaced
// (as the store's writer and its rewrite do), the result is the one a read
// from scratch gives; a line changed in place above the bytes last read is
// not seen.

#include "eventlog/PipelineLogEvent.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <deque>
#include <map>
#include <optional>

namespace diruzu {

class StoredEventsReader {
public:
    // At most `limit` events, oldest first: from the newest of `paths`
    // (newest first) back, as many of each file's last lines as events are
    // still wanted. A line that cannot be decoded takes its file's turn and
    // is left out, which leaves room for a line of an older file. A file
    // that cannot be opened or read is passed over; what is kept of files
    // not reached is let go.
    // `held`: the caller's list, given back itself (shared, nothing copied)
    // when the files hold just those events.
    QList<PipelineLogEvent> loadRecentEvents(const QStringList& paths, int limit,
                                             const QList<PipelineLogEvent>& held = {});

private:
    struct FileState {
        // The file as opened last: what tells it from one put in its place.
        quint64 device = 0;
        quint64 inode = 0;
        // Offset just past the last line feed read, and the bytes before it.
        qint64 readUpTo = 0;
        QByteArray bytesBeforeReadUpTo;
        // The last complete non-empty lines read (at most `kept`), decoded;
        // empty where a line could not be decoded.
        std::deque<std::optional<PipelineLogEvent>> lines;
        qsizetype kept = 0;
        bool droppedLines = false;
        bool hasRead = false;
    };
    // A line without its line feed at the end of a file.
    using UnfinishedLine = std::optional<std::optional<PipelineLogEvent>>;

    // Brings `state` up to the file (afresh when needed, keeping at least
    // `wanted` lines) and decodes the unfinished last line, if any. False
    // when the file cannot be opened or read.
    static bool readFile(const QString& path, qsizetype wanted, FileState& state, UnfinishedLine& unfinished);
    // Decodes the last complete lines of `data` up to `completeEnd` into
    // `state`.
    static void takeLines(const QByteArray& data, qsizetype completeEnd, FileState& state);

    // Nothing of a result is kept here: a list shared with the caller's
    // would be copied whole at the caller's next append.
    std::map<QString, FileState> m_files;
};

}  // namespace diruzu
