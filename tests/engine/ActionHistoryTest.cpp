#include "engine/DiruzuEngine.h"

#include "RecordedEvents.h"

#include <gtest/gtest.h>

namespace diruzu {
namespace {

SnapshotTarget boxed(QString label, std::array<int, 4> box, QString source = QStringLiteral("ocr"))
{
    SnapshotTarget target;
    target.label = label;
    target.source = source;
    target.normalizedBox2D = box;
    return target;
}

TEST(ActionHistoryTest, SignaturesIgnoreOrderCaseAndJitter)
{
    const SnapshotTarget save = boxed(QStringLiteral("Save"), {121, 15, 300, 400});
    const SnapshotTarget open = boxed(QStringLiteral("Open"), {10, 20, 30, 40});
    EXPECT_EQ(targetSignature(save), QStringLiteral("ocr:save:120,20,300,400"));
    const struct {
        const char* name;
        std::vector<SnapshotTarget> before;
        std::vector<SnapshotTarget> after;
        bool equal;
    } cases[] = {
        {"order", {save, open}, {open, save}, true},
        {"121 against 124", {save}, {boxed(QStringLiteral("Save"), {124, 15, 300, 400})}, true},
        {"case", {save}, {boxed(QStringLiteral("SAVE"), {121, 15, 300, 400})}, true},
        {"moved a step", {save}, {boxed(QStringLiteral("Save"), {126, 15, 300, 400})}, false},
        {"source", {save}, {boxed(QStringLiteral("Save"), {121, 15, 300, 400}, QStringLiteral("yolo"))}, false},
        {"one gone", {save, open}, {save}, false},
        {"both empty", {}, {}, true},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(perceptionSignature(testCase.before) == perceptionSignature(testCase.after), testCase.equal)
            << testCase.name;
    }
}

TEST(ActionHistoryTest, SignatureRoundsEachEdgeToTensHalfAwayFromZero)
{
    const struct {
        std::array<int, 4> box;
        const char* expected;
    } cases[] = {
        {{5, 14, 15, 995}, "ocr:a b:10,10,20,1000"},
        {{-5, -14, -15, 0}, "ocr:a b:-10,-10,-20,0"},
        {{1000, 1004, 1005, 999}, "ocr:a b:1000,1000,1010,1000"},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(targetSignature(boxed(QStringLiteral("A B"), testCase.box)), QString::fromUtf8(testCase.expected));
    }
}

TEST(ActionHistoryTest, TwentyFifthAttemptEvictsTheFirstAndTheNewestDecidesUncertainty)
{
    testing::RecordedEvents events;
    DiruzuEngine::Services services;
    services.recorder = &events;
    DiruzuEngine engine({}, services);
    for (int number = 1; number <= 25; ++number) {
        DiruzuEngineActionAttempt attempt;
        attempt.traceID = QStringLiteral("action_%1").arg(number);
        attempt.submission.ok = true;
        attempt.workflowOutcome.status = QStringLiteral("completed");
        attempt.validation.requiredStateChange = number == 25;
        engine.recordActionAttempt(attempt);
    }
    ASSERT_EQ(engine.recentActionAttempts().size(), 24u);
    EXPECT_EQ(engine.recentActionAttempts().front().traceID, QStringLiteral("action_2"));
    EXPECT_EQ(engine.recentActionAttempts().back().traceID, QStringLiteral("action_25"));
    // The newest demanded a change and saw none.
    EXPECT_TRUE(engine.isRecentActionUncertain());
    EXPECT_EQ(events.events.back().name, QStringLiteral("action_attempt"));
    EXPECT_EQ(events.events.back().status, QStringLiteral("ok"));
    EXPECT_EQ(events.events.back().metadata.size(), 12);
}

}  // namespace
}  // namespace diruzu
