#include "actions/InputDeliveryRules.h"

#include <gtest/gtest.h>

#include <optional>

namespace diruzu {
namespace {

using namespace InputDeliveryRules;

QString u(char32_t codePoint)
{
    return QString::fromUcs4(&codePoint, 1);
}

// --- shortcut route ---------------------------------------------------------

struct RouteCase {
    bool chromium;
    std::optional<QString> overrideText;
    ShortcutRoute expected;
};

void PrintTo(const RouteCase& c, std::ostream* out)
{
    *out << "{" << (c.chromium ? "chromium" : "not chromium") << ", ";
    if (c.overrideText)
        *out << '"' << c.overrideText->toStdString() << '"';
    else
        *out << "no override";
    *out << "}";
}

class ShortcutRouteTest : public ::testing::TestWithParam<RouteCase> {};

TEST_P(ShortcutRouteTest, OverrideWinsOnlyWhenItNamesARoute)
{
    const auto& c = GetParam();
    EXPECT_EQ(shortcutRoute(c.chromium, c.overrideText), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShortcutRouteTest,
                         ::testing::Values(RouteCase{true, std::nullopt, ShortcutRoute::renderer},
                                           RouteCase{false, std::nullopt, ShortcutRoute::menu},
                                           RouteCase{false, QString(" Hardware \n"), ShortcutRoute::hardware},
                                           RouteCase{true, QString(" Hardware \n"), ShortcutRoute::hardware},
                                           RouteCase{true, QString("MENU"), ShortcutRoute::menu},
                                           RouteCase{false, QString("renderer"), ShortcutRoute::renderer},
                                           RouteCase{true, QString("keyboard"), ShortcutRoute::renderer},
                                           RouteCase{false, QString("keyboard"), ShortcutRoute::menu},
                                           RouteCase{false, QString(""), ShortcutRoute::menu}));

// --- canonical key token ----------------------------------------------------

struct TokenCase {
    QString input;
    QString expected;
};

void PrintTo(const TokenCase& c, std::ostream* out)
{
    *out << '"' << c.input.toStdString() << '"';
}

class CanonicalKeyTokenTest : public ::testing::TestWithParam<TokenCase> {};

TEST_P(CanonicalKeyTokenTest, GivesTheCanonicalWord)
{
    EXPECT_EQ(canonicalKeyToken(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, CanonicalKeyTokenTest,
                         ::testing::Values(TokenCase{"Cmd", "cmd"}, TokenCase{"Page_Down", "pagedown"},
                                           TokenCase{"page-down", "pagedown"}, TokenCase{"page down", "pagedown"},
                                           TokenCase{"enter.", "return"}, TokenCase{"-", "-"}, TokenCase{".", "."},
                                           TokenCase{",", ","}, TokenCase{"F5", "f5"},
                                           TokenCase{"Fwd Delete", "forwarddelete"}, TokenCase{u(0x232B), "delete"},
                                           TokenCase{u(0x2318), "cmd"}, TokenCase{"Windows", "cmd"},
                                           TokenCase{"alt", "option"}, TokenCase{"Globe", "fn"}, TokenCase{"plus", "="},
                                           TokenCase{"+", "="}, TokenCase{u(0x2212), "-"}, TokenCase{"backslash", "\\"},
                                           TokenCase{"grave", "`"}, TokenCase{"Close_Bracket", "]"},
                                           TokenCase{u(0x21B5), "return"}, TokenCase{"  Esc  ", "escape"},
                                           TokenCase{"pgdn", "pagedown"}, TokenCase{"capslock", "capslock"}));

// --- shortcut parsing -------------------------------------------------------

struct ParseCase {
    QString input;
    std::optional<QStringList> expected;
};

void PrintTo(const ParseCase& c, std::ostream* out)
{
    *out << '"' << c.input.toStdString() << '"';
}

class ParseKeyboardShortcutTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseKeyboardShortcutTest, GivesModifiersThenOneKey)
{
    EXPECT_EQ(parseKeyboardShortcut(GetParam().input), GetParam().expected) << GetParam().input.toStdString();
}

const QString kCommand = u(0x2318);
const QString kShift = u(0x21E7);
const QString kOption = u(0x2325);

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseKeyboardShortcutTest,
    ::testing::Values(ParseCase{"cmd+shift+t", QStringList{"cmd", "shift", "t"}},
                      ParseCase{"Command-Option-Escape", QStringList{"cmd", "option", "escape"}},
                      ParseCase{"ctrl+.", QStringList{"ctrl", "."}}, ParseCase{"cmd++", QStringList{"cmd", "="}},
                      ParseCase{"cmd--", QStringList{"cmd", "-"}}, ParseCase{"page down", QStringList{"pagedown"}},
                      ParseCase{"page-down", QStringList{"pagedown"}},
                      ParseCase{"cmd shift page down", QStringList{"cmd", "shift", "pagedown"}},
                      ParseCase{"cmd", std::nullopt}, ParseCase{"a+b", std::nullopt}, ParseCase{"  ", std::nullopt},
                      ParseCase{"", std::nullopt}, ParseCase{"+", QStringList{"="}}, ParseCase{"-", QStringList{"-"}},
                      ParseCase{kCommand + " + c", QStringList{"cmd", "c"}},
                      ParseCase{kCommand + kShift + "T", QStringList{"cmd", "shift", "t"}},
                      ParseCase{kOption + "space", QStringList{"option", "space"}}, ParseCase{kCommand, std::nullopt},
                      ParseCase{"shift+cmd+shift+z", QStringList{"shift", "cmd", "shift", "z"}},
                      ParseCase{"Return", QStringList{"return"}}, ParseCase{"Cmd + A", QStringList{"cmd", "a"}},
                      ParseCase{"fn+f5", QStringList{"fn", "f5"}}));

TEST(ShortcutTokensTest, KeepsWrittenTokensAndJoinsTheRestOfASpacedKey)
{
    EXPECT_EQ(shortcutTokens("cmd shift page down"), (QStringList{"cmd", "shift", "page down"}));
    EXPECT_EQ(shortcutTokens("page-down"), (QStringList{"page-down"}));
    EXPECT_EQ(shortcutTokens("cmd++"), (QStringList{"cmd", "plus"}));
    EXPECT_EQ(shortcutTokens("++"), (QStringList{"plus"}));
    EXPECT_EQ(shortcutTokens("hello world"), (QStringList{"hello world"}));
    EXPECT_EQ(shortcutTokens("+"), (QStringList{"+"}));
}

// --- scroll wheel deltas ----------------------------------------------------

struct ScrollCase {
    QString direction;
    std::int64_t amount;
    QString unit;
    std::optional<double> height;
    std::optional<double> width;
    std::optional<std::vector<ScrollWheelDelta>> expected;
};

void PrintTo(const ScrollCase& c, std::ostream* out)
{
    *out << "{\"" << c.direction.toStdString() << "\", " << c.amount << ", \"" << c.unit.toStdString() << '"';
    if (c.height)
        *out << ", height " << *c.height;
    if (c.width)
        *out << ", width " << *c.width;
    *out << "}";
}

std::vector<ScrollWheelDelta> vertical(std::initializer_list<std::int64_t> values)
{
    std::vector<ScrollWheelDelta> steps;
    for (auto v : values) {
        steps.push_back({0, v});
    }
    return steps;
}

std::vector<ScrollWheelDelta> repeated(ScrollWheelDelta step, int count, std::optional<ScrollWheelDelta> last = {})
{
    std::vector<ScrollWheelDelta> steps(static_cast<std::size_t>(count), step);
    if (last) {
        steps.push_back(*last);
    }
    return steps;
}

class ScrollWheelDeltasTest : public ::testing::TestWithParam<ScrollCase> {};

TEST_P(ScrollWheelDeltasTest, SplitsTheDistanceIntoSteps)
{
    const auto& c = GetParam();
    EXPECT_EQ(scrollWheelDeltas(c.direction, c.amount, c.unit, c.height, c.width), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScrollWheelDeltasTest,
    ::testing::Values(
        ScrollCase{"sideways", 3, "lines", {}, {}, std::nullopt},
        ScrollCase{"down", 3, "lines", {}, {}, vertical({-120})},
        ScrollCase{" DOWN ", 0, "lines", {}, {}, vertical({-40})},
        ScrollCase{"down", 99, "", {}, {}, repeated({0, -120}, 16, ScrollWheelDelta{0, -80})},
        ScrollCase{"up", 7, "pixels", {}, {}, vertical({7})},
        ScrollCase{"down", 1, "page", 500.0, {}, vertical({-120, -120, -120, -65})},
        ScrollCase{"down", 0, "page", 100.0, {}, vertical({-85})},
        ScrollCase{"down", 1, "page", 0.0, {}, std::vector<ScrollWheelDelta>{}},
        ScrollCase{"down", 1, "screen", -10.0, {}, std::vector<ScrollWheelDelta>{}},
        ScrollCase{"left", 5000, "pixels", {}, {}, repeated({120, 0}, 16, ScrollWheelDelta{80, 0})},
        ScrollCase{"right", 1, "points", {}, {}, repeated({-1, 0}, 1)},
        ScrollCase{"up", 30, "pages", {}, {}, repeated({0, 120}, 100)},
        // The page distance follows the width for horizontal scrolls.
        ScrollCase{"right", 1, "page", 1000.0, 100.0, repeated({-85, 0}, 1)},
        // A frame whose height is not a number is treated as unknown.
        ScrollCase{
            "up", 1, "page", std::numeric_limits<double>::quiet_NaN(), {}, vertical({120, 120, 120, 120, 120})}));

// --- text helpers -----------------------------------------------------------

TEST(NormalizedTextForComparisonTest, FoldsCaseAndEverySpaceKind)
{
    const QString input = QStringLiteral("  Hello") + QChar(0x00A0) + QStringLiteral("\n World ");
    EXPECT_EQ(normalizedTextForComparison(input), "hello world");
    EXPECT_EQ(normalizedTextForComparison(QStringLiteral("a") + QChar(0x200B) + "B"), "a b");
    EXPECT_EQ(normalizedTextForComparison("   "), "");
}

struct NewlineCase {
    QString input;
    QString text;
    bool removed;
};

void PrintTo(const NewlineCase& c, std::ostream* out)
{
    *out << '"' << c.input.toStdString() << '"';
}

class SplitTrailingNewlineTest : public ::testing::TestWithParam<NewlineCase> {};

TEST_P(SplitTrailingNewlineTest, RemovesEveryTrailingLineBreak)
{
    const auto [text, removed] = splitTrailingNewline(GetParam().input);
    EXPECT_EQ(text, GetParam().text);
    EXPECT_EQ(removed, GetParam().removed);
}

INSTANTIATE_TEST_SUITE_P(Cases, SplitTrailingNewlineTest,
                         ::testing::Values(NewlineCase{"Hi\\n", "Hi", true}, NewlineCase{"Hi\n\n", "Hi", true},
                                           NewlineCase{"a\r\n\n", "a", true}, NewlineCase{"a\\r\\n\r", "a", true},
                                           NewlineCase{"a\nb", "a\nb", false}, NewlineCase{"", "", false}));

TEST(TextEntryMethodTest, RawValuesRoundTripAndUnknownOnesAreAbsent)
{
    for (auto method : {TextEntryMethod::physicalKeys, TextEntryMethod::keystrokes,
                        TextEntryMethod::accessibilityInsertion, TextEntryMethod::clipboardPaste}) {
        EXPECT_EQ(textEntryMethodFromRawValue(rawValue(method)), method);
    }
    EXPECT_EQ(textEntryMethodFromRawValue("accessibility"), TextEntryMethod::accessibilityInsertion);
    EXPECT_EQ(textEntryMethodFromRawValue("accessibilityInsertion"), std::nullopt);
    EXPECT_EQ(typedTextReadbackFromRawValue("not_landed"), TypedTextReadback::nothingLanded);
    EXPECT_EQ(typedTextReadbackFromRawValue("nothingLanded"), std::nullopt);
}

TEST(InputDeliveryTablesTest, HoldTheirWrittenSizes)
{
    // The alias tables are long hand-written lists; a lost or duplicated
    // alias would silently change which keys a spoken name reaches.
    EXPECT_EQ(modifierAliases().size(), 19u);
    EXPECT_EQ(keyAliases().size(), 79u);
    EXPECT_EQ(modifierSymbols().size(), 4u);
    EXPECT_EQ(replaceExistingTextWords().size(), 5u);
    EXPECT_EQ(keepExistingTextWords().size(), 5u);
    EXPECT_EQ(insertAtCaretWords().size(), 4u);
}

}  // namespace
}  // namespace diruzu
