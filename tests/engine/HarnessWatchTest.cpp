// The "harness" stability watch shared by visual context and ground target
// on the default virtual desktop: each call's perception pass takes its own
// time on the manual clock, so the two overlap and end in a chosen order.
// The reason is one member of the monitor's set: the first call to end
// removes it for both, and a call whose task is dropped mid-wait must not
// keep it.

#include "engine/DiruzuEngine.h"

#include "RecordedEvents.h"
#include "TaskTestSupport.h"
#include "Skills/MarkdownAppSkillRegistry.h"
#include "perception/LocalPerceptionTargetCache.h"
#include "perception/ScreenStabilityMonitor.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/VirtualMac.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace diruzu {
namespace {

namespace vd = platform::virtualdesktop;
using namespace std::chrono_literals;

const QString kVisualContextPass = QStringLiteral("harness /v1/visual-context");
const QString kGroundTargetPass = QStringLiteral("harness /v1/ground-target");

class HarnessWatchTest : public ::testing::Test {
protected:
    HarnessWatchTest()
    {
        auto loaded = vd::loadDesktopScenario(QString(), clock);
        EXPECT_TRUE(loaded.desktop) << loaded.error.toStdString();
        mac = std::move(loaded.desktop);
        monitor = std::make_unique<ScreenStabilityMonitor>(clock, *mac->services().windowServer, 0);
        cache = std::make_unique<LocalPerceptionTargetCache>(clock, *monitor);
        json::Json save{{"bbox", {100, 100, 180, 124}}, {"label", "Save"}, {"source", "ocr"}, {"conf", 0.9}};
        cache->store({save}, Size{1440, 900}, Rect(0, 0, 1440, 900));

        DiruzuEngine::Providers providers;
        providers.isScreenshotStreamingEnabled = [] { return true; };
        providers.activityReporter = [](QString) {};
        providers.refreshLocalPerception = [this](QString reason) { return pass(this, std::move(reason)); };
        DiruzuEngine::Services services;
        services.clock = &clock;
        services.recorder = &events;
        services.workspace = mac->services().workspace;
        services.targetCache = cache.get();
        services.stabilityMonitor = monitor.get();
        services.skillRegistry = [this] { return &registry; };
        engine = std::make_unique<DiruzuEngine>(std::move(providers), services);
    }

    // A perception pass that lasts as long as the test set for its caller.
    static Task<bool> pass(HarnessWatchTest* test, QString reason)
    {
        // Not a conditional inside the co_await: GCC 12 destroys its temporary twice.
        const auto length = reason == kVisualContextPass ? test->visualContextPass : test->groundTargetPass;
        co_await test->clock.pauseFor(length);
        co_return true;
    }

    Task<DiruzuEngineVisualContextSnapshot> startVisualContext()
    {
        return engine->visualContext(std::nullopt, std::nullopt, QStringLiteral("compact"), std::nullopt,
                                     QStringLiteral("Save"), std::nullopt, std::nullopt, true, std::nullopt);
    }

    Task<DiruzuEngineGroundTargetResult> startGroundTarget()
    {
        return engine->groundTarget(QStringLiteral("save the note"), std::nullopt, WorkflowStep::StepType::click,
                                    QStringLiteral("Save"), std::nullopt, std::nullopt, true, false);
    }

    ManualClock clock;
    std::unique_ptr<vd::VirtualMac> mac;
    std::unique_ptr<ScreenStabilityMonitor> monitor;
    std::unique_ptr<LocalPerceptionTargetCache> cache;
    testing::RecordedEvents events;
    MarkdownAppSkillRegistry registry{{}};
    std::unique_ptr<DiruzuEngine> engine;
    Nanoseconds visualContextPass = 1s;
    Nanoseconds groundTargetPass = 1s;
};

struct OverlapCase {
    std::string name;
    Nanoseconds visualContextPass;
    Nanoseconds groundTargetPass;
};

void PrintTo(const OverlapCase& c, std::ostream* out)
{
    *out << c.name;
}

class HarnessWatchOverlap : public HarnessWatchTest, public ::testing::WithParamInterface<OverlapCase> {};

TEST_P(HarnessWatchOverlap, FirstCallToEndEndsTheWatchForBoth)
{
    visualContextPass = GetParam().visualContextPass;
    groundTargetPass = GetParam().groundTargetPass;
    auto visual = startVisualContext();
    auto ground = startGroundTarget();
    ASSERT_FALSE(visual.isDone());
    ASSERT_FALSE(ground.isDone());
    EXPECT_TRUE(monitor->isPolling());

    const Nanoseconds first = std::min(visualContextPass, groundTargetPass);
    const Nanoseconds last = std::max(visualContextPass, groundTargetPass);
    testing::advanceClock(clock, first + 100ms);
    ASSERT_NE(visual.isDone(), ground.isDone()) << "one call ends first";
    EXPECT_FALSE(monitor->isPolling()) << "the first to end drops the shared reason";

    testing::advanceClock(clock, last - first);
    ASSERT_TRUE(visual.isDone());
    ASSERT_TRUE(ground.isDone());
    EXPECT_TRUE(visual.result().ok);
    EXPECT_TRUE(ground.result().ok);
    EXPECT_FALSE(monitor->isPolling());
}

INSTANTIATE_TEST_SUITE_P(EndingOrder, HarnessWatchOverlap,
                         ::testing::Values(OverlapCase{"VisualContextEndsFirst", 1s, 3s},
                                           OverlapCase{"GroundTargetEndsFirst", 3s, 1s}),
                         [](const auto& caseInfo) { return caseInfo.param.name; });

TEST_F(HarnessWatchTest, DroppedCallEndsTheWatch)
{
    groundTargetPass = 5s;
    {
        auto ground = startGroundTarget();
        ASSERT_FALSE(ground.isDone());
        EXPECT_TRUE(monitor->isPolling());
    }
    EXPECT_FALSE(monitor->isPolling()) << "a dropped call must not leave the monitor polling";

    // A later call begins the watch afresh.
    auto again = startGroundTarget();
    EXPECT_TRUE(monitor->isPolling());
    testing::advanceClock(clock, 5100ms);
    ASSERT_TRUE(again.isDone());
    EXPECT_FALSE(monitor->isPolling());
}

}  // namespace
}  // namespace diruzu
