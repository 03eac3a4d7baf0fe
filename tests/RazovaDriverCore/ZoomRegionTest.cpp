// Zoom regions from clicks and the zoom at any moment: merging into
// waypoints, shortened easing, the first region deciding, the end at no
// zoom, and both easing curves against a numeric inverse of the curve.

#include "RazovaDriverCore/ZoomRegion.h"

#include <gtest/gtest.h>

namespace diruzu::testing {
namespace {

TEST(ZoomRegionTest, OneClickGivesARegionTooShortToHoldThatReachesFullZoomAt5660)
{
    const auto regions = ZoomRegionGenerator::regions({{5000, 300, 200}}, 2);
    ASSERT_EQ(regions.size(), 1U);
    EXPECT_EQ(regions[0],
              (ZoomRegion{4400, 6500, 300, 200, 2, ZoomDefaults::zoomInDurationMs, ZoomDefaults::zoomOutDurationMs,
                          std::nullopt}));
    const auto [zoomIn, zoomOut] = regions[0].effectiveDurations();
    EXPECT_NEAR(zoomIn, 1260, 1e-9);
    EXPECT_NEAR(zoomOut, 840, 1e-9);

    struct MomentCase {
        double tMs;
        double scale;
    };
    const MomentCase moments[] = {{4399, 1}, {4400, 1}, {5660, 2}, {6500, 1}, {6501, 1}};
    for (const MomentCase& moment : moments) {
        SCOPED_TRACE(moment.tMs);
        EXPECT_NEAR(ZoomRegionGenerator::zoomState(regions, {}, moment.tMs).scale, moment.scale, 1e-9);
    }
    EXPECT_LT(ZoomRegionGenerator::zoomState(regions, {}, 5600).scale, 2);
    EXPECT_LT(ZoomRegionGenerator::zoomState(regions, {}, 5700).scale, 2);
    EXPECT_GT(ZoomRegionGenerator::zoomState(regions, {}, 5000).scale, 1.5);
    EXPECT_EQ(ZoomRegionGenerator::zoomState(regions, {}, 5000).focusX, 300);

    // A region of no length, or a negative one, has no easing time.
    EXPECT_EQ((ZoomRegion{10, 5, 0, 0, 2, 300, 200, std::nullopt}).effectiveDurations().zoomInMs, 0);
}

TEST(ZoomRegionTest, ClicksLessThan3600MsApartMergeIntoWaypoints)
{
    struct MergeCase {
        const char* name;
        std::vector<ClickEvent> clicks;
        std::vector<std::pair<double, double>> regions;
    };
    const MergeCase cases[] = {
        {"3500 ms apart", {{4500, 20, 20}, {1000, 10, 10}}, {{400, 6000}}},
        {"3600 ms apart", {{1000, 10, 10}, {4600, 20, 20}}, {{400, 2500}, {4000, 6100}}},
        {"at 100 ms", {{100, 1, 1}}, {{-500, 1600}}},
        {"none", {}, {}},
    };
    for (const MergeCase& merge : cases) {
        SCOPED_TRACE(merge.name);
        std::vector<std::pair<double, double>> times;
        for (const ZoomRegion& region : ZoomRegionGenerator::regions(merge.clicks, 2)) {
            times.emplace_back(region.startMs, region.endMs);
        }
        EXPECT_EQ(times, merge.regions);
    }

    const auto three = ZoomRegionGenerator::regions({{1000, 10, 10}, {4000, 100, 50}, {7000, 200, 80}}, 2);
    ASSERT_EQ(three.size(), 1U);
    EXPECT_EQ(three[0].startMs, 400);
    EXPECT_EQ(three[0].endMs, 8500);
    EXPECT_EQ(three[0].focusX, 10);
    EXPECT_EQ(three[0].zoomInDurationMs, ZoomDefaults::zoomInDurationMs);
    EXPECT_EQ(three[0].waypoints, (std::vector<FocusWaypoint>{{1000, 10, 10}, {4000, 100, 50}, {7000, 200, 80}}));
    // The focus glides along the (0.1, 0, 0.2, 1) curve and rests on the last.
    const CursorPosition halfway = ZoomRegionGenerator::focusPoint(three[0], 2500);
    const double eased = ZoomEasing::cubicBezier(0.1, 0.0, 0.2, 1.0, 0.5);
    EXPECT_NEAR(halfway.x, 10 + 90 * eased, 1e-9);
    EXPECT_NEAR(halfway.y, 10 + 40 * eased, 1e-9);
    EXPECT_EQ(ZoomRegionGenerator::focusPoint(three[0], 500), (CursorPosition{10, 10}));
    EXPECT_EQ(ZoomRegionGenerator::focusPoint(three[0], 7500), (CursorPosition{200, 80}));
}

TEST(ZoomRegionTest, OutsideEveryRegionTheFocusIsThePointerAndOverlapsGoToTheEarlierRegion)
{
    const std::vector<CursorSample> samples{{0, 0, 0}, {1000, 100, 50}};
    EXPECT_EQ(ZoomRegionGenerator::zoomState({}, samples, 500), (ZoomState{1, 50, 25}));
    EXPECT_EQ(ZoomRegionGenerator::zoomState({}, {}, 500), (ZoomState{1, 0, 0}));

    const std::vector<ZoomRegion> overlapping{{0, 4000, 10, 10, 3, 1000, 1000, std::nullopt},
                                              {1000, 5000, 90, 90, 1.5, 1000, 1000, std::nullopt}};
    EXPECT_EQ(ZoomRegionGenerator::zoomState(overlapping, samples, 2000), (ZoomState{3, 10, 10}));
    EXPECT_EQ(ZoomRegionGenerator::zoomState(overlapping, samples, 4500).focusX, 90);
}

// The curve's Y where X = p, by bisection to the double's precision.
double zoomRegionTestNumericInverse(double x1, double y1, double x2, double y2, double p)
{
    const auto curve = [](double s, double c1, double c2) {
        return 3 * (1 - s) * (1 - s) * s * c1 + 3 * (1 - s) * s * s * c2 + s * s * s;
    };
    double lower = 0;
    double upper = 1;
    for (int step = 0; step < 200; ++step) {
        const double middle = (lower + upper) * 0.5;
        (curve(middle, x1, x2) < p ? lower : upper) = middle;
    }
    return curve((lower + upper) * 0.5, y1, y2);
}

TEST(ZoomRegionTest, BothEasingCurvesMatchANumericInverseWithin1e5)
{
    const std::array<std::array<double, 4>, 2> curves{{{0.16, 1.0, 0.3, 1.0}, {0.1, 0.0, 0.2, 1.0}}};
    for (const auto& [x1, y1, x2, y2] : curves) {
        for (int step = 0; step <= 1000; ++step) {
            const double p = step / 1000.0;
            SCOPED_TRACE(p);
            EXPECT_NEAR(ZoomEasing::cubicBezier(x1, y1, x2, y2, p), zoomRegionTestNumericInverse(x1, y1, x2, y2, p),
                        1e-5);
        }
        EXPECT_EQ(ZoomEasing::cubicBezier(x1, y1, x2, y2, -1), 0);
        EXPECT_EQ(ZoomEasing::cubicBezier(x1, y1, x2, y2, 2), 1);
    }
}

TEST(ZoomRegionTest, RegionsRoundTripThroughTheirFieldNamesWithWaypointsLeftOutWhenAbsent)
{
    const ZoomRegion plain{-500, 1600, 1, 2, 2, 1522.575, 1015.05, std::nullopt};
    EXPECT_FALSE(plain.toJson().contains("waypoints"));
    EXPECT_EQ(plain.toJson()["zoomInDurationMs"], 1522.575);
    EXPECT_EQ(ZoomRegion::fromJson(plain.toJson()), plain);
    ZoomRegion withPath = plain;
    withPath.waypoints = std::vector<FocusWaypoint>{{1, 2, 3}};
    EXPECT_EQ(withPath.toJson()["waypoints"], json::parseStrict(R"([{"tMs": 1, "x": 2, "y": 3}])"));
    EXPECT_EQ(ZoomRegion::fromJson(withPath.toJson()), withPath);
    json::Json missing = plain.toJson();
    missing.erase("scale");
    EXPECT_THROW(ZoomRegion::fromJson(missing), json::JsonDecodeError);
}

}  // namespace
}  // namespace diruzu::testing
