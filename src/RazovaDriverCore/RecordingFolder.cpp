#include "RazovaDriverCore/RecordingFolder.h"

#include <QSaveFile>

namespace diruzu {

namespace RecordingFolder {

QString turnFolderName(std::int64_t turn)
{
    return QStringLiteral("turn-%1").arg(turn, 5, 10, QLatin1Char('0'));
}

std::int64_t millisecondsBetween(std::uint64_t earlierNs, std::uint64_t laterNs)
{
    if (laterNs < earlierNs) {
        return 0;
    }
    return static_cast<std::int64_t>((laterNs - earlierNs) / 1'000'000U);
}

QString wallClockWithMilliseconds(const QDateTime& time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

QString wallClockWholeSeconds(const QDateTime& time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}

QByteArray prettyJson(const json::Json& value)
{
    // nlohmann's plain `json` keeps objects in a sorted map, so every level
    // comes out with its keys in order.
    const std::string text = value.dump(2) + '\n';
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

std::string cursorLine(std::int64_t tMs, double x, double y)
{
    json::Json line = json::Json::object();
    line["t_ms"] = tMs;
    line["x"] = x;
    line["y"] = y;
    return json::encodeSortedCompact(line) + '\n';
}

std::optional<QString> writeAtomically(const QString& path, const QByteArray& data)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return file.errorString();
    }
    if (file.write(data) != data.size()) {
        const QString problem = file.errorString();
        file.cancelWriting();
        return problem;
    }
    if (!file.commit()) {
        return file.errorString();
    }
    return std::nullopt;
}

}  // namespace RecordingFolder

json::Json SessionRecord::toJson() const
{
    using namespace RecordingFolder;
    const std::uint64_t ended = endedAtMonotonicNs;
    json::Json record = json::Json::object();
    record["schema_version"] = schemaVersion;
    record["display_scale_factor"] = displayScaleFactor;
    record["started_at_wall_clock"] = json::toStd(wallClockWithMilliseconds(startedAtWallClock));
    record["started_at_monotonic_ns"] = startedAtMonotonicNs;
    record["ended_at_monotonic_ns"] = ended;
    record["duration_ms"] = ended == 0 ? 0 : millisecondsBetween(startedAtMonotonicNs, ended);
    record["video"] = {
        {"path", json::toStd(videoFileName)},
        {"present", videoRequested},
        {"width", videoWidth},
        {"height", videoHeight},
        {"framerate_target", framerateTarget},
        {"frame_count", videoFrameCount},
    };
    record["cursor"] = {
        {"path", json::toStd(cursorFileName)},
        {"present", videoRequested},
        {"sample_hz", cursorSampleHz},
        {"sample_count", cursorSampleCount},
    };
    return record;
}

}  // namespace diruzu
