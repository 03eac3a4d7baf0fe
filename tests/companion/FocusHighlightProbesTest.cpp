// The window, element and text probes on a small desktop
// (tests/fixtures/desktops/highlight-probes.json: Viewer's window in front of
// Editor's, Diruzu's own ordinary window, a text area with a curly
// apostrophe, a hyphenated word, an emoji and a decomposed "é", and a focused
// subject field below it), and the word finder over UTF-16 text.

#include "CompanionTestSupport.h"
#include "companion/FocusHighlightProbes.h"

namespace diruzu {
namespace {

using namespace diruzu::testing;

// The display is 700 points high: top-left y and AppKit y add up to 700.
constexpr double kScreenHeight = 700;

Point appKit(double x, double topLeftY)
{
    return Point{x, kScreenHeight - topLeftY};
}

// ---------------------------------------------------------------- words

struct WordCase {
    const char* name;
    friend void PrintTo(const WordCase& c, std::ostream* out) { *out << c.name; }
    QString text;
    qsizetype index;
    std::optional<TextWordRange> expected;
};

class WordRangeTable : public ::testing::TestWithParam<WordCase> {};

TEST_P(WordRangeTable, FindsTheWordAroundTheIndex)
{
    const WordCase& c = GetParam();
    EXPECT_EQ(wordRange(c.index, c.text), c.expected);
}

const QString kEmoji = QString::fromUtf16(u"a \U0001F642 b");
const QString kFar = QStringLiteral("a") + QString(30, QLatin1Char(' '));

INSTANTIATE_TEST_SUITE_P(
    Words, WordRangeTable,
    ::testing::Values(
        WordCase{"EmptyText", QString(), 0, std::nullopt},
        WordCase{"FirstUnit", QStringLiteral("ab cd"), 0, TextWordRange{0, 2}},
        WordCase{"LastUnit", QStringLiteral("ab cd"), 4, TextWordRange{3, 2}},
        WordCase{"BeforeTheStartIsClamped", QStringLiteral("ab cd"), -5, TextWordRange{0, 2}},
        WordCase{"PastTheEndIsClamped", QStringLiteral("ab cd"), 99, TextWordRange{3, 2}},
        WordCase{"SpaceTakesTheWordBefore", QStringLiteral("ab cd"), 2, TextWordRange{0, 2}},
        WordCase{"MiddleOfThreeSpacesTakesTheRightWord", QStringLiteral("ab   cd"), 3, TextWordRange{5, 2}},
        WordCase{"RightBeforeLeftAtEqualDistance", QStringLiteral("x   y"), 2, TextWordRange{4, 1}},
        WordCase{"CurlyApostropheJoins", QString::fromUtf16(u"Don\u2019t go"), 1, TextWordRange{0, 5}},
        WordCase{"StraightApostropheAndUnderscoreJoin", QStringLiteral("it's a_b"), 6, TextWordRange{5, 3}},
        WordCase{"HyphenJoins", QStringLiteral("please re-use it"), 8, TextWordRange{7, 6}},
        WordCase{"PeriodEndsTheWord", QStringLiteral("end. next"), 1, TextWordRange{0, 3}},
        WordCase{"EmojiHighUnitIsNoWord", kEmoji, 2, TextWordRange{0, 1}},
        WordCase{"EmojiLowUnitIsNoWord", kEmoji, 3, TextWordRange{5, 1}},
        WordCase{"EmojiAloneHasNoWord", QString::fromUtf16(u"\U0001F642"), 0, std::nullopt},
        WordCase{"DecomposedAccentStaysInTheWord", QString::fromUtf16(u"a cafe\u0301s b"), 6, TextWordRange{2, 6}},
        WordCase{"TwentyFourAwayIsFound", kFar, 24, TextWordRange{0, 1}},
        WordCase{"TwentyFiveAwayIsNot", kFar, 25, std::nullopt},
        WordCase{"OnlySpaces", QStringLiteral("    "), 2, std::nullopt}),
    CaseName{});

// ---------------------------------------------------------------- sample points

struct SampleCase {
    const char* name;
    friend void PrintTo(const SampleCase& c, std::ostream* out) { *out << c.name; }
    std::vector<Point> points;
    Rect rect;
    std::vector<Point> expected;
};

class SamplePointTable : public ::testing::TestWithParam<SampleCase> {};

TEST_P(SamplePointTable, OrdersAndDeduplicatesByTruncatedCoordinates)
{
    const SampleCase& c = GetParam();
    EXPECT_EQ(FocusHighlightProbes::highlightSamplePoints(c.points, c.rect), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Samples, SamplePointTable,
    ::testing::Values(
        // Last point, midpoint, quarter points across then up, then the last
        // six stroke points (the last one already taken).
        SampleCase{"LastPointRectThenLastSix",
                   {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}},
                   Rect(100, 200, 40, 80),
                   {{8, 8},
                    {120, 240},
                    {110, 240},
                    {130, 240},
                    {120, 220},
                    {120, 260},
                    {3, 3},
                    {4, 4},
                    {5, 5},
                    {6, 6},
                    {7, 7}}},
        SampleCase{"SameTruncationIsOnePoint", {{10.2, 5.7}, {10.9, 5.1}}, Rect::null(), {{10.9, 5.1}}},
        SampleCase{"AcrossAWholeNumberIsTwo", {{9.9, 5}, {10.1, 5}}, Rect::null(), {{10.1, 5}, {9.9, 5}}},
        // Truncation goes toward zero: -0.5 and 0.4 both become 0.
        SampleCase{"TowardZero", {{-0.5, 1}, {0.4, 1}}, Rect::null(), {{0.4, 1}}},
        SampleCase{"NoStrokeNoRect", {}, Rect::null(), {}}),
    CaseName{});

// ---------------------------------------------------------------- on the desktop

class ProbesTest : public ::testing::Test {
protected:
    ProbesTest()
        : desktopOwner(loadCompanionDesktop(
            clock, QStringLiteral(DIRUZU_TEST_SOURCE_DIR "/tests/fixtures/desktops/highlight-probes.json"))),
          mac(*desktopOwner), desktop(mac.control()), probes(mac.services())
    {
        desktop.setSystemWideMessagingTimeout(0.4);
    }

    vd::ElementKey key(const char* id) { return desktop.elementById(QString::fromLatin1(id))->key; }

    // The middle of a text range of an element, in AppKit points.
    Point middleOf(const char* id, qsizetype location, qsizetype length)
    {
        const auto bounds = mac.services().accessibility->copyParameterizedAttributeValue(
            desktop.reference(key(id)), QStringLiteral("AXBoundsForRange"), AXTextRange{location, length});
        const auto rect = bounds.value.rect();
        EXPECT_TRUE(bounds.ok() && rect);
        return rect ? appKit(rect->midX(), rect->midY()) : Point{};
    }

    void select(const char* id, AXTextRange range)
    {
        desktop.updateElement(key(id), [range](vd::VirtualElement& element) { element.selectedRange = range; });
    }

    // A horizontal stroke through the points and the search rectangle the
    // commit would make of it.
    static Rect searchRectOf(const std::vector<Point>& points)
    {
        Rect bounds = Rect::null();
        for (const Point& point : points) {
            bounds = bounds.united(Rect(point, Size{}));
        }
        return bounds.insetBy(-12, -12);
    }

    FocusHighlightWindowContext editor() { return *probes.topmostWindowContaining(appKit(150, 120)); }

    ManualClock clock;
    std::unique_ptr<vd::VirtualMac> desktopOwner;
    vd::VirtualMac& mac;
    vd::VirtualDesktopControl& desktop;
    FocusHighlightProbes probes;
};

const QString kBody = QString::fromUtf16(u"Don\u2019t re-use it. ab   cd \U0001F642 cafe\u0301 end");

TEST_F(ProbesTest, TheWindowContextComesFromTheListAndTheRunningApp)
{
    const FocusHighlightWindowContext window = editor();
    EXPECT_EQ(window.appName, "Editor");
    EXPECT_EQ(window.bundleIdentifier, "com.example.editor");
    EXPECT_EQ(window.processIdentifier, 200);
    EXPECT_EQ(window.windowTitle, "Draft");
    // Top-left (100, 100, 500, 400) on a 700 point high display.
    EXPECT_EQ(window.globalAppKitFrame, Rect(100, 200, 500, 400));
    EXPECT_TRUE(window.windowID.has_value());
}

struct TopmostCase {
    const char* name;
    friend void PrintTo(const TopmostCase& c, std::ostream* out) { *out << c.name; }
    Point topLeft;
    std::optional<QString> expectedApp;
};

class TopmostTable : public ProbesTest, public ::testing::WithParamInterface<TopmostCase> {};

TEST_P(TopmostTable, PicksTheFrontCandidateHoldingThePoint)
{
    const TopmostCase& c = GetParam();
    const auto window = probes.topmostWindowContaining(appKit(c.topLeft.x, c.topLeft.y));
    EXPECT_EQ(window ? std::optional(window->appName) : std::nullopt, c.expectedApp);
}

INSTANTIATE_TEST_SUITE_P(Windows, TopmostTable,
                         ::testing::Values(TopmostCase{"OverBothTheFrontOneWins", {500, 300}, "Viewer"},
                                           TopmostCase{"OnlyTheBackOne", {150, 150}, "Editor"},
                                           // Diruzu's own window is never a candidate; Viewer lies under it.
                                           TopmostCase{"OwnWindowIsSkipped", {700, 520}, "Viewer"},
                                           TopmostCase{"OnlyOwnWindow", {900, 600}, std::nullopt},
                                           TopmostCase{"TheDesktop", {50, 50}, std::nullopt},
                                           // The maximum edges are outside a frame.
                                           TopmostCase{"RightEdgeOfViewer", {800, 300}, std::nullopt}),
                         CaseName{});

struct UnderHighlightCase {
    const char* name;
    friend void PrintTo(const UnderHighlightCase& c, std::ostream* out) { *out << c.name; }
    Rect searchRect;
    std::vector<Point> points;
    std::optional<QString> expectedApp;
};

class UnderHighlightTable : public ProbesTest, public ::testing::WithParamInterface<UnderHighlightCase> {};

TEST_P(UnderHighlightTable, ScoresPointsThenOverlapThenFront)
{
    const UnderHighlightCase& c = GetParam();
    const auto window = probes.windowUnderHighlight(c.searchRect, c.points);
    EXPECT_EQ(window ? std::optional(window->appName) : std::nullopt, c.expectedApp);
}

// Editor spans AppKit x 100…600, y 200…600; Viewer x 400…800, y 150…450.
// The rectangle (590, 190, 200, 100) overlaps Editor by 10 × 90 = 900
// square points and Viewer by 200 × 100 = 20000.
INSTANTIATE_TEST_SUITE_P(
    Windows, UnderHighlightTable,
    ::testing::Values(UnderHighlightCase{"ThreePointsBeatALargerOverlap",
                                         Rect(590, 190, 200, 100),
                                         {{150, 550}, {160, 550}, {170, 550}},
                                         "Editor"},
                      UnderHighlightCase{"OnePointDoesNot", Rect(590, 190, 200, 100), {{150, 550}}, "Viewer"},
                      UnderHighlightCase{"EqualPointsAndOverlapFrontWins", Rect(450, 300, 50, 50), {}, "Viewer"},
                      UnderHighlightCase{"PointsAloneCountWithoutOverlap", Rect(10, 10, 5, 5), {{150, 550}}, "Editor"},
                      UnderHighlightCase{"OnlyOwnWindowAndDesktop", Rect(820, 60, 100, 30), {{850, 70}}, std::nullopt},
                      UnderHighlightCase{"NullRect", Rect::null(), {{150, 550}}, std::nullopt}),
    CaseName{});

TEST_F(ProbesTest, TheIntersectedElementIsTheFirstOfTheWindowsProcess)
{
    const std::vector<Point> stroke = {middleOf("editor-text", 6, 6), middleOf("editor-text", 17, 2)};
    const auto element = probes.highlightIntersectedElement(searchRectOf(stroke), editor(), stroke);
    ASSERT_TRUE(element);
    EXPECT_EQ(element->role, "AXTextArea");
    EXPECT_EQ(element->description, "Body");
    EXPECT_EQ(element->value, kBody);
    // Top-left (100, 140, 290, 60).
    EXPECT_EQ(element->globalAppKitFrame, Rect(100, 500, 290, 60));

    // The same stroke for another process's window finds nothing, and no
    // window means no probe at all.
    FocusHighlightWindowContext viewer = editor();
    viewer.processIdentifier = 300;
    EXPECT_EQ(probes.highlightIntersectedElement(searchRectOf(stroke), viewer, stroke), std::nullopt);
    EXPECT_EQ(probes.highlightIntersectedElement(searchRectOf(stroke), std::nullopt, stroke), std::nullopt);
}

TEST_F(ProbesTest, WithoutAccessibilityEveryProbeAnswersNothing)
{
    const std::vector<Point> stroke = {middleOf("editor-text", 6, 6)};
    desktop.setAccessibilityTrusted(false);
    EXPECT_EQ(probes.highlightIntersectedElement(searchRectOf(stroke), editor(), stroke), std::nullopt);
    EXPECT_EQ(probes.systemSelectionContext(editor(), searchRectOf(stroke), stroke), std::nullopt);
}

struct SelectionCase {
    const char* name;
    friend void PrintTo(const SelectionCase& c, std::ostream* out) { *out << c.name; }
    // The subject field's selection.
    AXTextRange fieldSelection;
    // Paint over the subject field (else over "re-use" in the body).
    bool strokeOverField;
    // The hover probe: no rectangle and no points.
    bool hover;
    std::optional<FocusHighlightTextSelectionContext> expected;
};

class SelectionTable : public ProbesTest, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(SelectionTable, ReportsTheAppsSelectionOrThePaintedWords)
{
    const SelectionCase& c = GetParam();
    select("editor-field", c.fieldSelection);
    const std::vector<Point> stroke = c.strokeOverField
        ? std::vector<Point>{middleOf("editor-field", 0, 6), middleOf("editor-field", 7, 6)}
        : std::vector<Point>{middleOf("editor-text", 6, 2), middleOf("editor-text", 10, 2)};
    const auto selection = c.hover ? probes.systemSelectionContext(editor(), std::nullopt, {})
                                   : probes.systemSelectionContext(editor(), searchRectOf(stroke), stroke);
    EXPECT_EQ(selection, c.expected);
}

const FocusHighlightTextSelectionContext kFieldSelection{QStringLiteral("report"), QStringLiteral("AXTextField"), 7, 6,
                                                         QStringLiteral("system_selection")};
const FocusHighlightTextSelectionContext kPaintedReuse{QStringLiteral("re-use"), QStringLiteral("AXTextArea"), 6, 6,
                                                       QStringLiteral("painted_highlight")};

INSTANTIATE_TEST_SUITE_P(
    Text, SelectionTable,
    ::testing::Values(SelectionCase{"FocusedFieldUnderTheStroke", {7, 6}, true, false, kFieldSelection},
                      // Trimmed: the space before "report" is dropped, the range is the app's.
                      SelectionCase{"TrimmedButTheRangeIsTheApps",
                                    {6, 7},
                                    true,
                                    false,
                                    FocusHighlightTextSelectionContext{kFieldSelection.selectedText,
                                                                       kFieldSelection.focusedElementRole, 6, 7,
                                                                       kFieldSelection.source}},
                      SelectionCase{"FocusedFieldAwayFromTheStroke", {7, 6}, false, false, kPaintedReuse},
                      SelectionCase{"FocusedFieldWithoutSelection",
                                    {3, 0},
                                    true,
                                    false,
                                    FocusHighlightTextSelectionContext{QStringLiteral("Weekly report"),
                                                                       QStringLiteral("AXTextField"), 0, 13,
                                                                       QStringLiteral("painted_highlight")}},
                      SelectionCase{"HoverWithSelection", {7, 6}, false, true, kFieldSelection},
                      SelectionCase{"HoverWithoutSelectionHasNoFallback", {0, 0}, false, true, std::nullopt}),
    CaseName{});

TEST_F(ProbesTest, PaintedWordsWidenOnlyOnTheFirstHitsText)
{
    // Along one line of the body from "re-use" to "ab": every word hit
    // widens the range.
    const std::vector<Point> along = {middleOf("editor-text", 6, 2), middleOf("editor-text", 17, 2)};
    const auto painted = probes.paintedHighlightTextRange(editor(), along, searchRectOf(along));
    EXPECT_EQ(painted,
              (FocusHighlightTextSelectionContext{QStringLiteral("re-use it. ab"), QStringLiteral("AXTextArea"), 6, 13,
                                                  QStringLiteral("painted_highlight")}));

    // Ending on the other field, whose text is "re-use" as well: the last
    // point is the first sample, so that field is the anchor and the hits
    // on the body (another text) are ignored.
    const std::vector<Point> across = {middleOf("editor-text", 17, 2), middleOf("editor-other", 2, 2)};
    EXPECT_EQ(probes.paintedHighlightTextRange(editor(), across, searchRectOf(across)),
              (FocusHighlightTextSelectionContext{QStringLiteral("re-use"), QStringLiteral("AXTextField"), 0, 6,
                                                  QStringLiteral("painted_highlight")}));
}

TEST_F(ProbesTest, PaintingOnlyOverAnotherProcessFindsNoText)
{
    // Viewer's window has no elements; Editor's text lies elsewhere.
    const std::vector<Point> stroke = {appKit(600, 400), appKit(650, 400)};
    EXPECT_EQ(probes.paintedHighlightTextRange(editor(), stroke, searchRectOf(stroke)), std::nullopt);
    EXPECT_EQ(probes.paintedHighlightTextRange(std::nullopt, stroke, searchRectOf(stroke)), std::nullopt);
}

TEST_F(ProbesTest, ASlowAppGivesNoSelectionAfterTheApplicationTimeout)
{
    select("editor-field", {7, 6});
    desktop.setResponseDelay(200, 0.3);
    const MonotonicTime before = clock.now();
    EXPECT_EQ(probes.systemSelectionContext(editor(), std::nullopt, {}), std::nullopt);
    EXPECT_EQ(clock.now() - before, std::chrono::milliseconds(200));

    // Element-at-point reads wait for the system-wide 0.4 s, which the
    // app's 0.3 s answers within.
    const std::vector<Point> stroke = {middleOf("editor-text", 6, 2)};
    const MonotonicTime probeStart = clock.now();
    const auto element = probes.highlightIntersectedElement(searchRectOf(stroke), editor(), stroke);
    ASSERT_TRUE(element);
    EXPECT_EQ(element->role, "AXTextArea");
    EXPECT_GE(clock.now() - probeStart, std::chrono::milliseconds(300));
}

}  // namespace
}  // namespace diruzu
