#pragma once

// What a recorded video file holds, read back through FFmpeg's demuxer: the
// first video stream's codec, size and colour tags, and its frames' count
// and times. For checking a recording (and reading it back), not for
// playing it.

#include <QString>

#include <cstdint>
#include <optional>

namespace diruzu {

struct VideoFileInfo {
    // FFmpeg's codec name ("h264").
    QString codecName;
    int width = 0;
    int height = 0;
    // FFmpeg's colour names ("bt709").
    QString colorPrimaries;
    QString transferCharacteristic;
    QString colorSpace;
    // Frames (packets) of the stream.
    std::int64_t frameCount = 0;
    // The earliest and latest presentation times, in milliseconds.
    double firstPresentationMs = 0;
    double lastPresentationMs = 0;

    // Nothing when the file cannot be opened or has no video stream.
    static std::optional<VideoFileInfo> read(const QString& path);
};

}  // namespace diruzu
