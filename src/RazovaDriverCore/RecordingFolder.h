#pragma once

// The one definition of a recording folder: the names of its entries, the
// session record, the cursor line, how times become whole milliseconds and
// wall-clock texts, and the atomic writes every record and image goes
// through. The recording session, the cursor sampler, the click marker and
// the video recorder write with these; the trajectory loader reads by them.
//
// Times are readings of one monotonic clock (`Clock::uptimeNanoseconds`).
// Screen positions are global points with the origin at the top-left of the
// primary display.

#include "core/Json.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

namespace diruzu {

namespace RecordingFolder {

inline const QString sessionFileName = QStringLiteral("session.json");
inline const QString cursorFileName = QStringLiteral("cursor.jsonl");
inline const QString videoFileName = QStringLiteral("recording.mp4");
inline const QString renderedVideoFileName = QStringLiteral("recording_rendered.mp4");
inline const QString actionFileName = QStringLiteral("action.json");
inline const QString appStateFileName = QStringLiteral("app_state.json");
inline const QString screenshotFileName = QStringLiteral("screenshot.png");
inline const QString clickFileName = QStringLiteral("click.png");

inline constexpr int schemaVersion = 1;
inline constexpr int framerateTarget = 30;
inline constexpr int cursorSampleHz = 60;

// "turn-" and the number padded with zeros to at least five digits
// ("turn-00001", "turn-100000").
QString turnFolderName(std::int64_t turn);

// (later − earlier) in whole milliseconds, truncated; 0 when later < earlier.
std::int64_t millisecondsBetween(std::uint64_t earlierNs, std::uint64_t laterNs);

// ISO 8601 in UTC with a "Z": "2025-01-31T09:15:42.125Z" and, without the
// fraction, "2025-01-31T09:15:42Z".
QString wallClockWithMilliseconds(const QDateTime& time);
QString wallClockWholeSeconds(const QDateTime& time);

// Pretty-printed, keys sorted at every level, ending with a line feed.
QByteArray prettyJson(const json::Json& value);

// One `cursor.jsonl` line: {"t_ms", "x", "y"}, compact, keys sorted, ended by
// one line feed.
std::string cursorLine(std::int64_t tMs, double x, double y);

// Writes `data` to a temporary file beside `path` that then replaces it, so
// a reader never sees a half-written file. The error's description when it
// fails (the destination is then left as it was).
std::optional<QString> writeAtomically(const QString& path, const QByteArray& data);

}  // namespace RecordingFolder

// `session.json`: the eight keys of the record, written when recording is
// switched on (no end, counts 0) and again when the session ends.
struct SessionRecord {
    // The main display's backing scale; 1.0 when there is none.
    double displayScaleFactor = 1;
    QDateTime startedAtWallClock;
    std::uint64_t startedAtMonotonicNs = 0;
    // 0 in the record written at the start.
    std::uint64_t endedAtMonotonicNs = 0;
    // Video was requested (the cursor's `present` is the same value).
    bool videoRequested = false;
    std::int64_t videoWidth = 0;
    std::int64_t videoHeight = 0;
    std::int64_t videoFrameCount = 0;
    std::int64_t cursorSampleCount = 0;

    // `duration_ms` is the millisecond difference of end and start (0 when
    // the end is 0 or below the start).
    json::Json toJson() const;
};

}  // namespace diruzu
