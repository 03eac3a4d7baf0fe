#pragma once

// An H.264 video in an MPEG-4 file, written frame by frame from BGRA
// pictures through FFmpeg: libx264 (opened by name: there is no native H.264
// encoder, and the hardware ones need a GPU), BT.709 colour, 4:2:0 after a
// swscale conversion. Used from one thread at a time (the recorder's
// encoder worker); nothing here logs.
//
// Times: presentation times are given in nanoseconds from the video's start
// and written in a 1/90000 s time base.

#include "core/Clock.h"
#include "core/Error.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace diruzu {

// Why a video could not be started.
class VideoRecorderError : public Error {
public:
    enum class Kind { startWritingFailed, noDisplay, assetWriterInputRejected, alreadyStarted };

    static VideoRecorderError startWritingFailed(QString text) { return {Kind::startWritingFailed, std::move(text)}; }
    static VideoRecorderError noDisplay() { return {Kind::noDisplay, {}}; }
    static VideoRecorderError assetWriterInputRejected() { return {Kind::assetWriterInputRejected, {}}; }
    static VideoRecorderError alreadyStarted() { return {Kind::alreadyStarted, {}}; }

    Kind kind() const { return m_kind; }
    const QString& text() const { return m_text; }
    std::optional<QString> errorDescription() const override;
    QString selfDescription() const override;

private:
    VideoRecorderError(Kind kind, QString text) : m_kind(kind), m_text(std::move(text)) {}
    Kind m_kind;
    QString m_text;
};

class VideoFileWriter {
public:
    struct Settings {
        // Even sizes (4:2:0 halves both).
        int width = 0;
        int height = 0;
        std::int64_t averageBitRate = 0;
        int framesPerSecond = 30;
        // libx264's speed preset.
        QString preset = QStringLiteral("veryfast");
    };

    // The ticks per second of the file's time base.
    static constexpr std::int64_t timeBase = 90000;
    // `presentationTime` (from the video's start) in time-base ticks.
    static std::int64_t ticksFor(Nanoseconds presentationTime);
    // FFmpeg's text for one of its error codes.
    static QString errorText(int code);

    // Creates the file, opens the encoder and writes the file's header.
    // Throws VideoRecorderError (`assetWriterInputRejected` when the encoder
    // refuses the settings, `startWritingFailed` when the file cannot be
    // made); whatever was opened is closed and a file begun is removed.
    VideoFileWriter(QString path, const Settings& settings);
    // Closes the file, unfinished unless `finish` ran.
    ~VideoFileWriter();
    VideoFileWriter(const VideoFileWriter&) = delete;
    VideoFileWriter& operator=(const VideoFileWriter&) = delete;

    // The top-left `width` × `height` of a BGRA picture (at least that size)
    // converted to the encoder's 4:2:0 frame; the error's text otherwise.
    std::optional<QString> convert(const QImage& bgra);
    // Converts and encodes one frame at `ticks`, which must exceed the last
    // frame's; the error's text when the encoder or the file refused it.
    std::optional<QString> append(const QImage& bgra, std::int64_t ticks);
    // Encodes the frames the encoder still holds back and writes the file's
    // index; the error's text when it fails. Nothing is accepted after it.
    std::optional<QString> finish();

    std::int64_t framesWritten() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace diruzu
