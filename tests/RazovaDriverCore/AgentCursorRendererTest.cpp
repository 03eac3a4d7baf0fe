#include "RazovaDriverCore/AgentCursorRenderer.h"
#include "RazovaDriverCore/CursorMotionPath.h"

#include "TaskTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace diruzu {
namespace {

using testing::pumpEvents;

constexpr double kRendererPi = 3.14159265358979323846;
constexpr double kRendererFrame = 1.0 / 120;

double angleGap(double a, double b)
{
    const double gap = std::fmod(std::abs(a - b), 2 * kRendererPi);
    return std::min(gap, 2 * kRendererPi - gap);
}

// Steps frame by frame from `now` until the flight has arrived; the time
// of the last frame.
double flyUntilArrival(AgentCursorRenderer& renderer, double now)
{
    renderer.step(now);
    while (renderer.path()) {
        now += kRendererFrame;
        renderer.step(now);
    }
    return now;
}

struct PlanCase {
    const char* name;
    Point start;
    double startHeading;
    Point target;
    double targetHeading;
};

void PrintTo(const PlanCase& c, std::ostream* out)
{
    *out << c.name;
}

class PlannerPaths : public ::testing::TestWithParam<PlanCase> {
protected:
    void SetUp() override
    {
        renderer.snap(GetParam().start.x, GetParam().start.y, GetParam().startHeading);
        renderer.plan(GetParam().target.x, GetParam().target.y, GetParam().targetHeading);
        ASSERT_TRUE(renderer.path().has_value());
    }
    AgentCursorRenderer renderer;
};

TEST_P(PlannerPaths, endsAtTheTargetPoseWithinANanopoint)
{
    const DubinsPlannedPath& path = *renderer.path();
    const double heading = GetParam().targetHeading;
    EXPECT_NEAR(path.x1, GetParam().target.x + 16 * std::cos(heading), 1e-12);
    EXPECT_NEAR(path.y1, GetParam().target.y + 16 * std::sin(heading), 1e-12);
    const auto end = path.sample(path.length);
    EXPECT_NEAR(end.x, path.x1, 1e-9);
    EXPECT_NEAR(end.y, path.y1, 1e-9);
    if (path.kind == DubinsPlannedPath::Kind::dubins) {
        EXPECT_NEAR(angleGap(end.heading, path.th1), 0, 1e-9);
    }
}

TEST_P(PlannerPaths, samplesAreContinuousAndThePathIsNoShorterThanTheChord)
{
    const DubinsPlannedPath& path = *renderer.path();
    const double chord = std::hypot(path.x1 - path.x0, path.y1 - path.y0);
    EXPECT_GE(path.length + 1e-9, chord);
    const int steps = 4000;
    const double stride = path.length / steps;
    auto previous = path.sample(0);
    EXPECT_NEAR(previous.x, path.x0, 1e-12);
    EXPECT_NEAR(previous.y, path.y0, 1e-12);
    for (int index = 1; index <= steps; ++index) {
        const auto at = path.sample(stride * index);
        ASSERT_LE(std::hypot(at.x - previous.x, at.y - previous.y), stride + 1e-6) << "at step " << index;
        ASSERT_LE(angleGap(at.heading, previous.heading), stride / path.R + 1e-6) << "at step " << index;
        previous = at;
    }
}

// Every feasible word, flown on its own, must reach the end pose; the
// planner must have taken the shortest of them.
TEST_P(PlannerPaths, theChosenWordIsTheShortestOfTheSixThatReachTheEnd)
{
    const DubinsPlannedPath chosen = *renderer.path();
    if (chosen.kind != DubinsPlannedPath::Kind::dubins) {
        // Only an end within half a point of the start flies straight here.
        EXPECT_LE(std::hypot(chosen.x1 - chosen.x0, chosen.y1 - chosen.y0), 0.5);
        return;
    }
    const double phi = std::atan2(chosen.y1 - chosen.y0, chosen.x1 - chosen.x0);
    const double d = std::hypot(chosen.x1 - chosen.x0, chosen.y1 - chosen.y0) / chosen.R;
    const auto mod = [](double x) { return x - 2 * kRendererPi * std::floor(x / (2 * kRendererPi)); };
    double shortest = std::numeric_limits<double>::infinity();
    int reaching = 0;
    for (const auto& word : dubinsWords(d, mod(chosen.th0 - phi), mod(chosen.th1 - phi))) {
        if (!word) {
            continue;
        }
        DubinsPlannedPath flown = chosen;
        flown.seg1 = word->t;
        flown.seg2 = word->p;
        flown.seg3 = word->q;
        flown.types = word->letters;
        flown.length = chosen.R * (word->t + word->p + word->q);
        const auto end = flown.sampleDubins(flown.length);
        const bool reaches =
            std::hypot(end.x - chosen.x1, end.y - chosen.y1) < 1e-6 && angleGap(end.heading, chosen.th1) < 1e-6;
        EXPECT_TRUE(reaches) << word->letters[0].toStdString() << word->letters[1].toStdString()
                             << word->letters[2].toStdString();
        if (reaches) {
            ++reaching;
            shortest = std::min(shortest, flown.length);
        }
    }
    EXPECT_GE(reaching, 1);
    EXPECT_NEAR(chosen.length, shortest, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Poses, PlannerPaths,
    ::testing::Values(PlanCase{"fromTheInitialPose", {-200, -200}, kRendererPi / 4, {400, 300}, kRendererPi / 4},
                      PlanCase{"shortHop", {100, 100}, 0.3, {130, 90}, 2.5},
                      PlanCase{"behind", {500, 500}, 0, {700, 500}, kRendererPi},
                      PlanCase{"uTurnClose", {300, 300}, kRendererPi / 2, {300, 200}, -kRendererPi / 2},
                      PlanCase{"farAcross", {10, 800}, 4.0, {1400, 20}, 1.1},
                      PlanCase{"tiny",
                               {50, 50},
                               kRendererPi / 4,
                               {50 - 16 * std::cos(kRendererPi / 4) + 0.2, 50 - 16 * std::sin(kRendererPi / 4)},
                               kRendererPi / 4}),
    [](const ::testing::TestParamInfo<PlanCase>& caseInfo) { return std::string(caseInfo.param.name); });

TEST(PlannerFlight, theFirstFlightLeavesUpLeftAndTheTipRestsTwoPointsFromTheTarget)
{
    AgentCursorRenderer renderer;
    renderer.plan(400, 300, kRendererPi / 4);
    const DubinsPlannedPath path = *renderer.path();
    EXPECT_EQ(path.kind, DubinsPlannedPath::Kind::dubins);
    EXPECT_DOUBLE_EQ(path.th0, 5 * kRendererPi / 4);
    EXPECT_EQ(path.R, 80);
    flyUntilArrival(renderer, 100);
    EXPECT_EQ(renderer.position().x, path.x1);
    EXPECT_EQ(renderer.position().y, path.y1);
    ASSERT_TRUE(renderer.spring().has_value());
    // The tip lies 14 points from the reference point toward travel.
    const double tipX = renderer.position().x + 14 * std::cos(renderer.heading() + kRendererPi);
    const double tipY = renderer.position().y + 14 * std::sin(renderer.heading() + kRendererPi);
    EXPECT_NEAR(std::hypot(tipX - 400, tipY - 300), 2, 1e-9);
}

TEST(PlannerFlight, aLongFrameAdvancesAsAFiftiethAndABackwardClockNotAtAll)
{
    AgentCursorRenderer renderer;
    renderer.snap(100, 100, kRendererPi);
    renderer.plan(900, 100, kRendererPi);
    renderer.step(50);
    EXPECT_EQ(renderer.distanceSoFar(), 0);
    renderer.step(50.2);
    // u = 0 under smootherstep: the start speed, 300 points per second.
    EXPECT_DOUBLE_EQ(renderer.distanceSoFar(), 300 * 0.05);
    const Point before = renderer.position();
    renderer.step(49);
    EXPECT_DOUBLE_EQ(renderer.distanceSoFar(), 300 * 0.05);
    EXPECT_EQ(renderer.position(), before);
    EXPECT_EQ(renderer.lastFrameTime(), 49);
}

struct EasingCase {
    AgentCursorRenderer::Easing easing;
    double atStart;
    double atMiddle;
    double atEnd;
};

void PrintTo(const EasingCase& c, std::ostream* out)
{
    switch (c.easing) {
    case AgentCursorRenderer::Easing::linear: *out << "linear"; break;
    case AgentCursorRenderer::Easing::smoothstep: *out << "smoothstep"; break;
    case AgentCursorRenderer::Easing::smootherstep: *out << "smootherstep"; break;
    case AgentCursorRenderer::Easing::cubic: *out << "cubic"; break;
    case AgentCursorRenderer::Easing::quint: *out << "quint"; break;
    }
}

class SpeedProfiles : public ::testing::TestWithParam<EasingCase> {};

TEST_P(SpeedProfiles, startMiddleAndEnd)
{
    EXPECT_NEAR(AgentCursorRenderer::speedProfile(GetParam().easing, 0), GetParam().atStart, 1e-12);
    EXPECT_NEAR(AgentCursorRenderer::speedProfile(GetParam().easing, 0.5), GetParam().atMiddle, 1e-12);
    EXPECT_NEAR(AgentCursorRenderer::speedProfile(GetParam().easing, 1), GetParam().atEnd, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Easings, SpeedProfiles,
                         ::testing::Values(EasingCase{AgentCursorRenderer::Easing::linear, 1, 1, 1},
                                           EasingCase{AgentCursorRenderer::Easing::smoothstep, 0, 1, 0},
                                           EasingCase{AgentCursorRenderer::Easing::smootherstep, 0, 1, 0},
                                           EasingCase{AgentCursorRenderer::Easing::cubic, 0, 0.5, 0},
                                           EasingCase{AgentCursorRenderer::Easing::quint, 0, 1, 0}));

TEST(PlannerFlight, theVisualHeadingTurnsAtMostFourteenRadiansPerSecond)
{
    AgentCursorRenderer renderer;
    renderer.peakSpeed = 60;
    renderer.easing = AgentCursorRenderer::Easing::linear;
    // A straight path of 1 point whose direction swings by nearly π along it.
    renderer.snap(100, 100, 0);
    renderer.plan(100 - 16 * std::cos(3.0) + 0.4, 100 - 16 * std::sin(3.0), 3.0);
    ASSERT_EQ(renderer.path()->kind, DubinsPlannedPath::Kind::linear);
    renderer.step(10);
    renderer.step(10 + kRendererFrame);
    EXPECT_NEAR(std::abs(renderer.heading()), 14 * kRendererFrame, 1e-12);
}

TEST(PlannerFlight, theLandingOvershootsAlongTheArrivalThenSettlesExactly)
{
    AgentCursorRenderer renderer;
    renderer.easing = AgentCursorRenderer::Easing::linear;
    renderer.snap(100, 400, kRendererPi);
    renderer.plan(900, 400, kRendererPi);
    double now = flyUntilArrival(renderer, 0);
    const Point rest = renderer.springTarget()->point;
    double furthest = 0;
    int frames = 0;
    while (renderer.spring() && frames < 240) {
        now += kRendererFrame;
        renderer.step(now);
        furthest = std::max(furthest, renderer.position().x - rest.x);
        ++frames;
    }
    EXPECT_GT(furthest, 1.0);
    EXPECT_FALSE(renderer.spring().has_value());
    EXPECT_EQ(renderer.position(), rest);
    EXPECT_EQ(renderer.heading(), kRendererPi);
}

TEST(PlannerFlight, aPlanWhileSettlingStartsFromTheSprungPosition)
{
    AgentCursorRenderer renderer;
    renderer.snap(100, 400, kRendererPi);
    renderer.plan(600, 400, kRendererPi);
    double now = flyUntilArrival(renderer, 0);
    now += kRendererFrame;
    renderer.step(now);
    const Point sprung = renderer.position();
    ASSERT_NE(sprung, renderer.springTarget()->point);
    renderer.plan(200, 200, 0);
    EXPECT_FALSE(renderer.spring().has_value());
    EXPECT_EQ(renderer.path()->x0, sprung.x);
    EXPECT_EQ(renderer.path()->y0, sprung.y);
    EXPECT_EQ(renderer.lastFrameTime(), now);
}

// One waiter slot: a new waiter, a plan, an arrival or a snap resumes the
// one waiting. A snap used to leave it waiting for a flight that no longer
// existed.
TEST(PlannerWaiter, everyWayOutOfTheSlotResumesTheWaiter)
{
    AgentCursorRenderer renderer;
    Task<void> idle = renderer.waitForArrival();
    pumpEvents();
    EXPECT_TRUE(idle.isDone());

    renderer.plan(300, 300, 0);
    Task<void> first = renderer.waitForArrival();
    Task<void> second = renderer.waitForArrival();
    pumpEvents();
    EXPECT_TRUE(first.isDone());
    EXPECT_FALSE(second.isDone());

    renderer.plan(500, 300, 0);
    pumpEvents();
    EXPECT_TRUE(second.isDone());

    Task<void> snapped = renderer.waitForArrival();
    pumpEvents();
    EXPECT_FALSE(snapped.isDone());
    renderer.snap(10, 10);
    pumpEvents();
    EXPECT_TRUE(snapped.isDone());
    EXPECT_FALSE(renderer.hasWaiter());

    renderer.plan(200, 10, 0);
    Task<void> arriving = renderer.waitForArrival();
    double now = 0;
    renderer.step(now);
    EXPECT_GT(renderer.estimatedRemainingSeconds(), 0);
    while (renderer.path()) {
        pumpEvents();
        EXPECT_FALSE(arriving.isDone());
        now += kRendererFrame;
        renderer.step(now);
    }
    pumpEvents();
    EXPECT_TRUE(arriving.isDone());
    EXPECT_EQ(renderer.estimatedRemainingSeconds(), 0);
}

TEST(BezierMotionPath, controlPointsTangentsAndSpringDamping)
{
    const CursorMotionPath::Options defaults;
    const CursorMotionPath still({50, 60}, {50, 60}, defaults);
    EXPECT_EQ(still.bezier().control1, (Point{50, 60}));
    EXPECT_EQ(still.bezier().control2, (Point{50, 60}));

    const CursorMotionPath flat({0, 0}, {100, 0}, {0.3, 0.2, 0, 0, 0.72});
    EXPECT_EQ(flat.bezier().control1, (Point{30, 0}));
    EXPECT_EQ(flat.bezier().control2, (Point{80, 0}));

    const CursorMotionPath arc({0, 0}, {100, 0}, defaults);
    EXPECT_NEAR(arc.bezier().control1.y, 0.75 * 25, 1e-12);
    EXPECT_NEAR(arc.bezier().control2.y, 0.75 * 25, 1e-12);
    const CursorMotionPath flowing({0, 0}, {100, 0}, {0.3, 0.3, 0.25, 1, 0.72});
    EXPECT_NEAR(flowing.bezier().control1.y, 12.5, 1e-12);
    EXPECT_NEAR(flowing.bezier().control2.y, 25, 1e-12);
    EXPECT_EQ(arc.bezier().point(0), (Point{0, 0}));
    EXPECT_EQ(arc.bezier().point(1), (Point{100, 0}));
    EXPECT_NEAR(arc.bezier().tangentAngle(0), std::atan2(18.75, 30), 1e-12);
    EXPECT_FALSE(arc.options() == flowing.options());

    const auto spring = arc.rotationAnimation(0, 1);
    EXPECT_NEAR(spring.damping, 14.4, 1e-12);
    EXPECT_EQ(spring.keyPath, QStringLiteral("transform.rotation.z"));
    EXPECT_EQ(CursorMotionPath({0, 0}, {1, 1}, {0.3, 0.3, 0.25, 0, -2}).rotationAnimation(0, 1).damping, 6);
    // The envelope e^(−c t / 2m) falls to 0.1 % at ln(1000)·2m / c.
    EXPECT_NEAR(spring.durationSeconds, std::log(1000.0) / 14.4, 1e-12);
    const auto position = arc.positionAnimation(0.75);
    EXPECT_EQ(position.calculationMode, QStringLiteral("paced"));
    EXPECT_EQ(position.path.elementCount(), 4);
    EXPECT_EQ(position.durationSeconds, 0.75);
}

}  // namespace
}  // namespace diruzu
