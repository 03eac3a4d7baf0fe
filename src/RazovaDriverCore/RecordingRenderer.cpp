#include "RazovaDriverCore/RecordingRenderer.h"

#include "RazovaDriverCore/RecordingFolder.h"
#include "RazovaDriverCore/SerialExecutor.h"
#include "RazovaDriverCore/TrajectoryLoader.h"
#include "RazovaDriverCore/VideoFileWriter.h"
#include "RazovaDriverCore/VideoFrameReader.h"
#include "RazovaDriverCore/VideoRecorder.h"

#include <QDir>
#include <QFile>
#include <QPainter>

#include <atomic>
#include <cmath>
#include <limits>

namespace diruzu {

std::optional<QString> RecordingRendererError::errorDescription() const
{
    switch (m_kind) {
    case Kind::assetLoadFailed: return QStringLiteral("failed to load asset at %1: %2").arg(m_path, m_reason);
    case Kind::noVideoTrack: return QStringLiteral("no video track found in ") + m_path;
    case Kind::readerSetupFailed: return QStringLiteral("AVAssetReader setup failed: ") + m_reason;
    case Kind::writerSetupFailed: return QStringLiteral("AVAssetWriter setup failed: ") + m_reason;
    case Kind::encodeFailed: return QStringLiteral("encode failed: ") + m_reason;
    case Kind::readerFailed: return QStringLiteral("AVAssetReader failed mid-stream: ") + m_reason;
    case Kind::writerInputRejected: return QStringLiteral("AVAssetWriter rejected the video input configuration");
    case Kind::noPixelBufferPool: return QStringLiteral("AVAssetWriterInputPixelBufferAdaptor.pixelBufferPool was nil");
    case Kind::ciRenderFailed: return QStringLiteral("CIContext.render(to:) failed");
    }
    return std::nullopt;
}

QString RecordingRendererError::selfDescription() const
{
    static const char* const names[] = {"assetLoadFailed",     "noVideoTrack",      "readerSetupFailed",
                                        "writerSetupFailed",   "encodeFailed",      "readerFailed",
                                        "writerInputRejected", "noPixelBufferPool", "ciRenderFailed"};
    return QStringLiteral("RecordingRendererError.") + QString::fromLatin1(names[int(m_kind)]);
}

namespace FrameTransform {

double clamp(double value, double lower, double upper)
{
    return std::max(lower, std::min(value, upper));
}

QRectF cropRect(double scale, double focusX, double focusY, double width, double height)
{
    const double s = scale > 1 ? scale : 1;
    const double cropWidth = width / s;
    const double cropHeight = height / s;
    const double left = clamp(focusX - cropWidth * 0.5, 0, width - cropWidth);
    const double top = clamp(focusY - cropHeight * 0.5, 0, height - cropHeight);
    return {left, top, cropWidth, cropHeight};
}

QImage zoom(const QImage& image, double scale, double focusX, double focusY, int width, int height)
{
    if (std::abs(scale - 1) < 1e-6) {
        return image;
    }
    QImage zoomed(width, height, QImage::Format_RGB32);
    QPainter painter(&zoomed);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(0, 0, width, height), image, cropRect(scale, focusX, focusY, width, height));
    painter.end();
    return zoomed;
}

}  // namespace FrameTransform

namespace RecordingRenderer {

std::vector<ZoomRegion> zoomRegions(const std::vector<ActionSpan>& zones, double frameWidth, double frameHeight,
                                    double pointsToPixels, double defaultScale)
{
    std::vector<ZoomRegion> regions;
    for (const ActionSpan& zone : zones) {
        if (zone.windowBounds) {
            const WindowBounds& bounds = *zone.windowBounds;
            const double fitWidth = pointsToPixels * (bounds.width + 2 * windowMarginPoints);
            const double fitHeight = pointsToPixels * (bounds.height + 2 * windowMarginPoints);
            if (fitWidth > 0 && fitHeight > 0) {
                const double fit = std::min(frameWidth / fitWidth, frameHeight / fitHeight);
                if (fit > 1) {
                    regions.push_back({zone.startMs, zone.endMs, bounds.x + bounds.width * 0.5,
                                       bounds.y + bounds.height * 0.5, fit, ZoomDefaults::zoomInDurationMs,
                                       ZoomDefaults::zoomOutDurationMs, std::nullopt});
                    continue;
                }
            }
        }
        if (zone.clickPoint) {
            regions.push_back({zone.startMs, zone.endMs, zone.clickPoint->x, zone.clickPoint->y, defaultScale,
                               ZoomDefaults::zoomInDurationMs, ZoomDefaults::zoomOutDurationMs, zone.focusWaypoints});
        }
    }
    return regions;
}

namespace {

// What one render call's worker hands back: the frames written, or the
// error that ended it.
struct RenderOutcome {
    std::int64_t frames = 0;
    std::exception_ptr error;
};

// The whole render, on the call's worker. Everything it opens is closed
// when it returns or throws, an unfinished output file included.
std::int64_t renderOnWorker(const DriverEnvironment& environment, const QString& folder, const QString& output,
                            const Options& options, const Progress& progress, const std::atomic<bool>& abandoned)
{
    const LoadedTrajectory loaded = TrajectoryLoader::load(folder);
    const std::vector<ActionSpan> spans = TrajectoryLoader::loadActionSpans(folder);
    const std::vector<ActionSpan> zones =
        options.enableSpeedZones && !spans.empty() ? ActionSpanGenerator::speedZones(spans) : std::vector<ActionSpan>{};

    VideoFrameReader reader(QDir(folder).filePath(RecordingFolder::videoFileName));
    // The frames are the size the video itself declares; the session record
    // only has to agree with it. Odd sizes lose their last column or row, as
    // the recorder's do (4:2:0 halves both).
    const int width = reader.width() / 2 * 2;
    const int height = reader.height() / 2 * 2;
    const bool recordDisagrees = (loaded.metadata.videoWidth >= 1 && loaded.metadata.videoWidth / 2 * 2 != width)
        || (loaded.metadata.videoHeight >= 1 && loaded.metadata.videoHeight / 2 * 2 != height);
    if (recordDisagrees) {
        throw RecordingRendererError::readerSetupFailed(
            QStringLiteral("session.json gives %1 × %2 pixels, the video %3 × %4")
                .arg(loaded.metadata.videoWidth)
                .arg(loaded.metadata.videoHeight)
                .arg(reader.width())
                .arg(reader.height()));
    }
    if (width < 2 || height < 2) {
        throw RecordingRendererError::readerSetupFailed(
            QStringLiteral("the video's pictures are %1 × %2 pixels").arg(reader.width()).arg(reader.height()));
    }
    const double pointsToPixels = loaded.metadata.displayScaleFactor > 0 ? loaded.metadata.displayScaleFactor : 1.0;

    std::vector<ZoomRegion> regions;
    if (!options.noZoom) {
        regions = zones.empty() ? ZoomRegionGenerator::regions(loaded.clicks, options.defaultScale)
                                : zoomRegions(zones, width, height, pointsToPixels, options.defaultScale);
    }
    reader.setOutputSize(width, height);

    QFile::remove(output);
    VideoFileWriter::Settings settings;
    settings.width = width;
    settings.height = height;
    settings.averageBitRate = VideoRecorder::averageBitRate(width, height);
    const double rate = reader.averageFrameRate();
    // Halves away from zero; a stream slower than half a frame a second
    // still names a rate the encoder accepts.
    settings.framesPerSecond = rate > 0 ? static_cast<int>(std::clamp(std::round(rate), 1.0, 1000.0)) : 30;
    settings.preset = VideoRecorder::encoderPreset;
    std::unique_ptr<VideoFileWriter> writer;
    try {
        writer = std::make_unique<VideoFileWriter>(output, settings);
    } catch (const VideoRecorderError& error) {
        if (error.kind() == VideoRecorderError::Kind::assetWriterInputRejected) {
            throw RecordingRendererError::writerInputRejected();
        }
        throw RecordingRendererError::writerSetupFailed(QStringLiteral("startWriting failed: ") + error.text());
    }

    std::int64_t framesWritten = 0;
    double lastProgressMs = -std::numeric_limits<double>::infinity();
    std::optional<std::int64_t> lastTicks;
    while (const auto frame = reader.advance()) {
        if (abandoned.load()) {
            throw CancelledError();
        }
        const double tMs = frame->tMs;
        const std::int64_t ticks = zones.empty()
            ? frame->ticks
            : std::llround(ActionSpanGenerator::outputTimeMs(zones, tMs)) * (VideoFileWriter::timeBase / 1000);
        // Whole output milliseconds of frames close together in the fast
        // stretches can coincide; the encoder takes only growing times, so
        // such a frame is left out rather than failing the render.
        if (lastTicks && ticks <= *lastTicks) {
            continue;
        }
        const ZoomState state = ZoomRegionGenerator::zoomState(regions, loaded.cursorSamples, tMs);
        // Only the part shown is converted and scaled, straight from the
        // decoded planes.
        const std::optional<QRectF> crop = std::abs(state.scale - 1) < 1e-6
            ? std::nullopt
            : std::optional(FrameTransform::cropRect(state.scale, state.focusX * pointsToPixels,
                                                     state.focusY * pointsToPixels, width, height));
        if (const auto problem = writer->append(reader.picture(crop), ticks)) {
            throw RecordingRendererError::encodeFailed(QStringLiteral("adaptor.append failed: ") + *problem);
        }
        lastTicks = ticks;
        ++framesWritten;
        if (progress && tMs - lastProgressMs >= options.progressIntervalMs) {
            progress(framesWritten, tMs);
            lastProgressMs = tMs;
        }
    }
    if (const auto problem = writer->finish()) {
        environment.log(DriverLogLevel::error, logCategory, QStringLiteral("writer finalize failed: %1").arg(*problem));
        throw RecordingRendererError::encodeFailed(*problem);
    }
    return framesWritten;
}

}  // namespace

Task<std::int64_t> render(const DriverEnvironment& environment, const QString& folder, const QString& output,
                          const Options& options, Progress progress)
{
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    SerialExecutor worker;
    // Destroyed before the worker: a caller that stops waiting ends the
    // frame loop at its next frame instead of waiting for the whole video.
    struct AbandonOnExit {
        std::shared_ptr<std::atomic<bool>> flag;
        ~AbandonOnExit() { flag->store(true); }
    } abandonOnExit{abandoned};
    // Named, not a temporary of the co_await expression: GCC destroys such
    // temporaries with non-trivial members twice.
    auto job = [environment, folder, output, options, progress = std::move(progress), abandoned]() -> RenderOutcome {
        try {
            return {renderOnWorker(environment, folder, output, options, progress, *abandoned), nullptr};
        } catch (...) {
            return {0, std::current_exception()};
        }
    };
    auto running = worker.run(std::move(job));
    auto finished = co_await running;
    if (!finished.value) {
        throw RecordingRendererError::encodeFailed(QStringLiteral("unknown"));
    }
    if (finished.value->error) {
        std::rethrow_exception(finished.value->error);
    }
    co_return finished.value->frames;
}

}  // namespace RecordingRenderer

}  // namespace diruzu
