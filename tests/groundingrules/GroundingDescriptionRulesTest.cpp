#include "groundingrules/GroundingRules.h"
#include "groundingrules/TreeResolverVocabulary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace diruzu;
using GR = GroundingRules;

namespace {

struct DescriptionCase {
    const char* name;
    const char* role;
    QString title;
    QString description;
    QString placeholder;
    QString value;
    std::optional<double> number;
    bool enabled;
    bool focused;
    std::optional<QString> expected;
};

void PrintTo(const DescriptionCase& c, std::ostream* out)
{
    *out << c.name;
}

class ElementDescription : public ::testing::TestWithParam<DescriptionCase> {};

TEST_P(ElementDescription, DescribesOneLine)
{
    const auto& c = GetParam();
    EXPECT_EQ(GR::elementDescription(QString::fromUtf8(c.role), c.title, c.description, c.placeholder, c.value,
                                     c.number, c.enabled, c.focused),
              c.expected)
        << c.name;
}

const QString k61 = QStringLiteral("Open the shared project folder and then choose the newest file");  // 63
const QString kValue41 = QString(41, u'v');
const QString kValue40 = QString(40, u'v');

INSTANTIATE_TEST_SUITE_P(
    Cases, ElementDescription,
    ::testing::Values(
        DescriptionCase{
            "disabled button", "AXButton", "Send", "", "", "", {}, false, false, QString("Send (disabled)")},
        DescriptionCase{"focused field with placeholder",
                        "AXTextField",
                        "",
                        "",
                        "To",
                        "bob",
                        {},
                        true,
                        true,
                        QString("To (contains \"bob\", focused)")},
        DescriptionCase{"empty field", "AXTextField", "", "", "", "", {}, true, false, QString("empty text field")},
        DescriptionCase{"unlabelled field",
                        "AXTextField",
                        "",
                        "",
                        "",
                        "hello",
                        {},
                        true,
                        false,
                        QString("text field (contains \"hello\")")},
        DescriptionCase{"checkbox on", "AXCheckBox", "Remember me", "", "", "", 1.0, true, false,
                        QString("Remember me (on)")},
        DescriptionCase{"checkbox off", "AXCheckBox", "Remember me", "", "", "", 0.0, true, false,
                        QString("Remember me (off)")},
        DescriptionCase{"tab unselected", "AXTab", "General", "", "", "", 0.0, true, false, QString("General")},
        DescriptionCase{"radio selected", "AXRadioButton", "Large", "", "", "", 1.0, true, false,
                        QString("Large (selected)")},
        DescriptionCase{"slider half", "AXSlider", "Volume", "", "", "", 0.5, true, false,
                        QString("Volume (value 0.5)")},
        DescriptionCase{"slider quarter", "AXSlider", "Volume", "", "", "", 0.25, true, false,
                        QString("Volume (value 0.25)")},
        DescriptionCase{"slider whole", "AXSlider", "Volume", "", "", "", 3.0, true, false,
                        QString("Volume (value 3)")},
        DescriptionCase{"button ignores numbers", "AXButton", "Go", "", "", "", 1.0, true, false, QString("Go")},
        DescriptionCase{
            "title equals value", "AXTextField", "hello", "", "", "hello", {}, true, false, QString("hello")},
        DescriptionCase{"value of a non-input is its label",
                        "AXStaticText",
                        "",
                        "",
                        "",
                        "Line one\nLine two",
                        {},
                        true,
                        false,
                        QString("Line one Line two")},
        DescriptionCase{"description before placeholder",
                        "AXButton",
                        " ",
                        "Close",
                        "Ignored",
                        "",
                        {},
                        true,
                        false,
                        QString("Close")},
        DescriptionCase{"nothing to show", "AXGroup", "", "", "", "", {}, true, true, std::nullopt},
        DescriptionCase{"long static text dropped", "AXStaticText", k61, "", "", "", {}, true, false, std::nullopt},
        DescriptionCase{"long button title cut at a space",
                        "AXButton",
                        k61,
                        "",
                        "",
                        "",
                        {},
                        true,
                        false,
                        QString("Open the shared project folder and then choose the newest…")},
        DescriptionCase{"long word cut at 59",
                        "AXButton",
                        QString(61, u'x'),
                        "",
                        "",
                        "",
                        {},
                        true,
                        false,
                        QString(59, u'x') + QString::fromUtf8("…")},
        DescriptionCase{"value of 41 shortened",
                        "AXTextField",
                        "Name",
                        "",
                        "",
                        kValue41,
                        {},
                        true,
                        false,
                        QString("Name (contains \"") + QString(39, u'v') + QString::fromUtf8("…\")")},
        DescriptionCase{"value of 40 whole",
                        "AXTextField",
                        "Name",
                        "",
                        "",
                        kValue40,
                        {},
                        true,
                        false,
                        QString("Name (contains \"") + kValue40 + QString("\")")}));

TEST(ElementDescription, CutCountsGraphemes)
{
    // 61 family emoji: one user-perceived character each, eleven code units.
    QString title;
    const QString family = QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
    for (int i = 0; i < 61; ++i) {
        title += family;
    }
    const auto described = GR::elementDescription("AXButton", title, {}, {}, {}, {}, true, false);
    ASSERT_TRUE(described.has_value());
    EXPECT_EQ(*described, title.left(59 * family.size()) + QString::fromUtf8("…"));
}

TEST(FormattedNumber, TwoDecimalsTrimmed)
{
    const std::pair<double, const char*> cases[] = {{0.5, "0.5"},
                                                    {0.25, "0.25"},
                                                    {3, "3"},
                                                    {-2, "-2"},
                                                    {0.125, "0.13"},
                                                    {-0.125, "-0.13"},
                                                    {0.375, "0.38"},
                                                    {1.999, "2"},
                                                    {-0.5, "-0.5"},
                                                    {1e20, "100000000000000000000"},
                                                    {std::numeric_limits<double>::infinity(), "inf"}};
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(GR::formattedNumber(value).toStdString(), expected) << value;
    }
}

GR::MarkCandidate mark(const char* roleWord, double x, double y)
{
    return {QString::fromUtf8(roleWord), Point{x, y}};
}

TEST(HighestPriorityCandidates, LimitDropsLowPriorityThenListsInReadingOrder)
{
    // A link at the top, a field at the bottom: the limit keeps the field.
    EXPECT_EQ(GR::highestPriorityCandidates({mark("link", 10, 800), mark("field", 10, 100)}, 1),
              std::vector<std::size_t>{1});
    EXPECT_TRUE(GR::highestPriorityCandidates({mark("link", 10, 800)}, 0).empty());
    EXPECT_TRUE(GR::highestPriorityCandidates({}, 5).empty());

    const std::vector<GR::MarkCandidate> marks = {mark("menu", 0, 900),   mark("button", 300, 500),
                                                  mark("field", 50, 100), mark("button", 100, 510),
                                                  mark("image", 0, 50),   mark("link", 0, 700)};
    // Priorities: menu 3, button 1, field 0, button 1, image 3, link 2. Keep 4:
    // field, both buttons and the link; then list them top to bottom.
    EXPECT_EQ(GR::highestPriorityCandidates(marks, 4), (std::vector<std::size_t>{5, 3, 1, 2}));
    // No cut: everything in reading order.
    EXPECT_EQ(GR::highestPriorityCandidates(marks, 10), (std::vector<std::size_t>{0, 5, 3, 1, 2, 4}));
}

TEST(HighestPriorityCandidates, RowsAreTwentyPointsHigh)
{
    EXPECT_EQ(GR::highestPriorityCandidates({mark("button", 200, 100), mark("button", 100, 120)}, 5),
              (std::vector<std::size_t>{1, 0}));
    EXPECT_EQ(GR::highestPriorityCandidates({mark("button", 200, 100), mark("button", 100, 121)}, 5),
              (std::vector<std::size_t>{1, 0}));
    EXPECT_EQ(GR::highestPriorityCandidates({mark("button", 100, 100), mark("button", 200, 121)}, 5),
              (std::vector<std::size_t>{1, 0}));
    EXPECT_EQ(GR::highestPriorityCandidates({mark("button", 100, 100), mark("button", 200, 120)}, 5),
              (std::vector<std::size_t>{0, 1}));
}

TEST(HighestPriorityCandidates, CyclicReadingOrderStillGivesEveryIndexOnce)
{
    // Three marks 15 points apart in height: a before b (same row, left),
    // b before c (same row, left), but c before a (more than 20 apart, higher).
    const std::vector<GR::MarkCandidate> cycle = {mark("button", 0, 100), mark("button", 50, 115),
                                                  mark("button", 100, 130)};
    ASSERT_TRUE(GR::isBeforeInReadingOrder(cycle[0], cycle[1]));
    ASSERT_TRUE(GR::isBeforeInReadingOrder(cycle[1], cycle[2]));
    ASSERT_TRUE(GR::isBeforeInReadingOrder(cycle[2], cycle[0]));
    for (int limit : {1, 2, 3, 4}) {
        auto result = GR::highestPriorityCandidates(cycle, limit);
        ASSERT_EQ(result.size(), static_cast<std::size_t>(std::min(limit, 3))) << limit;
        std::sort(result.begin(), result.end());
        EXPECT_EQ(std::adjacent_find(result.begin(), result.end()), result.end()) << limit;
        EXPECT_LT(result.back(), 3u);
    }
    // Deterministic: the same input gives the same order.
    EXPECT_EQ(GR::highestPriorityCandidates(cycle, 3), GR::highestPriorityCandidates(cycle, 3));

    // Many interleaved rows must not break the sort either.
    std::vector<GR::MarkCandidate> stairs;
    for (int i = 0; i < 200; ++i) {
        stairs.push_back(mark(i % 3 ? "button" : "link", (i * 37) % 500, i * 15.0));
    }
    auto result = GR::highestPriorityCandidates(stairs, 150);
    ASSERT_EQ(result.size(), 150u);
    std::sort(result.begin(), result.end());
    EXPECT_EQ(std::adjacent_find(result.begin(), result.end()), result.end());
}

TEST(BestScoredIndex, NearCandidatesGoByDistance)
{
    const std::vector<Point> centers = {{0, 0}, {100, 0}, {200, 0}};
    EXPECT_EQ(GR::bestScoredIndex({90, 86, 70}, centers, Point{95, 0}), 1u);
    EXPECT_EQ(GR::bestScoredIndex({90, 84, 70}, centers, Point{95, 0}), 0u);
    EXPECT_EQ(GR::bestScoredIndex({86, 90, 90}, centers, std::nullopt), 1u);
    EXPECT_EQ(GR::bestScoredIndex({90, 90}, {{0, 0}, {10, 0}}, Point{5, 0}), 0u);  // equal distance: earlier
    EXPECT_EQ(GR::bestScoredIndex({88, 90}, {{0, 0}}, Point{0, 0}), 1u);  // centres do not line up
    EXPECT_EQ(GR::bestScoredIndex({}, {}, Point{0, 0}), std::nullopt);
}

TEST(ScrollDirection, FirstRecognisedTextWins)
{
    using T = std::optional<QString>;
    EXPECT_EQ(GR::scrollDirection(T("Up"), {}, {}).toStdString(), "up");
    EXPECT_EQ(GR::scrollDirection(T("upward"), T("left"), {}).toStdString(), "left");
    EXPECT_EQ(GR::scrollDirection({}, {}, T(" RIGHT\n")).toStdString(), "right");
    EXPECT_EQ(GR::scrollDirection(T("sideways"), {}, T("page")).toStdString(), "down");
    EXPECT_EQ(GR::scrollDirection({}, {}, {}).toStdString(), "down");
}

TEST(TreeResolverVocabulary, RoleWords)
{
    const std::pair<const char*, const char*> cases[] = {
        {"AXRow", "cell"},          {"AXMenuBarItem", "menu"}, {"AXSearchField", "element"},
        {"axbutton", "element"},    {"", "element"},           {"AXPopUpButton", "popup"},
        {"AXMenuButton", "button"}, {"AXStaticText", "text"},  {"AXComboBox", "field"}};
    for (const auto& [role, word] : cases) {
        EXPECT_EQ(TreeResolverVocabulary::roleWord(role).toStdString(), word) << role;
    }
    EXPECT_TRUE(TreeResolverVocabulary::overlayRoles().contains("AXDialog"));
    EXPECT_TRUE(TreeResolverVocabulary::dialogSubroles().contains("AXDialog"));
    EXPECT_EQ(TreeResolverVocabulary::actionableRoles(), GR::actionableRoles());
    EXPECT_EQ(TreeResolverVocabulary::batchedAttributeNames().indexOf("AXPlaceholderValue"), 7);
    // Every role word a mark can carry has a priority entry or is deliberately last.
    EXPECT_EQ(GR::rolePriority(TreeResolverVocabulary::roleWord("AXTextArea")), 0);
}

}  // namespace
