#include "engine/TargetMatching.h"

#include "Skills/MarkdownAppSkillRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

namespace diruzu {
namespace {

SnapshotTarget makeTarget(QString label, QString source, double confidence, int mark, double centerX = 100)
{
    SnapshotTarget target;
    target.id = source + QStringLiteral(":") + label;
    target.label = label;
    target.source = source;
    target.confidence = confidence;
    target.mark = mark;
    target.globalCenter = {centerX, 50};
    target.displayFrame = {0, 0, 1000, 800};
    return target;
}

TEST(TargetMatchingTest, TextScores)
{
    const struct {
        const char* query;
        const char* label;
        std::optional<double> score;
    } cases[] = {
        {"Save", "save", 100},
        {"click the Save button", "Save", 100},  // stop words go
        {"the", "The", 100},  // only stop words: all runs kept
        {"export", "Export as PDF", 72},  // contained, before shared words
        {"save file", "Save as PDF", 36 + 28.0 / 3},  // one of three label words
        {"download", "downloads", 72},  // containment, both at least 5
        {"save", "saves", 68},  // too short to contain, one edit
        {"settings", "setings", 68},
        {"preferences", "preferances", 68},
        {"reference", "referents", 54},  // two edits, longer over 7
        {"cancel", "camcul", std::nullopt},  // two edits, too short
        {"abc", "abd", std::nullopt},  // under 4 characters
        {"open", "close", std::nullopt},
        {"...", "Save", std::nullopt},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(std::string(testCase.query) + " / " + testCase.label);
        const auto score = localTargetTextScore(QString::fromUtf8(testCase.query), QString::fromUtf8(testCase.label));
        ASSERT_EQ(score.has_value(), testCase.score.has_value());
        if (score) {
            EXPECT_NEAR(*score, *testCase.score, 1e-9);
        }
    }
}

TEST(TargetMatchingTest, BestMatchPrefersTextAndKeepsEarliestOnTies)
{
    const std::vector<SnapshotTarget> targets{makeTarget(QStringLiteral("Save"), QStringLiteral("yolo"), 0.99, 1),
                                              makeTarget(QStringLiteral("Save"), QStringLiteral("ocr"), 0.5, 2),
                                              makeTarget(QStringLiteral("Save"), QStringLiteral("ocr"), 0.5, 3)};
    const auto best =
        bestLocalTargetMatch(QStringLiteral("save"), QStringLiteral("goal"), targets, std::nullopt, {}, {});
    ASSERT_TRUE(best);
    EXPECT_EQ(best->mark, 2);
    const auto excluded =
        bestLocalTargetMatch(QStringLiteral(" "), QStringLiteral("save"), targets, std::nullopt, {targets[1].id}, {});
    ASSERT_TRUE(excluded);
    EXPECT_EQ(excluded->mark, 1);  // blank query falls back to the goal; the excluded id is gone
}

// A label's matching forms are worked out once and found again by its text:
// a label rewritten in place, borrowed from a buffer that changed, or met
// after thousands of others must still be read as it is now.
TEST(TargetMatchingTest, ReusedLabelsAreReadAsTheyAreNow)
{
    QString label = QStringLiteral("Save");
    label.detach();
    EXPECT_EQ(localTargetTextScore(QStringLiteral("save"), label), 100.0);
    const QString open = QStringLiteral("Open");
    std::copy(open.begin(), open.end(), label.begin());
    EXPECT_FALSE(localTargetTextScore(QStringLiteral("save"), label)) << "rewritten in place";
    EXPECT_EQ(localTargetTextScore(QStringLiteral("open"), label), 100.0);

    QChar buffer[] = {QLatin1Char('O'), QLatin1Char('p'), QLatin1Char('e'), QLatin1Char('n')};
    const QString borrowed = QString::fromRawData(buffer, 4);
    EXPECT_EQ(localTargetTextScore(QStringLiteral("open"), borrowed), 100.0);
    const QString quit = QStringLiteral("Quit");
    std::copy(quit.begin(), quit.end(), std::begin(buffer));
    EXPECT_FALSE(localTargetTextScore(QStringLiteral("open"), borrowed)) << "its borrowed buffer rewritten";
    EXPECT_EQ(localTargetTextScore(QStringLiteral("quit"), borrowed), 100.0);

    const std::vector<SnapshotTarget> targets{makeTarget(QStringLiteral("Export"), QStringLiteral("ocr"), 0.9, 1)};
    int scored = 0;
    for (int i = 0; i < 5000; ++i) {
        scored += localTargetTextScore(QStringLiteral("label"), QStringLiteral("Label %1").arg(i)) ? 1 : 0;
    }
    EXPECT_EQ(scored, 5000);
    const auto found =
        bestLocalTargetMatch(QStringLiteral("export"), QStringLiteral("goal"), targets, std::nullopt, {}, {});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->mark, 1);
}

TEST(TargetMatchingTest, ExplicitLookupAndStatus)
{
    std::vector<SnapshotTarget> targets{makeTarget(QStringLiteral("Save"), QStringLiteral("ocr"), 0.9, 1),
                                        makeTarget(QStringLiteral("Open"), QStringLiteral("ocr"), 0.9, 2),
                                        makeTarget(QStringLiteral("open!"), QStringLiteral("yolo"), 0.9, 3)};
    EXPECT_EQ(explicitLocalTarget(QStringLiteral("  ocr:Open "), std::nullopt, targets)->mark, 2);
    EXPECT_EQ(explicitLocalTarget(QStringLiteral("OCR:Open"), 1, targets)->mark, 1);  // id case kept, then mark
    EXPECT_FALSE(explicitLocalTarget(std::nullopt, 0, targets));
    EXPECT_FALSE(explicitLocalTarget(QStringLiteral(""), 9, targets));

    const struct {
        std::optional<QString> label;
        std::optional<QString> id;
        std::optional<std::int64_t> mark;
        std::optional<QString> status;
    } cases[] = {
        {QStringLiteral("Save"), std::nullopt, std::nullopt, std::nullopt},
        {QStringLiteral("open"), std::nullopt, std::nullopt, QStringLiteral("target_ambiguous")},
        {QStringLiteral("zzzz"), std::nullopt, std::nullopt, QStringLiteral("target_not_found")},
        {QStringLiteral("Save"), std::nullopt, 7, QStringLiteral("explicit_target_not_found")},
        {QStringLiteral("  "), std::nullopt, std::nullopt, std::nullopt},
        {QStringLiteral("Saved"), std::nullopt, std::nullopt, std::nullopt},  // close enough to match
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.label.value_or(QString()).toStdString());
        EXPECT_EQ(localGroundingStatus(testCase.label, testCase.id, testCase.mark, targets, {}), testCase.status);
    }
}

TEST(TargetMatchingTest, MenuPolicyDropsTargetsFromHalfTheWidth)
{
    MarkdownAppSkill skill;
    skill.name = QStringLiteral("Menus");
    MarkdownAppSkillRuntimeHints::AppMatchers matchers;
    matchers.names = {QStringLiteral("Menus")};
    skill.runtimeHints.appMatchers = matchers;
    skill.runtimeHints.targetPolicies =
        MarkdownAppSkillRuntimeHints::TargetPolicies{MarkdownAppSkillRuntimeHints::TargetPolicies::MenuSelection{0.5}};
    const MarkdownAppSkillRegistry registry({skill});
    const MenuPolicyContext context{&registry, std::nullopt};
    const std::vector<SnapshotTarget> targets{makeTarget(QStringLiteral("Left"), QStringLiteral("ocr"), 1, 1, 499.9),
                                              makeTarget(QStringLiteral("Half"), QStringLiteral("ocr"), 1, 2, 500),
                                              makeTarget(QStringLiteral("Right"), QStringLiteral("ocr"), 1, 3, 900)};
    const auto kept =
        applyMenuTargetPolicy(targets, QStringLiteral("pick it from menu"), QStringLiteral("Menus"), context);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].mark, 1);
    // No menu word, or nothing left: the list unchanged.
    EXPECT_EQ(applyMenuTargetPolicy(targets, QStringLiteral("pick it"), QStringLiteral("Menus"), context).size(), 3u);
    const std::vector<SnapshotTarget> rightOnly{targets[2]};
    EXPECT_EQ(applyMenuTargetPolicy(rightOnly, QStringLiteral("submenu"), QStringLiteral("Menus"), context).size(), 1u);
}

}  // namespace
}  // namespace diruzu
