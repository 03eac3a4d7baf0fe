#pragma once

// Reads a finished recording folder back for the zoomed re-render: the
// session record, the cursor samples and every turn's action record. Strict
// only about `session.json` (missing, unreadable, not an object, no "video"
// object) and the existence of `recording.mp4`; every other missing or
// damaged file, line or record only makes the result shorter. Stateless,
// synchronous (blocking file reads on the caller's thread), and it logs
// nothing.
//
// Times are milliseconds from the session's start; positions are global
// points, top-left origin, as the folder holds them.

#include "RazovaDriverCore/ActionSpanGenerator.h"
#include "RazovaDriverCore/CursorTelemetry.h"

#include "core/Error.h"
#include "core/Json.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace diruzu {

// The four values of `session.json` the re-render uses.
struct SessionMetadata {
    std::int64_t videoWidth = 0;
    std::int64_t videoHeight = 0;
    std::int64_t cursorSampleCount = 0;
    double displayScaleFactor = 1;
    friend bool operator==(const SessionMetadata&, const SessionMetadata&) = default;
};

struct ClickEvent {
    double tMs = 0;
    double x = 0;
    double y = 0;
    friend bool operator==(const ClickEvent&, const ClickEvent&) = default;

    // {"tMs", "x", "y"}.
    json::Json toJson() const;
    // All three keys required; throws json::JsonDecodeError.
    static ClickEvent fromJson(const json::Json& object, std::string_view path = {});
};

class TrajectoryLoaderError : public Error {
public:
    enum class Kind { sessionJSONMissing, sessionJSONMalformed, recordingVideoMissing };

    static TrajectoryLoaderError sessionJSONMissing(QString path) { return {Kind::sessionJSONMissing, path, {}}; }
    static TrajectoryLoaderError sessionJSONMalformed(QString path, QString reason)
    {
        return {Kind::sessionJSONMalformed, std::move(path), std::move(reason)};
    }
    static TrajectoryLoaderError recordingVideoMissing(QString path) { return {Kind::recordingVideoMissing, path, {}}; }

    Kind kind() const { return m_kind; }
    const QString& path() const { return m_path; }
    const QString& reason() const { return m_reason; }
    std::optional<QString> errorDescription() const override;
    QString selfDescription() const override;

private:
    TrajectoryLoaderError(Kind kind, QString path, QString reason)
        : m_kind(kind), m_path(std::move(path)), m_reason(std::move(reason))
    {
    }
    Kind m_kind;
    QString m_path;
    QString m_reason;
};

struct LoadedTrajectory {
    SessionMetadata metadata;
    std::vector<ClickEvent> clicks;
    std::vector<CursorSample> cursorSamples;
};

namespace TrajectoryLoader {

// The session record (its error ends the load, nothing else is read), then
// whether the video exists, then the cursor samples and the click events,
// each sorted by time. Throws TrajectoryLoaderError.
LoadedTrajectory load(const QString& folder);
// The spans of the pointer and typing actions, sorted by start; never fails.
std::vector<ActionSpan> loadActionSpans(const QString& folder);
// Throws TrajectoryLoaderError.
SessionMetadata parseSession(const QString& sessionPath);

std::vector<CursorSample> loadCursorSamples(const QString& cursorPath);
std::vector<ClickEvent> loadClickEvents(const QString& folder);
std::optional<ClickEvent> parseClickEvent(const QString& actionPath);
std::optional<ActionSpan> parseActionSpan(const QString& actionPath);
// "click", "double_click", "right_click", "type_text", "type_text_chars".
bool isSpanTool(const QString& tool);
// A number, or a string that is one number in the C locale in full (nothing
// before or after it); nothing for anything else or no member.
std::optional<double> numericValue(const json::Json* value);

}  // namespace TrajectoryLoader

}  // namespace diruzu
