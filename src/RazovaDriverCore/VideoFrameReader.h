#pragma once

// The pictures of a recorded video, decoded in presentation order through
// FFmpeg and handed out as 32-bit BGRA images of a chosen size. The
// re-render reads its source with it; a check of a rendered file reads its
// frames back the same way. Used from one thread at a time; it logs nothing.
//
// Times: a frame's time is its presentation time in milliseconds from the
// file's time zero.

#include <QImage>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace diruzu {

class VideoFrameReader {
public:
    struct Timing {
        double tMs = 0;
        // In 1/90000 s.
        std::int64_t ticks = 0;
    };
    struct Frame {
        QImage image;
        double tMs = 0;
        // In 1/90000 s.
        std::int64_t ticks = 0;
    };

    // Opens the file and its first video stream's decoder. Throws
    // RecordingRendererError: `assetLoadFailed` (the file cannot be opened
    // or read), `noVideoTrack`, `readerSetupFailed` (no decoder).
    explicit VideoFrameReader(const QString& path);
    ~VideoFrameReader();
    VideoFrameReader(const VideoFrameReader&) = delete;
    VideoFrameReader& operator=(const VideoFrameReader&) = delete;

    int width() const;
    int height() const;
    // The stream's average frame rate; 0 when unknown.
    double averageFrameRate() const;
    // Pictures are scaled to this size (the stream's until set). Throws
    // RecordingRendererError `readerSetupFailed` for a side below 2 pixels.
    void setOutputSize(int width, int height);

    // Decodes the next picture and holds it; its time, nothing at the end.
    // Throws RecordingRendererError `readerFailed` when the file or the
    // decoder fails mid-stream.
    std::optional<Timing> advance();
    // The held picture at the output size, or the part `crop` (pixels of
    // the output size, top-left origin) scaled to fill it. Throws
    // RecordingRendererError `readerFailed` when the picture or the output
    // size has a side below 2 pixels.
    QImage picture(const std::optional<QRectF>& crop);
    // `advance`, then the whole picture.
    std::optional<Frame> next();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace diruzu
