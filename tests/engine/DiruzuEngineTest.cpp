#include "engine/DiruzuEngine.h"

#include "RecordedEvents.h"
#include "TaskTestSupport.h"
#include "Skills/MarkdownAppSkillRegistry.h"
#include "core/Console.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/VirtualMac.h"

#include <gtest/gtest.h>

namespace diruzu {
namespace {

namespace vd = platform::virtualdesktop;
using namespace std::chrono_literals;

class DiruzuEngineTest : public ::testing::Test {
protected:
    DiruzuEngineTest()
    {
        auto loaded = vd::loadDesktopScenario(QString(), clock);
        EXPECT_TRUE(loaded.desktop) << loaded.error.toStdString();
        mac = std::move(loaded.desktop);
    }

    DiruzuEngine makeEngine(bool switches)
    {
        DiruzuEngine::Providers providers;
        providers.isRidiruzarEnabled = [switches] { return switches; };
        providers.isScreenshotStreamingEnabled = [switches] { return switches; };
        providers.isAccurateGroundingEnabled = [switches] { return switches; };
        providers.isRazovaActionDriverEnabled = [switches] { return switches; };
        providers.detectionElementCount = [] { return 7; };
        DiruzuEngine::Services services;
        services.clock = &clock;
        services.recorder = &events;
        services.workspace = mac->services().workspace;
        services.skillRegistry = [this] { return &registry; };
        return DiruzuEngine(std::move(providers), services);
    }

    ManualClock clock;
    std::unique_ptr<vd::VirtualMac> mac;
    testing::RecordedEvents events;
    MarkdownAppSkillRegistry registry{{}};
};

TEST_F(DiruzuEngineTest, ObserveReportsFrontmostAppAndSwitches)
{
    DiruzuEngine engine = makeEngine(true);
    const DiruzuEngineObservation observation = engine.observe();
    EXPECT_EQ(observation.activeAppName, QStringLiteral("TextEdit"));
    EXPECT_FALSE(observation.activePlanGoal);
    EXPECT_TRUE(observation.isRidiruzarEnabled && observation.isRazovaActionDriverEnabled);
    EXPECT_EQ(observation.detectionElementCount, 7);
    ASSERT_EQ(events.events.size(), 1u);
    EXPECT_EQ(events.events[0].metadata.value(QStringLiteral("active_plan")), QStringLiteral("none"));
    EXPECT_EQ(events.events[0].metadata.value(QStringLiteral("detection_count")), QStringLiteral("7"));

    // With the coordinator gone every switch reads false.
    DiruzuEngine gone = makeEngine(false);
    const DiruzuEngineObservation off = gone.observe();
    EXPECT_FALSE(off.isRidiruzarEnabled || off.isScreenshotStreamingEnabled || off.isAccurateGroundingEnabled
                 || off.isRazovaActionDriverEnabled);
}

TEST_F(DiruzuEngineTest, ActivationBringsAppForwardAndWaits)
{
    DiruzuEngine engine = makeEngine(true);
    const struct {
        const char* app;
        QString frontmostAfter;
        Nanoseconds wait;
    } cases[] = {
        {"  ", QStringLiteral("TextEdit"), 0ms},  // blank: nothing
        {"textedit", QStringLiteral("TextEdit"), 0ms},  // already frontmost
        {"NOTES", QStringLiteral("Notes"), 260ms},  // running, by name
        {"terminal", QStringLiteral("Terminal"), 520ms},  // not running: launched through the table
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.app);
        Task<void> task = engine.activateTargetAppForPerception(QString::fromUtf8(testCase.app));
        testing::pumpEvents();
        if (testCase.wait > 0ns) {
            testing::advanceClock(clock, testCase.wait - 1ms);
            EXPECT_FALSE(task.isDone());
            testing::advanceClock(clock, 1ms);
        }
        testing::runTask(task);
        EXPECT_EQ(mac->services().workspace->frontmostApplication()->localizedName, testCase.frontmostAfter);
    }
    bool optionsThree = false;
    for (const QString& call : mac->control().windowServerCalls()) {
        optionsThree = optionsThree || call.endsWith(QStringLiteral("options=3"));
    }
    EXPECT_TRUE(optionsThree);
}

// Diruzu does not operate itself: a plan or a perception request naming it
// leaves the app in front where it is.
TEST_F(DiruzuEngineTest, DiruzuItselfIsNeverBroughtForward)
{
    DiruzuEngine engine = makeEngine(true);
    const std::size_t activations = mac->control().activations().size();
    for (const char* app : {"Diruzu", "AI.CORVANE.DIRUZU"}) {
        SCOPED_TRACE(app);
        engine.activatePlanApp(QString::fromUtf8(app));
        testing::runTask(engine.activateTargetAppForPerception(QString::fromUtf8(app)));
        EXPECT_EQ(mac->services().workspace->frontmostApplication()->localizedName, QStringLiteral("TextEdit"));
    }
    EXPECT_EQ(mac->control().activations().size(), activations);
}

TEST_F(DiruzuEngineTest, UnknownAppIsOnlyAConsoleLine)
{
    DiruzuEngine engine = makeEngine(true);
    console::Capture capture;
    testing::runTask(engine.activateTargetAppForPerception(QStringLiteral("Nowhere")));
    EXPECT_TRUE(capture.contains(QStringLiteral(
        "[Engine] target app \"Nowhere\" is not running and could not be found for perception activation")));
    EXPECT_EQ(mac->services().workspace->frontmostApplication()->localizedName, QStringLiteral("TextEdit"));
}

TEST(EngineAppTablesTest, AppFamilyIgnoresOnlyCase)
{
    EXPECT_EQ(appFamily(QStringLiteral("Google Chrome")), QStringLiteral("com.google.Chrome"));
    EXPECT_FALSE(appFamily(QStringLiteral("googlechrome")));
    RunningApplication safari;
    safari.localizedName = QStringLiteral("Safari");
    safari.bundleIdentifier = QStringLiteral("com.apple.Safari");
    EXPECT_TRUE(runningApplicationMatches(safari, QStringLiteral("SAFARI")));
    EXPECT_TRUE(runningApplicationMatches(safari, QStringLiteral("COM.apple.safari")));
    EXPECT_FALSE(runningApplicationMatches(safari, QStringLiteral("Safar")));
}

}  // namespace
}  // namespace diruzu
