// The local perception cache: parsing and merging detector results, the
// 60 s freshness on monotonic time, resolving a label (optionally near a
// point), the numbered target list and its JSON, and the comparisons with the
// stability monitor's dates.

#include "perception/LocalPerceptionTargetCache.h"

#include "perception/ScreenStabilityMonitor.h"
#include "platform/virtual/VirtualMac.h"

#include "TaskTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace diruzu {
namespace {

using namespace diruzu::testing;
namespace vd = diruzu::platform::virtualdesktop;
using json::Json;

Json box(std::vector<Json> bbox, const std::string& label, const std::string& source, double confidence)
{
    return Json{{"bbox", bbox}, {"label", label}, {"source", source}, {"conf", confidence}};
}

Json detection(int x1, int y1, int x2, int y2, const std::string& label = {}, double confidence = 0.9)
{
    return box({x1, y1, x2, y2}, label, "yolo", confidence);
}

Json text(int x1, int y1, int x2, int y2, const std::string& label, double confidence = 0.8)
{
    return box({x1, y1, x2, y2}, label, "ocr", confidence);
}

class CacheDesktop : public ::testing::Test {
public:
    CacheDesktop()
    {
        vd::VirtualDisplay display;
        display.id = 1;
        display.frameBottomLeft = Rect(0, 0, 1000, 500);
        desktop.addDisplay(display);
        vd::VirtualApp editor;
        editor.name = QStringLiteral("Editor");
        const ProcessId pid = desktop.addApp(editor);
        vd::VirtualWindow window;
        window.pid = pid;
        window.boundsTopLeft = Rect(10, 30, 400, 300);
        editorWindow = desktop.addWindow(window);
    }

    // A 2000 × 1000-pixel screenshot of a 1000 × 500-point display.
    void store(const std::vector<Json>& results, Rect frame = Rect(0, 0, 1000, 500))
    {
        cache.store(results, Size{2000, 1000}, frame);
    }

    QStringList labels(int limit = 160) const
    {
        QStringList list;
        for (const auto& target : cache.snapshotTargets(limit)) {
            list.append(target.label);
        }
        return list;
    }

    void moveEditorWindow()
    {
        const Rect bounds = desktop.window(editorWindow)->boundsTopLeft;
        desktop.moveWindow(editorWindow, bounds.offsetBy(20, 0));
    }

    ManualClock clock;
    vd::VirtualMac mac{clock};
    vd::VirtualDesktopControl& desktop = mac.control();
    WindowId editorWindow = 0;
    ScreenStabilityMonitor monitor{clock, *mac.services().windowServer, 0};
    LocalPerceptionTargetCache cache{clock, monitor};
};

// ---------------------------------------------------------------- merging

struct MergeCase {
    std::string name;
    std::vector<Json> results;
    QString mergedLabel;
};

void PrintTo(const MergeCase& c, std::ostream* out)
{
    *out << c.name;
}

class LabelMerge : public CacheDesktop, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(LabelMerge, BoxWithoutLabelBorrowsNearbyText)
{
    store(GetParam().results);
    const auto targets = cache.snapshotTargets(160);
    std::optional<QString> borrowed;
    for (const auto& target : targets) {
        if (target.source == QLatin1String("yolo")) {
            borrowed = target.label;
        }
    }
    ASSERT_TRUE(borrowed.has_value()) << "the detection box got no label";
    EXPECT_EQ(*borrowed, GetParam().mergedLabel);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LabelMerge,
    ::testing::Values(
        // Save and As inside the box on one line; Menu is related but on
        // another line; Extra is related but only fourth.
        MergeCase{"OneLineInReadingOrder",
                  {detection(100, 100, 200, 130), text(150, 105, 170, 125, "As"), text(110, 105, 140, 125, "Save"),
                   text(110, 140, 150, 160, "Menu"), text(215, 105, 235, 125, "Extra")},
                  QStringLiteral("Save As")},
        // Both overlap wholly; without the bonus for a centre inside the box,
        // the nearer Close outside it would anchor the line.
        MergeCase{"CentreInsideOutranksOverlappingNeighbour",
                  {detection(100, 100, 300, 140), text(180, 92, 220, 98, "Close"), text(101, 125, 121, 135, "Open")},
                  QStringLiteral("Open")},
        MergeCase{"LabelledBoxKeepsItsLabel",
                  {detection(100, 100, 200, 130, "Print", 0.9), text(110, 105, 140, 125, "Save")},
                  QStringLiteral("Print")},
        // Words are joined as stored, then the whole is trimmed.
        MergeCase{"JoinedThenTrimmed",
                  {detection(100, 100, 200, 130), text(110, 105, 140, 125, " Save"), text(150, 105, 170, 125, "As\n")},
                  QStringLiteral("Save As")}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

TEST_F(CacheDesktop, BorrowedWordsAreNotLentOnAndTextBoxesStay)
{
    // The second detection box is near the first but far from the text: it
    // must not borrow the text through the first box's new label.
    store({detection(100, 100, 200, 130), detection(205, 100, 305, 130), text(110, 105, 140, 125, "Save")});
    EXPECT_EQ(labels(), (QStringList{QStringLiteral("Save"), QStringLiteral("Save")}));
    const auto targets = cache.snapshotTargets(160);
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0].source, QStringLiteral("ocr"));
    EXPECT_EQ(targets[1].source, QStringLiteral("yolo"));
}

// ---------------------------------------------------------------- parsing

struct ParseCase {
    std::string name;
    Json entry;
    bool kept = false;
};

void PrintTo(const ParseCase& c, std::ostream* out)
{
    *out << c.name;
}

class ResultParsing : public CacheDesktop, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(ResultParsing, KeepsOnlyBoxesOfFourIntegersWiderAndHigherThanFour)
{
    store({GetParam().entry});
    EXPECT_EQ(cache.snapshotTargets(160).size(), GetParam().kept ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ResultParsing,
                         ::testing::Values(ParseCase{"FiveByFive", box({10, 10, 15, 15}, "OK", "yolo", 1), true},
                                           ParseCase{"FourWide", box({10, 10, 14, 40}, "OK", "yolo", 1), false},
                                           ParseCase{"FourHigh", box({10, 10, 40, 14}, "OK", "yolo", 1), false},
                                           ParseCase{"CornersReversed", box({40, 40, 10, 10}, "OK", "yolo", 1), true},
                                           ParseCase{"Floats", box({10.0, 10.0, 40.0, 40.0}, "OK", "yolo", 1), false},
                                           ParseCase{"ThreeNumbers", box({10, 10, 40}, "OK", "yolo", 1), false},
                                           ParseCase{"Text", Json{{"bbox", "10,10,40,40"}, {"label", "OK"}}, false},
                                           ParseCase{"NoBox", Json{{"label", "OK"}}, false},
                                           ParseCase{"NotAnObject", Json::array({10, 10, 40, 40}), false}),
                         [](const auto& caseInfo) { return caseInfo.param.name; });

TEST_F(CacheDesktop, MissingFieldsTakeTheirDefaults)
{
    store({Json{{"bbox", {0, 0, 100, 50}}, {"label", "Go"}},
           Json{{"bbox", {0, 0, 100, 50}}, {"label", 7}, {"source", 3}, {"conf", "high"}}});
    const auto targets = cache.snapshotTargets(160);
    ASSERT_EQ(targets.size(), 1u) << "a label that is not text is empty";
    EXPECT_EQ(targets[0].source, QStringLiteral("yolo"));
    EXPECT_EQ(targets[0].confidence, 0.0);
}

// ---------------------------------------------------------------- freshness

TEST_F(CacheDesktop, UsableUpTo59999MillisecondsEvenAfterTheWallClockIsSetBack)
{
    store({text(100, 100, 200, 140, "Save")});
    // An hour back on the wall clock: a wall-clock age would be negative (and
    // usable) for an hour; the monotonic age goes on.
    clock.setWallTime(clock.wallNow().addSecs(-3600));
    advanceClock(clock, 59'999ms);
    const auto resolved = cache.resolve(QStringLiteral("Save"), std::nullopt, std::nullopt);
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->cacheAgeMs, 59'999);
    ASSERT_EQ(cache.snapshotTargets(160).size(), 1u);
    EXPECT_EQ(cache.snapshotTargets(160)[0].cacheAgeMs, 59'999);

    advanceClock(clock, 1ms);
    EXPECT_FALSE(cache.resolve(QStringLiteral("Save"), std::nullopt, std::nullopt).has_value());
    EXPECT_TRUE(cache.snapshotTargets(160).empty());
}

TEST_F(CacheDesktop, AgeIsTruncatedToWholeMilliseconds)
{
    store({text(100, 100, 200, 140, "Save")});
    advanceClock(clock, std::chrono::microseconds(1999));
    EXPECT_EQ(cache.resolve(QStringLiteral("Save"), std::nullopt, std::nullopt)->cacheAgeMs, 1);
}

// ---------------------------------------------------------------- resolving

TEST_F(CacheDesktop, TextBoxOutranksAMoreConfidentDetectionOfTheSameLabel)
{
    store({box({100, 100, 200, 140}, "Save", "yolo", 1.0), box({400, 100, 500, 140}, "Save", "ocr", 0.5)});
    const auto resolved = cache.resolve(QStringLiteral("Save"), std::nullopt, std::nullopt);
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->source, QStringLiteral("ocr"));
}

struct DistanceCase {
    std::string name;
    // Pixels from the query point to each candidate's centre, along x; both
    // labels score 72 against the query.
    double confidentDistance = 0;
    double doubtfulDistance = 0;
    QString winner;
};

void PrintTo(const DistanceCase& c, std::ostream* out)
{
    *out << c.name;
}

class ResolveDistance : public CacheDesktop, public ::testing::WithParamInterface<DistanceCase> {};

TEST_P(ResolveDistance, PenaltyIsDistanceOver120CappedAt8)
{
    // Confidence 1.0 against 0.0 is worth 4.0; the penalties decide beyond that.
    const Point query{1000, 500};
    const auto centred = [&](double offset, const std::string& name, double confidence) {
        const int x = int(query.x + offset);
        return box({x - 20, 480, x + 20, 520}, "Invoice " + name, "yolo", confidence);
    };
    store({centred(GetParam().confidentDistance, "confident", 1.0),
           centred(GetParam().doubtfulDistance, "doubtful", 0.0)});
    const auto resolved = cache.resolve(QStringLiteral("Invoice"), std::nullopt, query);
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->label, GetParam().winner);
}

INSTANTIATE_TEST_SUITE_P(Cases, ResolveDistance,
                         ::testing::Values(
                             // 4 + 1 - 8 against 0 + 1 - 2.
                             DistanceCase{"FullPenaltyAt960", 960, 240, QStringLiteral("Invoice doubtful")},
                             // 4 + 1 - 8 (not 16.7) against 0 + 1 - 4.2.
                             DistanceCase{"PenaltyCappedAt8", 2000, 500, QStringLiteral("Invoice confident")},
                             DistanceCase{"Within4Points", 0, 0, QStringLiteral("Invoice confident")},
                             DistanceCase{"DistanceWins", 840, 0, QStringLiteral("Invoice doubtful")}),
                         [](const auto& caseInfo) { return caseInfo.param.name; });

TEST_F(CacheDesktop, GlobalPointsConvertRelativeToTheDisplayFrame)
{
    // A display to the right of the primary one, 1000 × 500 points at origin
    // (1000, 200); screenshot 2000 × 1000 pixels.
    const Rect frame(1000, 200, 1000, 500);
    store({box({100, 100, 300, 200}, "Invoice near", "yolo", 0.5),
           box({1700, 800, 1900, 900}, "Invoice far", "yolo", 0.5)},
          frame);
    // Pixel (1800, 850) is global (1000 + 900, 200 + 500 - 425).
    const auto nearFar = cache.resolve(QStringLiteral("Invoice"), Point{1900, 275}, std::nullopt);
    ASSERT_TRUE(nearFar.has_value());
    EXPECT_EQ(nearFar->label, QStringLiteral("Invoice far"));
    EXPECT_EQ(nearFar->globalScreenRect, Rect(1850, 250, 100, 50));
    EXPECT_EQ(nearFar->globalScreenPoint, (Point{1900, 275}));
    EXPECT_EQ(nearFar->displayFrame, frame);
    EXPECT_EQ(nearFar->normalizedBox2D, (std::array<int, 4>{800, 850, 900, 950}));
}

TEST_F(CacheDesktop, ResolvedLabelFallsBackToTheQueryAndNothingMatchesNothing)
{
    store({detection(100, 100, 200, 140)});
    EXPECT_FALSE(cache.resolve(QStringLiteral("Save"), std::nullopt, std::nullopt).has_value());
    store({text(100, 100, 200, 140, "Save")});
    EXPECT_FALSE(cache.resolve(QStringLiteral("Quit"), std::nullopt, std::nullopt).has_value());
    cache.clear();
    EXPECT_FALSE(cache.resolve(QStringLiteral("Save"), std::nullopt, std::nullopt).has_value());
}

// ---------------------------------------------------------------- target list

TEST_F(CacheDesktop, TargetListNumbersLabelledTargetsTextFirstThenByConfidence)
{
    store({box({0, 0, 100, 50}, "Print", "yolo", 0.95), box({0, 60, 100, 110}, "File", "ocr", 0.6),
           box({900, 120, 1000, 170}, "  ", "yolo", 0.99), box({0, 180, 100, 230}, "Edit", "ocr", 0.9),
           box({0, 240, 100, 290}, "Close", "yolo", 0.95), box({1500, 300, 1600, 350}, "", "ocr", 1.0)});
    EXPECT_EQ(labels(),
              (QStringList{QStringLiteral("Edit"), QStringLiteral("File"), QStringLiteral("Print"),
                           QStringLiteral("Close")}));
    const auto targets = cache.snapshotTargets(2);
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0].mark, 1);
    EXPECT_EQ(targets[1].mark, 2);
    EXPECT_TRUE(cache.snapshotTargets(0).empty());
    EXPECT_TRUE(cache.snapshotTargets(-5).empty());
}

TEST_F(CacheDesktop, SnapshotTargetJson)
{
    cache.store({box({1201, 80, 1100, 40}, "Save: As", "ocr", 0.75)}, Size{2000, 1000}, Rect(-1000, 100, 1000, 500));
    advanceClock(clock, 1234ms);
    const auto targets = cache.snapshotTargets(160);
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(json::encodeCompact(targets[0].toJson()),
              R"({"id":"ocr:Save: As:1100:40:1201:80","mark":1,"label":"Save: As","source":"ocr","confidence":0.75,)"
              R"("screenshotBox":[1100,40,1201,80],"normalizedBox2D":[40,550,80,601],)"
              R"("globalCenter":[-424.75,570],"globalBox":[-450,560,-399.5,580],)"
              R"("displayFrame":[-1000,100,0,600],"cacheAgeMs":1234})");
}

TEST_F(CacheDesktop, NonFiniteSizesGiveClampedBoxesNotUndefinedConversions)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    for (const Size size : {Size{nan, nan}, Size{infinity, 0}, Size{0, 0}}) {
        cache.store({text(100, 100, 200, 140, "Save")}, size, Rect(0, 0, 1000, 500));
        const auto targets = cache.snapshotTargets(160);
        ASSERT_EQ(targets.size(), 1u);
        for (const int coordinate : targets[0].normalizedBox2D) {
            EXPECT_GE(coordinate, 0);
            EXPECT_LE(coordinate, 1000);
        }
    }
    cache.store({text(100, 100, 200, 140, "Save")}, Size{2000, 1000}, Rect(0, 0, 1000, 500));
    EXPECT_EQ(cache.snapshotTargets(160)[0].normalizedBox2D, (std::array<int, 4>{100, 50, 140, 100}));
}

// ---------------------------------------------------------------- the monitor's dates

TEST_F(CacheDesktop, UnwatchedMovementEmptiesTheListUntilTheNextStore)
{
    store({text(100, 100, 200, 140, "Save")});
    EXPECT_TRUE(cache.hasSnapshotSinceUnwatchedChange()) << "before any change every snapshot counts as newer";
    EXPECT_TRUE(cache.isSnapshotNewerThanLastScreenChange());
    monitor.beginWatching(QStringLiteral("nativeDetection"));
    monitor.endWatching(QStringLiteral("nativeDetection"));
    advanceClock(clock, 1s);
    moveEditorWindow();
    monitor.beginWatching(QStringLiteral("nativeDetection"));

    EXPECT_TRUE(cache.snapshotTargets(160).empty());
    EXPECT_FALSE(cache.hasSnapshotSinceUnwatchedChange());
    EXPECT_FALSE(cache.isSnapshotNewerThanLastScreenChange());
    EXPECT_TRUE(cache.resolve(QStringLiteral("Save"), std::nullopt, std::nullopt).has_value())
        << "resolve leaves freshness against movement to its caller";

    // Stored at the same instant as the change: at or after it counts.
    store({text(100, 100, 200, 140, "Save")});
    EXPECT_EQ(cache.snapshotTargets(160).size(), 1u);
    EXPECT_TRUE(cache.hasSnapshotSinceUnwatchedChange());
    EXPECT_TRUE(cache.isSnapshotNewerThanLastScreenChange());
}

TEST_F(CacheDesktop, WatchedMovementMakesTheSnapshotOlderThanTheLastChange)
{
    monitor.beginWatching(QStringLiteral("workflow"));
    store({text(100, 100, 200, 140, "Save")});
    moveEditorWindow();
    advanceClock(clock, 200ms);
    EXPECT_FALSE(cache.isSnapshotNewerThanLastScreenChange());
    EXPECT_TRUE(cache.hasSnapshotSinceUnwatchedChange());
    EXPECT_EQ(cache.snapshotTargets(160).size(), 1u) << "only unwatched movement empties the list";
}

TEST_F(CacheDesktop, NoSnapshotAnswersFalse)
{
    EXPECT_FALSE(cache.isSnapshotNewerThanLastScreenChange());
    EXPECT_FALSE(cache.hasSnapshotSinceUnwatchedChange());
    EXPECT_TRUE(cache.snapshotTargets(160).empty());
}

}  // namespace
}  // namespace diruzu
