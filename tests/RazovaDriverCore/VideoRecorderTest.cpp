// The screen video recorder on a small virtual display and the manual
// clock: the file read back through the demuxer, the frames that are not
// counted (those the encoder was too busy for counted on a full-size
// display), the display and size chosen, and starts and stops that fail.

#include "RazovaDriverCore/RecordingFolder.h"
#include "RazovaDriverCore/VideoFileInfo.h"
#include "RazovaDriverCore/VideoRecorder.h"

#include "DriverDesktop.h"
#include "FileTestSupport.h"
#include "TaskTestSupport.h"

#include <QTemporaryDir>

#include <mutex>

namespace diruzu::testing {
namespace {

constexpr Nanoseconds kVideoTestFrameInterval = std::chrono::nanoseconds(std::chrono::seconds(1)) / 30;

// A display stream fed by the test: `handOver` gives the recorder one
// complete frame at once, on the test's thread.
class VideoRecorderTestHandFedCapture final : public ContentCapture {
public:
    explicit VideoRecorderTestHandFedCapture(QSize size) : m_picture(size, QImage::Format_ARGB32)
    {
        m_picture.fill(QColor(40, 120, 200));
    }

    std::unique_ptr<ContentCaptureStream> makeStream(DisplayId, const ContentCaptureConfiguration&,
                                                     ContentCaptureStream::SampleHandler onSample,
                                                     ContentCaptureStream::StopHandler) override
    {
        m_onSample = std::move(onSample);
        return std::make_unique<Stream>();
    }

    void handOver(MonotonicTime time) const
    {
        CapturedSample sample;
        sample.kind = CapturedSample::Kind::screen;
        sample.presentationTime = time;
        sample.frameStatus = ScreenFrameStatus::complete;
        sample.image = m_picture;
        m_onSample(sample);
    }

private:
    struct Stream final : ContentCaptureStream {
        Task<void> startCapture() override { co_return; }
        Task<void> stopCapture() override { co_return; }
    };
    QImage m_picture;
    ContentCaptureStream::SampleHandler m_onSample;
};

class VideoRecorderTest : public DriverDesktop {
protected:
    VideoRecorderTest()
    {
        environment.logSink = [this](const DriverLogMessage& message) {
            std::lock_guard lock(logMutex);
            logged.push_back(message.message);
        };
        useDisplays({{1, Rect(0, 0, 320, 200), 1}});
    }

    struct VideoTestDisplay {
        DisplayId id;
        Rect frameBottomLeft;
        double scale;
    };

    // The desktop's displays, in this order.
    void useDisplays(const std::vector<VideoTestDisplay>& displays)
    {
        control.removeAllDisplays();
        for (const VideoTestDisplay& wanted : displays) {
            vd::VirtualDisplay display;
            display.id = wanted.id;
            display.frameBottomLeft = wanted.frameBottomLeft;
            display.scaleFactor = wanted.scale;
            control.addDisplay(display);
        }
        if (!displays.empty()) {
            control.setMainScreen(displays.front().id);
        }
    }

    // Lets the stream deliver `frames` frames, one interval of clock time
    // apart (the first at the start), each encoded before the next comes.
    void recordFrames(VideoRecorder& recorder, int frames, bool firstAtStart = true)
    {
        const std::int64_t before = recorder.currentMetadata().frameCount;
        for (int frame = 0; frame < frames; ++frame) {
            advanceClock(clock, frame == 0 && firstAtStart ? Nanoseconds::zero() : kVideoTestFrameInterval);
            EXPECT_TRUE(pumpUntil([&] { return recorder.currentMetadata().frameCount == before + frame + 1; }))
                << "frame " << frame;
        }
    }

    QStringList logLines()
    {
        std::lock_guard lock(logMutex);
        return logged;
    }

    QTemporaryDir folder;
    QString path = folder.filePath(RecordingFolder::videoFileName);
    std::mutex logMutex;
    QStringList logged;
};

TEST_F(VideoRecorderTest, ThreeSecondsAtThirtyFramesReadBackAsH264FromTimeZero)
{
    VideoRecorder recorder(environment, path);
    runTask(recorder.start());
    recordFrames(recorder, 91);
    const auto metadata = runTask(recorder.stop());
    EXPECT_EQ(metadata, (VideoRecorder::FinalMetadata{320, 200, 91}));

    const auto info = VideoFileInfo::read(path);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->codecName, QStringLiteral("h264"));
    EXPECT_EQ(info->width, 320);
    EXPECT_EQ(info->height, 200);
    EXPECT_EQ(info->colorPrimaries, QStringLiteral("bt709"));
    EXPECT_EQ(info->transferCharacteristic, QStringLiteral("bt709"));
    EXPECT_EQ(info->colorSpace, QStringLiteral("bt709"));
    EXPECT_EQ(info->frameCount, metadata.frameCount);
    EXPECT_EQ(info->firstPresentationMs, 0);
    EXPECT_NEAR(info->lastPresentationMs, 3000, 1);
    const QStringList lines = logLines();
    EXPECT_TRUE(lines.contains(QStringLiteral("video capture started: %1 320x200").arg(path)))
        << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("video capture finalized: %1").arg(path)))
        << lines.join(u'\n').toStdString();
}

TEST_F(VideoRecorderTest, IncompleteFramesAreNeitherWrittenNorCountedAndTheVideoStartsAtTheFirstWritten)
{
    control.makeContentFramesIncomplete(3);
    VideoRecorder recorder(environment, path);
    runTask(recorder.start());
    advanceClock(clock, Nanoseconds::zero());
    advanceClock(clock, kVideoTestFrameInterval);
    advanceClock(clock, kVideoTestFrameInterval);
    recordFrames(recorder, 7, false);
    const auto metadata = runTask(recorder.stop());
    EXPECT_EQ(metadata.frameCount, 7);
    const auto info = VideoFileInfo::read(path);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->frameCount, 7);
    EXPECT_EQ(info->firstPresentationMs, 0);
    EXPECT_NEAR(info->lastPresentationMs, 200, 1);
}

TEST_F(VideoRecorderTest, FramesArrivingWhileTheEncoderIsBusyAreDroppedAndTheCountStaysTheFilesCount)
{
    // A full-size display whose frames the test hands over back to back,
    // far faster than they are encoded.
    useDisplays({{1, Rect(0, 0, 1512, 982), 1}});
    VideoRecorderTestHandFedCapture capture(QSize(1512, 982));
    environment.desktop.contentCapture = &capture;
    VideoRecorder recorder(environment, path);
    runTask(recorder.start());

    // The count of frames written moves when a frame's encoding ends, in the
    // same step that frees the encoder. So a frame handed over while the
    // count equals every frame possibly taken finds the encoder free and is
    // taken; one after which the count is still below the frames surely
    // taken came while one of them was being encoded, and must be dropped.
    const MonotonicTime start = clock.now();
    int handedOver = 0;
    int surelyTaken = 0;
    int possiblyTaken = 0;
    int arrivedWhileBusy = 0;
    for (int frame = 0; frame < 150; ++frame) {
        const std::int64_t before = recorder.currentMetadata().frameCount;
        capture.handOver(start + kVideoTestFrameInterval * frame);
        ++handedOver;
        const std::int64_t after = recorder.currentMetadata().frameCount;
        if (before == possiblyTaken) {
            ++surelyTaken;
            ++possiblyTaken;
        } else if (after < surelyTaken) {
            ++arrivedWhileBusy;
        } else {
            ++possiblyTaken;
        }
    }
    const auto metadata = runTask(recorder.stop());
    ASSERT_GE(arrivedWhileBusy, 1) << "no frame was seen to come while the encoder was busy";
    EXPECT_GE(metadata.frameCount, surelyTaken);
    EXPECT_LE(metadata.frameCount, handedOver - arrivedWhileBusy);
    const auto info = VideoFileInfo::read(path);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->frameCount, metadata.frameCount);
    EXPECT_EQ(info->width, 1512);
}

TEST_F(VideoRecorderTest, StoppingBeforeAnyCompleteFrameSkipsFinishingAndNeverStartedIsZeroByZero)
{
    control.makeContentFramesIncomplete(1);
    VideoRecorder recorder(environment, path);
    runTask(recorder.start());
    EXPECT_EQ(runTask(recorder.stop()), (VideoRecorder::FinalMetadata{320, 200, 0}));
    EXPECT_TRUE(
        logLines().contains(QStringLiteral("video capture stopped before any frame arrived; skipping finalize")));

    VideoRecorder never(environment, folder.filePath(QStringLiteral("never.mp4")));
    EXPECT_EQ(runTask(never.stop()), (VideoRecorder::FinalMetadata{0, 0, 0}));
    EXPECT_EQ(never.currentMetadata(), (VideoRecorder::FinalMetadata{0, 0, 0}));
}

TEST_F(VideoRecorderTest, AnOddSizedDisplayRecordsItsEvenTopLeftPartAtTheBitRateFloor)
{
    useDisplays({{1, Rect(0, 0, 641, 401), 1}});
    VideoRecorder recorder(environment, path);
    runTask(recorder.start());
    recordFrames(recorder, 3);
    EXPECT_EQ(runTask(recorder.stop()), (VideoRecorder::FinalMetadata{640, 400, 3}));
    const auto info = VideoFileInfo::read(path);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->width, 640);
    EXPECT_EQ(info->height, 400);
    EXPECT_TRUE(logLines().contains(QStringLiteral("video capture started: %1 640x400").arg(path)));
    EXPECT_EQ(VideoRecorder::averageBitRate(640, 400), 2'000'000);
    EXPECT_EQ(VideoRecorder::averageBitRate(1920, 1080), 1920 * 1080 * 4);
}

TEST_F(VideoRecorderTest, TheMainDisplayIsRecordedAtItsOwnScaleNotTheFirstListedAtTheKeyWindowsScale)
{
    // Listed first and holding the key window: a scale-1 display to the
    // right. The main display, at the origin, has scale 2.
    useDisplays({{5, Rect(160, 0, 200, 100), 1}, {1, Rect(0, 0, 160, 100), 2}});
    VideoRecorder recorder(environment, path);
    runTask(recorder.start());
    recordFrames(recorder, 2);
    EXPECT_EQ(runTask(recorder.stop()), (VideoRecorder::FinalMetadata{320, 200, 2}));
}

TEST_F(VideoRecorderTest, FailedStartsLeaveNoFileAndNoStream)
{
    ASSERT_TRUE(writeFileBytes(path, "an earlier recording"));
    enum class Arrangement { noDisplay, streamStartFails, noContentCapture };
    const std::pair<Arrangement, QString> cases[] = {
        {Arrangement::noDisplay, QStringLiteral("no main display available for video capture")},
        {Arrangement::streamStartFails, QStringLiteral("The stream could not start.")},
        {Arrangement::noContentCapture, QStringLiteral("No content capture is available on this desktop.")},
    };
    for (const auto& [arrangement, expectedError] : cases) {
        SCOPED_TRACE(int(arrangement));
        useDisplays({{1, Rect(0, 0, 320, 200), 1}});
        switch (arrangement) {
        case Arrangement::noDisplay: useDisplays({}); break;
        case Arrangement::streamStartFails:
            control.failContentCaptureStarts({ScreenCaptureError::streamErrorDomain, ScreenCaptureError::failedToStart,
                                              QStringLiteral("The stream could not start.")});
            break;
        case Arrangement::noContentCapture: environment.desktop.contentCapture = nullptr; break;
        }
        VideoRecorder recorder(environment, path);
        auto starting = recorder.start();
        pumpUntil([&] { return starting.isDone(); });
        ASSERT_TRUE(starting.isDone());
        try {
            starting.result();
            ADD_FAILURE() << "start did not throw";
        } catch (const std::exception& error) {
            EXPECT_EQ(describeError(error), expectedError);
        }
        EXPECT_FALSE(QFile::exists(path));
        EXPECT_EQ(runTask(recorder.stop()).frameCount, 0);
    }
}

TEST_F(VideoRecorderTest, ASecondStartIsRefusedAndTheFirstStreamGoesOn)
{
    VideoRecorder recorder(environment, path);
    runTask(recorder.start());
    recordFrames(recorder, 2);
    try {
        runTask(recorder.start());
        ADD_FAILURE() << "the second start did not throw";
    } catch (const VideoRecorderError& error) {
        EXPECT_EQ(error.kind(), VideoRecorderError::Kind::alreadyStarted);
    }
    recordFrames(recorder, 2, false);
    EXPECT_EQ(runTask(recorder.stop()).frameCount, 4);
    EXPECT_EQ(VideoFileInfo::read(path)->frameCount, 4);
}

TEST_F(VideoRecorderTest, AStreamThatStopsByItselfIsLoggedAndItsFramesStillCount)
{
    VideoRecorder recorder(environment, path);
    runTask(recorder.start());
    recordFrames(recorder, 3);
    control.stopContentCaptures(
        {ScreenCaptureError::streamErrorDomain, -3815, QStringLiteral("The display was disconnected.")});
    advanceClock(clock, 100ms);
    EXPECT_TRUE(pumpUntil([&] {
        return logLines().contains(QStringLiteral("SCStream stopped with error: The display was disconnected."));
    }));
    EXPECT_EQ(runTask(recorder.stop()).frameCount, 3);
    EXPECT_TRUE(logLines().contains(QStringLiteral("stopCapture failed: The display was disconnected.")));
    EXPECT_EQ(VideoFileInfo::read(path)->frameCount, 3);
}

}  // namespace
}  // namespace diruzu::testing
