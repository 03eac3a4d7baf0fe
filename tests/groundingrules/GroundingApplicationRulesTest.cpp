#include "groundingrules/GroundingRules.h"

#include <gtest/gtest.h>

using namespace diruzu;
using GR = GroundingRules;

namespace {

struct NamesMatchCase {
    const char* spoken;
    const char* candidate;
    bool matches;
};

void PrintTo(const NamesMatchCase& c, std::ostream* out)
{
    *out << "{\"" << c.spoken << "\", \"" << c.candidate << "\"}";
}

class ApplicationNamesMatch : public ::testing::TestWithParam<NamesMatchCase> {};

TEST_P(ApplicationNamesMatch, UsesAliasesMakersAndTrailingNumbers)
{
    const auto& c = GetParam();
    EXPECT_EQ(GR::applicationNamesMatch(QString::fromUtf8(c.spoken), QString::fromUtf8(c.candidate)), c.matches)
        << c.spoken << " / " << c.candidate;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ApplicationNamesMatch,
    ::testing::Values(NamesMatchCase{"VS Code", "Visual Studio Code", true},
                      NamesMatchCase{"System Preferences", "System Settings", true},
                      NamesMatchCase{"iTerm", "iTerm2", true}, NamesMatchCase{"iMessage", "Messages", true},
                      NamesMatchCase{"notes", "Notes 2", true}, NamesMatchCase{"Notes 2", "notes", false},
                      NamesMatchCase{"word", "Microsoft Word", true}, NamesMatchCase{"Google Chrome", "Chrome", true},
                      NamesMatchCase{"Photoshop", "Adobe Photoshop 2024", false},
                      NamesMatchCase{"Photoshop 2024", "Adobe Photoshop 2024", true},
                      NamesMatchCase{"notes", "Notes Pro", false}, NamesMatchCase{"code", "vscode", true},
                      NamesMatchCase{"!!!", "!!!", false}, NamesMatchCase{"", "", false},
                      NamesMatchCase{"Note\u200Bs", "notes", true}, NamesMatchCase{"apple", "Apple", true}));

TEST(CompactApplicationName, KeepsLettersAndNumbersOfTheBasicForm)
{
    EXPECT_EQ(GR::compactApplicationName("Visual Studio Code").toStdString(), "visualstudiocode");
    EXPECT_EQ(GR::compactApplicationName(" iTerm 2 ").toStdString(), "iterm2");
    EXPECT_EQ(GR::compactApplicationName("— ").toStdString(), "");
}

struct ChooseNameCase {
    const char* name;
    const char* spoken;
    QStringList names;
    std::optional<QString> chosen;
};

void PrintTo(const ChooseNameCase& c, std::ostream* out)
{
    *out << c.name;
}

class MatchingApplicationName : public ::testing::TestWithParam<ChooseNameCase> {};

TEST_P(MatchingApplicationName, PassesRunInOrder)
{
    const auto& c = GetParam();
    EXPECT_EQ(GR::matchingApplicationName(QString::fromUtf8(c.spoken), c.names), c.chosen) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MatchingApplicationName,
    ::testing::Values(
        ChooseNameCase{"exact basic form beats earlier word match",
                       "safari",
                       {"Safari Technology Preview", "Safari"},
                       QString("Safari")},
        ChooseNameCase{"same words", "visual-studio code", {"Visual Studio Code"}, QString("Visual Studio Code")},
        ChooseNameCase{
            "one word among the name's words", "word", {"Finder", "Microsoft Word"}, QString("Microsoft Word")},
        ChooseNameCase{"two words never use the word pass", "studio code", {"Visual Studio Code"}, std::nullopt},
        ChooseNameCase{"alias pass last", "vs code", {"Visual Studio Code"}, QString("Visual Studio Code")},
        ChooseNameCase{"names kept as given", "FINDER", {" Finder "}, QString(" Finder ")},
        ChooseNameCase{"blank spoken", "  \u200B ", {"Finder", ""}, std::nullopt},
        ChooseNameCase{"punctuation never matches a wordless name", "!!!", {"—", "Finder"}, std::nullopt},
        ChooseNameCase{"empty names never match", "x", {"", " "}, std::nullopt}));

using App = GR::RunningApplicationDescription;

struct RunningCase {
    const char* name;
    const char* spoken;
    std::vector<App> apps;
    std::optional<std::size_t> index;
};

void PrintTo(const RunningCase& c, std::ostream* out)
{
    *out << c.name;
}

class BestRunningApplication : public ::testing::TestWithParam<RunningCase> {};

TEST_P(BestRunningApplication, PrefersRegularApplicationsAndEarlierPasses)
{
    const auto& c = GetParam();
    EXPECT_EQ(GR::bestRunningApplicationMatch(QString::fromUtf8(c.spoken), c.apps), c.index) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BestRunningApplication,
    ::testing::Values(
        RunningCase{"last bundle component",
                    "Chrome",
                    {App{"Finder", "com.apple.finder", true}, App{"Google Chrome", "com.google.Chrome", true}},
                    1},
        RunningCase{"regular name before background name",
                    "Notes",
                    {App{"Notes", "com.apple.notes.helper", false}, App{"Notes", "com.apple.Notes", true}},
                    1},
        RunningCase{"background process only by exact name",
                    "Notes Helper",
                    {App{"Notes", "com.apple.Notes", true}, App{"Notes Helper", "", false}},
                    1},
        RunningCase{"background process never by words",
                    "helper",
                    {App{"Notes Helper", "com.apple.notes.helper", false}},
                    std::nullopt},
        RunningCase{"bundle identifier lower-cased",
                    "com.google.chrome",
                    {App{"Chrome Helper", "com.google.Chrome.helper", true}, App{"", "com.google.Chrome", true}},
                    1},
        RunningCase{"alias in the last pass",
                    "vs code",
                    {App{"Finder", "com.apple.finder", true}, App{"Visual Studio Code", "com.microsoft.VSCode", true}},
                    1},
        RunningCase{"one word among the name's words", "word", {App{"Microsoft Word", "com.microsoft.Word", true}}, 0},
        RunningCase{
            "punctuation never matches wordless apps", "...", {App{"", "", true}, App{"—", "", true}}, std::nullopt},
        RunningCase{"blank spoken name", " ", {App{"", "", true}}, std::nullopt},
        RunningCase{"no applications", "Finder", {}, std::nullopt}));

}  // namespace
