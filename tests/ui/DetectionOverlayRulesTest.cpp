// The detection overlay's rules as functions of its five values: how an
// element's map is read, which boxes are drawn and which may be focused,
// label inference, the nearest candidate, the cursor focus's layout, the
// element styles, and which displays show the overlay and the radial
// switcher.

#include "ui/DetectionOverlayView.h"
#include "ui/RadialInputSwitcherView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace diruzu {
namespace {

namespace dor = DetectionOverlayRenderer;
using namespace Qt::StringLiterals;

QVariantList rulesBox(int x1, int y1, int x2, int y2)
{
    return {QVariant(x1), QVariant(y1), QVariant(x2), QVariant(y2)};
}

QVariantMap rulesElement(const QVariant& box, const QVariant& label = {}, const QVariant& source = {},
                         const QVariant& conf = {})
{
    QVariantMap element;
    if (box.isValid()) {
        element.insert(QStringLiteral("bbox"), box);
    }
    if (label.isValid()) {
        element.insert(QStringLiteral("label"), label);
    }
    if (source.isValid()) {
        element.insert(QStringLiteral("source"), source);
    }
    if (conf.isValid()) {
        element.insert(QStringLiteral("conf"), conf);
    }
    return element;
}

QVariantMap rulesText(int x1, int y1, int x2, int y2, const QString& label)
{
    return rulesElement(rulesBox(x1, y1, x2, y2), label, QStringLiteral("ocr"), 0.9);
}

// One screenshot pixel is one point: the boxes are the view's boxes.
DetectionOverlayFields rulesFields(std::vector<QVariantMap> elements, std::optional<Point> cursorPoint = std::nullopt)
{
    DetectionOverlayFields fields;
    fields.elements = std::move(elements);
    fields.screenFrame = Rect(0, 0, 1512, 982);
    fields.imageSize = {1512, 982};
    fields.cursorPoint = cursorPoint;
    return fields;
}

OverlayCandidate rulesCandidate(const Rect& rect, const QString& label = {}, const QString& source = u"yolo"_s)
{
    OverlayCandidate candidate;
    candidate.rect = rect;
    candidate.label = label;
    candidate.source = source;
    return candidate;
}

// -------------------------------------------------------------- reading maps

struct DetectionOverlayReadCase {
    const char* name;
    QVariantMap element;
    bool hasBox;
    QString label;
    QString source;
    double confidence;
    bool isText;
    bool isConfident;
};

void PrintTo(const DetectionOverlayReadCase& c, std::ostream* out)
{
    *out << c.name;
}

class DetectionOverlayElementReadTest : public ::testing::TestWithParam<DetectionOverlayReadCase> {};

TEST_P(DetectionOverlayElementReadTest, ReadsEachKeyByItsTypeRule)
{
    const DetectionOverlayReadCase& testCase = GetParam();
    const DetectionOverlayElement read = dor::readElement(testCase.element);
    EXPECT_EQ(read.bbox.has_value(), testCase.hasBox);
    EXPECT_EQ(read.label, testCase.label);
    EXPECT_EQ(read.source, testCase.source);
    EXPECT_DOUBLE_EQ(read.confidence, testCase.confidence);
    EXPECT_EQ(read.isText(), testCase.isText);
    EXPECT_EQ(read.isConfident(), testCase.isConfident);
    // An element without a valid box is neither drawn nor a candidate.
    const DetectionOverlayFields fields = rulesFields({testCase.element});
    EXPECT_EQ(dor::elementDrawing(testCase.element, fields, 0).has_value(), testCase.hasBox);
    EXPECT_EQ(dor::overlayCandidate(testCase.element, fields).has_value(), testCase.hasBox);
}

const QString kRulesYolo = QStringLiteral("yolo");
const QVariantList kRulesGoodBox = rulesBox(10, 10, 110, 60);

INSTANTIATE_TEST_SUITE_P(
    Maps, DetectionOverlayElementReadTest,
    ::testing::Values(
        DetectionOverlayReadCase{"IntBox", rulesElement(kRulesGoodBox, u"Save"_s, u"yolo"_s, 0.8), true, u"Save"_s,
                                 kRulesYolo, 0.8, false, true},
        DetectionOverlayReadCase{"LongLongBox",
                                 rulesElement(QVariantList{QVariant(qlonglong(10)), QVariant(qlonglong(10)),
                                                           QVariant(qlonglong(110)), QVariant(60)}),
                                 true,
                                 {},
                                 kRulesYolo,
                                 0,
                                 false,
                                 false},
        DetectionOverlayReadCase{
            "ThreeEntries", rulesElement(QVariantList{10, 10, 110}), false, {}, kRulesYolo, 0, false, false},
        DetectionOverlayReadCase{
            "FiveEntries", rulesElement(QVariantList{10, 10, 110, 60, 5}), false, {}, kRulesYolo, 0, false, false},
        // An integral double is still no integer.
        DetectionOverlayReadCase{
            "DoubleEntry", rulesElement(QVariantList{10, 10, 12.0, 60}), false, {}, kRulesYolo, 0, false, false},
        DetectionOverlayReadCase{"StringEntries",
                                 rulesElement(QVariantList{u"10"_s, u"10"_s, u"110"_s, u"60"_s}),
                                 false,
                                 {},
                                 kRulesYolo,
                                 0,
                                 false,
                                 false},
        DetectionOverlayReadCase{
            "BoxNotAList", rulesElement(u"10,10,110,60"_s), false, {}, kRulesYolo, 0, false, false},
        DetectionOverlayReadCase{"NoBox", rulesElement({}, u"Save"_s), false, u"Save"_s, kRulesYolo, 0, false, false},
        DetectionOverlayReadCase{"MissingSourceAndConf", rulesElement(kRulesGoodBox, u"Send"_s), true, u"Send"_s,
                                 kRulesYolo, 0, false, false},
        DetectionOverlayReadCase{
            "LabelOfAnotherType", rulesElement(kRulesGoodBox, 42, u"ocr"_s, 0.7), true, {}, u"ocr"_s, 0.7, true, true},
        DetectionOverlayReadCase{"SourceOfAnotherType", rulesElement(kRulesGoodBox, u"Send"_s, 7), true, u"Send"_s,
                                 kRulesYolo, 0, false, false},
        // Only the exact, case-sensitive "ocr" is text.
        DetectionOverlayReadCase{"SourceOCRUpperCase", rulesElement(kRulesGoodBox, u"Send"_s, u"OCR"_s), true,
                                 u"Send"_s, u"OCR"_s, 0, false, false},
        DetectionOverlayReadCase{
            "ConfIntegerOne", rulesElement(kRulesGoodBox, {}, {}, 1), true, {}, kRulesYolo, 1.0, false, true},
        DetectionOverlayReadCase{
            "ConfExactlyHalf", rulesElement(kRulesGoodBox, {}, {}, 0.5), true, {}, kRulesYolo, 0.5, false, false},
        DetectionOverlayReadCase{
            "ConfAsText", rulesElement(kRulesGoodBox, {}, {}, u"0.9"_s), true, {}, kRulesYolo, 0, false, false},
        DetectionOverlayReadCase{
            "ConfAsBool", rulesElement(kRulesGoodBox, {}, {}, true), true, {}, kRulesYolo, 0, false, false}),
    [](const ::testing::TestParamInfo<DetectionOverlayReadCase>& caseInfo) {
        return std::string(caseInfo.param.name);
    });

// ------------------------------------------------------------- sizes, scale

struct DetectionOverlaySizeCase {
    const char* name;
    int width;
    int height;
    bool isText;
    bool isDrawn;
    bool isCandidate;
};

void PrintTo(const DetectionOverlaySizeCase& c, std::ostream* out)
{
    *out << c.name;
}

class DetectionOverlayElementSizeTest : public ::testing::TestWithParam<DetectionOverlaySizeCase> {};

TEST_P(DetectionOverlayElementSizeTest, DrawnAbove2PointsFocusableAbove4AndTextFrom36By10)
{
    const DetectionOverlaySizeCase& testCase = GetParam();
    const QVariantMap element = rulesElement(rulesBox(100, 100, 100 + testCase.width, 100 + testCase.height), u"Word"_s,
                                             testCase.isText ? u"ocr"_s : u"yolo"_s, 0.9);
    const DetectionOverlayFields fields = rulesFields({element});
    EXPECT_EQ(dor::elementDrawing(element, fields, 0).has_value(), testCase.isDrawn);
    EXPECT_EQ(dor::overlayCandidate(element, fields).has_value(), testCase.isCandidate);
    EXPECT_EQ(dor::makeOverlayCandidates(fields).size(), testCase.isCandidate ? 1U : 0U);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DetectionOverlayElementSizeTest,
                         ::testing::Values(DetectionOverlaySizeCase{"TwoWide", 2, 20, false, false, false},
                                           DetectionOverlaySizeCase{"TwoHigh", 20, 2, false, false, false},
                                           DetectionOverlaySizeCase{"ThreeSquare", 3, 3, false, true, false},
                                           DetectionOverlaySizeCase{"FourWide", 4, 20, false, true, false},
                                           DetectionOverlaySizeCase{"FiveSquare", 5, 5, false, true, true},
                                           DetectionOverlaySizeCase{"Text35By10", 35, 10, true, true, false},
                                           DetectionOverlaySizeCase{"Text36By9", 36, 9, true, true, false},
                                           DetectionOverlaySizeCase{"Text36By10", 36, 10, true, true, true},
                                           // Backwards boxes have no positive size.
                                           DetectionOverlaySizeCase{"Reversed", -20, 20, false, false, false}),
                         [](const ::testing::TestParamInfo<DetectionOverlaySizeCase>& caseInfo) {
                             return std::string(caseInfo.param.name);
                         });

TEST(DetectionOverlayScale, BoxesScaleFromTheImageSizeWithoutAnOriginOffset)
{
    struct ScaleCase {
        std::vector<int> imageSize;
        Rect expected;
    };
    // A 756 × 491 display: boxes of a 1512 × 982 screenshot halve, of a
    // 378 × 491 one double in width.
    const ScaleCase cases[] = {
        {{378, 491}, Rect(200, 100, 200, 100)},
        {{1512, 982}, Rect(50, 50, 50, 50)},
        // Fewer than two entries: 1512 × 982.
        {{}, Rect(50, 50, 50, 50)},
        {{378}, Rect(50, 50, 50, 50)},
        // A size of 0 or below would divide by zero: it counts as absent.
        {{0, 491}, Rect(50, 50, 50, 50)},
        {{378, -1}, Rect(50, 50, 50, 50)},
        {{0, 0}, Rect(50, 50, 50, 50)},
    };
    for (const ScaleCase& testCase : cases) {
        DetectionOverlayFields fields = rulesFields({});
        fields.screenFrame = Rect(3000, 2000, 756, 491);
        fields.imageSize = testCase.imageSize;
        const std::optional<Rect> box =
            dor::elementBox(dor::readElement(rulesElement(rulesBox(100, 100, 200, 200))), fields);
        ASSERT_TRUE(box.has_value());
        EXPECT_EQ(*box, testCase.expected) << testCase.imageSize.size();
        EXPECT_TRUE(std::isfinite(box->minX()) && std::isfinite(box->maxY()));
    }
}

TEST(DetectionOverlayPulse, CountsFromTheFirstOf2001SoEveryOverlayPulsesInStep)
{
    const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    EXPECT_NEAR(dor::pulse(reference), 0.5, 1e-12);
    // sin(2.2 t) = 1 at t = π / 4.4.
    const qint64 peakMilliseconds = std::llround(std::numbers::pi / 4.4 * 1000);
    EXPECT_NEAR(dor::pulse(reference.addMSecs(peakMilliseconds)), 1.0, 1e-6);
    const QDateTime later = reference.addSecs(800'000'000).addMSecs(123);
    EXPECT_DOUBLE_EQ(dor::pulse(later), dor::pulse(later.toOffsetFromUtc(9 * 3600)));
}

// ----------------------------------------------------------- element styles

TEST(DetectionOverlayHighlight, MatchesLabelsContainingTheHighlightedLabelWhateverTheCase)
{
    struct HighlightCase {
        QString label;
        std::optional<QString> highlighted;
        bool isHighlighted;
    };
    const HighlightCase cases[] = {
        {u"send"_s, u"Send"_s, true},
        {u"Send message"_s, u"Send"_s, true},
        {u"SEND"_s, u"Send"_s, true},
        {u"Sen"_s, u"Send"_s, false},
        {u"ÉDITER"_s, u"éditer"_s, true},
        {u"Send"_s, std::nullopt, false},
        // An empty highlighted label marks nothing (not every element).
        {u"Send"_s, QString(), false},
    };
    for (const HighlightCase& testCase : cases) {
        const QVariantMap element = rulesElement(rulesBox(10, 10, 110, 40), testCase.label, u"ocr"_s, 0.9);
        DetectionOverlayFields fields = rulesFields({element});
        fields.highlightedLabel = testCase.highlighted;
        const auto drawing = dor::elementDrawing(element, fields, 0);
        ASSERT_TRUE(drawing.has_value());
        EXPECT_EQ(drawing->style == DetectionOverlayElementStyle::highlighted, testCase.isHighlighted)
            << testCase.label.toStdString();
        if (testCase.isHighlighted) {
            EXPECT_EQ(drawing->color, dor::kHighlightPink);
            EXPECT_DOUBLE_EQ(drawing->lineWidth, 2.0);
            // A highlighted text box keeps the text corner radius, and has no dot.
            EXPECT_DOUBLE_EQ(drawing->cornerRadius, 4);
            EXPECT_FALSE(drawing->confidenceDot.has_value());
        }
    }
}

TEST(DetectionOverlayStyles, ColourWidthRadiusAndConfidenceDotFollowSourceAndConfidence)
{
    struct StyleCase {
        const char* name;
        QVariantMap element;
        DetectionOverlayElementStyle style;
        QColor color;
        double lineWidth;
        double cornerRadius;
        std::optional<double> dotDiameter;
    };
    const QVariantList box = rulesBox(100, 100, 200, 150);
    const StyleCase cases[] = {
        {"no source", rulesElement(box, u"A"_s), DetectionOverlayElementStyle::detector, dor::kDetectorGreen, 0.9, 6,
         std::nullopt},
        {"detector, conf 1", rulesElement(box, u"A"_s, u"yolo"_s, 1), DetectionOverlayElementStyle::detector,
         dor::kDetectorGreen, 0.9, 6, 3.0},
        {"detector, conf 0.5", rulesElement(box, u"A"_s, u"yolo"_s, 0.5), DetectionOverlayElementStyle::detector,
         dor::kDetectorGreen, 0.9, 6, std::nullopt},
        {"text, conf 0.9", rulesElement(box, u"A"_s, u"ocr"_s, 0.9), DetectionOverlayElementStyle::text, dor::kTextCyan,
         0.75, 4, 2.2},
        {"other source", rulesElement(box, u"A"_s, u"vision"_s, 0.9), DetectionOverlayElementStyle::detector,
         dor::kDetectorGreen, 0.9, 6, 3.0},
    };
    for (const StyleCase& testCase : cases) {
        const auto drawing = dor::elementDrawing(testCase.element, rulesFields({testCase.element}), 0);
        ASSERT_TRUE(drawing.has_value()) << testCase.name;
        EXPECT_EQ(drawing->style, testCase.style) << testCase.name;
        EXPECT_EQ(drawing->color, testCase.color) << testCase.name;
        EXPECT_DOUBLE_EQ(drawing->lineWidth, testCase.lineWidth) << testCase.name;
        EXPECT_DOUBLE_EQ(drawing->cornerRadius, testCase.cornerRadius) << testCase.name;
        ASSERT_EQ(drawing->confidenceDot.has_value(), testCase.dotDiameter.has_value()) << testCase.name;
        if (testCase.dotDiameter) {
            const double d = *testCase.dotDiameter;
            EXPECT_EQ(*drawing->confidenceDot, Rect(200 - d - 2, 102, d, d)) << testCase.name;
        }
    }
}

TEST(DetectionOverlayStyles, CornerBracketsAreAQuarterOfTheShortSideHeldTo8Through18)
{
    struct BracketCase {
        int width;
        int height;
        double length;
    };
    const BracketCase cases[] = {{20, 20, 8}, {50, 40, 11.2}, {100, 300, 18}, {300, 50, 14}};
    for (const BracketCase& testCase : cases) {
        const QVariantMap element = rulesElement(rulesBox(100, 100, 100 + testCase.width, 100 + testCase.height));
        const auto drawing = dor::elementDrawing(element, rulesFields({element}), 0);
        ASSERT_TRUE(drawing.has_value());
        EXPECT_NEAR(drawing->bracketLength, testCase.length, 1e-9) << testCase.width << "x" << testCase.height;
    }
}

TEST(DetectionOverlayStyles, TheGlowPulsesWithTheClock)
{
    const QVariantMap element = rulesElement(rulesBox(100, 100, 200, 150), u"A"_s);
    const DetectionOverlayFields fields = rulesFields({element});
    EXPECT_DOUBLE_EQ(dor::elementDrawing(element, fields, 0)->glowOpacity, 0.055);
    EXPECT_DOUBLE_EQ(dor::elementDrawing(element, fields, 1)->glowOpacity, 0.1);
}

TEST(DetectionOverlayTags, ElementTagsNeedRoomUnlessHighlightedAndStayOnScreen)
{
    struct TagCase {
        const char* name;
        QVariantList box;
        QString label;
        std::optional<QString> highlighted;
        std::optional<Rect> tagRect;
    };
    // 7.5 × 4 × 0.58 + 14 = 31.4 wide, 14.5 high; highlighted 9.5 × 4 × 0.58
    // + 14 = 36.04 wide, 16.5 high.
    const TagCase cases[] = {
        {"41 wide", rulesBox(100, 100, 141, 130), u"Send"_s, std::nullopt, std::nullopt},
        {"42 by 11", rulesBox(100, 100, 142, 111), u"Send"_s, std::nullopt, std::nullopt},
        {"42 by 12", rulesBox(100, 100, 142, 112), u"Send"_s, std::nullopt, Rect(100, 81.5, 31.4, 14.5)},
        {"41 wide, highlighted", rulesBox(100, 100, 141, 130), u"Send"_s, u"send"_s, Rect(100, 79.5, 36.04, 16.5)},
        {"no label", rulesBox(100, 100, 200, 130), QString(), std::nullopt, std::nullopt},
        // Near the right edge the tag ends 6 points before it…
        {"right edge", rulesBox(1490, 100, 1510, 130), u"Send"_s, u"Send"_s, Rect(1512 - 36.04 - 6, 79.5, 36.04, 16.5)},
        // …and near the top it stays 2 points below it.
        {"top edge", rulesBox(100, 3, 200, 40), u"Send"_s, std::nullopt, Rect(100, 2, 31.4, 14.5)},
        // User-perceived characters: "é" written as e + U+0301 is one.
        {"graphemes", rulesBox(100, 100, 200, 130), u"e\u0301e\u0301e\u0301e\u0301"_s, std::nullopt,
         Rect(100, 81.5, 31.4, 14.5)},
    };
    for (const TagCase& testCase : cases) {
        const QVariantMap element = rulesElement(testCase.box, testCase.label, u"yolo"_s, 0.9);
        DetectionOverlayFields fields = rulesFields({element});
        fields.highlightedLabel = testCase.highlighted;
        const auto drawing = dor::elementDrawing(element, fields, 0);
        ASSERT_TRUE(drawing.has_value()) << testCase.name;
        ASSERT_EQ(drawing->tagRect.has_value(), testCase.tagRect.has_value()) << testCase.name;
        if (testCase.tagRect) {
            EXPECT_NEAR(drawing->tagRect->minX(), testCase.tagRect->minX(), 1e-9) << testCase.name;
            EXPECT_NEAR(drawing->tagRect->minY(), testCase.tagRect->minY(), 1e-9) << testCase.name;
            EXPECT_NEAR(drawing->tagRect->width(), testCase.tagRect->width(), 1e-9) << testCase.name;
            EXPECT_NEAR(drawing->tagRect->height(), testCase.tagRect->height(), 1e-9) << testCase.name;
        }
    }
}

// ---------------------------------------------------------- label inference

// A detector box with no label, "Save" and "Changes" side by side inside it.
std::vector<QVariantMap> rulesSaveChangesElements()
{
    return {rulesElement(rulesBox(100, 100, 300, 140), QString(), u"yolo"_s, 0.9),
            rulesText(190, 110, 280, 130, u"Changes"_s), rulesText(120, 110, 180, 130, u"Save"_s)};
}

QString rulesFocusTag(const DetectionOverlayFields& fields)
{
    const std::vector<OverlayCandidate> candidates = dor::inferMissingLabels(dor::makeOverlayCandidates(fields));
    const auto best = dor::nearestCandidate(fields.cursorPoint, candidates);
    if (!best) {
        return QStringLiteral("<no focus>");
    }
    return dor::cursorFocusLayout(*fields.cursorPoint, *best, candidates, fields.screenFrame.width()).tagText;
}

TEST(DetectionOverlayLabelInference, TheFocusTagReadsTheTextOfTheBoxesRowLeftToRight)
{
    struct InferenceCase {
        const char* name;
        std::vector<QVariantMap> extra;
        QString tag;
    };
    const InferenceCase cases[] = {
        {"save and changes", {}, u"Save Changes"_s},
        // A text below, close enough to match, is on another row.
        {"other row", {rulesText(120, 150, 200, 165, u"Cancel"_s)}, u"Save Changes"_s},
        // Whitespace-only text is no text.
        {"blank text", {rulesText(200, 112, 240, 128, u"  \n"_s)}, u"Save Changes"_s},
    };
    for (const InferenceCase& testCase : cases) {
        std::vector<QVariantMap> elements = rulesSaveChangesElements();
        elements.insert(elements.end(), testCase.extra.begin(), testCase.extra.end());
        // The pointer on the detector box, above the gap between the words.
        EXPECT_EQ(rulesFocusTag(rulesFields(elements, Point{185, 104})), testCase.tag) << testCase.name;
    }
}

TEST(DetectionOverlayLabelInference, AtMostTheThreeBestMatchesAreJoined)
{
    // Four words in the row; the farthest from the box's centre scores lowest.
    const std::vector<QVariantMap> elements{
        rulesElement(rulesBox(100, 100, 400, 140)), rulesText(110, 110, 160, 130, u"Save"_s),
        rulesText(170, 110, 210, 130, u"All"_s), rulesText(220, 110, 300, 130, u"Changes"_s),
        rulesText(350, 110, 395, 130, u"Now"_s)};
    const std::vector<OverlayCandidate> candidates =
        dor::inferMissingLabels(dor::makeOverlayCandidates(rulesFields(elements)));
    ASSERT_EQ(candidates.size(), 5U);
    EXPECT_EQ(candidates[0].label, u"Save All Changes"_s);
    // The text keeps its own label, and the order does not change.
    EXPECT_EQ(candidates[4].label, u"Now"_s);
}

TEST(DetectionOverlayLabelInference, TextWhoseCentreIsInsideTheBoxOutranksTextThatOnlyOverlapsIt)
{
    // "Below" lies wholly in the search area, its centre under the box (full
    // overlap, no containment bonus); "Inside" overlaps the search area by
    // about two thirds but its centre is in the box. Each is on its own row, so the
    // tag names the one ranked first.
    const OverlayCandidate target = rulesCandidate(Rect(100, 100, 100, 30));
    const OverlayCandidate below = rulesCandidate(Rect(100, 127, 50, 10), u"Below"_s, u"ocr"_s);
    const OverlayCandidate inside = rulesCandidate(Rect(155, 105, 80, 20), u"Inside"_s, u"ocr"_s);
    const Rect search(90, 92, 120, 46);
    const auto belowMatch = dor::scoreTextMatch(search, below, target);
    const auto insideMatch = dor::scoreTextMatch(search, inside, target);
    ASSERT_TRUE(belowMatch && insideMatch);
    EXPECT_NEAR(belowMatch->score, 800 - 0.8 * std::hypot(25.0, 17.0), 1e-9);
    EXPECT_NEAR(insideMatch->score, 800 * 0.6875 + 1000 - 0.8 * 45, 1e-9);
    EXPECT_EQ(dor::inferLabel(target, {below, inside}), u"Inside"_s);
    EXPECT_EQ(dor::inferLabel(target, {inside, below}), u"Inside"_s);
}

TEST(DetectionOverlayLabelInference, FarTextDoesNotMatchAndTheTagFallsBackToTheSource)
{
    const OverlayCandidate target = rulesCandidate(Rect(100, 100, 100, 30));
    // No overlap with the widened box and farther than 0.9 × 100 from its centre.
    const OverlayCandidate far = rulesCandidate(Rect(300, 100, 50, 20), u"Far"_s, u"ocr"_s);
    EXPECT_FALSE(dor::scoreTextMatch(Rect(90, 92, 120, 46), far, target).has_value());
    EXPECT_EQ(dor::inferLabel(target, {far}), std::nullopt);
    EXPECT_EQ(dor::inferLabel(target, {}), std::nullopt);

    EXPECT_EQ(rulesFocusTag(rulesFields({rulesElement(rulesBox(100, 100, 200, 130))}, Point{150, 115})), u"YOLO"_s);
    EXPECT_EQ(
        rulesFocusTag(rulesFields({rulesElement(rulesBox(100, 100, 200, 130), QString(), u"ocr"_s)}, Point{150, 115})),
        u"OCR"_s);
}

TEST(DetectionOverlayLabelInference, InferredLabelsNameOnlyTheFocusNeverTheElementBoxes)
{
    const DetectionOverlayFields fields = rulesFields(rulesSaveChangesElements(), Point{185, 104});
    ASSERT_EQ(rulesFocusTag(fields), u"Save Changes"_s);
    const auto drawing = dor::elementDrawing(fields.elements[0], fields, 0);
    ASSERT_TRUE(drawing.has_value());
    EXPECT_TRUE(drawing->label.isEmpty());
    EXPECT_FALSE(drawing->tagRect.has_value());
}

// --------------------------------------------------------- nearest candidate

TEST(DetectionOverlayNearestCandidate, SignedEdgeDistancePrefersTheBoxThePointerIsDeepestIn)
{
    const std::vector<OverlayCandidate> nested{rulesCandidate(Rect(0, 0, 400, 400), u"outer"_s),
                                               rulesCandidate(Rect(180, 180, 40, 40), u"inner"_s)};
    // At (190, 200): 10 inside the inner box, 190 inside the outer one.
    auto best = dor::nearestCandidate(Point{190, 200}, nested);
    ASSERT_TRUE(best.has_value());
    EXPECT_EQ(best->label, u"outer"_s);
    EXPECT_DOUBLE_EQ(best->edgeDistance, -190);
    EXPECT_NEAR(best->centerDistance, 10, 1e-12);

    // Outside every box: the Euclidean distance to the nearest point.
    best = dor::nearestCandidate(Point{403, 404}, {rulesCandidate(Rect(0, 0, 400, 400))});
    ASSERT_TRUE(best.has_value());
    EXPECT_DOUBLE_EQ(best->edgeDistance, 5);

    EXPECT_FALSE(dor::nearestCandidate(std::nullopt, nested).has_value());
    EXPECT_FALSE(dor::nearestCandidate(Point{1, 1}, {}).has_value());
}

TEST(DetectionOverlayNearestCandidate, EqualKeysGoToTheEarlierCandidate)
{
    // Mirror images about the pointer: the same edge and centre distances.
    const std::vector<OverlayCandidate> candidates{rulesCandidate(Rect(100, 100, 40, 40), u"first"_s),
                                                   rulesCandidate(Rect(160, 100, 40, 40), u"second"_s)};
    const auto best = dor::nearestCandidate(Point{150, 120}, candidates);
    ASSERT_TRUE(best.has_value());
    EXPECT_EQ(best->label, u"first"_s);
    // Through the whole overlay too: the earlier element is focused.
    const DetectionOverlayFields fields = rulesFields({rulesElement(rulesBox(100, 100, 140, 140), u"first"_s),
                                                       rulesElement(rulesBox(160, 100, 200, 140), u"second"_s)},
                                                      Point{150, 120});
    EXPECT_EQ(rulesFocusTag(fields), u"first"_s);
}

// ------------------------------------------------------- cursor focus layout

TEST(DetectionOverlayCursorFocus, RingRadiusReaches20PastTheEdgeStopsShortOfTheRunnerUpAndIsHeld)
{
    struct RingCase {
        const char* name;
        std::vector<OverlayCandidate> candidates;
        Point pointer;
        double radius;
    };
    const RingCase cases[] = {
        {"inside the only box", {rulesCandidate(Rect(100, 100, 200, 100))}, {200, 150}, 28},
        {"30 from the only box", {rulesCandidate(Rect(100, 100, 200, 100))}, {70, 150}, 50},
        {"300 from the only box", {rulesCandidate(Rect(400, 100, 100, 100))}, {100, 150}, 252},
        // Best edge 30 (ring 50), runner-up edge 50: the ring stops at 42.
        {"runner-up limit",
         {rulesCandidate(Rect(100, 100, 100, 100)), rulesCandidate(Rect(0, 0, 20, 300))},
         {70, 150},
         42},
        // Best edge 15, runner-up edge 25: 17 is held at 28.
        {"held at 28", {rulesCandidate(Rect(100, 100, 100, 100)), rulesCandidate(Rect(0, 0, 60, 300))}, {85, 150}, 28},
    };
    for (const RingCase& testCase : cases) {
        const auto best = dor::nearestCandidate(testCase.pointer, testCase.candidates);
        ASSERT_TRUE(best.has_value()) << testCase.name;
        const CursorFocusLayout layout = dor::cursorFocusLayout(testCase.pointer, *best, testCase.candidates, 1512);
        EXPECT_NEAR(layout.ringRadius, testCase.radius, 1e-9) << testCase.name;
    }
}

TEST(DetectionOverlayCursorFocus, TheConeSpansTheWidestCornerPairAndKeepsTheFirstOnATie)
{
    struct ConeCase {
        const char* name;
        Point pointer;
        std::array<Point, 2> corners;
    };
    const Rect box(100, 100, 100, 100);
    const ConeCase cases[] = {
        {"left, level", {0, 150}, {Point{100, 100}, Point{100, 200}}},
        {"above, centred", {150, 0}, {Point{100, 100}, Point{200, 100}}},
        {"upper left diagonal", {0, 0}, {Point{200, 100}, Point{100, 200}}},
        {"lower right diagonal", {300, 300}, {Point{200, 100}, Point{100, 200}}},
        // From the centre both diagonals span 180°: the earlier pair stays.
        {"centre", {150, 150}, {Point{100, 100}, Point{200, 200}}},
    };
    for (const ConeCase& testCase : cases) {
        const std::vector<OverlayCandidate> candidates{rulesCandidate(box)};
        const CursorFocusLayout layout = dor::cursorFocusLayout(testCase.pointer, candidates[0], candidates, 1512);
        EXPECT_EQ(layout.coneCorners[0], testCase.corners[0]) << testCase.name;
        EXPECT_EQ(layout.coneCorners[1], testCase.corners[1]) << testCase.name;
        EXPECT_EQ(layout.targetBox, Rect(94, 94, 112, 112)) << testCase.name;
    }
}

TEST(DetectionOverlayCursorFocus, TheTagSizesByCharactersAndStaysOnScreen)
{
    struct FocusTagCase {
        const char* name;
        Rect box;
        QString label;
        Rect tag;
    };
    const FocusTagCase cases[] = {
        // 6.2 × 12 + 18 = 92.4 wide, right of the box, 24 above its top.
        {"beside", Rect(100, 100, 100, 40), u"Save Changes"_s, Rect(208, 76, 92.4, 20)},
        {"short", Rect(100, 100, 100, 40), u"OK"_s, Rect(208, 76, 48, 20)},
        {"long", Rect(100, 100, 100, 40), QString(40, QLatin1Char('x')), Rect(208, 76, 190, 20)},
        // Near the right edge it ends 8 points before it…
        {"right edge", Rect(1400, 100, 100, 40), u"Save Changes"_s, Rect(1512 - 92.4 - 8, 76, 92.4, 20)},
        // …and near the top it stays 6 points below it.
        {"top edge", Rect(100, 10, 100, 40), u"Save Changes"_s, Rect(208, 6, 92.4, 20)},
    };
    for (const FocusTagCase& testCase : cases) {
        const std::vector<OverlayCandidate> candidates{rulesCandidate(testCase.box, testCase.label)};
        const CursorFocusLayout layout = dor::cursorFocusLayout(testCase.box.center(), candidates[0], candidates, 1512);
        EXPECT_EQ(layout.tagText, testCase.label) << testCase.name;
        EXPECT_NEAR(layout.tagRect.minX(), testCase.tag.minX(), 1e-9) << testCase.name;
        EXPECT_NEAR(layout.tagRect.minY(), testCase.tag.minY(), 1e-9) << testCase.name;
        EXPECT_NEAR(layout.tagRect.width(), testCase.tag.width(), 1e-9) << testCase.name;
        EXPECT_DOUBLE_EQ(layout.tagRect.height(), 20) << testCase.name;
    }
}

// ------------------------------------------------------ which display shows

TEST(OverlayLayerDisplays, TheDetectionOverlayIsOnEveryDisplayUntilTheDetectionNamesOne)
{
    const Rect left(0, 0, 800, 600);
    const Rect right(800, 0, 800, 600);
    struct DisplayCase {
        const char* name;
        bool enabled;
        std::optional<Rect> displayFrame;
        bool onLeft;
        bool onRight;
    };
    const DisplayCase cases[] = {
        {"off", false, std::nullopt, false, false},       {"off with a frame", false, left, false, false},
        {"no frame yet", true, std::nullopt, true, true}, {"left named", true, left, true, false},
        {"right named", true, right, false, true},        {"a display gone", true, Rect(0, 0, 1024, 768), false, false},
    };
    for (const DisplayCase& testCase : cases) {
        EXPECT_EQ(dor::isShownOnScreen(testCase.enabled, testCase.displayFrame, left), testCase.onLeft)
            << testCase.name;
        EXPECT_EQ(dor::isShownOnScreen(testCase.enabled, testCase.displayFrame, right), testCase.onRight)
            << testCase.name;
    }
}

TEST(OverlayLayerDisplays, TheSwitcherIsOnTheOneDisplayContainingItsCentre)
{
    namespace rsr = RadialInputSwitcherRenderer;
    const Rect left(0, 0, 800, 600);
    const Rect right(800, 0, 800, 600);
    struct SwitcherDisplayCase {
        const char* name;
        bool visible;
        std::optional<Point> centre;
        bool onLeft;
        bool onRight;
    };
    const SwitcherDisplayCase cases[] = {
        {"hidden", false, Point{100, 100}, false, false},
        {"no centre", true, std::nullopt, false, false},
        {"on the left", true, Point{100, 100}, true, false},
        {"on the right", true, Point{1500, 10}, false, true},
        // The shared edge belongs to the display on whose minimum edge it lies.
        {"shared edge", true, Point{800, 300}, false, true},
        {"left's minimum edge", true, Point{0, 0}, true, false},
        {"top edge of both", true, Point{400, 600}, false, false},
        {"past every display", true, Point{1600, 300}, false, false},
    };
    for (const SwitcherDisplayCase& testCase : cases) {
        EXPECT_EQ(rsr::isShownOnScreen(testCase.visible, testCase.centre, left), testCase.onLeft) << testCase.name;
        EXPECT_EQ(rsr::isShownOnScreen(testCase.visible, testCase.centre, right), testCase.onRight) << testCase.name;
    }
    // Global bottom-left to the display's own top-left points.
    EXPECT_EQ(rsr::viewCenter(Point{900, 450}, right), (Point{100, 150}));
    EXPECT_EQ(rsr::viewCenter(Point{900, -100}, Rect(0, -600, 1000, 600)), (Point{900, 100}));
    const Rect widget = rsr::widgetRectInView(Point{100, 150});
    EXPECT_EQ(widget.center(), (Point{100, 150}));
    EXPECT_GE(widget.width(), rsr::kFrameSize.width);
    EXPECT_GE(widget.height(), rsr::kFrameSize.height);
}

}  // namespace
}  // namespace diruzu
