#pragma once

// The screen video of a recording: the main display as H.264 in an MPEG-4
// file ("recording.mp4"). `start` sets up the file and a capture stream of
// the display; every complete frame the stream delivers is encoded as it
// comes (on the recorder's encoder worker, never the main thread); `stop`
// ends the stream, drains the encoder, finishes the file and reports the
// video's size and frame count. One recorder serves one recording.
//
// The display recorded is the one at the global origin
// (`Displays::mainDisplayId`; the first the capture service lists when none
// is there), at its own backing scale (2.0 when unknown). The video's size
// is the display's size in pixels rounded down to even numbers (4:2:0 needs
// them): an odd-sized display loses its last pixel column or row, and every
// other pixel stays where it is.
//
// Times: a frame's presentation time is its capture time on the desktop's
// clock; the video starts at the first frame written.

#include "RazovaDriverCore/DriverEnvironment.h"
#include "RazovaDriverCore/VideoFileWriter.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace diruzu {

class StreamOutputHandler;

class VideoRecorder {
public:
    struct FinalMetadata {
        std::int64_t width = 0;
        std::int64_t height = 0;
        std::int64_t frameCount = 0;
        friend bool operator==(const FinalMetadata&, const FinalMetadata&) = default;
    };

    static constexpr int framesPerSecond = 30;
    // Frames the capture stream holds in flight at most; one due while that
    // many are is dropped.
    static constexpr int streamQueueDepth = 8;
    static constexpr std::int64_t minimumAverageBitRate = 2'000'000;
    static inline const QString logCategory = QStringLiteral("VideoRecorder");
    // libx264's speed preset: fast enough for 30 frames a second of a
    // Retina-sized display on two cores (bench/RazovaDriverCore).
    static inline const QString encoderPreset = QStringLiteral("veryfast");

    // max(width × height × 4, 2000000) bits per second.
    static std::int64_t averageBitRate(std::int64_t width, std::int64_t height);

    VideoRecorder(const DriverEnvironment& environment, QString outputPath);
    ~VideoRecorder();
    VideoRecorder(const VideoRecorder&) = delete;
    VideoRecorder& operator=(const VideoRecorder&) = delete;

    // Deletes any file at the output path, then starts. Throws
    // VideoRecorderError, ScreenCaptureError (`failedToStart` when the
    // desktop has no content capture), or the capture service's error; a
    // failed start leaves no stream running, no encoder open and no file
    // begun. A second start while one runs throws `alreadyStarted`.
    Task<void> start();
    // Never throws: stop failures are logged, and the frames written are
    // still counted. A recorder that never started reports 0 × 0 and 0.
    Task<FinalMetadata> stop();
    // The captured size and the frames written so far.
    FinalMetadata currentMetadata() const;

private:
    DriverEnvironment m_environment;
    QString m_outputPath;
    std::unique_ptr<ContentCaptureStream> m_stream;
    std::shared_ptr<StreamOutputHandler> m_streamOutput;
    std::int64_t m_capturedWidth = 0;
    std::int64_t m_capturedHeight = 0;
};

}  // namespace diruzu
