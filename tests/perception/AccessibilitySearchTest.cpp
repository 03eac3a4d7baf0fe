// The element a step's label names: matching, acceptance, the choice among
// near matches, diagnostics, flagging, arbitration and the web-area query.

#include "PerceptionDesktop.h"

#include <limits>
#include <set>

namespace diruzu::testing {
namespace {

class SearchTest : public PerceptionDesktop {
public:
    SearchTest()
    {
        pid = addApp(QStringLiteral("Notes"), QStringLiteral("com.apple.Notes"));
        window = addWindow(pid, Rect(0, 30, 1000, 700));
        desktop.setFrontmostApp(pid);
    }

    vd::ElementKey add(const char* role, const QString& title, Rect frameTopLeft, vd::ElementKey parent = 0)
    {
        return addElement(parent ? parent : windowElement(window), QString::fromLatin1(role), title, frameTopLeft);
    }

    AccessibilityTreeResolver::FindElementResult find(const QString& label, std::optional<Point> nearPoint = {},
                                                      const std::optional<QString>& hint = QStringLiteral("Notes"))
    {
        return resolver->findElement(label, hint, nearPoint, {});
    }

    std::vector<AccessibilityTreeResolver::ArbitrationCandidate> candidates(const QString& label, int limit = 7)
    {
        return resolver->arbitrationCandidates(label, QStringLiteral("Notes"), {}, limit);
    }

    static vd::ElementKey keyOf(const std::optional<AccessibilityTreeResolver::ResolvedElement>& element)
    {
        return element ? element->element.elementKey() : 0;
    }

    ProcessId pid = 0;
    WindowId window = 0;
};

// --- the contains form ------------------------------------------------------------------

struct ContainsCase {
    const char* name;
    QString label;
    QString fieldValue;
    // The field's score, or none when it is no candidate.
    std::optional<int> score;
};

void PrintTo(const ContainsCase& c, std::ostream* out)
{
    *out << c.name;
}

class ContainsCases : public SearchTest, public ::testing::WithParamInterface<ContainsCase> {};

TEST_P(ContainsCases, AFieldHoldingTheTextMatchesAndAnUnlabelledOneIsPassedOver)
{
    const vd::ElementKey field = add("AXTextField", {}, Rect(20, 60, 300, 24));
    setAttribute(field, QStringLiteral("AXValue"), GetParam().fieldValue);
    const auto found = candidates(GetParam().label);
    if (!GetParam().score) {
        EXPECT_TRUE(found.empty());
        return;
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.front().score, *GetParam().score);
}

INSTANTIATE_TEST_SUITE_P(
    Labels, ContainsCases,
    ::testing::Values(
        ContainsCase{"ValueInOtherCase", QStringLiteral("list field (contains \"Groceries\")"),
                     QStringLiteral("groceries"), 130},
        ContainsCase{"ShownTextTruncated", QStringLiteral("list field (contains \"Groceries for the w…\")"),
                     QStringLiteral("Groceries for the week"), 130},
        ContainsCase{"EmptyUnlabelledFieldIsNotScored", QStringLiteral("message field (contains \"Groceries\")"),
                     QString(), std::nullopt},
        // Without contains text the label is an ordinary one, and an empty
        // field earns its field-word score.
        ContainsCase{"QuoteRightAfterTheMarker", QStringLiteral("message field (contains \"\")"), QString(), 63},
        ContainsCase{"NoQuoteAfterTheMarker", QStringLiteral("message field (contains \"Groceries"), QString(), 63}),
    CaseName());

TEST_F(SearchTest, AContainsMatchReportsTheFieldsValue)
{
    const vd::ElementKey field = add("AXTextField", {}, Rect(20, 60, 300, 24));
    setAttribute(field, QStringLiteral("AXValue"), QStringLiteral("groceries"));
    const auto result = find(QStringLiteral("list field (contains \"Groceries\")"));
    ASSERT_TRUE(result.element);
    EXPECT_EQ(result.element->matchedText, QStringLiteral("groceries"));
    EXPECT_EQ(result.element->currentValue, QStringLiteral("groceries"));
    EXPECT_EQ(result.element->title, QStringLiteral("groceries"));
    EXPECT_EQ(result.element->appBundleID, QStringLiteral("com.apple.Notes"));
    EXPECT_FALSE(result.element->isInsideWebArea);
}

// --- acceptance -------------------------------------------------------------------------

TEST_F(SearchTest, DisabledMatchesAreNeverReturnedButReported)
{
    const vd::ElementKey first = add("AXButton", QStringLiteral("Delete"), Rect(20, 60, 80, 24));
    const vd::ElementKey second = add("AXButton", QStringLiteral("DELETE"), Rect(20, 120, 80, 24));
    setAttribute(first, QStringLiteral("AXEnabled"), false);
    setAttribute(second, QStringLiteral("AXEnabled"), false);
    const auto result = find(QStringLiteral("Delete"));
    EXPECT_FALSE(result.element);
    // Equal scores: the first found keeps its place.
    EXPECT_EQ(result.diagnostics.disabledMatchTitle, QStringLiteral("Delete"));
}

struct SizeCase {
    const char* name;
    const char* role;
    Rect frameTopLeft;
    bool isCandidate;
};

void PrintTo(const SizeCase& c, std::ostream* out)
{
    *out << c.name;
}

class SizeCases : public SearchTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(SizeCases, FramesThatCannotBeActedOnAreTurnedDown)
{
    add(GetParam().role, QStringLiteral("Search"), GetParam().frameTopLeft);
    EXPECT_EQ(find(QStringLiteral("Search")).element.has_value(), GetParam().isCandidate);
}

INSTANTIATE_TEST_SUITE_P(Frames, SizeCases,
                         ::testing::Values(SizeCase{"WideButton", "AXButton", Rect(0, 60, 900, 24), false},
                                           SizeCase{"WideTextField", "AXTextField", Rect(0, 60, 900, 24), true},
                                           SizeCase{"Button800Wide", "AXButton", Rect(0, 60, 800, 24), true},
                                           SizeCase{"TallField", "AXTextArea", Rect(0, 40, 300, 801), false},
                                           SizeCase{"Field800High", "AXTextArea", Rect(0, 40, 300, 800), true},
                                           SizeCase{"ZeroHeight", "AXButton", Rect(20, 60, 80, 0), false},
                                           SizeCase{"OffEveryScreen", "AXButton", Rect(-500, 60, 80, 24), false}),
                         CaseName());

TEST_F(SearchTest, AnElementWithANonFiniteFrameIsNoCandidate)
{
    add("AXButton", QStringLiteral("Search"), Rect(std::numeric_limits<double>::infinity(), 60, 80, 24));
    const auto result = find(QStringLiteral("Search"));
    EXPECT_FALSE(result.element);
    EXPECT_TRUE(result.diagnostics.closestMatchedTexts.isEmpty());
}

// --- choosing among matches ----------------------------------------------------------------

TEST_F(SearchTest, WithoutAPointTheFirstBestWinsAndWithOneTheNearestOfTheNearSet)
{
    const vd::ElementKey first = add("AXButton", QStringLiteral("Save"), Rect(20, 60, 80, 24));
    const vd::ElementKey second = add("AXCell", QStringLiteral("Save"), Rect(800, 600, 80, 24));

    EXPECT_EQ(keyOf(find(QStringLiteral("Save")).element), first);
    EXPECT_FALSE(console.contains(QStringLiteral("equally good")));

    EXPECT_EQ(keyOf(find(QStringLiteral("Save"), appKitCenter(Rect(800, 600, 80, 24))).element), second);
    EXPECT_TRUE(console.contains(
        QStringLiteral("[AX] 2 equally good matches for \"Save\" — choosing \"Save\" nearest Gemini's point")));
}

TEST_F(SearchTest, AMatchMoreThanFiveBelowTheBestIsNotNearWhereverThePointIs)
{
    // 102 (a differing parenthetical) against 110.
    const vd::ElementKey lesser = add("AXButton", QStringLiteral("Save (final)"), Rect(20, 60, 80, 24));
    const vd::ElementKey best = add("AXButton", QStringLiteral("Save (draft)"), Rect(800, 600, 80, 24));
    const auto scored = candidates(QStringLiteral("Save (draft)"));
    ASSERT_EQ(scored.size(), 2u);
    EXPECT_EQ(scored[0].score - scored[1].score, 8);

    EXPECT_EQ(keyOf(find(QStringLiteral("Save (draft)"), appKitCenter(Rect(20, 60, 80, 24))).element), best);
    EXPECT_NE(best, lesser);
    EXPECT_FALSE(console.contains(QStringLiteral("equally good")));
}

TEST_F(SearchTest, ClosestMatchedTextsAreThreeDistinctTextsByScore)
{
    add("AXButton", QStringLiteral("Quick Export"), Rect(20, 60, 120, 24));
    add("AXButton", QStringLiteral("Export"), Rect(20, 100, 120, 24));
    add("AXButton", QStringLiteral("Export"), Rect(20, 140, 120, 24));
    add("AXButton", QStringLiteral("Export PDF"), Rect(20, 180, 120, 24));
    add("AXButton", QStringLiteral("Export as"), Rect(20, 220, 120, 24));
    const auto result = find(QStringLiteral("Export"));
    EXPECT_EQ(result.diagnostics.closestMatchedTexts,
              (QStringList{QStringLiteral("Export"), QStringLiteral("Quick Export"), QStringLiteral("Export PDF")}));
}

TEST_F(SearchTest, ADisabledMatchStaysInTheDiagnosticsBesideAFoundElement)
{
    const vd::ElementKey disabled = add("AXButton", QStringLiteral("Send"), Rect(20, 60, 80, 24));
    setAttribute(disabled, QStringLiteral("AXEnabled"), false);
    const vd::ElementKey other = add("AXButton", QStringLiteral("Send later"), Rect(20, 100, 80, 24));
    const auto result = find(QStringLiteral("Send"));
    EXPECT_EQ(keyOf(result.element), other);
    EXPECT_EQ(result.diagnostics.disabledMatchTitle, QStringLiteral("Send"));
    EXPECT_EQ(result.diagnostics.closestMatchedTexts, QStringList{QStringLiteral("Send later")});
}

TEST_F(SearchTest, ElementsAtDepthElevenAreSearchedAndAtTwelveNot)
{
    // A window is at depth 1; n groups put a button at depth n + 2.
    const vd::ElementKey eleven = add("AXButton", QStringLiteral("Eleven"), Rect(20, 60, 80, 24),
                                      addGroupChain(windowElement(window), 9, Rect(0, 30, 1000, 700)));
    add("AXButton", QStringLiteral("Twelve"), Rect(20, 100, 80, 24),
        addGroupChain(windowElement(window), 10, Rect(0, 30, 1000, 700)));
    EXPECT_EQ(keyOf(find(QStringLiteral("Eleven")).element), eleven);
    EXPECT_FALSE(find(QStringLiteral("Twelve")).element);
}

TEST_F(SearchTest, TheMenuBarIsSearchedFromDepthZero)
{
    // Menu-bar item (depth 1) > menu (2) > item (3): well within the limit.
    listOnlyWindowsAmongChildren(pid);
    const vd::ElementKey menu =
        addElement(menuBarElement(pid), QStringLiteral("AXMenuBarItem"), QStringLiteral("File"), Rect(40, 0, 40, 24));
    const vd::ElementKey list = addElement(menu, QStringLiteral("AXMenu"), {}, Rect(40, 24, 200, 100));
    const vd::ElementKey item =
        addElement(list, QStringLiteral("AXMenuItem"), QStringLiteral("Export…"), Rect(40, 30, 200, 20));
    EXPECT_EQ(keyOf(find(QStringLiteral("Export")).element), item);
}

// --- lines, failures and flags -------------------------------------------------------------

TEST_F(SearchTest, NoCandidateInAnAppWithoutMenusFlagsItBeforeTheNoMatchLine)
{
    const auto result = find(QStringLiteral("Brush"));
    EXPECT_FALSE(result.element);
    EXPECT_EQ(
        console.lines(),
        (QStringList{QStringLiteral("[AX] searching \"com.apple.Notes\" for \"Brush\" (hint: \"Notes\")"),
                     QStringLiteral("[AX] 🚫 flagging app \"Notes\" as no-AX-tree for 10min — future steps will skip "
                                    "straight to box_2d"),
                     QStringLiteral("[AX] no match among 0 candidates in \"com.apple.Notes\" (menuBarChildren=0)")}));
    EXPECT_TRUE(flags.isFlaggedAsHavingNoAXTree(QStringLiteral("notes")));
}

TEST_F(SearchTest, NoCandidateWithMenusOrWithoutAHintFlagsNothing)
{
    find(QStringLiteral("Brush"), std::nullopt, std::nullopt);
    EXPECT_TRUE(console.contains(QStringLiteral("[AX] searching \"com.apple.Notes\" for \"Brush\" (hint: \"none\")")));
    addElement(menuBarElement(pid), QStringLiteral("AXMenuBarItem"), QStringLiteral("File"));
    find(QStringLiteral("Brush"));
    EXPECT_TRUE(console.contains(
        QStringLiteral("[AX] no match among 0 candidates in \"com.apple.Notes\" (menuBarChildren=1)")));
    EXPECT_FALSE(console.contains(QStringLiteral("flagging")));
    EXPECT_FALSE(flags.isFlaggedAsHavingNoAXTree(QStringLiteral("Notes")));
}

TEST_F(SearchTest, WithoutAccessibilityOrAnAppTheSearchSaysWhy)
{
    desktop.setAccessibilityTrusted(false);
    EXPECT_FALSE(find(QStringLiteral("Save")).element);
    EXPECT_TRUE(candidates(QStringLiteral("Save")).empty());
    desktop.setAccessibilityTrusted(true);
    mac.services().workspace->forceTerminate(pid);
    desktop.setFrontmostApp(selfPid);
    EXPECT_FALSE(find(QStringLiteral("Save"), std::nullopt, std::nullopt).element);
    EXPECT_TRUE(candidates(QStringLiteral("Save")).empty());
    EXPECT_EQ(console.lines(),
              (QStringList{QStringLiteral("[AX] permission not granted"),
                           QStringLiteral("[AX] focused app is our own menu bar — falling through"),
                           QStringLiteral("[AX] no target app (hint: \"nil\")"),
                           QStringLiteral("[AX] no running app matches hint \"Notes\" — falling back to snapshot"),
                           QStringLiteral("[AX] focused app is our own menu bar — falling through")}));
}

// --- arbitration -----------------------------------------------------------------------------

TEST_F(SearchTest, ArbitrationWithLimitZeroReadsNothing)
{
    add("AXButton", QStringLiteral("Save"), Rect(20, 60, 80, 24));
    EXPECT_TRUE(candidates(QStringLiteral("Save"), 0).empty());
    EXPECT_TRUE(counting.calls.empty());
}

TEST_F(SearchTest, ArbitrationKeepsTheBestOfEqualFramesAndNotesFocus)
{
    add("AXStaticText", QStringLiteral("Save as"), Rect(20, 60, 80, 24));
    const vd::ElementKey button = add("AXButton", QStringLiteral("Save"), Rect(20, 60, 80, 24));
    const vd::ElementKey field = add("AXTextField", QStringLiteral("Save to"), Rect(20, 120, 200, 24));
    desktop.setFocusedElement(pid, field);

    const auto found = candidates(QStringLiteral("Save"));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].element.element.elementKey(), button);
    EXPECT_EQ(found[0].score, 110);
    EXPECT_FALSE(found[0].isFocused);
    EXPECT_EQ(found[1].element.element.elementKey(), field);
    EXPECT_TRUE(found[1].isFocused);
    EXPECT_EQ(candidates(QStringLiteral("Save"), 1).size(), 1u);
}

TEST_F(SearchTest, ArbitrationPrintsNothingAndFlagsNothing)
{
    EXPECT_TRUE(candidates(QStringLiteral("Brush")).empty());
    EXPECT_TRUE(console.lines().isEmpty());
    EXPECT_FALSE(flags.isFlaggedAsHavingNoAXTree(QStringLiteral("Notes")));
}

// --- the web area ---------------------------------------------------------------------------

class WebAreaSearchTest : public SearchTest {
public:
    WebAreaSearchTest()
    {
        page = addElement(windowElement(window), QStringLiteral("AXWebArea"), {}, Rect(0, 80, 1000, 650));
    }

    QStringList searchTexts() const
    {
        QStringList texts;
        for (const auto& call : counting.callsOf(QStringLiteral("copyParameterizedAttributeValue"))) {
            const AXValue* text = call.parameter.member(QStringLiteral("AXSearchText"));
            texts.append(text ? text->text().value_or(QString()) : QStringLiteral("<none>"));
        }
        return texts;
    }

    vd::ElementKey page = 0;
};

TEST_F(WebAreaSearchTest, NoResultRetriesWithTheLongestContentWord)
{
    // A group is no actionable role: only the page query finds it.
    const vd::ElementKey group =
        addElement(page, QStringLiteral("AXGroup"), QStringLiteral("Checkout"), Rect(20, 100, 200, 40));
    const auto result = find(QStringLiteral("the checkout now"));
    EXPECT_EQ(searchTexts(), (QStringList{QStringLiteral("the checkout now"), QStringLiteral("checkout")}));
    ASSERT_TRUE(result.element);
    EXPECT_EQ(result.element->element.elementKey(), group);
    EXPECT_EQ(result.element->role, QStringLiteral("AXGroup"));
    EXPECT_TRUE(result.element->isInsideWebArea);
}

TEST_F(WebAreaSearchTest, NoRetryWhenTheWordIsTheWholeSearchableLabel)
{
    find(QStringLiteral("Basket"));
    EXPECT_EQ(searchTexts(), QStringList{QStringLiteral("basket")});
}

TEST_F(WebAreaSearchTest, TheRawLabelIsAskedWhenItsSearchableFormIsEmpty)
{
    find(QStringLiteral("..."));
    EXPECT_EQ(searchTexts(), QStringList{QStringLiteral("...")});
}

TEST_F(WebAreaSearchTest, ElementsFoundBothWaysAreBothCandidates)
{
    const vd::ElementKey link =
        addElement(page, QStringLiteral("AXLink"), QStringLiteral("Pricing"), Rect(20, 100, 100, 20));
    const auto found = candidates(QStringLiteral("Pricing"));
    // The walk and the query both find the link; arbitration keeps one.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.front().element.element.elementKey(), link);
    EXPECT_TRUE(found.front().element.isInsideWebArea);
}

TEST_F(WebAreaSearchTest, ThePageIsQueriedEvenAfterTheWalksDeadline)
{
    const vd::ElementKey group =
        addElement(page, QStringLiteral("AXGroup"), QStringLiteral("Shipping options"), Rect(20, 100, 200, 40));
    for (int i = 0; i < 60; ++i) {
        add("AXButton", QStringLiteral("Button %1").arg(i), Rect(20 + (i % 10) * 90, 400 + (i / 10) * 40, 80, 24));
    }
    // Each answer takes 10 ms, well within every timeout: the 0.2 s of the
    // application element, the 0.4 s system-wide one of every other element.
    desktop.setResponseDelay(pid, 0.01);
    const MonotonicTime deadline = clock.now() + std::chrono::milliseconds(400);
    const auto result = find(QStringLiteral("Shipping options"));

    const auto queries = counting.callsOf(QStringLiteral("copyParameterizedAttributeValue"));
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_GT(queries.front().startedAt, deadline);
    EXPECT_EQ(keyOf(result.element), group);
    const auto timeouts = counting.callsOf(QStringLiteral("setMessagingTimeout"));
    ASSERT_EQ(timeouts.size(), 1u);
    EXPECT_EQ(timeouts.front().element, appElement(pid));
    EXPECT_EQ(timeouts.front().attribute, QStringLiteral("0.2"));
}

}  // namespace
}  // namespace diruzu::testing
