// The cursor sampler on the manual clock: its period, its times and
// positions, the flip about the primary display, and that nothing is written
// after it stopped; with the position lookup between samples.

#include "RazovaDriverCore/CursorSampler.h"
#include "RazovaDriverCore/CursorTelemetry.h"
#include "RazovaDriverCore/RecordingFolder.h"

#include "DriverDesktop.h"
#include "FileTestSupport.h"
#include "TaskTestSupport.h"

#include <QTemporaryDir>

#include <atomic>
#include <condition_variable>

namespace diruzu::testing {
namespace {

// The desktop's displays, with a cost per pointer reading (clock time that
// passes inside the sample) and a gate that can hold the first reading.
class CursorSamplerTestDisplays final : public Displays {
public:
    CursorSamplerTestDisplays(Displays& inner, ManualClock& clock) : m_inner(inner), m_clock(clock) {}

    std::vector<ScreenInfo> screens() override { return m_inner.screens(); }
    std::optional<ScreenInfo> mainScreen() override { return m_inner.mainScreen(); }
    DisplayId mainDisplayId() override { return m_inner.mainDisplayId(); }
    std::vector<DisplayId> activeDisplayIds() override { return m_inner.activeDisplayIds(); }
    std::optional<Rect> displayBoundsTopLeft(DisplayId display) override
    {
        return m_inner.displayBoundsTopLeft(display);
    }
    std::optional<double> displayScaleFactor(DisplayId display) override { return m_inner.displayScaleFactor(display); }
    Point pointerLocationBottomLeft() override { return m_inner.pointerLocationBottomLeft(); }
    Point pointerLocationTopLeft() override
    {
        m_clock.blockingSleep(sampleCost);
        {
            std::unique_lock lock(m_mutex);
            if (holdReadings) {
                m_held = true;
                m_changed.notify_all();
                m_changed.wait(lock, [this] { return !holdReadings; });
            }
        }
        return m_inner.pointerLocationTopLeft();
    }
    bool warpPointer(Point location) override { return m_inner.warpPointer(location); }
    bool associateMouseAndCursorPosition(bool connected) override
    {
        return m_inner.associateMouseAndCursorPosition(connected);
    }

    bool isHolding()
    {
        std::lock_guard lock(m_mutex);
        return m_held;
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        holdReadings = false;
        m_changed.notify_all();
    }

    Nanoseconds sampleCost{};
    bool holdReadings = false;

private:
    Displays& m_inner;
    ManualClock& m_clock;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
};

struct CursorSamplerTestLine {
    std::int64_t tMs = 0;
    double x = 0;
    double y = 0;
};

class CursorSamplerTest : public DriverDesktop {
protected:
    CursorSamplerTest()
    {
        samplerEnvironment.desktop.displays = &displays;
        sessionStart = clock.uptimeNanoseconds();
    }

    std::unique_ptr<CursorSampler> makeSampler()
    {
        return std::make_unique<CursorSampler>(samplerEnvironment, path, sessionStart);
    }

    std::vector<CursorSamplerTestLine> lines() const
    {
        std::vector<CursorSamplerTestLine> result;
        const QByteArray bytes = readFileBytes(path);
        for (const QByteArray& line : bytes.split('\n')) {
            if (line.isEmpty()) {
                continue;
            }
            const auto object = json::Json::parse(line.toStdString());
            EXPECT_EQ(object.size(), 3u);
            result.push_back(
                {object.at("t_ms").get<std::int64_t>(), object.at("x").get<double>(), object.at("y").get<double>()});
        }
        EXPECT_TRUE(bytes.isEmpty() || bytes.endsWith('\n'));
        return result;
    }

    // Lets `count` samples happen: each one, then the 16 ms sleep after it.
    void takeSamples(CursorSampler& sampler, std::int64_t count)
    {
        for (std::int64_t taken = 1; taken <= count; ++taken) {
            // The sample, and then the sampler asleep until 16 ms from now.
            EXPECT_TRUE(pumpUntil([&] {
                return sampler.sampleCount() == taken
                    && clock.nextDeadline() == clock.now() + CursorSampler::samplePeriod;
            }));
            if (taken < count) {
                advanceClock(clock, CursorSampler::samplePeriod);
            }
        }
    }

    QTemporaryDir folder;
    QString path = folder.filePath(RecordingFolder::cursorFileName);
    CursorSamplerTestDisplays displays{*services.displays, clock};
    DriverEnvironment samplerEnvironment = environment;
    std::uint64_t sessionStart = 0;
};

TEST_F(CursorSamplerTest, SamplesComeEvery16MsOfClockTimePlusTheSampleOwnTime)
{
    const std::pair<Nanoseconds, std::vector<std::int64_t>> cases[] = {
        {0ms, {0, 16, 32, 48}},
        {4ms, {0, 20, 40, 60}},
    };
    for (const auto& [cost, expectedTimes] : cases) {
        SCOPED_TRACE(cost.count());
        sessionStart = clock.uptimeNanoseconds();
        displays.sampleCost = cost;
        services.displays->warpPointer({300, 200});
        auto sampler = makeSampler();
        sampler->start();
        takeSamples(*sampler, std::int64_t(expectedTimes.size()));
        const std::int64_t count = runTask(sampler->stop());
        const auto written = lines();
        ASSERT_EQ(written.size(), expectedTimes.size());
        EXPECT_EQ(count, std::int64_t(written.size()));
        for (std::size_t i = 0; i < written.size(); ++i) {
            EXPECT_EQ(written[i].tMs, expectedTimes[i]);
            EXPECT_EQ(written[i].x, 300);
            EXPECT_EQ(written[i].y, 200);
        }
    }
}

TEST_F(CursorSamplerTest, YIsFlippedAboutThePrimaryDisplayNotTheKeyWindowsScreen)
{
    // A taller display above the primary one, at another scale, holds the
    // key window. Flipping about its height would put the pointer 300
    // points too low.
    vd::VirtualDisplay above;
    above.id = 2;
    above.frameBottomLeft = Rect(0, 900, 1920, 1200);
    above.scaleFactor = 1;
    control.addDisplay(above);
    control.setMainScreen(2);
    services.displays->warpPointer({100, 50});
    auto sampler = makeSampler();
    sampler->start();
    takeSamples(*sampler, 1);
    runTask(sampler->stop());
    const auto written = lines();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].x, 100);
    EXPECT_EQ(written[0].y, 50);
}

TEST_F(CursorSamplerTest, WithoutScreensYIsTheNegatedBottomLeftY)
{
    control.removeAllDisplays();
    services.displays->warpPointer({10, 20});
    auto sampler = makeSampler();
    sampler->start();
    takeSamples(*sampler, 1);
    runTask(sampler->stop());
    const auto written = lines();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].y, -services.displays->pointerLocationBottomLeft().y);
}

TEST_F(CursorSamplerTest, ASampleBeforeTheSessionStartHasTimeZero)
{
    sessionStart = clock.uptimeNanoseconds() + 5'000'000'000U;
    auto sampler = makeSampler();
    sampler->start();
    takeSamples(*sampler, 2);
    runTask(sampler->stop());
    const auto written = lines();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].tMs, 0);
    EXPECT_EQ(written[1].tMs, 0);
}

TEST_F(CursorSamplerTest, StopLetsASampleInProgressFinishAndNothingIsWrittenAfterIt)
{
    displays.holdReadings = true;
    auto sampler = makeSampler();
    sampler->start();
    ASSERT_TRUE(pumpUntil([&] { return displays.isHolding(); }));
    auto stopping = sampler->stop();
    EXPECT_FALSE(stopping.isDone());
    displays.release();
    EXPECT_EQ(runTask(stopping), 1);
    advanceClock(clock, 100ms);
    pumpEvents();
    EXPECT_EQ(lines().size(), 1u);
    EXPECT_EQ(sampler->sampleCount(), 1);
}

TEST_F(CursorSamplerTest, StartReplacesAnEarlierFileAndRefusesAFolderThatIsNotThere)
{
    ASSERT_TRUE(writeFileBytes(path, "old line\n"));
    displays.holdReadings = true;
    auto sampler = makeSampler();
    sampler->start();
    EXPECT_TRUE(readFileBytes(path).isEmpty());
    displays.release();
    runTask(sampler->stop());

    const QString missing = folder.filePath(QStringLiteral("gone/cursor.jsonl"));
    CursorSampler refused(samplerEnvironment, missing, sessionStart);
    try {
        refused.start();
        ADD_FAILURE() << "start did not throw";
    } catch (const CursorSamplerError& error) {
        EXPECT_EQ(describeError(error), QStringLiteral("failed to open cursor.jsonl for writing: ") + missing);
    }
    EXPECT_EQ(runTask(refused.stop()), 0);
}

TEST(CursorTelemetry, PositionBetweenAndOutsideTheSamples)
{
    const std::vector<CursorSample> one{{100, 5, 6}};
    const std::vector<CursorSample> two{{0, 0, 0}, {100, 10, 20}};
    const std::vector<CursorSample> three{{0, 0, 0}, {50, 10, 10}, {100, 30, 50}};
    struct Case {
        const char* name;
        const std::vector<CursorSample>* samples;
        double tMs;
        std::optional<CursorPosition> expected;
    };
    const std::vector<CursorSample> none;
    const Case cases[] = {
        {"empty", &none, 10, std::nullopt},
        {"oneBefore", &one, -50, CursorPosition{5, 6}},
        {"oneOn", &one, 100, CursorPosition{5, 6}},
        {"oneAfter", &one, 1e9, CursorPosition{5, 6}},
        {"twoQuarter", &two, 25, CursorPosition{2.5, 5}},
        {"twoMiddle", &two, 50, CursorPosition{5, 10}},
        {"beforeFirst", &three, -1, CursorPosition{0, 0}},
        {"exactInner", &three, 50, CursorPosition{10, 10}},
        {"secondHalf", &three, 75, CursorPosition{20, 30}},
        {"afterLast", &three, 101, CursorPosition{30, 50}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const auto position = CursorTelemetry::position(test.tMs, *test.samples);
        ASSERT_EQ(position.has_value(), test.expected.has_value());
        if (position) {
            EXPECT_DOUBLE_EQ(position->x, test.expected->x);
            EXPECT_DOUBLE_EQ(position->y, test.expected->y);
        }
    }
}

TEST(CursorTelemetry, InterpolationHoldsItsFraction)
{
    EXPECT_EQ(CursorTelemetry::interpolatePoint({10, 20}, {0, 0}, 0.5), (Point{5, 10}));
    EXPECT_EQ(CursorTelemetry::interpolatePoint({10, 20}, {0, 0}, 2), (Point{10, 20}));
    EXPECT_EQ(CursorTelemetry::interpolatePoint({10, 20}, {0, 0}, -1), (Point{0, 0}));
    EXPECT_EQ(CursorTelemetry::interpolateValue(5, 0, 1, 9), 9);
    EXPECT_EQ(CursorTelemetry::interpolateValue(5, 10, 1, 9), 5);
    EXPECT_EQ(CursorTelemetry::interpolateValue(50, 10, 1, 9), 9);
}

}  // namespace
}  // namespace diruzu::testing
