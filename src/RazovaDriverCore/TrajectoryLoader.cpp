#include "RazovaDriverCore/TrajectoryLoader.h"

#include "RazovaDriverCore/RecordingFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUtf8StringView>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace diruzu {

json::Json ClickEvent::toJson() const
{
    // The same three keys as a focus waypoint's.
    return FocusWaypoint{tMs, x, y}.toJson();
}

ClickEvent ClickEvent::fromJson(const json::Json& object, std::string_view path)
{
    const FocusWaypoint point = FocusWaypoint::fromJson(object, path);
    return {point.tMs, point.x, point.y};
}

std::optional<QString> TrajectoryLoaderError::errorDescription() const
{
    switch (m_kind) {
    case Kind::sessionJSONMissing: return QStringLiteral("session.json not found at ") + m_path;
    case Kind::sessionJSONMalformed: return QStringLiteral("session.json at %1 is malformed: %2").arg(m_path, m_reason);
    case Kind::recordingVideoMissing: return QStringLiteral("recording.mp4 not found at ") + m_path;
    }
    return std::nullopt;
}

QString TrajectoryLoaderError::selfDescription() const
{
    switch (m_kind) {
    case Kind::sessionJSONMissing: return QStringLiteral("TrajectoryLoaderError.sessionJSONMissing");
    case Kind::sessionJSONMalformed: return QStringLiteral("TrajectoryLoaderError.sessionJSONMalformed");
    case Kind::recordingVideoMissing: return QStringLiteral("TrajectoryLoaderError.recordingVideoMissing");
    }
    return QStringLiteral("TrajectoryLoaderError");
}

namespace TrajectoryLoader {

namespace {

// The whole file, or nothing when it cannot be read.
std::optional<QByteArray> readWholeFile(const QString& path, QString* problem = nullptr)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (problem) {
            *problem = file.errorString();
        }
        return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        if (problem) {
            *problem = file.errorString();
        }
        return std::nullopt;
    }
    return bytes;
}

// A JSON object parsed from the whole file, or nothing.
std::optional<json::Json> readObject(const QString& path)
{
    const auto bytes = readWholeFile(path);
    if (!bytes) {
        return std::nullopt;
    }
    auto parsed = json::parseOrNull(std::string_view(bytes->constData(), static_cast<std::size_t>(bytes->size())));
    if (!parsed || !parsed->is_object()) {
        return std::nullopt;
    }
    return parsed;
}

const json::Json* member(const json::Json& object, const char* key)
{
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// "x" and "y" of an object member when both are numeric.
std::optional<ClickPoint> pointMember(const json::Json* object)
{
    if (!object || !object->is_object()) {
        return std::nullopt;
    }
    const auto x = numericValue(member(*object, "x"));
    const auto y = numericValue(member(*object, "y"));
    if (!x || !y) {
        return std::nullopt;
    }
    return ClickPoint{*x, *y};
}

// The integer rule of the session record: a number truncated toward zero,
// else 0 (also for a number beyond a 64-bit integer).
std::int64_t truncatedInteger(const json::Json* value)
{
    if (!value || !value->is_number()) {
        return 0;
    }
    if (value->is_number_integer()) {
        if (value->is_number_unsigned()
            && value->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
            return 0;
        }
        return value->get<std::int64_t>();
    }
    const double number = std::trunc(value->get<double>());
    if (!(number >= -9.2233720368547758e18 && number < 9.2233720368547758e18)) {
        return 0;
    }
    return static_cast<std::int64_t>(number);
}

// The action records of the folder's "turn-…" directories, in listing order.
template <typename Record, typename Parse>
std::vector<Record> readTurns(const QString& folder, Parse parse)
{
    std::vector<Record> records;
    const QDir dir(folder);
    if (!dir.exists()) {
        return records;
    }
    const QStringList entries = dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString& name : entries) {
        if (!name.startsWith(QStringLiteral("turn-"))) {
            continue;
        }
        const QString turnPath = dir.filePath(name);
        if (!QFileInfo(turnPath).isDir()) {
            continue;
        }
        if (auto record = parse(QDir(turnPath).filePath(RecordingFolder::actionFileName))) {
            records.push_back(std::move(*record));
        }
    }
    return records;
}

template <typename Record, typename Key>
void sortByTime(std::vector<Record>& records, Key key)
{
    std::stable_sort(records.begin(), records.end(), [&](const Record& a, const Record& b) { return key(a) < key(b); });
}

}  // namespace

std::optional<double> numericValue(const json::Json* value)
{
    if (!value) {
        return std::nullopt;
    }
    if (value->is_number()) {
        return value->get<double>();
    }
    if (!value->is_string()) {
        return std::nullopt;
    }
    const std::string& text = value->get_ref<const std::string&>();
    // from_chars reads the C locale's form whatever the process's locale,
    // and refuses leading white space; it only lacks strtod's leading "+".
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        if (!digits.empty() && digits.front() == '-') {
            return std::nullopt;
        }
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    double number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return number;
}

SessionMetadata parseSession(const QString& sessionPath)
{
    if (!QFileInfo::exists(sessionPath)) {
        throw TrajectoryLoaderError::sessionJSONMissing(sessionPath);
    }
    QString problem;
    const auto bytes = readWholeFile(sessionPath, &problem);
    if (!bytes) {
        throw TrajectoryLoaderError::sessionJSONMalformed(sessionPath, problem);
    }
    json::Json record;
    try {
        record = json::parseStrict(std::string_view(bytes->constData(), static_cast<std::size_t>(bytes->size())));
    } catch (const json::JsonDecodeError& error) {
        throw TrajectoryLoaderError::sessionJSONMalformed(sessionPath, localizedDescription(error));
    }
    if (!record.is_object()) {
        throw TrajectoryLoaderError::sessionJSONMalformed(sessionPath,
                                                          QStringLiteral("top-level is not a JSON object"));
    }
    const json::Json* video = member(record, "video");
    if (!video || !video->is_object()) {
        throw TrajectoryLoaderError::sessionJSONMalformed(sessionPath, QStringLiteral("missing `video` object"));
    }
    SessionMetadata metadata;
    metadata.videoWidth = truncatedInteger(member(*video, "width"));
    metadata.videoHeight = truncatedInteger(member(*video, "height"));
    const json::Json* cursor = member(record, "cursor");
    if (cursor && cursor->is_object()) {
        metadata.cursorSampleCount = truncatedInteger(member(*cursor, "sample_count"));
    }
    const json::Json* scale = member(record, "display_scale_factor");
    metadata.displayScaleFactor = scale && scale->is_number() ? scale->get<double>() : 1.0;
    return metadata;
}

std::vector<CursorSample> loadCursorSamples(const QString& cursorPath)
{
    std::vector<CursorSample> samples;
    const auto bytes = readWholeFile(cursorPath);
    if (!bytes) {
        return samples;
    }
    if (!QUtf8StringView(*bytes).isValidUtf8()) {
        return samples;
    }
    constexpr qsizetype bytesPerSample = 48;
    samples.reserve(static_cast<std::size_t>(bytes->size() / bytesPerSample));
    // A line ends at a line feed on its own: a carriage return and line
    // feed together are one character of the text and end nothing, so a
    // file written with that pair reads as one line.
    const std::string_view text(bytes->constData(), static_cast<std::size_t>(bytes->size()));
    std::size_t lineStart = 0;
    const auto takeLine = [&](std::size_t end) {
        if (end > lineStart) {
            const auto parsed = json::parseOrNull(text.substr(lineStart, end - lineStart));
            if (parsed && parsed->is_object()) {
                const auto x = numericValue(member(*parsed, "x"));
                const auto y = numericValue(member(*parsed, "y"));
                if (x && y) {
                    samples.push_back({numericValue(member(*parsed, "t_ms")).value_or(0), *x, *y});
                }
            }
        }
        lineStart = end + 1;
    };
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\n' && (at == 0 || text[at - 1] != '\r')) {
            takeLine(at);
        }
    }
    takeLine(text.size());
    sortByTime(samples, [](const CursorSample& sample) { return sample.tMs; });
    return samples;
}

bool isSpanTool(const QString& tool)
{
    return tool == QStringLiteral("click") || tool == QStringLiteral("double_click")
        || tool == QStringLiteral("right_click") || tool == QStringLiteral("type_text")
        || tool == QStringLiteral("type_text_chars");
}

namespace {

std::optional<QString> toolOf(const json::Json& action)
{
    const json::Json* tool = member(action, "tool");
    if (!tool || !tool->is_string()) {
        return std::nullopt;
    }
    return json::toQString(tool->get_ref<const std::string&>());
}

}  // namespace

std::optional<ClickEvent> parseClickEvent(const QString& actionPath)
{
    const auto action = readObject(actionPath);
    if (!action) {
        return std::nullopt;
    }
    const auto tool = toolOf(*action);
    if (!tool
        || (*tool != QStringLiteral("click") && *tool != QStringLiteral("double_click")
            && *tool != QStringLiteral("right_click"))) {
        return std::nullopt;
    }
    auto point = pointMember(member(*action, "arguments"));
    if (!point) {
        point = pointMember(member(*action, "click_point"));
    }
    if (!point) {
        return std::nullopt;
    }
    const auto time = numericValue(member(*action, "t_ms_from_session_start"));
    if (!time) {
        return std::nullopt;
    }
    return ClickEvent{*time, point->x, point->y};
}

std::optional<ActionSpan> parseActionSpan(const QString& actionPath)
{
    const auto action = readObject(actionPath);
    if (!action) {
        return std::nullopt;
    }
    const auto tool = toolOf(*action);
    if (!tool || !isSpanTool(*tool)) {
        return std::nullopt;
    }
    const auto end = numericValue(member(*action, "t_ms_from_session_start"));
    if (!end) {
        return std::nullopt;
    }
    ActionSpan span;
    span.endMs = *end;
    span.startMs = numericValue(member(*action, "t_start_ms_from_session_start")).value_or(*end);
    const json::Json* bounds = member(*action, "window_bounds");
    if (bounds && bounds->is_object()) {
        const auto x = numericValue(member(*bounds, "x"));
        const auto y = numericValue(member(*bounds, "y"));
        const auto width = numericValue(member(*bounds, "width"));
        const auto height = numericValue(member(*bounds, "height"));
        if (x && y && width && height && *width > 0 && *height > 0) {
            span.windowBounds = WindowBounds{*x, *y, *width, *height};
        }
    }
    span.clickPoint = pointMember(member(*action, "click_point"));
    return span;
}

std::vector<ClickEvent> loadClickEvents(const QString& folder)
{
    auto clicks = readTurns<ClickEvent>(folder, parseClickEvent);
    sortByTime(clicks, [](const ClickEvent& click) { return click.tMs; });
    return clicks;
}

std::vector<ActionSpan> loadActionSpans(const QString& folder)
{
    auto spans = readTurns<ActionSpan>(folder, parseActionSpan);
    sortByTime(spans, [](const ActionSpan& span) { return span.startMs; });
    return spans;
}

LoadedTrajectory load(const QString& folder)
{
    const QDir dir(folder);
    const QString sessionPath = dir.filePath(RecordingFolder::sessionFileName);
    const QString cursorPath = dir.filePath(RecordingFolder::cursorFileName);
    const QString videoPath = dir.filePath(RecordingFolder::videoFileName);
    LoadedTrajectory loaded;
    loaded.metadata = parseSession(sessionPath);
    if (!QFileInfo::exists(videoPath)) {
        throw TrajectoryLoaderError::recordingVideoMissing(videoPath);
    }
    loaded.cursorSamples = loadCursorSamples(cursorPath);
    loaded.clicks = loadClickEvents(folder);
    return loaded;
}

}  // namespace TrajectoryLoader

}  // namespace diruzu
