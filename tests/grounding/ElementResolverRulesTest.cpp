// The element resolver's pure rules: screenshot pixels to global points, the
// near test, trust without a point, the failure explanation and the choice of
// an exact local target.

#include "grounding/ElementResolver.h"

#include "core/Text.h"

#include "GroundingDesktop.h"

#include <cmath>

namespace diruzu {
namespace {

using namespace diruzu::testing;
using Resolution = ElementResolver::Resolution;
using Source = ElementResolver::ResolutionSource;

CompanionScreenCapture captureOf(Rect displayFrame, std::int64_t widthInPixels, std::int64_t heightInPixels)
{
    CompanionScreenCapture capture;
    capture.displayFrame = displayFrame;
    capture.displayWidthInPoints = static_cast<std::int64_t>(displayFrame.width());
    capture.displayHeightInPoints = static_cast<std::int64_t>(displayFrame.height());
    capture.screenshotWidthInPixels = widthInPixels;
    capture.screenshotHeightInPixels = heightInPixels;
    return capture;
}

// ---------------------------------------------------------------- globalPoint

struct PixelCase {
    std::string name;
    CompanionScreenCapture capture;
    Point pixel;
    Point expected;
    friend void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.name; }
};

class PixelToGlobal : public ::testing::TestWithParam<PixelCase> {};

TEST_P(PixelToGlobal, MapsTheImageOntoItsDisplay)
{
    const Point point = ElementResolver::globalPoint(GetParam().capture, GetParam().pixel);
    EXPECT_TRUE(std::isfinite(point.x) && std::isfinite(point.y));
    EXPECT_EQ(point, GetParam().expected);
}

const CompanionScreenCapture kScaled = captureOf(Rect(0, 0, 1440, 900), 1280, 800);
const CompanionScreenCapture kShifted = captureOf(Rect(1440, -200, 1440, 900), 1280, 800);

INSTANTIATE_TEST_SUITE_P(
    Pixels, PixelToGlobal,
    ::testing::Values(PixelCase{"Inside", kScaled, {640, 200}, {720, 675}},
                      PixelCase{"BottomLeftCorner", kScaled, {0, 800}, {0, 0}},
                      PixelCase{"TopRow", kScaled, {640, 0}, {720, 900}},
                      PixelCase{"OutsideIsClampedFirst", kScaled, {-20, 900}, {0, 0}},
                      PixelCase{"ShiftedFrame", kShifted, {640, 200}, {2160, 475}},
                      PixelCase{"ShiftedFrameClamped", kShifted, {5000, -5}, {2880, 700}},
                      // No pixels: the point still lands on the display.
                      PixelCase{"ZeroSizeCapture", captureOf(Rect(0, 0, 1440, 900), 0, 0), {5, 5}, {0, 900}}),
    CaseName());

// ---------------------------------------------------------------- near test

struct NearCase {
    std::string name;
    Point matchPoint;
    std::optional<Rect> matchRect;
    bool expectedNear;
    // The console line, when one is expected.
    QString expectedLine;
    friend void PrintTo(const NearCase& c, std::ostream* os) { *os << c.name; }
};

class NearGeminiPoint : public ::testing::TestWithParam<NearCase> {};

// Gemini's point is (700, 450) on a 1440 × 900 display: the tolerance is 135.
TEST_P(NearGeminiPoint, ComparesWithTheDisplaysTolerance)
{
    console::Capture console;
    Resolution match;
    match.label = QStringLiteral("Save");
    match.matchedTitle = QStringLiteral("Save changes");
    match.source = Source::accessibilityTree;
    match.globalScreenPoint = GetParam().matchPoint;
    match.globalScreenRect = GetParam().matchRect;
    const auto capture = captureOf(Rect(0, 0, 1440, 900), 1440, 900);
    EXPECT_EQ(ElementResolver::isNearGeminiPoint(match, Point{700, 450}, capture), GetParam().expectedNear);
    EXPECT_EQ(console.lines(),
              GetParam().expectedLine.isEmpty() ? QStringList() : QStringList{GetParam().expectedLine});
}

INSTANTIATE_TEST_SUITE_P(
    Distances, NearGeminiPoint,
    ::testing::Values(
        NearCase{"AtTheTolerance", {835, 450}, std::nullopt, true, {}},
        NearCase{
            "OnePointBeyond",
            {836, 450},
            std::nullopt,
            false,
            QStringLiteral("[ElementResolver] accessibilityTree match \"Save changes\" is 136pt from Gemini's point "
                           "(tolerance 135pt)")},
        NearCase{
            "DistanceCutTowardZero",
            {800, 550},
            std::nullopt,
            false,
            QStringLiteral("[ElementResolver] accessibilityTree match \"Save changes\" is 141pt from Gemini's point "
                           "(tolerance 135pt)")},
        // Gemini's point lies 5 points outside the frame, its centre 212 away.
        NearCase{"GrownFrameHoldsThePoint", {905, 505}, Rect(705, 455, 400, 100), true, {}},
        NearCase{
            "FrameTooFarEvenGrown",
            {910, 505},
            Rect(710, 455, 400, 100),
            false,
            QStringLiteral("[ElementResolver] accessibilityTree match \"Save changes\" is 217pt from Gemini's point "
                           "(tolerance 135pt)")}),
    CaseName());

TEST(NearGeminiPointWithout, PointOrCaptureIsNearSilently)
{
    console::Capture console;
    Resolution far;
    far.globalScreenPoint = {5000, 5000};
    const auto capture = captureOf(Rect(0, 0, 1440, 900), 1440, 900);
    EXPECT_TRUE(ElementResolver::isNearGeminiPoint(far, std::nullopt, capture));
    EXPECT_TRUE(ElementResolver::isNearGeminiPoint(far, Point{1, 1}, std::nullopt));
    EXPECT_TRUE(console.lines().isEmpty());
}

TEST(VisionOnlyApps, AreNamedBlenderInAnyCase)
{
    EXPECT_TRUE(ElementResolver::isVisionOnlyApp(QStringLiteral("BLENDER")));
    EXPECT_TRUE(ElementResolver::isVisionOnlyApp(QStringLiteral("org.blenderfoundation.blender")));
    EXPECT_FALSE(ElementResolver::isVisionOnlyApp(std::nullopt));
    EXPECT_FALSE(ElementResolver::isVisionOnlyApp(QStringLiteral("Blend")));
}

// ---------------------------------------------------------------- trust without a point

struct TrustCase {
    std::string name;
    std::optional<QString> labelMatchText;
    std::optional<QString> matchedTitle;
    bool expectedTrusted;
    bool expectedRefusalLine;
    friend void PrintTo(const TrustCase& c, std::ostream* os) { *os << c.name; }
};

class TrustWithoutPoint : public GroundingDesktop, public ::testing::WithParamInterface<TrustCase> {};

TEST_P(TrustWithoutPoint, TrustsWhatAccountsForTheLabel)
{
    Resolution match;
    match.label = QStringLiteral("Save");
    match.labelMatchText = GetParam().labelMatchText;
    match.matchedTitle = GetParam().matchedTitle;
    // Without a point (or without a capture) the trust test is the one
    // without a point; asking twice refuses silently the second time.
    const auto capture = mainCapture();
    EXPECT_EQ(resolver->shouldTrustMatch(match, QStringLiteral("Save"), std::nullopt, capture, std::nullopt),
              GetParam().expectedTrusted);
    EXPECT_EQ(resolver->shouldTrustMatch(match, QStringLiteral("Save"), Point{1, 1}, std::nullopt, std::nullopt),
              GetParam().expectedTrusted);
    const QStringList refusals = console.lines().filter(QStringLiteral("no point was given — not clicking it"));
    EXPECT_EQ(refusals.size(), GetParam().expectedRefusalLine ? 1 : 0) << console.lines().join(u'\n').toStdString();
    EXPECT_EQ(resolver->matchedTextsNotAccepted.size(), GetParam().expectedRefusalLine ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Matches, TrustWithoutPoint,
    ::testing::Values(TrustCase{"DomAnswerWithoutTexts", std::nullopt, std::nullopt, true, false},
                      TrustCase{"MatchedTextFits", QStringLiteral("Save"), QStringLiteral("Other"), true, false},
                      TrustCase{"MatchedTextWinsOverTitle", QStringLiteral("Cancel"), QStringLiteral("Save"), false,
                                true},
                      TrustCase{"TitleWhenNoMatchedText", std::nullopt, QStringLiteral("Cancel"), false, true},
                      TrustCase{"EmptyTitleRefusedSilently", std::nullopt, QString(), false, false}),
    CaseName());

TEST_F(GroundingDesktop, RefusalLineNamesTheText)
{
    Resolution match;
    match.matchedTitle = QStringLiteral("Cancel");
    EXPECT_FALSE(resolver->shouldTrustMatchWithoutPoint(match, QStringLiteral("Save")));
    EXPECT_EQ(console.lines(),
              QStringList{QStringLiteral("[ElementResolver] ✗ \"Cancel\" does not account for \"Save\" "
                                         "and no point was given — not clicking it")});
}

// ---------------------------------------------------------------- explanations

struct ExplanationCase {
    std::string name;
    QStringList refused;
    QStringList closest;
    std::optional<QString> disabled;
    QString expected;
    friend void PrintTo(const ExplanationCase& c, std::ostream* os) { *os << c.name; }
};

class Explanation : public GroundingDesktop, public ::testing::WithParamInterface<ExplanationCase> {};

TEST_P(Explanation, TellsTheLiveModelWhatIsOnScreen)
{
    resolver->matchedTextsNotAccepted = GetParam().refused;
    resolver->lastAccessibilitySearchDiagnostics.closestMatchedTexts = GetParam().closest;
    resolver->lastAccessibilitySearchDiagnostics.disabledMatchTitle = GetParam().disabled;
    EXPECT_EQ(resolver->failureExplanation(QStringLiteral("Save")), GetParam().expected);
}

const QString kClosestTail =
    QStringLiteral(". Use one of these exact labels if it is the one you mean, or give point_2d");

INSTANTIATE_TEST_SUITE_P(
    Texts, Explanation,
    ::testing::Values(
        ExplanationCase{"NothingToOffer",
                        {},
                        {},
                        std::nullopt,
                        QStringLiteral("no element labelled \"Save\" was found and no point was given")},
        ExplanationCase{"FiveTextsRefusedFirst",
                        {QStringLiteral("Saved"), QStringLiteral("Safe")},
                        {QStringLiteral("Save As"), QStringLiteral("Save All"), QStringLiteral("Sale")},
                        std::nullopt,
                        QStringLiteral("no element labelled \"Save\" was found; the closest on screen: \"Saved\", "
                                       "\"Safe\", \"Save As\"")
                            + kClosestTail},
        ExplanationCase{"TextInBothListsNamedOnce",
                        {QStringLiteral("Saved")},
                        {QStringLiteral("Saved"), QStringLiteral("Save All")},
                        std::nullopt,
                        QStringLiteral("no element labelled \"Save\" was found; the closest on screen: \"Saved\", "
                                       "\"Save All\"")
                            + kClosestTail},
        ExplanationCase{"DisabledMatchSpeaksAlone",
                        {QStringLiteral("Saved")},
                        {QStringLiteral("Save All")},
                        QStringLiteral("Save"),
                        QStringLiteral("\"Save\" is on screen but disabled (greyed out), so it cannot be used yet; "
                                       "something else has to be done first")}),
    CaseName());

// ---------------------------------------------------------------- exact local targets

LocalPerceptionTargetCache::SnapshotTarget listed(int mark, const QString& id, const QString& label,
                                                  std::array<double, 4> globalBox)
{
    LocalPerceptionTargetCache::SnapshotTarget target;
    target.mark = mark;
    target.id = id;
    target.label = label;
    target.source = QStringLiteral("ocr");
    target.globalBox = globalBox;
    target.globalCenter = {(globalBox[0] + globalBox[2]) / 2, (globalBox[1] + globalBox[3]) / 2};
    target.displayFrame = {0, 0, 1440, 900};
    return target;
}

struct ExactCase {
    std::string name;
    std::optional<QString> targetID;
    std::optional<int> targetMark;
    // The label of the target chosen, or none.
    std::optional<QString> expectedLabel;
    std::optional<Rect> expectedRect;
    friend void PrintTo(const ExactCase& c, std::ostream* os) { *os << c.name; }
};

class ExactTarget : public ::testing::TestWithParam<ExactCase> {};

TEST_P(ExactTarget, IsNamedByIdElseByMark)
{
    console::Capture console;
    const std::vector targets = {
        listed(1, QStringLiteral("ocr:Open:10:20:50:40"), QStringLiteral("Open"), {10, 20, 50, 40}),
        listed(2, QStringLiteral("yolo::60:20:90:40"), QString(), {60, 20, 90, 40}),
        listed(3, QStringLiteral("ocr:Odd:10:20:5:40"), QStringLiteral("Odd"), {10, 20, 5, 40})};
    const auto found =
        ElementResolver::exactLocalTarget(targets, GetParam().targetID, GetParam().targetMark, QStringLiteral("Asked"));
    if (!GetParam().expectedLabel) {
        EXPECT_EQ(found, std::nullopt);
        EXPECT_TRUE(console.lines().isEmpty());
        return;
    }
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->label, *GetParam().expectedLabel);
    EXPECT_EQ(found->source, Source::localPerceptionCache);
    EXPECT_EQ(found->matchedTitle, std::nullopt);
    EXPECT_EQ(found->displayFrame, Rect(0, 0, 1440, 900));
    if (GetParam().expectedRect) {
        EXPECT_EQ(found->globalScreenRect, GetParam().expectedRect);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, ExactTarget,
    ::testing::Values(
        ExactCase{"TrimmedIdMatches", QStringLiteral("  ocr:Open:10:20:50:40\n"), 3, QStringLiteral("Open"),
                  Rect(10, 20, 40, 20)},
        ExactCase{"IdOfSpacesLeavesItToTheMark", QStringLiteral("   "), 1, QStringLiteral("Open"), std::nullopt},
        ExactCase{"UnlistedIdIgnoresAListedMark", QStringLiteral("ocr:Gone:1:1:9:9"), 1, std::nullopt, std::nullopt},
        ExactCase{"IdIsComparedExactly", QStringLiteral("OCR:Open:10:20:50:40"), std::nullopt, std::nullopt,
                  std::nullopt},
        ExactCase{"EmptyLabelTakesTheFallback", std::nullopt, 2, QStringLiteral("Asked"), std::nullopt},
        ExactCase{"InvertedBoxHasNoWidth", std::nullopt, 3, QStringLiteral("Odd"), Rect(10, 20, 0, 20)},
        ExactCase{"NeitherIdNorMark", std::nullopt, std::nullopt, std::nullopt, std::nullopt}),
    CaseName());

TEST_F(GroundingDesktop, ExactTargetLineAndTheListLimit)
{
    std::vector<json::Json> results;
    for (int i = 0; i < 161; ++i) {
        results.push_back(target(Rect(10 + (i % 20) * 60, 10 + (i / 20) * 40, 50, 30), "Item " + std::to_string(i)));
    }
    storeTargets(results);
    EXPECT_EQ(resolver->resolveExactLocalTarget(std::nullopt, 161, QStringLiteral("Asked")), std::nullopt)
        << "only the first 160 targets are listed";
    const auto first = resolver->resolveExactLocalTarget(std::nullopt, 1, QStringLiteral("Asked"));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(console.lines().last(),
              QStringLiteral("[ElementResolver] ✓ exact local target #1 \"%1\" [ocr] at [%2, %3]")
                  .arg(first->label, text::formatShortest(first->globalScreenPoint.x),
                       text::formatShortest(first->globalScreenPoint.y)));
}

}  // namespace
}  // namespace diruzu
