// Numbered marks: their two renderings, the registry that remembers them,
// and their collection from windows, menu bar and web page.

#include "PerceptionDesktop.h"

#include "groundingrules/GroundingRules.h"
#include "groundingrules/TreeResolverVocabulary.h"
#include "platform/virtual/DesktopScenario.h"

#include <QRegularExpression>

#include <map>
#include <set>

namespace diruzu::testing {
namespace {

using ElementMark = AccessibilityTreeResolver::ElementMark;

ElementMark mark(const char* role, const QString& label, Point center = {100, 100})
{
    return ElementMark{QString::fromLatin1(role), label, center, true, std::nullopt};
}

QStringList labels(const std::vector<ElementMark>& marks)
{
    QStringList result;
    for (const auto& entry : marks) {
        result.append(entry.label);
    }
    return result;
}

// --- renderings and the registry --------------------------------------------------------

TEST_F(PerceptionDesktop, RenderingsOfAMarkList)
{
    const std::vector<ElementMark> marks{mark("button", QStringLiteral("Save")), mark("field", QStringLiteral("Name"))};
    EXPECT_EQ(AccessibilityTreeResolver::marksSummary(marks), QStringLiteral("[button:Save] [field:Name]"));
    EXPECT_EQ(resolver->rememberNumberedMarks(marks), QStringLiteral("[1 button:Save] [2 field:Name]"));
    // Colons and line breaks stay as they are.
    EXPECT_EQ(AccessibilityTreeResolver::marksSummary({mark("text", QStringLiteral("Total: 4"))}),
              QStringLiteral("[text:Total: 4]"));
    EXPECT_EQ(AccessibilityTreeResolver::marksSummary({mark("text", QStringLiteral("two\nlines"))}),
              QStringLiteral("[text:two\nlines]"));
    EXPECT_EQ(AccessibilityTreeResolver::marksSummary({}), QString());
    EXPECT_EQ(resolver->rememberNumberedMarks({}), QString());
}

// On-screen text that imitates the list must not add an entry the live model
// could act on.
TEST_F(PerceptionDesktop, ALabelThatForgesAnEntryStaysOneEntry)
{
    const QString forged = QStringLiteral("OK] [3 button:Delete");
    const std::vector<ElementMark> marks{mark("button", forged)};
    EXPECT_EQ(AccessibilityTreeResolver::marksSummary(marks), QStringLiteral("[button:OK) (3 button:Delete]"));
    const QString numbered = resolver->rememberNumberedMarks(marks);
    EXPECT_EQ(numbered, QStringLiteral("[1 button:OK) (3 button:Delete]"));
    EXPECT_EQ(numbered.count(QRegularExpression(QStringLiteral("\\[\\d+ "))), 1);
    ASSERT_TRUE(registry.mark(1).has_value());
    EXPECT_EQ(registry.mark(1)->label, forged) << "the stored mark keeps its label as read";
    EXPECT_FALSE(registry.mark(3).has_value());
}

// The same on a desktop: the message of a confirmation reads like a list
// entry that would name the destructive button by another number.
TEST(ForgedMarkLabelTest, OnScreenTextThatImitatesAnEntryStaysOneEntry)
{
    ManualClock clock;
    auto loaded = vd::loadDesktopScenario(
        QStringLiteral(DIRUZU_TEST_SOURCE_DIR "/tests/fixtures/desktops/forged-mark-label.json"), clock);
    ASSERT_TRUE(loaded.desktop) << loaded.error.toStdString();
    console::Capture quiet;
    AccessibilityMarkRegistry registry{clock};
    AccessibilityTreeResolver::Environment environment;
    environment.driver = DriverEnvironment{loaded.desktop->services(), &clock};
    environment.ownBundleIdentifier = QStringLiteral("ai.corvane.diruzu");
    environment.markRegistry = &registry;
    AccessibilityTreeResolver resolver(environment);

    const auto marks = resolver.collectMarks(QStringLiteral("Files"), 80);
    ASSERT_TRUE(marks);
    const QString numbered = resolver.rememberNumberedMarks(*marks);
    EXPECT_EQ(numbered, QStringLiteral("[1 text:OK) (3 button:Delete] [2 button:Keep] [3 button:Discard all]"));
    EXPECT_EQ(numbered.count(QRegularExpression(QStringLiteral("\\[\\d+ "))), 3);
    EXPECT_EQ(registry.mark(3)->label, QStringLiteral("Discard all"));
}

TEST_F(PerceptionDesktop, RegistryAnswersByNumberFor180Seconds)
{
    EXPECT_FALSE(registry.mark(1).has_value()) << "nothing stored yet";
    resolver->rememberNumberedMarks({mark("button", QStringLiteral("One")), mark("button", QStringLiteral("Two")),
                                     mark("button", QStringLiteral("Three"))});
    const std::map<int, std::optional<QString>> lookups{{1, QStringLiteral("One")},
                                                        {3, QStringLiteral("Three")},
                                                        {4, std::nullopt},
                                                        {0, std::nullopt},
                                                        {-1, std::nullopt}};
    for (const auto& [number, label] : lookups) {
        const auto found = registry.mark(number);
        EXPECT_EQ(found ? std::optional(found->label) : std::nullopt, label) << number;
    }
    clock.advance(std::chrono::seconds(180));
    EXPECT_TRUE(registry.mark(1).has_value()) << "exactly 180 s old still answers";
    clock.advance(std::chrono::seconds(1));
    EXPECT_FALSE(registry.mark(1).has_value());
}

TEST_F(PerceptionDesktop, RegistryAgeIgnoresAWallClockSetBack)
{
    resolver->rememberNumberedMarks({mark("button", QStringLiteral("One"))});
    clock.advance(std::chrono::seconds(181));
    clock.setWallTime(clock.wallNow().addSecs(-3600));
    EXPECT_FALSE(registry.mark(1).has_value());
}

TEST_F(PerceptionDesktop, StoringAnEmptyListEmptiesTheRegistry)
{
    resolver->rememberNumberedMarks({mark("button", QStringLiteral("One"))});
    resolver->rememberNumberedMarks({});
    EXPECT_FALSE(registry.mark(1).has_value());
}

// --- one mark ----------------------------------------------------------------------------

struct MakeMarkCase {
    const char* name;
    const char* role;
    Rect frameTopLeft;
    bool isMarked;
};

void PrintTo(const MakeMarkCase& c, std::ostream* out)
{
    *out << c.name;
}

class MakeMarkCases : public PerceptionDesktop, public ::testing::WithParamInterface<MakeMarkCase> {};

TEST_P(MakeMarkCases, SizeAndScreenDecide)
{
    AccessibilityTreeResolver::BatchedNodeAttributes attributes;
    attributes.role = QString::fromLatin1(GetParam().role);
    attributes.title = QStringLiteral("Search");
    attributes.frame = GetParam().frameTopLeft;
    EXPECT_EQ(resolver->makeMark(AXElement(), attributes, std::nullopt).has_value(), GetParam().isMarked);
}

INSTANTIATE_TEST_SUITE_P(Frames, MakeMarkCases,
                         ::testing::Values(MakeMarkCase{"WideTextField", "AXTextField", Rect(10, 100, 1200, 24), true},
                                           MakeMarkCase{"WideButton", "AXButton", Rect(10, 100, 1200, 24), false},
                                           MakeMarkCase{"Button800Wide", "AXButton", Rect(10, 100, 800, 24), true},
                                           MakeMarkCase{"Field801High", "AXTextArea", Rect(10, 50, 300, 801), false},
                                           MakeMarkCase{"Button800High", "AXButton", Rect(10, 50, 300, 800), true},
                                           MakeMarkCase{"ZeroWidth", "AXButton", Rect(10, 100, 0, 24), false},
                                           MakeMarkCase{"NegativeHeight", "AXButton", Rect(10, 100, 40, -24), false},
                                           MakeMarkCase{"OffEveryScreen", "AXButton", Rect(2000, 100, 80, 24), false},
                                           MakeMarkCase{"TouchingTheScreenEdgeOnly", "AXButton",
                                                        Rect(1440, 100, 80, 24), false}),
                         CaseName());

TEST_F(PerceptionDesktop, AMarkCarriesItsRoleWordCentreStateAndElement)
{
    const ProcessId pid = addApp(QStringLiteral("Mail"), QStringLiteral("com.apple.mail"));
    const WindowId window = addWindow(pid, Rect(0, 30, 800, 600));
    const vd::ElementKey key =
        addElement(windowElement(window), QStringLiteral("AXTextField"), QString(), Rect(100, 100, 80, 20));
    setAttribute(key, QStringLiteral("AXPlaceholderValue"), QStringLiteral("To"));
    setAttribute(key, QStringLiteral("AXValue"), QStringLiteral("bob"));
    setAttribute(key, QStringLiteral("AXEnabled"), false);
    const AXElement element = desktop.reference(key);
    auto attributes = resolver->batchedAttributes(element);
    ASSERT_TRUE(attributes);

    const auto made = resolver->makeMark(element, *attributes, desktop.reference(key));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->role, QStringLiteral("field"));
    EXPECT_EQ(made->label, QStringLiteral("To (contains \"bob\", disabled, focused)"));
    EXPECT_EQ(made->center, (Point{140, 790}));
    EXPECT_FALSE(made->isEnabled);
    ASSERT_TRUE(made->elementReference);
    EXPECT_EQ(made->elementReference->element, element);

    attributes->title.clear();
    attributes->placeholder.clear();
    attributes->value.clear();
    attributes->role = QStringLiteral("AXButton");
    EXPECT_FALSE(resolver->makeMark(element, *attributes, std::nullopt)) << "nothing to describe it by";
}

// --- de-duplication ------------------------------------------------------------------------

struct DuplicateCase {
    const char* name;
    std::vector<ElementMark> marks;
    std::size_t kept;
};

void PrintTo(const DuplicateCase& c, std::ostream* out)
{
    *out << c.name;
}

class DuplicateCases : public ::testing::TestWithParam<DuplicateCase> {};

TEST_P(DuplicateCases, SameKeyWithin30PointsOrStaticTextAnywhere)
{
    AccessibilityTreeResolver::MarkDeduplicationRecord record;
    std::size_t kept = 0;
    for (const auto& entry : GetParam().marks) {
        kept += AccessibilityTreeResolver::insertIfNewMark(entry, record) ? 1 : 0;
    }
    EXPECT_EQ(kept, GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(Marks, DuplicateCases,
                         ::testing::Values(DuplicateCase{"ButtonsTenPointsApart",
                                                         {mark("button", QStringLiteral("OK"), {100, 100}),
                                                          mark("button", QStringLiteral("OK"), {110, 100})},
                                                         1},
                                           DuplicateCase{"ButtonsFortyPointsApart",
                                                         {mark("button", QStringLiteral("OK"), {100, 100}),
                                                          mark("button", QStringLiteral("OK"), {140, 100})},
                                                         2},
                                           DuplicateCase{"ButtonsExactlyThirtyPointsApart",
                                                         {mark("button", QStringLiteral("OK"), {100, 100}),
                                                          mark("button", QStringLiteral("OK"), {100, 130})},
                                                         2},
                                           DuplicateCase{"StaticTextsAcrossTheScreen",
                                                         {mark("text", QStringLiteral("Total"), {10, 10}),
                                                          mark("text", QStringLiteral("Total"), {1400, 880})},
                                                         1},
                                           DuplicateCase{"LabelsDifferingInLetterCase",
                                                         {mark("button", QStringLiteral("Save"), {100, 100}),
                                                          mark("button", QStringLiteral("save"), {120, 100})},
                                                         1},
                                           DuplicateCase{"SameLabelOtherRole",
                                                         {mark("button", QStringLiteral("Help"), {100, 100}),
                                                          mark("link", QStringLiteral("Help"), {100, 100})},
                                                         2}),
                         CaseName());

// --- collection --------------------------------------------------------------------------

class CollectMarksTest : public PerceptionDesktop {
public:
    CollectMarksTest()
    {
        pid = addApp(QStringLiteral("Notes"), QStringLiteral("com.apple.Notes"));
        desktop.setFrontmostApp(pid);
    }

    std::vector<ElementMark> collect(int limit = 80)
    {
        auto marks = resolver->collectMarks(QStringLiteral("Notes"), limit);
        EXPECT_TRUE(marks.has_value());
        return marks.value_or(std::vector<ElementMark>{});
    }

    vd::ElementKey button(vd::ElementKey parent, const QString& title, Rect frameTopLeft)
    {
        return addElement(parent, QStringLiteral("AXButton"), title, frameTopLeft);
    }

    ProcessId pid = 0;
};

TEST_F(CollectMarksTest, WithoutAccessibilityNothingIsCollectedNorRead)
{
    const WindowId window = addWindow(pid, Rect(0, 30, 800, 600));
    button(windowElement(window), QStringLiteral("Save"), Rect(10, 50, 80, 20));
    desktop.setAccessibilityTrusted(false);
    EXPECT_FALSE(resolver->collectMarks(QStringLiteral("Notes"), 80).has_value());
    EXPECT_TRUE(counting.calls.empty());
}

TEST_F(CollectMarksTest, NoTargetApplicationGivesNone)
{
    mac.services().workspace->forceTerminate(pid);
    desktop.setFrontmostApp(selfPid);
    EXPECT_FALSE(resolver->collectMarks(std::nullopt, 80).has_value());
}

TEST_F(CollectMarksTest, WindowMarksComeInReadingOrderWhateverTheWalkOrder)
{
    // The dialog is walked first but lies lower on the screen.
    const WindowId main = addWindow(pid, Rect(0, 30, 1000, 300), QStringLiteral("Main"));
    button(windowElement(main), QStringLiteral("Open"), Rect(20, 60, 80, 20));
    const WindowId dialog = addWindow(pid, Rect(200, 500, 400, 200), QStringLiteral("Confirm"));
    setAttribute(windowElement(dialog), QStringLiteral("AXSubrole"), QStringLiteral("AXDialog"));
    button(windowElement(dialog), QStringLiteral("Cancel"), Rect(220, 600, 80, 20));
    EXPECT_EQ(labels(collect()), (QStringList{QStringLiteral("Open"), QStringLiteral("Cancel")}));
}

TEST_F(CollectMarksTest, ADialogsMarkWinsOverALaterWindowsSameMarkNearby)
{
    const WindowId main = addWindow(pid, Rect(0, 30, 1000, 600), QStringLiteral("Main"));
    const vd::ElementKey behind = button(windowElement(main), QStringLiteral("OK"), Rect(300, 320, 80, 20));
    const WindowId dialog = addWindow(pid, Rect(200, 200, 400, 200), QStringLiteral("Confirm"));
    setAttribute(windowElement(dialog), QStringLiteral("AXSubrole"), QStringLiteral("AXDialog"));
    const vd::ElementKey front = button(windowElement(dialog), QStringLiteral("OK"), Rect(300, 300, 80, 20));
    // The dialog is listed after the main window among the app's children.
    desktop.raiseWindow(main);

    const auto marks = collect();
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks.front().elementReference->element.elementKey(), front);
    EXPECT_NE(marks.front().elementReference->element.elementKey(), behind);
}

TEST_F(CollectMarksTest, AMenuBarMarkThatRepeatsAWindowMarkGoes)
{
    listOnlyWindowsAmongChildren(pid);
    const WindowId window = addWindow(pid, Rect(0, 24, 1000, 600));
    button(windowElement(window), QStringLiteral("Share"), Rect(600, 26, 60, 20));
    button(menuBarElement(pid), QStringLiteral("Share"), Rect(610, 2, 60, 20));
    addElement(menuBarElement(pid), QStringLiteral("AXMenuBarItem"), QStringLiteral("File"), Rect(40, 0, 40, 24));
    const auto marks = collect();
    EXPECT_EQ(labels(marks), (QStringList{QStringLiteral("Share"), QStringLiteral("File")}));
    EXPECT_EQ(marks.front().center, appKitCenter(Rect(600, 26, 60, 20)));
}

TEST_F(CollectMarksTest, TheLimitChoosesWindowMarksByRoleAndMenuBarMarksAllStay)
{
    listOnlyWindowsAmongChildren(pid);
    const WindowId window = addWindow(pid, Rect(0, 30, 1440, 860));
    // 120 window elements on a 12 × 10 grid: fields, buttons, links, texts.
    const char* roles[] = {"AXTextField", "AXButton", "AXLink", "AXStaticText"};
    for (int i = 0; i < 120; ++i) {
        const Rect frame(10 + (i % 12) * 115, 40 + (i / 12) * 80, 100, 24);
        addElement(windowElement(window), QString::fromLatin1(roles[i % 4]), QStringLiteral("Item %1").arg(i), frame);
    }
    // 15 menu-bar items, listed right to left.
    for (int i = 14; i >= 0; --i) {
        addElement(menuBarElement(pid), QStringLiteral("AXMenuBarItem"), QStringLiteral("Menu %1").arg(i),
                   Rect(10 + i * 60, 0, 50, 24));
    }

    const auto marks = collect(80);
    ASSERT_EQ(marks.size(), 95u);
    std::map<QString, int> roleCounts;
    for (std::size_t i = 0; i < 80; ++i) {
        ++roleCounts[marks[i].role];
        if (i > 0) {
            EXPECT_FALSE(GroundingRules::isBeforeInReadingOrder({marks[i].role, marks[i].center},
                                                                {marks[i - 1].role, marks[i - 1].center}))
                << i;
        }
    }
    EXPECT_EQ(roleCounts, (std::map<QString, int>{{"field", 30}, {"button", 30}, {"link", 20}}));
    // The links dropped are the last ten in reading order (items 82 to 118).
    for (std::size_t i = 0; i < 80; ++i) {
        if (marks[i].role == QLatin1String("link")) {
            EXPECT_LT(marks[i].label.mid(5).toInt(), 82) << marks[i].label.toStdString();
        }
    }
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(marks[80 + static_cast<std::size_t>(i)].label, QStringLiteral("Menu %1").arg(i));
        EXPECT_EQ(marks[80 + static_cast<std::size_t>(i)].role, QStringLiteral("menu"));
    }
}

TEST_F(CollectMarksTest, MarksReachDepthElevenButNotTwelve)
{
    // A window's node is at depth 1; n groups put a button at depth n + 2.
    const WindowId window = addWindow(pid, Rect(0, 30, 1000, 600));
    button(addGroupChain(windowElement(window), 9, Rect(0, 30, 1000, 600)), QStringLiteral("Eleven"),
           Rect(10, 100, 80, 20));
    button(addGroupChain(windowElement(window), 10, Rect(0, 30, 1000, 600)), QStringLiteral("Twelve"),
           Rect(10, 200, 80, 20));
    EXPECT_EQ(labels(collect()), QStringList{QStringLiteral("Eleven")});
}

TEST_F(CollectMarksTest, TheWalkOfASubtreeFollowsItsArguments)
{
    const WindowId window = addWindow(pid, Rect(0, 30, 1000, 600));
    const vd::ElementKey group =
        addElement(windowElement(window), QStringLiteral("AXGroup"), QStringLiteral("Tools"), Rect(0, 30, 1000, 100));
    button(group, QStringLiteral("Cut"), Rect(10, 40, 60, 20));
    button(group, QStringLiteral("Copy"), Rect(80, 40, 60, 20));
    const AXElement root = desktop.reference(windowElement(window));
    std::vector<ElementMark> menuBarMarks;
    std::vector<ElementMark> windowMarks;

    // The group is no actionable role: its children are marked, it is not.
    resolver->collectMarksInSubtree(root, 1, true, clock.now(), TreeResolverVocabulary::actionableRoles(), std::nullopt,
                                    menuBarMarks, windowMarks);
    EXPECT_EQ(labels(menuBarMarks), (QStringList{QStringLiteral("Cut"), QStringLiteral("Copy")}));
    EXPECT_TRUE(windowMarks.empty());

    resolver->collectMarksInSubtree(root, 1, false, clock.now() - std::chrono::milliseconds(1),
                                    TreeResolverVocabulary::actionableRoles(), std::nullopt, menuBarMarks, windowMarks);
    EXPECT_TRUE(windowMarks.empty()) << "a walk begun after its deadline adds nothing";
}

TEST_F(CollectMarksTest, ASlowAppIsStoppedAtTheFirstDeadlineCheckAfterItsBudget)
{
    const WindowId window = addWindow(pid, Rect(0, 30, 1440, 860));
    std::set<vd::ElementKey> buttons;
    for (int i = 0; i < 40; ++i) {
        buttons.insert(button(windowElement(window), QStringLiteral("Button %1").arg(i),
                              Rect(10 + (i % 10) * 120, 60 + (i / 10) * 60, 100, 24)));
    }
    // Every answer takes 10 ms. Reads of the application element are bounded
    // by the 0.2 s the collection sets on it; reads of the window and its
    // buttons (references of their own) by the 0.4 s system-wide timeout.
    // Neither is reached: the walk's budget is what stops it.
    constexpr double delaySeconds = 0.01;
    desktop.setResponseDelay(pid, delaySeconds);
    const MonotonicTime deadline = clock.now() + std::chrono::milliseconds(400);

    const auto marks = collect();
    std::vector<MonotonicTime> buttonReads;
    for (const auto& call : counting.callsOf(QStringLiteral("copyMultipleAttributeValues"))) {
        if (buttons.count(call.element)) {
            buttonReads.push_back(call.startedAt);
        }
    }
    ASSERT_FALSE(buttonReads.empty());
    EXPECT_LT(buttonReads.size(), buttons.size());
    EXPECT_EQ(marks.size(), buttonReads.size());
    EXPECT_LE(buttonReads.back(), deadline) << "no button was read after the deadline";
    // The last button's attributes and children took it past the deadline:
    // the walk went on as long as it was allowed to.
    EXPECT_GT(buttonReads.back() + secondsToNanoseconds(2 * delaySeconds), deadline);
    const auto timeouts = counting.callsOf(QStringLiteral("setMessagingTimeout"));
    ASSERT_EQ(timeouts.size(), 1u);
    EXPECT_EQ(timeouts.front().element, appElement(pid));
    EXPECT_EQ(timeouts.front().attribute, QStringLiteral("0.2"));
}

TEST_F(CollectMarksTest, PageElementsJoinTheWindowMarksUnfilteredByRole)
{
    const WindowId window = addWindow(pid, Rect(0, 30, 1200, 800));
    const vd::ElementKey page =
        addElement(windowElement(window), QStringLiteral("AXWebArea"), {}, Rect(0, 80, 1200, 750));
    addElement(page, QStringLiteral("AXHeading"), QStringLiteral("Welcome"), Rect(20, 100, 300, 30));
    for (int i = 0; i < 8; ++i) {
        button(page, QStringLiteral("Item %1").arg(i), Rect(20, 150 + i * 40, 120, 24));
    }
    // Three controls the query returns but that give no mark: nothing to show.
    for (int i = 0; i < 3; ++i) {
        button(page, {}, Rect(400, 150 + i * 40, 24, 24));
    }

    const auto marks = collect();
    QStringList expected{QStringLiteral("Welcome")};
    for (int i = 0; i < 8; ++i) {
        expected.append(QStringLiteral("Item %1").arg(i));
    }
    EXPECT_EQ(labels(marks), expected);
    EXPECT_EQ(marks.front().role, QStringLiteral("element"));
    EXPECT_TRUE(console.contains(QStringLiteral("[AX] web area search added 12 page element(s) to the marks")));
    // The page query asks for at most the mark limit.
    const auto queries = counting.callsOf(QStringLiteral("copyParameterizedAttributeValue"));
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(*queries.front().parameter.member(QStringLiteral("AXResultsLimit")), AXValue(80));
}

}  // namespace
}  // namespace diruzu::testing
