// The lookups on the detector's cache: by point (a model box at or near the
// point whose text matches a label) and by text (the best recognised text,
// narrowed to the matching part and widened to the model box around it),
// with the cache's age on the manual clock.
#include "perception/NativeElementDetector.h"

#include "QtPrinters.h"
#include "ScriptedVision.h"
#include "TaskTestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace diruzu {
namespace {

using Found = NativeElementDetector::FoundElement;

struct Box {
    Rect rect;
    float confidence = 0.9f;
};
struct Text {
    const char* label;
    Rect rect;
    float confidence = 0.8f;
};

// A detector whose last detection (of a 1024 × 1024 image) found `boxes`
// and `texts`, at the clock's present time.
class LookupDesktop {
public:
    LookupDesktop(const std::vector<Box>& boxes, const std::vector<Text>& texts)
    {
        QFile model(resources.filePath(QStringLiteral("UIElementDetector.model")));
        model.open(QIODevice::WriteOnly);
        model.close();
        for (const Box& box : boxes) {
            runner.state->boxes.push_back({box.rect, box.confidence});
        }
        for (const Text& text : texts) {
            recognizer.lines.push_back({QString::fromUtf8(text.label), text.rect, text.confidence});
        }
        NativeElementDetector::Environment environment{&clock, &recognizer, &runner, resources.path()};
        detector = std::make_unique<NativeElementDetector>(environment);
    }

    void detect()
    {
        QImage image(1024, 1024, QImage::Format_RGB32);
        image.fill(Qt::white);
        testing::runTask(detector->detectElements(image));
    }

    ManualClock clock;
    testing::ScriptedTextRecognizer recognizer;
    testing::ScriptedModelRunner runner;
    QTemporaryDir resources;
    std::unique_ptr<NativeElementDetector> detector;
};

void expectRect(const Rect& actual, const Rect& expected)
{
    EXPECT_NEAR(actual.origin.x, expected.origin.x, 1e-9);
    EXPECT_NEAR(actual.origin.y, expected.origin.y, 1e-9);
    EXPECT_NEAR(actual.size.width, expected.size.width, 1e-9);
    EXPECT_NEAR(actual.size.height, expected.size.height, 1e-9);
}

struct PointCase {
    const char* name;
    std::vector<Box> boxes;
    std::vector<Text> texts;
    const char* label;
    Point point;
    // Nothing: no answer.
    std::optional<Rect> answerBox;
    const char* answerLabel;
};

void PrintTo(const PointCase& c, std::ostream* out)
{
    *out << c.name;
}

class LookupByPoint : public ::testing::TestWithParam<PointCase> {};

TEST_P(LookupByPoint, answersTheBoxWhoseTextMatches)
{
    const PointCase& c = GetParam();
    LookupDesktop world(c.boxes, c.texts);
    world.detect();
    const auto found = world.detector->findElementNearPoint(QString::fromUtf8(c.label), c.point);
    ASSERT_EQ(found.has_value(), c.answerBox.has_value());
    if (found) {
        expectRect(found->bbox, *c.answerBox);
        EXPECT_EQ(found->label, QString::fromUtf8(c.answerLabel));
        EXPECT_EQ(found->center, found->bbox.center());
        EXPECT_EQ(found->cacheAgeMs, 0);
    }
}

const Rect kOuter(0, 0, 400, 300);
const Rect kInner(100, 100, 100, 50);

INSTANTIATE_TEST_SUITE_P(
    NativeElementDetector, LookupByPoint,
    ::testing::Values(
        PointCase{"nestedBoxesTheSmallerWins",
                  {{kOuter}, {kInner}},
                  {{"Save", Rect(120, 110, 40, 20)}},
                  "save",
                  {150, 120},
                  kInner,
                  "Save"},
        // Left and top edges are inside, right and bottom are not.
        PointCase{"topLeftCornerIsInside",
                  {{kOuter}, {kInner}},
                  {{"Save", Rect(120, 110, 40, 20)}},
                  "Save",
                  {100, 100},
                  kInner,
                  "Save"},
        PointCase{"rightEdgeIsOutside",
                  {{kOuter}, {kInner}},
                  {{"Save", Rect(120, 110, 40, 20)}},
                  "Save",
                  {200, 120},
                  kOuter,
                  "Save"},
        PointCase{"bottomEdgeIsOutside",
                  {{kOuter}, {kInner}},
                  {{"Save", Rect(120, 110, 40, 20)}},
                  "Save",
                  {150, 150},
                  kOuter,
                  "Save"},
        // Nothing at the point: the nearest matching box within 200 pixels.
        PointCase{"nearestOfTwoNearby",
                  {{Rect(580, 480, 40, 40)}, {Rect(460, 480, 40, 40)}},
                  {{"Send", Rect(585, 490, 30, 20)}, {"Send", Rect(465, 490, 30, 20)}},
                  "Send",
                  {400, 500},
                  Rect(460, 480, 40, 40),
                  "Send"},
        PointCase{"twoHundredAndOneAwayIsNeverAnAnswer",
                  {{Rect(581, 480, 40, 40)}},
                  {{"Send", Rect(585, 490, 30, 20)}},
                  "Send",
                  {400, 500},
                  std::nullopt,
                  ""},
        PointCase{"exactlyTwoHundredAwayAnswers",
                  {{Rect(580, 480, 40, 40)}},
                  {{"Send", Rect(585, 490, 30, 20)}},
                  "Send",
                  {400, 500},
                  Rect(580, 480, 40, 40),
                  "Send"},
        // The answer names the largest text in the box.
        PointCase{"largestTextInTheBoxNamesIt",
                  {{kInner}},
                  {{"Save", Rect(110, 110, 30, 20)}, {"Save changes", Rect(110, 125, 80, 20)}},
                  "Save",
                  {150, 120},
                  kInner,
                  "Save changes"},
        PointCase{"blankLabelNeverMatches",
                  {{kInner}},
                  {{"Save", Rect(120, 110, 40, 20)}},
                  "  ",
                  {150, 120},
                  std::nullopt,
                  ""},
        PointCase{"noModelBoxNoAnswer", {}, {{"Save", Rect(120, 110, 40, 20)}}, "Save", {130, 115}, std::nullopt, ""},
        // Every token of the label must have at least 3 characters.
        PointCase{"shortTokensNeverMatchByTokens",
                  {{kInner}},
                  {{"In to log", Rect(110, 110, 80, 20)}},
                  "log in",
                  {150, 120},
                  std::nullopt,
                  ""},
        PointCase{"stopWordsLeaveTheRealWord",
                  {{kInner}},
                  {{"Save", Rect(110, 110, 80, 20)}},
                  "the Save button",
                  {150, 120},
                  kInner,
                  "Save"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

struct TextCase {
    const char* name;
    std::vector<Box> boxes;
    std::vector<Text> texts;
    const char* query;
    std::optional<Point> point;
    std::optional<Rect> answerBox;
    const char* answerLabel;
    double answerConfidence;
};

void PrintTo(const TextCase& c, std::ostream* out)
{
    *out << c.name;
}

class LookupByText : public ::testing::TestWithParam<TextCase> {};

TEST_P(LookupByText, answersTheStrongestNearestText)
{
    const TextCase& c = GetParam();
    LookupDesktop world(c.boxes, c.texts);
    world.detect();
    const auto found = world.detector->findElementByText(QString::fromUtf8(c.query), c.point);
    ASSERT_EQ(found.has_value(), c.answerBox.has_value());
    if (found) {
        expectRect(found->bbox, *c.answerBox);
        EXPECT_NEAR(found->center.x, c.answerBox->center().x, 1e-9);
        EXPECT_EQ(found->label, QString::fromUtf8(c.answerLabel));
        EXPECT_EQ(found->confidence, c.answerConfidence);
    }
}

INSTANTIATE_TEST_SUITE_P(
    NativeElementDetector, LookupByText,
    ::testing::Values(
        TextCase{"exactBeatsContainmentWhateverThePoint",
                 {},
                 {{"Save As", Rect(100, 100, 70, 20)}, {"Save", Rect(700, 700, 40, 20)}},
                 "save",
                 Point{110, 110},
                 Rect(700, 700, 40, 20),
                 "Save",
                 double(0.8f)},
        TextCase{"equalTextsNearestThePoint",
                 {},
                 {{"OK", Rect(100, 100, 30, 20)}, {"OK", Rect(600, 600, 30, 20)}},
                 "ok",
                 Point{580, 590},
                 Rect(600, 600, 30, 20),
                 "OK",
                 double(0.8f)},
        TextCase{"equalTextsWithoutAPointTheFirst",
                 {},
                 {{"OK", Rect(100, 100, 30, 20)}, {"OK", Rect(600, 600, 30, 20)}},
                 "ok",
                 std::nullopt,
                 Rect(100, 100, 30, 20),
                 "OK",
                 double(0.8f)},
        // 'save' is the first 4 of the 10 characters of 'Save As...'.
        TextCase{"narrowedToTheMatchingPart",
                 {},
                 {{"Save As...", Rect(100, 50, 200, 20)}},
                 "save",
                 std::nullopt,
                 Rect(100, 50, 80, 20),
                 "Save As...",
                 double(0.8f)},
        TextCase{"widenedToTheSmallestBoxAroundTheNarrowedCentre",
                 {{Rect(0, 0, 500, 300), 0.95f}, {Rect(130, 45, 30, 30), 0.6f}},
                 {{"Save As...", Rect(100, 50, 200, 20)}},
                 "save",
                 std::nullopt,
                 Rect(130, 45, 30, 30),
                 "Save As...",
                 double(0.6f)},
        // The emoji is one character: 'save' spans characters 2 to 6 of 6.
        TextCase{"narrowingCountsCharactersNotUnits",
                 {},
                 {{"\U0001F600 Save", Rect(0, 0, 600, 20)}},
                 "save",
                 std::nullopt,
                 Rect(200, 0, 400, 20),
                 "\U0001F600 Save",
                 double(0.8f)},
        TextCase{"aLongerQueryDoesNotNarrow",
                 {},
                 {{"Save", Rect(100, 50, 200, 20)}},
                 "save button",
                 std::nullopt,
                 Rect(100, 50, 200, 20),
                 "Save",
                 double(0.8f)},
        TextCase{"tokensInAnyOrder",
                 {},
                 {{"Files (Recent)", Rect(100, 50, 200, 20)}},
                 "recent files",
                 std::nullopt,
                 Rect(100, 50, 200, 20),
                 "Files (Recent)",
                 double(0.8f)},
        TextCase{"emptyQueryNothing", {}, {{"Save", Rect(100, 50, 200, 20)}}, "", std::nullopt, std::nullopt, "", 0},
        TextCase{"noMatchNothing", {}, {{"Save", Rect(100, 50, 200, 20)}}, "print", std::nullopt, std::nullopt, "", 0}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(NativeElementDetectorLookups, answerWhileTheCacheIsYoungEnoughWithAgesInWholeMilliseconds)
{
    LookupDesktop world({{kInner}}, {{"Save", Rect(120, 110, 40, 20)}});
    NativeElementDetector& detector = *world.detector;
    EXPECT_EQ(detector.findElementNearPoint(QStringLiteral("Save"), {150, 120}), std::nullopt);
    EXPECT_EQ(detector.findElementByText(QStringLiteral("Save"), std::nullopt), std::nullopt);
    world.detect();

    struct Case {
        Nanoseconds age;
        std::optional<std::int64_t> byPointAge;
        std::optional<std::int64_t> byTextAge;
    };
    const Case cases[] = {
        {std::chrono::microseconds(2'999'999), 2999, 2999},
        {std::chrono::milliseconds(3000), 3000, 3000},
        {std::chrono::milliseconds(3001), 3001, std::nullopt},
        {std::chrono::milliseconds(5000), 5000, std::nullopt},
        {std::chrono::milliseconds(5001), std::nullopt, std::nullopt},
    };
    Nanoseconds passed{};
    for (const Case& c : cases) {
        world.clock.advance(c.age - passed);
        passed = c.age;
        const auto byPoint = detector.findElementNearPoint(QStringLiteral("Save"), {150, 120});
        const auto byText = detector.findElementByText(QStringLiteral("Save"), std::nullopt);
        EXPECT_EQ(byPoint ? std::optional(byPoint->cacheAgeMs) : std::nullopt, c.byPointAge) << c.age.count();
        EXPECT_EQ(byText ? std::optional(byText->cacheAgeMs) : std::nullopt, c.byTextAge) << c.age.count();
    }
}

TEST(NativeElementDetectorLookups, tokensDropStopWordsUnlessNothingElseIsLeft)
{
    const std::pair<const char*, QSet<QString>> cases[] = {
        {"Save button", {QStringLiteral("save")}},
        {"the button", {QStringLiteral("the"), QStringLiteral("button")}},
        {"Files (Recent)", {QStringLiteral("files"), QStringLiteral("recent")}},
        {"Ünïcode-ÉTÉ 2", {QStringLiteral("ünïcode"), QStringLiteral("été"), QStringLiteral("2")}},
    };
    for (const auto& [text, tokens] : cases) {
        EXPECT_EQ(NativeElementDetector::normalizedQueryTokens(QString::fromUtf8(text)).tokens, tokens) << text;
    }
}

}  // namespace
}  // namespace diruzu
