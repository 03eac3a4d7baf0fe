// The virtual desktop's content capture streams as the screen video sees
// them: frames every minimum interval with the display's picture and their
// times, no audio when none is asked for, and the faults a test can script.

#include "TaskTestSupport.h"
#include "VirtualDesktopTestSupport.h"

#include "platform/virtual/VirtualContentCapture.h"

#include <gtest/gtest.h>

#include <mutex>

namespace diruzu::platform::virtualdesktop {
namespace {

using testing::LoadedDesktop;
using namespace std::chrono_literals;

// What a stream delivered, in order.
struct ContentCaptureLog {
    std::mutex mutex;
    std::vector<CapturedSample> screens;
    int audioSamples = 0;
    std::vector<QString> stopErrors;

    ContentCaptureStream::SampleHandler onSample()
    {
        return [this](const CapturedSample& sample) {
            std::lock_guard lock(mutex);
            if (sample.kind == CapturedSample::Kind::screen)
                screens.push_back(sample);
            else
                ++audioSamples;
        };
    }
    ContentCaptureStream::StopHandler onStop()
    {
        return [this](std::exception_ptr error) {
            std::lock_guard lock(mutex);
            stopErrors.push_back(describeError(error));
        };
    }
};

class VirtualContentCaptureTest : public ::testing::Test {
protected:
    std::unique_ptr<ContentCaptureStream> makeStream(bool capturesAudio)
    {
        ContentCaptureConfiguration configuration;
        configuration.capturesAudio = capturesAudio;
        configuration.videoSizeInPixels = QSize(160, 100);
        configuration.minimumFrameInterval = 100ms;
        return world.services.contentCapture->makeStream(1, configuration, log.onSample(), log.onStop());
    }

    LoadedDesktop world{QStringLiteral("tests/fixtures/desktops/media-apps.json")};
    ContentCaptureLog log;
};

TEST_F(VirtualContentCaptureTest, FramesComeEachIntervalAsTheDisplaysPictureWithTheirTimes)
{
    const MonotonicTime start = world.clock.now();
    auto stream = makeStream(false);
    diruzu::testing::runTask(stream->startCapture());
    world.clock.advance(350ms);
    diruzu::testing::runTask(stream->stopCapture());
    std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.audioSamples, 0);
    ASSERT_EQ(log.screens.size(), 4u);
    for (std::size_t i = 0; i < log.screens.size(); ++i) {
        const CapturedSample& frame = log.screens[i];
        EXPECT_EQ(frame.presentationTime, start + 100ms * i);
        EXPECT_EQ(frame.frameStatus, ScreenFrameStatus::complete);
        EXPECT_EQ(frame.image.size(), QSize(160, 100));
        EXPECT_EQ(frame.image.format(), QImage::Format_ARGB32);
    }
    // The same picture a screenshot of the display without the pointer is.
    const QImage screenshot = diruzu::testing::runTask(world.services.screenCapturer->captureImage(
        ScreenCaptureFilter::displayExcludingWindows(1, {}), ScreenCaptureConfiguration{160, 100, false}));
    EXPECT_EQ(log.screens.back().image, screenshot.convertToFormat(QImage::Format_ARGB32));
}

TEST_F(VirtualContentCaptureTest, WithAudioBuffersAndFramesComeTogether)
{
    auto stream = makeStream(true);
    diruzu::testing::runTask(stream->startCapture());
    world.clock.advance(250ms);
    diruzu::testing::runTask(stream->stopCapture());
    std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.audioSamples, 25);
    EXPECT_EQ(log.screens.size(), 3u);
}

TEST_F(VirtualContentCaptureTest, ScriptedStartFailuresIncompleteFramesAndStopsByThemselves)
{
    world.control().failContentCaptureStarts(
        {ScreenCaptureError::streamErrorDomain, ScreenCaptureError::failedToStart, QStringLiteral("busy")});
    auto stream = makeStream(false);
    EXPECT_THROW(diruzu::testing::runTask(stream->startCapture()), ScreenCaptureError);
    // The fault answered one start; the next one runs.
    diruzu::testing::runTask(stream->startCapture());
    world.control().makeContentFramesIncomplete(2);
    world.clock.advance(250ms);
    world.control().stopContentCaptures(
        {ScreenCaptureError::streamErrorDomain, -3815, QStringLiteral("The display was disconnected.")});
    world.clock.advance(250ms);
    EXPECT_TRUE(diruzu::testing::pumpUntil([&] {
        std::lock_guard lock(log.mutex);
        return !log.stopErrors.empty();
    }));
    try {
        diruzu::testing::runTask(stream->stopCapture());
        ADD_FAILURE() << "stopping a stream that stopped with an error did not report it";
    } catch (const ScreenCaptureError& error) {
        EXPECT_EQ(error.code(), -3815);
    }
    std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.stopErrors, std::vector<QString>{QStringLiteral("The display was disconnected.")});
    ASSERT_EQ(log.screens.size(), 3u);
    EXPECT_EQ(log.screens[0].frameStatus, ScreenFrameStatus::idle);
    EXPECT_EQ(log.screens[1].frameStatus, ScreenFrameStatus::idle);
    EXPECT_EQ(log.screens[2].frameStatus, ScreenFrameStatus::complete);
}

}  // namespace
}  // namespace diruzu::platform::virtualdesktop
