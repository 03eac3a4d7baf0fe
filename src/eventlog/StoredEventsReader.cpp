#include "eventlog/StoredEventsReader.h"

#include <QFile>

#include <sys/stat.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace diruzu {

namespace {

// How much of what was read last must still be there for a file to count as
// the same one grown: the end of its last line holds the event's id and time.
constexpr qsizetype kCheckedBytes = 256;

std::optional<PipelineLogEvent> decode(const QByteArray& data, qsizetype start, qsizetype length)
{
    return PipelineLogEvent::decodeLine(std::string_view(data.constData() + start, static_cast<std::size_t>(length)));
}

// Texts copied from one another share their characters: those compare at
// once, the others character by character.
bool sameText(const QString& a, const QString& b)
{
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

bool sameEvent(const PipelineLogEvent& a, const PipelineLogEvent& b)
{
    return sameText(a.id, b.id) && sameText(a.timestamp, b.timestamp) && sameText(a.category, b.category)
        && sameText(a.name, b.name) && sameText(a.status, b.status) && a.message.has_value() == b.message.has_value()
        && (!a.message || sameText(*a.message, *b.message))
        && (a.metadata.isSharedWith(b.metadata) || a.metadata == b.metadata);
}

}  // namespace

QList<PipelineLogEvent> StoredEventsReader::loadRecentEvents(const QStringList& paths, int limit,
                                                             const QList<PipelineLogEvent>& held)
{
    // What is taken of each file reached, newest file first: its last
    // `fromKept` kept lines and its unfinished line.
    struct Taken {
        FileState* state;
        qsizetype fromKept;
        std::optional<PipelineLogEvent> unfinished;
    };
    std::map<QString, FileState> reached;
    std::vector<Taken> taken;
    qsizetype loaded = 0;
    for (const QString& path : paths) {
        if (loaded >= limit) {
            break;
        }
        FileState state;
        if (auto known = m_files.find(path); known != m_files.end()) {
            state = std::move(known->second);
        }
        const qsizetype wanted = limit - loaded;
        UnfinishedLine unfinished;
        if (!readFile(path, wanted, state, unfinished)) {
            continue;
        }
        // The unfinished line is the file's last line.
        const qsizetype fromKept = std::min(wanted - (unfinished ? 1 : 0), static_cast<qsizetype>(state.lines.size()));
        loaded += std::count_if(state.lines.end() - fromKept, state.lines.end(),
                                [](const std::optional<PipelineLogEvent>& line) { return line.has_value(); });
        std::optional<PipelineLogEvent> unfinishedEvent = unfinished ? std::move(*unfinished) : std::nullopt;
        loaded += unfinishedEvent ? 1 : 0;
        FileState& kept = reached.insert_or_assign(path, std::move(state)).first->second;
        taken.push_back(Taken{&kept, fromKept, std::move(unfinishedEvent)});
    }
    m_files = std::move(reached);
    // The events in order, oldest file first, to `visit` until it says no.
    const auto forEachEvent = [&taken](const auto& visit) {
        for (auto file = taken.rbegin(); file != taken.rend(); ++file) {
            auto& lines = file->state->lines;
            for (auto line = lines.end() - file->fromKept; line != lines.end(); ++line) {
                if (*line && !visit(**line)) {
                    return false;
                }
            }
            if (file->unfinished && !visit(*file->unfinished)) {
                return false;
            }
        }
        return true;
    };
    // Most often the files gained just what the caller recorded meanwhile.
    // An event found equal to the caller's is kept as the caller's, so that
    // the next comparison finds their texts shared and ends at once.
    qsizetype index = 0;
    const bool asHeld = held.size() == loaded && forEachEvent([&held, &index](PipelineLogEvent& event) {
                            const PipelineLogEvent& heldEvent = held[index++];
                            if (!sameEvent(heldEvent, event)) {
                                return false;
                            }
                            if (heldEvent.id.constData() != event.id.constData()) {
                                event = heldEvent;
                            }
                            return true;
                        });
    QList<PipelineLogEvent> result;
    if (asHeld) {
        result = held;
    } else {
        // Each event is copied once.
        result.reserve(loaded);
        forEachEvent([&result](const PipelineLogEvent& event) {
            result.append(event);
            return true;
        });
    }
    return result;
}

bool StoredEventsReader::readFile(const QString& path, qsizetype wanted, FileState& state, UnfinishedLine& unfinished)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    struct stat facts {};
    if (::fstat(file.handle(), &facts) != 0) {
        return false;
    }
    const auto device = static_cast<quint64>(facts.st_dev);
    const auto inode = static_cast<quint64>(facts.st_ino);
    const qint64 size = facts.st_size;

    QByteArray data;
    qint64 offset = 0;
    const bool grown = state.hasRead && state.device == device && state.inode == inode && size >= state.readUpTo
        && !(wanted > state.kept && state.droppedLines);
    if (grown) {
        // Read from just before where the last read ended: those bytes must
        // be the ones read then.
        const qint64 checkedFrom = state.readUpTo - state.bytesBeforeReadUpTo.size();
        if (file.seek(checkedFrom)) {
            data = file.readAll();
        }
        if (file.error() != QFileDevice::NoError) {
            return false;
        }
        if (data.startsWith(state.bytesBeforeReadUpTo)) {
            data.remove(0, state.bytesBeforeReadUpTo.size());
            offset = state.readUpTo;
            state.kept = std::max(state.kept, wanted);
        } else {
            data.clear();
            offset = -1;
        }
    }
    if (!grown || offset < 0) {
        state = FileState{};
        state.device = device;
        state.inode = inode;
        state.kept = wanted;
        offset = 0;
        if (!file.seek(0)) {
            return false;
        }
        data = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            return false;
        }
    }
    state.hasRead = true;

    const qsizetype completeEnd = data.lastIndexOf('\n') + 1;
    takeLines(data, completeEnd, state);
    if (completeEnd > 0) {
        state.readUpTo = offset + completeEnd;
        if (completeEnd >= kCheckedBytes) {
            state.bytesBeforeReadUpTo = data.mid(completeEnd - kCheckedBytes, kCheckedBytes);
        } else {
            state.bytesBeforeReadUpTo = (state.bytesBeforeReadUpTo + data.left(completeEnd)).right(kCheckedBytes);
        }
    }
    if (completeEnd < data.size()) {
        unfinished.emplace(decode(data, completeEnd, data.size() - completeEnd));
    }
    return true;
}

void StoredEventsReader::takeLines(const QByteArray& data, qsizetype completeEnd, FileState& state)
{
    // The last lines, found from the end; only those that can be kept are
    // decoded. Each line is decoded on its own, so a line with a bad byte
    // costs only itself.
    std::vector<std::pair<qsizetype, qsizetype>> lines;  // (start, length), newest first
    qsizetype end = completeEnd > 0 ? completeEnd - 1 : 0;
    bool more = false;
    while (end > 0) {
        const qsizetype feed = data.lastIndexOf('\n', end - 1);
        const qsizetype start = feed + 1;
        if (end > start) {
            if (static_cast<qsizetype>(lines.size()) == state.kept) {
                more = true;
                break;
            }
            lines.emplace_back(start, end - start);
        }
        end = feed < 0 ? 0 : feed;
    }
    if (more) {
        state.lines.clear();
        state.droppedLines = true;
    }
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        state.lines.push_back(decode(data, line->first, line->second));
    }
    while (static_cast<qsizetype>(state.lines.size()) > state.kept) {
        state.lines.pop_front();
        state.droppedLines = true;
    }
}

}  // namespace diruzu
