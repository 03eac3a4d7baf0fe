// Speed zones from action spans: padding, merging with waypoints at the
// members' anchors, and the output time of the eight-times-faster idle time.

#include "RazovaDriverCore/ActionSpanGenerator.h"

#include <gtest/gtest.h>

namespace diruzu::testing {
namespace {

ActionSpan actionSpanTestSpan(double startMs, double endMs, std::optional<ClickPoint> click = std::nullopt,
                              std::optional<WindowBounds> bounds = std::nullopt)
{
    return {startMs, endMs, bounds, click, std::nullopt};
}

TEST(ActionSpanGeneratorTest, SpansArePaddedSortedAndMergedWithinTheGap)
{
    struct ZoneCase {
        const char* name;
        std::vector<ActionSpan> spans;
        std::vector<std::pair<double, double>> zones;
    };
    const ZoneCase cases[] = {
        {"start held at 0", {actionSpanTestSpan(200, 900)}, {{0, 1400}}},
        {"7600 is beyond 2500 + 5000",
         {actionSpanTestSpan(1000, 2000), actionSpanTestSpan(8100, 8200)},
         {{500, 2500}, {7600, 8700}}},
        {"7500 equals 2500 + 5000", {actionSpanTestSpan(8000, 8200), actionSpanTestSpan(1000, 2000)}, {{500, 8700}}},
        {"a member ending earlier keeps the zone's end",
         {actionSpanTestSpan(1000, 9000), actionSpanTestSpan(2000, 3000)},
         {{500, 9500}}},
        {"none", {}, {}},
    };
    for (const ZoneCase& zoneCase : cases) {
        SCOPED_TRACE(zoneCase.name);
        const auto zones = ActionSpanGenerator::speedZones(zoneCase.spans);
        std::vector<std::pair<double, double>> times;
        for (const ActionSpan& zone : zones) {
            times.emplace_back(zone.startMs, zone.endMs);
        }
        EXPECT_EQ(times, zoneCase.zones);
    }
}

TEST(ActionSpanGeneratorTest, MergedZonesCarryOneWaypointPerAnchoredMemberAndTheFirstMembersPoint)
{
    const WindowBounds laterBounds{0, 0, 100, 50};
    // Click, click, then a window without a click (its centre is its anchor).
    const auto zones =
        ActionSpanGenerator::speedZones({actionSpanTestSpan(1000, 2000, ClickPoint{10, 10}),
                                         actionSpanTestSpan(3000, 3500, ClickPoint{20, 20}, WindowBounds{5, 5, 10, 10}),
                                         actionSpanTestSpan(5000, 5200, std::nullopt, laterBounds)});
    ASSERT_EQ(zones.size(), 1U);
    const std::vector<FocusWaypoint> expected{{1500, 10, 10}, {3250, 20, 20}, {5100, 50, 25}};
    EXPECT_EQ(zones[0],
              (ActionSpan{500, 5700, WindowBounds{5, 5, 10, 10}, ClickPoint{10, 10}, std::optional(expected)}));

    // Two members: the first two waypoints, unchanged by the third.
    const auto two = ActionSpanGenerator::speedZones(
        {actionSpanTestSpan(1000, 2000, ClickPoint{10, 10}), actionSpanTestSpan(3000, 3500, ClickPoint{20, 20})});
    ASSERT_EQ(two.size(), 1U);
    EXPECT_EQ(two[0].focusWaypoints, (std::vector<FocusWaypoint>{expected[0], expected[1]}));

    // Neither member has an anchor: absent, not an empty list; one member
    // alone has none either.
    const auto bare = ActionSpanGenerator::speedZones({actionSpanTestSpan(1000, 2000), actionSpanTestSpan(3000, 3500)});
    ASSERT_EQ(bare.size(), 1U);
    EXPECT_FALSE(bare[0].focusWaypoints.has_value());
    EXPECT_FALSE(ActionSpanGenerator::speedZones({actionSpanTestSpan(1000, 2000, ClickPoint{1, 1})})[0].focusWaypoints);
}

TEST(ActionSpanGeneratorTest, OutputTimePlaysTheZonesAtNormalSpeedAndTheRestAtAnEighth)
{
    const std::vector<ActionSpan> one{actionSpanTestSpan(0, 1000)};
    const std::vector<ActionSpan> two{actionSpanTestSpan(1000, 2000), actionSpanTestSpan(10000, 11000)};
    struct TimeCase {
        const std::vector<ActionSpan>* zones;
        double source;
        double output;
    };
    const std::vector<ActionSpan> none;
    const TimeCase cases[] = {
        {&one, 500, 500},    {&one, 1000, 1000},  {&one, 3000, 1250}, {&two, 500, 62.5}, {&two, 1500, 625},
        {&two, 10500, 2625}, {&two, 12000, 3250}, {&none, 800, 100},  {&none, -40, 0},
    };
    for (const TimeCase& time : cases) {
        SCOPED_TRACE(time.source);
        EXPECT_DOUBLE_EQ(ActionSpanGenerator::outputTimeMs(*time.zones, time.source), time.output);
    }
    EXPECT_TRUE(ActionSpanGenerator::contains(two, 2000));
    EXPECT_FALSE(ActionSpanGenerator::contains(two, 2001));
    EXPECT_EQ(ActionSpanGenerator::zoneAt(two, 10000), two[1]);
    EXPECT_EQ(ActionSpanGenerator::zoneAt(two, 5000), std::nullopt);
}

}  // namespace
}  // namespace diruzu::testing
