#pragma once

// The zoomed re-render of a finished recording: `recording.mp4` decoded
// frame by frame (FFmpeg), each frame magnified around where the agent acted
// (QImage cropping and scaling), optionally the idle time between actions
// played eight times faster, and the result encoded as the recorder encodes
// (H.264 through libx264, BT.709, in MPEG-4). Each call owns everything it
// opens; its frame loop runs on a worker of its own and resumes the caller
// once, with the frames written or the first error. Several calls may run
// at once.
//
// Times: source times are milliseconds from the video's first frame (the
// recorder starts the video there); with speed zones the output times are
// the mapped times in whole milliseconds. Focus points are global points
// times the session's display scale (pixels of the main display's video).

#include "RazovaDriverCore/ActionSpanGenerator.h"
#include "RazovaDriverCore/DriverEnvironment.h"
#include "RazovaDriverCore/ZoomRegion.h"

#include "core/Error.h"
#include "core/Task.h"

#include <QImage>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace diruzu {

class RecordingRendererError : public Error {
public:
    enum class Kind {
        assetLoadFailed,
        noVideoTrack,
        readerSetupFailed,
        writerSetupFailed,
        encodeFailed,
        readerFailed,
        writerInputRejected,
        noPixelBufferPool,
        ciRenderFailed,
    };

    static RecordingRendererError assetLoadFailed(QString path, QString reason)
    {
        return {Kind::assetLoadFailed, std::move(path), std::move(reason)};
    }
    static RecordingRendererError noVideoTrack(QString path) { return {Kind::noVideoTrack, std::move(path), {}}; }
    static RecordingRendererError readerSetupFailed(QString reason) { return {Kind::readerSetupFailed, {}, reason}; }
    static RecordingRendererError writerSetupFailed(QString reason) { return {Kind::writerSetupFailed, {}, reason}; }
    static RecordingRendererError encodeFailed(QString reason) { return {Kind::encodeFailed, {}, std::move(reason)}; }
    static RecordingRendererError readerFailed(QString reason) { return {Kind::readerFailed, {}, std::move(reason)}; }
    static RecordingRendererError writerInputRejected() { return {Kind::writerInputRejected, {}, {}}; }

    Kind kind() const { return m_kind; }
    const QString& reason() const { return m_reason; }
    std::optional<QString> errorDescription() const override;
    QString selfDescription() const override;

private:
    RecordingRendererError(Kind kind, QString path, QString reason)
        : m_kind(kind), m_path(std::move(path)), m_reason(std::move(reason))
    {
    }
    Kind m_kind;
    QString m_path;
    QString m_reason;
};

namespace FrameTransform {

// max(lower, min(value, upper)).
double clamp(double value, double lower, double upper);
// The part of a W × H frame that fills it at `scale` (below 1 counts as 1),
// centred on the focus (pixels, top-left origin) but never leaving the
// frame: near an edge it touches the edge instead.
QRectF cropRect(double scale, double focusX, double focusY, double width, double height);
// The frame magnified: its crop rectangle scaled to W × H. A scale within
// 1e-6 of 1 returns the image unchanged.
QImage zoom(const QImage& image, double scale, double focusX, double focusY, int width, int height);

}  // namespace FrameTransform

namespace RecordingRenderer {

struct Options {
    // No zoom regions: every frame copied unmagnified.
    bool noZoom = false;
    // The zoom of regions made from clicks and of zones without usable
    // window bounds.
    double defaultScale = 2.0;
    // Least source time between two progress reports.
    double progressIntervalMs = 1000;
    // With action spans, the speed zones decide the regions and timing.
    bool enableSpeedZones = true;
};

// On the render's worker: (frames written so far, the frame's source time).
using Progress = std::function<void(std::int64_t, double)>;

inline const QString logCategory = QStringLiteral("RecordingRenderer");
inline constexpr double windowMarginPoints = 16;

// The frames written. Throws TrajectoryLoaderError (unchanged) or
// RecordingRendererError; on an error nothing stays open, and what was
// written stays in the unfinished output file.
Task<std::int64_t> render(const DriverEnvironment& environment, const QString& folder, const QString& output,
                          const Options& options, Progress progress = {});

// One region per zone: a window (with 16 points of margin each side) that
// is smaller than the frame fills its width or height; else the click point
// at the default scale, through the zone's waypoints; else none.
std::vector<ZoomRegion> zoomRegions(const std::vector<ActionSpan>& zones, double frameWidth, double frameHeight,
                                    double pointsToPixels, double defaultScale);

}  // namespace RecordingRenderer

}  // namespace diruzu
