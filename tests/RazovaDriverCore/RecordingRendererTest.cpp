// The zoomed re-render on small videos: a 60 s recording made by the screen
// video recorder on a 320 × 200 virtual display (manual clock) played with
// speed zones, crops checked by the pixels of decoded frames, the frame size
// rules, the zoom regions of windows and clicks, and the failures (a missing
// video, output times that coincide, a frame that cannot be written,
// pictures too small to cut).

#include "RazovaDriverCore/RecordingFolder.h"
#include "RazovaDriverCore/RecordingRenderer.h"
#include "RazovaDriverCore/TrajectoryLoader.h"
#include "RazovaDriverCore/VideoFileInfo.h"
#include "RazovaDriverCore/VideoFileWriter.h"
#include "RazovaDriverCore/VideoFrameReader.h"
#include "RazovaDriverCore/VideoRecorder.h"

#include "DriverDesktop.h"
#include "FileTestSupport.h"
#include "TaskTestSupport.h"

#include <QTemporaryDir>

#include <sys/resource.h>

#include <csignal>
#include <mutex>

namespace diruzu::testing {
namespace {

// Red grows to the right, green downwards: every position of a 320 × 200
// frame has its own colour, so a decoded pixel tells where it came from.
QImage recordingRendererTestGradient()
{
    QImage image(320, 200, QImage::Format_RGB32);
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x) {
            image.setPixel(x, y, qRgb(x * 255 / 319, y * 255 / 199, 0));
        }
    }
    return image;
}

// The display stream is asked for one frame a second of clock time instead
// of thirty, each encoded before the next is due.
class RecordingRendererTestOneFramePerSecond final : public ContentCapture {
public:
    explicit RecordingRendererTestOneFramePerSecond(ContentCapture& inner) : m_inner(inner) {}
    std::unique_ptr<ContentCaptureStream> makeStream(DisplayId display,
                                                     const ContentCaptureConfiguration& configuration,
                                                     ContentCaptureStream::SampleHandler onSample,
                                                     ContentCaptureStream::StopHandler onStop) override
    {
        ContentCaptureConfiguration onePerSecond = configuration;
        onePerSecond.minimumFrameInterval = std::chrono::seconds(1);
        return m_inner.makeStream(display, onePerSecond, std::move(onSample), std::move(onStop));
    }

private:
    ContentCapture& m_inner;
};

class RecordingRendererTest : public DriverDesktop {
protected:
    RecordingRendererTest()
    {
        control.removeAllDisplays();
        vd::VirtualDisplay display;
        display.id = 1;
        display.frameBottomLeft = Rect(0, 0, 320, 200);
        display.scaleFactor = 1;
        control.addDisplay(display);
        control.setMainScreen(1);
        environment.logSink = [this](const DriverLogMessage& message) {
            std::lock_guard lock(logMutex);
            logged.push_back(message.message);
        };
    }

    QString path(const QString& name) const { return QDir(folder.path()).filePath(name); }

    void writeSession(const QByteArray& video, double scale = 1)
    {
        ASSERT_TRUE(writeFileBytes(path(RecordingFolder::sessionFileName),
                                   QByteArrayLiteral("{\"display_scale_factor\": ") + QByteArray::number(scale)
                                       + ", \"video\": " + video + "}"));
    }
    void writeAction(int turn, const QByteArray& action)
    {
        ASSERT_TRUE(writeFileBytes(
            path(RecordingFolder::turnFolderName(turn) + QStringLiteral("/") + RecordingFolder::actionFileName),
            action));
    }
    // The source video made by the recorder's own file writer, one picture
    // at each time.
    void writeSourceVideo(const std::vector<double>& timesMs, int framesPerSecond = 30,
                          const QImage& picture = recordingRendererTestGradient())
    {
        VideoFileWriter::Settings settings;
        settings.width = picture.width();
        settings.height = picture.height();
        settings.averageBitRate = VideoRecorder::averageBitRate(settings.width, settings.height);
        settings.framesPerSecond = framesPerSecond;
        settings.preset = QStringLiteral("ultrafast");
        VideoFileWriter writer(path(RecordingFolder::videoFileName), settings);
        for (const double time : timesMs) {
            ASSERT_EQ(writer.append(picture, std::llround(time * 90)), std::nullopt);
        }
        ASSERT_EQ(writer.finish(), std::nullopt);
    }

    std::int64_t render(const RecordingRenderer::Options& options, RecordingRenderer::Progress progress = {})
    {
        return runTask(RecordingRenderer::render(environment, folder.path(), output, options, std::move(progress)),
                       std::chrono::seconds(60));
    }
    template <typename ErrorType>
    QString renderError(const RecordingRenderer::Options& options)
    {
        return errorText<ErrorType>([&] { render(options); });
    }

    std::vector<VideoFrameReader::Frame> outputFrames() const
    {
        std::vector<VideoFrameReader::Frame> frames;
        VideoFrameReader reader(output);
        while (auto frame = reader.next()) {
            frames.push_back(std::move(*frame));
        }
        return frames;
    }

    QTemporaryDir folder;
    QString output = path(RecordingFolder::renderedVideoFileName);
    std::mutex logMutex;
    QStringList logged;
};

// Red and green of a decoded pixel, each within `tolerance` of the wanted.
::testing::AssertionResult recordingRendererTestPixelNear(const QImage& image, int x, int y, int red, int green,
                                                          int tolerance = 12)
{
    const QRgb pixel = image.pixel(x, y);
    if (std::abs(qRed(pixel) - red) <= tolerance && std::abs(qGreen(pixel) - green) <= tolerance) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is (" << qRed(pixel) << ", "
                                         << qGreen(pixel) << "), wanted (" << red << ", " << green << ")";
}

TEST_F(RecordingRendererTest, SixtySecondsWithOneActionAtTenSecondsRenderToAboutEightPointFourSeconds)
{
    RecordingRendererTestOneFramePerSecond onePerSecond(*environment.contentCapture());
    environment.desktop.contentCapture = &onePerSecond;
    VideoRecorder recorder(environment, path(RecordingFolder::videoFileName));
    runTask(recorder.start());
    advanceClock(clock, Nanoseconds::zero());
    for (int second = 0; second <= 60; ++second) {
        if (second > 0) {
            advanceClock(clock, std::chrono::seconds(1));
        }
        ASSERT_TRUE(pumpUntil([&] { return recorder.currentMetadata().frameCount == second + 1; })) << second;
    }
    const auto recorded = runTask(recorder.stop());
    ASSERT_EQ(recorded.frameCount, 61);
    writeSession(QByteArrayLiteral("{\"width\": 320, \"height\": 200}"));
    writeAction(1, R"({"tool": "click", "click_point": {"x": 160, "y": 100}, "t_ms_from_session_start": 10000})");

    std::vector<double> progressTimes;
    RecordingRenderer::Options options;
    options.progressIntervalMs = 10000;
    EXPECT_EQ(render(options, [&](std::int64_t, double tMs) { progressTimes.push_back(tMs); }), 61);
    const auto info = VideoFileInfo::read(output);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->codecName, QStringLiteral("h264"));
    EXPECT_EQ(info->colorPrimaries, QStringLiteral("bt709"));
    EXPECT_EQ(info->frameCount, 61);
    // 9500 ms at an eighth, the zone's 1000 ms, then 49.5 s at an eighth.
    EXPECT_NEAR(info->lastPresentationMs, 8375, 100);
    ASSERT_EQ(progressTimes.size(), 7U);
    EXPECT_NEAR(progressTimes[1], 10000, 1);
}

TEST_F(RecordingRendererTest, ACornerFocusCropsTheCornerAndNoZoomKeepsTheFrame)
{
    // Full zoom (2.0) at exactly 5660 ms for a click at 5000 ms; the click
    // at the bottom-right corner in points of a scale-2 display.
    writeSourceVideo({0, 5660, 7000});
    writeSession(QByteArrayLiteral("{\"width\": 320, \"height\": 200}"), 2);
    writeAction(1, R"({"tool": "click", "click_point": {"x": 159.5, "y": 99.5}, "t_ms_from_session_start": 5000})");
    RecordingRenderer::Options options;
    options.enableSpeedZones = false;
    ASSERT_EQ(render(options), 3);
    auto frames = outputFrames();
    ASSERT_EQ(frames.size(), 3U);
    EXPECT_NEAR(frames[1].tMs, 5660, 1);
    // The crop touches the corner: its top-left is the frame's middle.
    EXPECT_TRUE(recordingRendererTestPixelNear(frames[1].image, 1, 1, 128, 128));
    EXPECT_TRUE(recordingRendererTestPixelNear(frames[1].image, 318, 198, 255, 255));
    EXPECT_TRUE(recordingRendererTestPixelNear(frames[0].image, 1, 1, 0, 0));

    options.noZoom = true;
    ASSERT_EQ(render(options), 3);
    frames = outputFrames();
    EXPECT_TRUE(recordingRendererTestPixelNear(frames[1].image, 1, 1, 0, 0));
    EXPECT_TRUE(recordingRendererTestPixelNear(frames[1].image, 160, 100, 128, 128));
}

TEST_F(RecordingRendererTest, TheFrameSizeIsTheStreamsAndTheSessionRecordOnlyCrossChecksIt)
{
    writeSourceVideo({0, 100});
    // A record that agrees (rounded down to even sizes, as the recorder
    // rounds) or gives no size renders at the stream's size; one that
    // disagrees, however large, is refused before anything is written.
    struct SizeCase {
        QByteArray video;
        QString refusal;
    };
    const SizeCase cases[] = {
        {"{}", {}},
        {R"({"width": 0, "height": 0})", {}},
        {R"({"width": 321, "height": 201})", {}},
        {R"({"width": 161, "height": 101})",
         QStringLiteral("session.json gives 161 × 101 pixels, the video 320 × 200")},
        {R"({"width": 65536, "height": 65536})",
         QStringLiteral("session.json gives 65536 × 65536 pixels, the video 320 × 200")},
    };
    for (const SizeCase& size : cases) {
        SCOPED_TRACE(size.video.toStdString());
        writeSession(size.video, 0);
        if (!size.refusal.isEmpty()) {
            ASSERT_TRUE(writeFileBytes(output, "an earlier render"));
            EXPECT_EQ(renderError<RecordingRendererError>({}),
                      QStringLiteral("AVAssetReader setup failed: ") + size.refusal);
            EXPECT_EQ(readFileBytes(output), QByteArray("an earlier render"));
            continue;
        }
        ASSERT_EQ(render({}), 2);
        const auto info = VideoFileInfo::read(output);
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->width, 320);
        EXPECT_EQ(info->height, 200);
    }
}

TEST_F(RecordingRendererTest, PicturesOfLessThanTwoPixelsASideAreRefusedBeforeTheyAreCut)
{
    // A one-pixel picture, which the image demuxer reads as a video of one
    // frame (4:2:0, as JPEG stores colour).
    const QString onePixel = path(QStringLiteral("one-pixel.jpg"));
    QImage pixel(1, 1, QImage::Format_RGB32);
    pixel.fill(QColor(200, 40, 40));
    ASSERT_TRUE(pixel.save(onePixel));
    const QRectF corner(0, 0, 160, 100);
    {
        VideoFrameReader reader(onePixel);
        ASSERT_TRUE(reader.advance().has_value());
        reader.setOutputSize(320, 200);
        EXPECT_EQ(errorText<RecordingRendererError>([&] { reader.picture(corner); }),
                  QStringLiteral("AVAssetReader failed mid-stream: a picture of 1 × 1 pixels cannot be shown"));
    }
    {
        VideoFrameReader reader(onePixel);
        ASSERT_TRUE(reader.advance().has_value());
        EXPECT_EQ(errorText<RecordingRendererError>([&] { reader.picture(std::nullopt); }),
                  QStringLiteral("AVAssetReader failed mid-stream: a picture of 1 × 1 pixels cannot be shown"));
    }
    // No output size below two pixels a side is taken.
    writeSourceVideo({0});
    VideoFrameReader reader(path(RecordingFolder::videoFileName));
    for (const QSize size : {QSize(0, 200), QSize(320, 0), QSize(1, 1)}) {
        SCOPED_TRACE(QStringLiteral("%1 × %2").arg(size.width()).arg(size.height()).toStdString());
        EXPECT_EQ(errorText<RecordingRendererError>([&] { reader.setOutputSize(size.width(), size.height()); }),
                  QStringLiteral("AVAssetReader setup failed: pictures of %1 × %2 pixels cannot be made")
                      .arg(size.width())
                      .arg(size.height()));
    }
    ASSERT_TRUE(reader.advance().has_value());
    EXPECT_EQ(reader.picture(corner).size(), QSize(320, 200));
}

TEST_F(RecordingRendererTest, WindowsFitTheFrameWithTheirMarginElseTheClickPointZoomsAtTheDefault)
{
    const std::vector<FocusWaypoint> path{{1, 2, 3}};
    const std::vector<ActionSpan> zones{
        {0, 1000, WindowBounds{100, 100, 800, 600}, ClickPoint{5, 5}, std::nullopt},
        {2000, 3000, WindowBounds{0, 0, 1440, 900}, ClickPoint{7, 8}, path},
        {4000, 5000, WindowBounds{0, 0, 1440, 900}, std::nullopt, std::nullopt},
        {6000, 7000, std::nullopt, std::nullopt, std::nullopt},
    };
    const auto regions = RecordingRenderer::zoomRegions(zones, 2880, 1800, 2, 2.5);
    ASSERT_EQ(regions.size(), 2U);
    EXPECT_NEAR(regions[0].scale, 1800.0 / 1264.0, 1e-12);
    EXPECT_NEAR(regions[0].scale, 1.424, 1e-3);
    EXPECT_EQ(regions[0].focusX, 500);
    EXPECT_EQ(regions[0].focusY, 400);
    EXPECT_FALSE(regions[0].waypoints.has_value());
    EXPECT_EQ(
        regions[1],
        (ZoomRegion{2000, 3000, 7, 8, 2.5, ZoomDefaults::zoomInDurationMs, ZoomDefaults::zoomOutDurationMs, path}));

    const QRectF corner = FrameTransform::cropRect(2, 0, 0, 320, 200);
    EXPECT_EQ(corner, QRectF(0, 0, 160, 100));
    EXPECT_EQ(FrameTransform::cropRect(4, 300, 10, 320, 200), QRectF(240, 0, 80, 50));
    EXPECT_EQ(FrameTransform::cropRect(0.5, 300, 10, 320, 200), QRectF(0, 0, 320, 200));
    EXPECT_EQ(FrameTransform::clamp(5, 0, 3), 3);
}

TEST_F(RecordingRendererTest, AMissingVideoFailsBeforeAnythingIsOpened)
{
    writeSession("{}");
    ASSERT_TRUE(writeFileBytes(output, "an earlier render"));
    EXPECT_EQ(renderError<TrajectoryLoaderError>({}),
              QStringLiteral("recording.mp4 not found at ") + path(RecordingFolder::videoFileName));
    EXPECT_EQ(readFileBytes(output), QByteArray("an earlier render"));

    ASSERT_TRUE(writeFileBytes(path(RecordingFolder::videoFileName), "not a video"));
    EXPECT_TRUE(renderError<RecordingRendererError>({}).startsWith(
        QStringLiteral("failed to load asset at %1: ").arg(path(RecordingFolder::videoFileName))));
}

TEST_F(RecordingRendererTest, FramesWhoseOutputMillisecondsCoincideAreLeftOutInsteadOfFailing)
{
    // 120 frames a second with the jitter of real capture times: pairs of
    // frames 3 ms apart, whose eighth rounds to the same millisecond.
    std::vector<double> times;
    for (int frame = 0; frame < 120; ++frame) {
        times.push_back(frame * (1000.0 / 120) - (frame % 2 == 1 ? 3 : 0));
    }
    writeSourceVideo(times, 120);
    writeSession("{}");
    writeAction(1, R"({"tool": "type_text", "t_ms_from_session_start": 900})");
    const std::int64_t written = render({});
    EXPECT_LT(written, 120);
    EXPECT_GT(written, 60);
    const auto frames = outputFrames();
    ASSERT_EQ(std::int64_t(frames.size()), written);
    for (std::size_t index = 1; index < frames.size(); ++index) {
        EXPECT_LT(frames[index - 1].tMs, frames[index].tMs);
    }
}

// The paths the process has open, by their descriptors.
QStringList recordingRendererTestOpenFiles()
{
    QStringList files;
    for (const QFileInfo& descriptor :
         QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::Files | QDir::System)) {
        files << descriptor.symLinkTarget();
    }
    return files;
}

TEST_F(RecordingRendererTest, AFileThatCannotBeWrittenEndsTheRenderWithNothingLeftOpen)
{
    // Noise compresses badly: the frames soon pass the file-size limit.
    QImage noise(320, 200, QImage::Format_RGB32);
    std::uint32_t seed = 12345;
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x) {
            seed = seed * 1664525U + 1013904223U;
            noise.setPixel(x, y, seed >> 8);
        }
    }
    std::vector<double> times;
    for (int frame = 0; frame < 20; ++frame) {
        times.push_back(frame * 100.0);
    }
    writeSourceVideo(times, 10, noise);
    writeSession("{}");

    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = previous;
    limited.rlim_cur = 48 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const QString error = renderError<RecordingRendererError>({});
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    // The file's writes fail quietly until the file is finished.
    EXPECT_EQ(error, QStringLiteral("encode failed: File too large"));
    {
        std::lock_guard lock(logMutex);
        EXPECT_TRUE(logged.contains(QStringLiteral("writer finalize failed: File too large")))
            << logged.join(u'\n').toStdString();
    }
    const QStringList open = recordingRendererTestOpenFiles();
    EXPECT_FALSE(open.contains(output)) << open.join(u'\n').toStdString();
    EXPECT_FALSE(open.contains(path(RecordingFolder::videoFileName))) << open.join(u'\n').toStdString();
    EXPECT_TRUE(QFileInfo::exists(output));
}

}  // namespace
}  // namespace diruzu::testing
