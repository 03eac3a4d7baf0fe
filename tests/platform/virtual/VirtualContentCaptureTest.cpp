// The virtual desktop's content capture streams as the screen video sees
// them: frames every minimum interval with the display's picture and their
// times, no audio when none is asked for, and the faults a test can script;
// on a full-size display, what a stall, a busy receiver and a stop with a
// backlog leave of the frames.

#include "TaskTestSupport.h"
#include "VirtualDesktopTestSupport.h"

#include "platform/virtual/VirtualContentCapture.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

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

    std::size_t screenCount()
    {
        std::lock_guard lock(mutex);
        return screens.size();
    }
    // Lets the clock pass `frames` frame times `interval` apart (the first
    // `first` from now), each frame handed over before the next falls due: a
    // stream whose worker keeps up with the clock.
    void passFrames(ManualClock& clock, int frames, Nanoseconds interval, Nanoseconds first = Nanoseconds::zero())
    {
        const std::size_t before = screenCount();
        for (int frame = 0; frame < frames; ++frame) {
            clock.advance(frame == 0 ? first : interval);
            EXPECT_TRUE(diruzu::testing::pumpUntil([&] { return screenCount() == before + std::size_t(frame) + 1; }))
                << "frame " << frame;
        }
    }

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
    log.passFrames(world.clock, 4, 100ms);
    world.clock.advance(50ms);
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
    log.passFrames(world.clock, 3, 100ms);
    world.clock.advance(50ms);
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

// A receiver that holds the stream's worker in its first screen frame until
// the test lets it go, as an encoder busy with a large frame does. Should
// the test never let go (a stream that waits for its worker where it must
// not), a watchdog does after a while of real time, so the test fails
// instead of hanging.
class ContentCaptureHeldReceiver {
public:
    ~ContentCaptureHeldReceiver()
    {
        release();
        if (m_watchdog.joinable())
            m_watchdog.join();
    }

    ContentCaptureStream::SampleHandler onSample()
    {
        m_watchdog = std::thread([this] {
            std::unique_lock lock(m_mutex);
            if (!m_changed.wait_for(lock, std::chrono::seconds(5), [this] { return m_released; })) {
                m_released = true;
                m_releasedByWatchdog = true;
                m_changed.notify_all();
            }
        });
        return [this](const CapturedSample& sample) {
            if (sample.kind != CapturedSample::Kind::screen)
                return;
            std::unique_lock lock(m_mutex);
            m_times.push_back(sample.presentationTime);
            m_sizes.push_back(sample.image.size());
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_released; });
        };
    }
    // Until `frames` frames have come (or the watchdog has let go of the
    // first, when they never can).
    void waitUntilReceived(std::size_t frames)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_times.size() >= frames || m_releasedByWatchdog; });
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    bool releasedByWatchdog()
    {
        std::lock_guard lock(m_mutex);
        return m_releasedByWatchdog;
    }
    std::vector<MonotonicTime> times()
    {
        std::lock_guard lock(m_mutex);
        return m_times;
    }
    std::vector<QSize> sizes()
    {
        std::lock_guard lock(m_mutex);
        return m_sizes;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released = false;
    bool m_releasedByWatchdog = false;
    std::vector<MonotonicTime> m_times;
    std::vector<QSize> m_sizes;
    std::thread m_watchdog;
};

// A 1512 × 982 display (a 14-inch laptop's screen in points), its frames
// drawn at that many pixels.
class VirtualContentCaptureFullSizeTest : public ::testing::Test {
protected:
    static constexpr QSize kPixels{1512, 982};

    std::unique_ptr<ContentCaptureStream> makeStream(ContentCaptureStream::SampleHandler onSample)
    {
        ContentCaptureConfiguration configuration;
        configuration.capturesAudio = false;
        configuration.videoSizeInPixels = kPixels;
        configuration.minimumFrameInterval = 100ms;
        return world.services.contentCapture->makeStream(1, configuration, std::move(onSample), {});
    }
    // Starts `stream` and lets `more` frame times pass while `receiver`
    // holds the first frame.
    void passFramesWhileTheFirstIsHeld(ContentCaptureStream& stream, ContentCaptureHeldReceiver& receiver, int more)
    {
        diruzu::testing::runTask(stream.startCapture());
        world.clock.advance(0ms);
        receiver.waitUntilReceived(1);
        for (int frame = 0; frame < more; ++frame)
            world.clock.advance(100ms);
    }
    static std::vector<MonotonicTime> timesFrom(MonotonicTime start, std::initializer_list<int> milliseconds)
    {
        std::vector<MonotonicTime> times;
        for (const int ms : milliseconds)
            times.push_back(start + std::chrono::milliseconds(ms));
        return times;
    }

    LoadedDesktop world{QStringLiteral("tests/fixtures/desktops/highlight-sources.json")};
    ContentCaptureLog log;
};

TEST_F(VirtualContentCaptureFullSizeTest, AfterAStallOnlyTheLatestFrameComesAndTheNextFallsDueAfterIt)
{
    const MonotonicTime start = world.clock.now();
    auto stream = makeStream(log.onSample());
    diruzu::testing::runTask(stream->startCapture());
    log.passFrames(world.clock, 1, 100ms);
    // The thread the stream's timer runs on is busy for 5 s just after the
    // first frame: the second frame's timer fires 4.95 s late.
    world.clock.scheduleAt(start + 50ms, [this] { world.clock.blockingSleep(5s); });
    world.clock.advance(100ms);
    EXPECT_EQ(world.clock.now(), start + 5050ms);
    EXPECT_TRUE(diruzu::testing::pumpUntil([&] { return log.screenCount() == 2; }));
    log.passFrames(world.clock, 3, 100ms, 50ms);
    world.clock.advance(50ms);
    diruzu::testing::runTask(stream->stopCapture());
    std::lock_guard lock(log.mutex);
    std::vector<MonotonicTime> times;
    for (const CapturedSample& frame : log.screens) {
        times.push_back(frame.presentationTime);
        EXPECT_EQ(frame.image.size(), kPixels);
    }
    EXPECT_EQ(times, timesFrom(start, {0, 5000, 5100, 5200, 5300}));
}

TEST_F(VirtualContentCaptureFullSizeTest, FramesDueWhileEightAreInFlightAreDropped)
{
    const MonotonicTime start = world.clock.now();
    ContentCaptureHeldReceiver receiver;
    auto stream = makeStream(receiver.onSample());
    // Twenty more fall due while the receiver holds the first: seven wait
    // behind it, the rest find the queue full.
    passFramesWhileTheFirstIsHeld(*stream, receiver, 20);
    receiver.release();
    receiver.waitUntilReceived(8);
    world.clock.advance(100ms);
    diruzu::testing::runTask(stream->stopCapture());
    EXPECT_FALSE(receiver.releasedByWatchdog());
    EXPECT_EQ(receiver.times(), timesFrom(start, {0, 100, 200, 300, 400, 500, 600, 700, 2100}));
    for (const QSize& size : receiver.sizes())
        EXPECT_EQ(size, kPixels);
}

TEST_F(VirtualContentCaptureFullSizeTest, StoppingWithABacklogLeavesTheThreadAtOnceAndDeliversOnlyTheLatest)
{
    const MonotonicTime start = world.clock.now();
    ContentCaptureHeldReceiver receiver;
    auto stream = makeStream(receiver.onSample());
    passFramesWhileTheFirstIsHeld(*stream, receiver, 5);
    world.clock.advance(50ms);
    // The receiver still holds the first frame: the stop neither draws the
    // frames behind it nor waits for them on this thread.
    auto stopping = stream->stopCapture();
    EXPECT_FALSE(receiver.releasedByWatchdog());
    EXPECT_FALSE(stopping.isDone());
    receiver.release();
    diruzu::testing::runTask(stopping);
    // Frames drawn and handed over end with the stop; of those waiting, only
    // the newest comes.
    const std::vector<MonotonicTime> delivered = receiver.times();
    diruzu::testing::pumpEvents();
    EXPECT_EQ(receiver.times(), delivered);
    EXPECT_EQ(delivered, timesFrom(start, {0, 500}));
}

}  // namespace
}  // namespace diruzu::platform::virtualdesktop
