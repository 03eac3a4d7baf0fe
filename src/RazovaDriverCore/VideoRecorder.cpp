#include "RazovaDriverCore/VideoRecorder.h"

#include "RazovaDriverCore/SerialExecutor.h"

#include "core/Error.h"

#include <QFile>

#include <cmath>
#include <mutex>

namespace diruzu {

// The stream's receiver: takes each complete frame to the encoder worker
// when the worker is free (a frame arriving while it is busy is dropped, so
// nothing queues up), and finishes the file at the end. One mutex guards the
// flags and the count, so no frame is taken after finishing began and the
// count is what the file holds.
class StreamOutputHandler {
public:
    StreamOutputHandler(const DriverEnvironment& environment, std::unique_ptr<VideoFileWriter> writer)
        : m_environment(environment), m_writer(std::move(writer))
    {
    }
    ~StreamOutputHandler()
    {
        // The worker finishes a frame in progress before the writer goes.
        m_executor.drain();
    }

    // On the stream's worker.
    void didOutputSample(const CapturedSample& sample)
    {
        if (sample.kind != CapturedSample::Kind::screen || !sample.isValid) {
            return;
        }
        if (sample.frameStatus && *sample.frameStatus != ScreenFrameStatus::complete) {
            return;
        }
        if (sample.image.isNull()) {
            return;
        }
        std::lock_guard lock(m_mutex);
        if (m_finishing || m_encoderBusy) {
            return;
        }
        if (!m_sessionStarted) {
            m_sessionStarted = true;
            m_firstFrameTime = sample.presentationTime;
        }
        const std::int64_t ticks = VideoFileWriter::ticksFor(sample.presentationTime - m_firstFrameTime);
        // Times must grow: a frame no later than the last one written (in
        // the file's time base) would be refused by the muxer.
        if (m_lastTicks && ticks <= *m_lastTicks) {
            return;
        }
        m_lastTicks = ticks;
        m_encoderBusy = true;
        m_executor.post([this, image = sample.image, ticks] { encode(image, ticks); });
    }

    void didStopWithError(const std::exception_ptr& error)
    {
        m_environment.log(DriverLogLevel::error, VideoRecorder::logCategory,
                          QStringLiteral("SCStream stopped with error: %1").arg(localizedDescription(error)));
    }

    // Stops taking frames, waits for the encoder and finishes the file
    // (unless no frame ever came). Off the caller's thread, closing the
    // encoder included: at a display's size, freeing its threads and
    // buffers takes longer than the main thread may be held.
    Task<void> finalize(QString logPath)
    {
        bool sessionStarted = false;
        {
            std::lock_guard lock(m_mutex);
            m_finishing = true;
            sessionStarted = m_sessionStarted;
        }
        if (!sessionStarted) {
            m_environment.log(DriverLogLevel::info, VideoRecorder::logCategory,
                              QStringLiteral("video capture stopped before any frame arrived; skipping finalize"));
            auto closing = m_executor.run([this] { m_writer.reset(); });
            co_await closing;
            co_return;
        }
        // After the frame in progress, in the worker's order.
        auto finishing = m_executor.run([this] {
            std::optional<QString> problem = m_writer->finish();
            m_writer.reset();
            return problem;
        });
        auto finished = co_await finishing;
        const std::optional<QString> problem =
            finished.value ? *finished.value : std::optional(QStringLiteral("status=%1").arg(int(finished.outcome)));
        if (problem) {
            m_environment.log(DriverLogLevel::error, VideoRecorder::logCategory,
                              QStringLiteral("video capture finalize failed: %1").arg(*problem));
        } else {
            m_environment.log(DriverLogLevel::info, VideoRecorder::logCategory,
                              QStringLiteral("video capture finalized: %1").arg(logPath));
        }
    }

    std::int64_t appendedFrameCount() const
    {
        std::lock_guard lock(m_mutex);
        return m_appendedFrameCount;
    }

private:
    // On the encoder worker.
    void encode(const QImage& image, std::int64_t ticks)
    {
        const std::optional<QString> problem = m_writer->append(image, ticks);
        std::lock_guard lock(m_mutex);
        m_encoderBusy = false;
        if (problem) {
            m_environment.log(DriverLogLevel::error, VideoRecorder::logCategory,
                              QStringLiteral("adaptor.append failed: status=1 code=-1 err=%1").arg(*problem));
            return;
        }
        ++m_appendedFrameCount;
    }

    DriverEnvironment m_environment;
    std::unique_ptr<VideoFileWriter> m_writer;
    mutable std::mutex m_mutex;
    bool m_sessionStarted = false;
    bool m_finishing = false;
    bool m_encoderBusy = false;
    MonotonicTime m_firstFrameTime{};
    std::optional<std::int64_t> m_lastTicks;
    std::int64_t m_appendedFrameCount = 0;
    // Last: destroyed first, finishing a frame in progress.
    SerialExecutor m_executor;
};

std::int64_t VideoRecorder::averageBitRate(std::int64_t width, std::int64_t height)
{
    return std::max(width * height * 4, minimumAverageBitRate);
}

VideoRecorder::VideoRecorder(const DriverEnvironment& environment, QString outputPath)
    : m_environment(environment), m_outputPath(std::move(outputPath))
{
}

VideoRecorder::~VideoRecorder() = default;

Task<void> VideoRecorder::start()
{
    if (m_streamOutput) {
        throw VideoRecorderError::alreadyStarted();
    }
    QFile::remove(m_outputPath);
    const ShareableContent content = co_await m_environment.screenCapturer().shareableContent(false, true);
    if (content.displays.empty()) {
        throw VideoRecorderError::noDisplay();
    }
    // The main display, whose top-left points the recording's positions
    // are in and whose scale the session record gives; not merely the
    // first listed nor at another screen's scale.
    Displays& displays = m_environment.displays();
    const DisplayId mainId = displays.mainDisplayId();
    ShareableDisplay display = content.displays.front();
    for (const ShareableDisplay& candidate : content.displays) {
        if (candidate.displayId == mainId) {
            display = candidate;
            break;
        }
    }
    const double scale = displays.displayScaleFactor(display.displayId).value_or(2.0);
    const QSize capturePixels(static_cast<int>(std::trunc(display.width * scale)),
                              static_cast<int>(std::trunc(display.height * scale)));
    m_capturedWidth = capturePixels.width() / 2 * 2;
    m_capturedHeight = capturePixels.height() / 2 * 2;

    VideoFileWriter::Settings settings;
    settings.width = static_cast<int>(m_capturedWidth);
    settings.height = static_cast<int>(m_capturedHeight);
    settings.averageBitRate = averageBitRate(m_capturedWidth, m_capturedHeight);
    settings.framesPerSecond = framesPerSecond;
    settings.preset = encoderPreset;
    auto writer = std::make_unique<VideoFileWriter>(m_outputPath, settings);

    ContentCapture* capture = m_environment.contentCapture();
    std::unique_ptr<ContentCaptureStream> stream;
    auto output = std::make_shared<StreamOutputHandler>(m_environment, std::move(writer));
    try {
        if (!capture) {
            throw ScreenCaptureError(ScreenCaptureError::failedToStart,
                                     QStringLiteral("No content capture is available on this desktop."));
        }
        ContentCaptureConfiguration configuration;
        configuration.capturesAudio = false;
        configuration.videoSizeInPixels = capturePixels;
        configuration.minimumFrameInterval = std::chrono::nanoseconds(std::chrono::seconds(1)) / framesPerSecond;
        configuration.queueDepth = streamQueueDepth;
        stream = capture->makeStream(
            display.displayId, configuration,
            [output](const CapturedSample& sample) { output->didOutputSample(sample); },
            [output](std::exception_ptr error) { output->didStopWithError(error); });
        co_await stream->startCapture();
    } catch (...) {
        // Nothing half-started stays behind: the stream goes, then the
        // encoder and the file it began.
        stream.reset();
        output.reset();
        QFile::remove(m_outputPath);
        throw;
    }
    m_stream = std::move(stream);
    m_streamOutput = std::move(output);
    m_environment.log(
        DriverLogLevel::info, logCategory,
        QStringLiteral("video capture started: %1 %2x%3").arg(m_outputPath).arg(m_capturedWidth).arg(m_capturedHeight));
}

Task<VideoRecorder::FinalMetadata> VideoRecorder::stop()
{
    if (m_stream) {
        try {
            co_await m_stream->stopCapture();
        } catch (const std::exception& error) {
            m_environment.log(DriverLogLevel::error, logCategory,
                              QStringLiteral("stopCapture failed: %1").arg(localizedDescription(error)));
        }
    }
    m_stream.reset();
    FinalMetadata metadata{m_capturedWidth, m_capturedHeight, 0};
    if (const std::shared_ptr<StreamOutputHandler> output = std::exchange(m_streamOutput, nullptr)) {
        co_await output->finalize(m_outputPath);
        metadata.frameCount = output->appendedFrameCount();
    }
    co_return metadata;
}

VideoRecorder::FinalMetadata VideoRecorder::currentMetadata() const
{
    return {m_capturedWidth, m_capturedHeight, m_streamOutput ? m_streamOutput->appendedFrameCount() : 0};
}

}  // namespace diruzu
