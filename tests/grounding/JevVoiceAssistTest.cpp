#include "FileTestSupport.h"
#include "JevTestSupport.h"

#include "core/Console.h"
#include "eventlog/PipelineLogStore.h"
#include "grounding/JevVoiceAssist.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace diruzu {
namespace {

using nlohmann::json;
using testing::AssistRig;
using testing::JevClientRig;
using testing::JevPeer;
using testing::kJevTestKey;
using testing::pumpUntil;
using testing::RecordedEvents;
using testing::runTask;

JevQuestions oneQuestion()
{
    return {{QStringLiteral("q"), JevQuestion::noul(QStringLiteral("?"))}};
}

TEST(JevVoiceAssistTest, AHeldReplyIsGivenUpAfterOneAndAHalfSeconds)
{
    AssistRig rig;
    rig.peer.addReply(JevPeer::Reply::json({{"answers", json::object()}}).held());
    auto task = rig.assist.withDeadline(json::object(), oneQuestion(), QStringLiteral("target arbitration"), 1.5);
    ASSERT_TRUE(pumpUntil([&] { return rig.peer.requests().size() == 1; }));
    testing::advanceClock(rig.clock, std::chrono::milliseconds(1'499));
    EXPECT_FALSE(task.isDone());
    testing::advanceClock(rig.clock, std::chrono::milliseconds(1));
    EXPECT_FALSE(runTask(task));

    EXPECT_EQ(rig.assistLines(),
              QStringList{QStringLiteral("[JEV assist] target arbitration skipped: no answer within 1.5s")});
    ASSERT_EQ(rig.recorded.events.size(), 1u);
    const auto& event = rig.recorded.events[0];
    EXPECT_EQ(event.category, QStringLiteral("jev_assist"));
    EXPECT_EQ(event.name, QStringLiteral("target_arbitration"));
    EXPECT_EQ(event.status, QStringLiteral("warning"));
    EXPECT_EQ(event.message, QStringLiteral("no answer within 1.5s"));
    EXPECT_TRUE(event.metadata.isEmpty());
    EXPECT_TRUE(pumpUntil([&] { return !rig.peer.isConnectionOpen(0); }));
}

TEST(JevVoiceAssistTest, AnAnswerInTimeIsReturnedQuietly)
{
    AssistRig rig;
    rig.peer.addReply(JevPeer::Reply::json({{"answers", {{"q", {{"noul", 0.5}}}}}, {"model", "jev-9"}}));
    const auto result =
        runTask(rig.assist.withDeadline(json::object(), oneQuestion(), QStringLiteral("next-step advice"), 1.5));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->answers[QStringLiteral("q")].noul, 0.5);
    EXPECT_EQ(result->metrics.model, QStringLiteral("jev-9"));
    EXPECT_TRUE(rig.assistLines().isEmpty());
    EXPECT_TRUE(rig.recorded.events.empty());
    // The deadline's timer is gone with the race.
    EXPECT_EQ(rig.clock.pendingTimerCount(), 0u);
}

TEST(JevVoiceAssistTest, AClientErrorIsTheReason)
{
    AssistRig rig;
    rig.keychain.deleteItem(QStringLiteral("jevAPIKey"));
    EXPECT_FALSE(
        runTask(rig.assist.withDeadline(json::object(), oneQuestion(), QStringLiteral("next-step advice"), 1.5)));
    EXPECT_EQ(rig.assistLines(),
              QStringList{QStringLiteral("[JEV assist] next-step advice skipped: No TypeSafe API key. "
                                         "Add one in Diruzu Settings \u2192 General to use JEV.")});
    ASSERT_EQ(rig.recorded.events.size(), 1u);
    EXPECT_EQ(rig.recorded.events[0].name, QStringLiteral("next_step_advice"));
}

TEST(JevVoiceAssistTest, AKeyEchoedByThePeerReachesNeitherTheConsoleNorADayFile)
{
    AssistRig rig;
    QTemporaryDir folder;
    PipelineLogStore::Environment environment;
    environment.clock = &rig.clock;
    environment.settings = &rig.settings;
    environment.logDirectoryPath = folder.filePath(QStringLiteral("logs"));
    rig.settings.setValue(PipelineLogStore::kRewriteDoneSettingKey, PropertyValue(true));
    auto store = std::make_unique<PipelineLogStore>(environment);
    JevVoiceAssist assist(rig.assistEnvironment(*store));

    rig.peer.addReply(JevPeer::Reply::bytes(401, ("bad key " + kJevTestKey).toUtf8()));
    EXPECT_FALSE(
        runTask(assist.withDeadline(json::object(), oneQuestion(), QStringLiteral("target arbitration"), 1.5)));
    const QString dayFile = store->currentLogFilePath();
    store.reset();  // finishes the queued writes

    EXPECT_EQ(rig.assistLines(),
              QStringList{QStringLiteral("[JEV assist] target arbitration skipped: Jev returned 401: "
                                         "bad key [redacted key]")});
    const QByteArray written = testing::readFileBytes(dayFile);
    EXPECT_TRUE(written.contains("Jev returned 401"));
    EXPECT_FALSE(written.contains(kJevTestKey.toUtf8()));
}

TEST(JevVoiceAssistTest, TheSnapshotNeedsAKeyAProviderAndATask)
{
    struct Case {
        const char* name;
        bool hasKey;
        bool hasProvider;
        std::optional<QString> task;
        bool expected;
    };
    const Case cases[] = {
        {"no key", false, true, QStringLiteral("save"), false},
        {"no provider", true, false, QStringLiteral("save"), false},
        {"no running task", true, true, std::nullopt, false},
        {"blank task", true, true, QStringLiteral(" \n\t"), false},
        {"task", true, true, QStringLiteral("  save it \n"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AssistRig rig;
        if (!c.hasKey) {
            rig.keychain.deleteItem(QStringLiteral("jevAPIKey"));
        }
        if (!c.hasProvider) {
            rig.assist.voiceTaskSnapshotProvider = nullptr;
        }
        rig.snapshot = c.task ? std::optional(JevVoiceAssist::VoiceTaskSnapshot{*c.task, {}, {}}) : std::nullopt;
        const auto snapshot = rig.assist.currentVoiceTaskSnapshot();
        ASSERT_EQ(snapshot.has_value(), c.expected);
        if (snapshot) {
            EXPECT_EQ(snapshot->task, *c.task);  // untrimmed
        }
    }
}

TEST(JevVoiceAssistTest, TheStoredKeyIsTheChosenProvidersOwn)
{
    AssistRig rig;
    EXPECT_TRUE(rig.assist.hasStoredJevKey());
    rig.setProvider(QStringLiteral("openRouter"));
    EXPECT_FALSE(rig.assist.hasStoredJevKey());
    rig.keychain.save(QStringLiteral("router"), QStringLiteral("openRouterAPIKey"));
    EXPECT_TRUE(rig.assist.hasStoredJevKey());
}

std::vector<JevTargetArbitration::Candidate> saveCandidates()
{
    std::vector<JevTargetArbitration::Candidate> candidates;
    const QString labels[] = {QStringLiteral("Save"), QStringLiteral("Save As"), QStringLiteral("Save All")};
    for (int i = 0; i < 3; ++i) {
        JevTargetArbitration::Candidate candidate;
        candidate.id = QStringLiteral("c%1").arg(i + 1);
        candidate.accessibilityRole = QStringLiteral("AXButton");
        candidate.label = labels[i];
        candidate.labelMatchScore = 100 - i;
        candidates.push_back(candidate);
    }
    return candidates;
}

JevTargetArbitration::StepContext clickOnSave()
{
    JevTargetArbitration::StepContext context;
    context.task = QStringLiteral("Save the report");
    context.stepDescription = QStringLiteral("save it");
    context.actionName = QStringLiteral("click");
    context.targetLabelFromGemini = QStringLiteral("Save");
    return context;
}

TEST(JevVoiceAssistTest, ArbitrationPicksAndRecordsItsVerdict)
{
    AssistRig rig;
    rig.peer.addReply(
        JevPeer::Reply::json({{"answers",
                               {{"pick",
                                 {{"choice", "c2"},
                                  {"confidence", 0.75},
                                  {"probabilities", {{"c2", 0.81}, {"c1", 0.10}, {"c3", 0.04}, {"__none__", 0.05}}}}},
                                {"fits::c2", {{"noul", 0.92}}}}},
                              {"usage", {{"input_tokens", 88}}}}));
    const auto verdict = runTask(rig.assist.arbitrateTarget(clickOnSave(), saveCandidates(), QStringLiteral("c1")));
    ASSERT_TRUE(verdict);
    EXPECT_EQ(verdict->outcome, JevTargetArbitration::Verdict::Outcome::pick(QStringLiteral("c2")));

    const QString summary =
        QStringLiteral("chose c2 p=0.81 confidence=0.75 none=0.05 [c2 0.81 fit 0.92, c1 0.10, c3 0.04]");
    EXPECT_EQ(rig.assistLines(), QStringList{QStringLiteral("[JEV assist] click \"Save\": pick c2 \u2014 ") + summary});
    ASSERT_EQ(rig.recorded.events.size(), 1u);
    const auto& event = rig.recorded.events[0];
    EXPECT_EQ(event.name, QStringLiteral("target_arbitration"));
    EXPECT_EQ(event.status, QStringLiteral("ok"));
    EXPECT_EQ(event.message, QStringLiteral("pick c2"));
    const EventMetadata expected = {
        {QStringLiteral("target_label"), QStringLiteral("Save")},
        {QStringLiteral("action"), QStringLiteral("click")},
        {QStringLiteral("outcome"), QStringLiteral("pick c2")},
        {QStringLiteral("summary"), summary},
        {QStringLiteral("candidate_count"), QStringLiteral("3")},
        {QStringLiteral("milliseconds"), QStringLiteral("0")},
        {QStringLiteral("input_tokens"), QStringLiteral("88")},
        {QStringLiteral("model"), QStringLiteral("jev-latest")},
        {QStringLiteral("rank_1"), QStringLiteral("c2: button \"Save As\"")},
        {QStringLiteral("rank_2"), QStringLiteral("c1: button \"Save\"")},
        {QStringLiteral("rank_3"), QStringLiteral("c3: button \"Save All\"")},
        {QStringLiteral("rules_pick"), QStringLiteral("c1")},
        {QStringLiteral("agrees_with_rules"), QStringLiteral("false")},
    };
    EXPECT_EQ(event.metadata, expected);
}

TEST(JevVoiceAssistTest, ArbitrationOutcomesOtherThanAPick)
{
    struct Case {
        const char* name;
        json answers;
        bool hasVerdict;
        QString line;
        QString status;
        bool hasAgreement;
    };
    const Case cases[] = {
        {"none fits",
         {{"pick", {{"choice", "__none__"}, {"probabilities", {{"__none__", 0.9}, {"c1", 0.1}}}}}},
         true,
         QStringLiteral("[JEV assist] click \"Save\": none fits \u2014 chose __none__ p=0.90 confidence=0.90 none=0.90 "
                        "[c1 0.10]"),
         QStringLiteral("ok"),
         false},
        {"undecided",
         {{"pick", {{"choice", "c1"}, {"probabilities", {{"c1", 0.5}}}}}},
         true,
         QStringLiteral("[JEV assist] click \"Save\": undecided \u2014 chose c1 p=0.50 confidence=0.50 none=0.00 "
                        "[c1 0.50]"),
         QStringLiteral("info"),
         false},
        {"agreeing pick",
         {{"pick", {{"choice", "c1"}, {"probabilities", {{"c1", 0.9}}}}}},
         true,
         QStringLiteral(
             "[JEV assist] click \"Save\": pick c1 \u2014 chose c1 p=0.90 confidence=0.90 none=0.00 [c1 0.90]"),
         QStringLiteral("ok"),
         true},
        {"unreadable",
         {{"pick", {{"choice", "c9"}, {"probabilities", {{"c9", 0.9}}}}}},
         false,
         QStringLiteral("[JEV assist] target arbitration unreadable: Jev sent something unreadable: incomplete or "
                        "invalid target arbitration"),
         QStringLiteral("failed"),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AssistRig rig;
        rig.peer.addReply(JevPeer::Reply::json({{"answers", c.answers}}));
        const auto verdict = runTask(rig.assist.arbitrateTarget(clickOnSave(), saveCandidates(), QStringLiteral("c1")));
        EXPECT_EQ(verdict.has_value(), c.hasVerdict);
        EXPECT_EQ(rig.assistLines(), QStringList{c.line});
        ASSERT_EQ(rig.recorded.events.size(), 1u);
        const auto& event = rig.recorded.events[0];
        EXPECT_EQ(event.status, c.status);
        if (!c.hasVerdict) {
            EXPECT_EQ(event.message,
                      QStringLiteral("Jev sent something unreadable: incomplete or invalid target "
                                     "arbitration"));
            EXPECT_TRUE(event.metadata.isEmpty());
            continue;
        }
        EXPECT_EQ(event.metadata.value(QStringLiteral("rules_pick")), QStringLiteral("c1"));
        EXPECT_EQ(event.metadata.contains(QStringLiteral("agrees_with_rules")), c.hasAgreement);
    }
}

TEST(JevVoiceAssistTest, TooFewCandidatesAskNothing)
{
    AssistRig rig;
    auto candidates = saveCandidates();
    candidates.resize(1);
    EXPECT_FALSE(runTask(rig.assist.arbitrateTarget(clickOnSave(), candidates, std::nullopt)));
    EXPECT_TRUE(rig.peer.requests().empty());
    EXPECT_TRUE(rig.recorded.events.empty());
}

std::vector<JevNextStepAdvice::Mark> adviceMarks()
{
    return {JevNextStepAdvice::Mark{QStringLiteral("mark 1"), QStringLiteral("button"), QStringLiteral("Save\u2026"),
                                    QStringLiteral("top left")},
            JevNextStepAdvice::Mark{QStringLiteral("mark 2"), QStringLiteral("button"), QStringLiteral("Open"), {}}};
}

json adviceAnswers(const char* choice, double p, double runnerUp, double acts)
{
    return {{"answers",
             {{"next", {{"choice", choice}, {"probabilities", {{"m0", p}, {"m1", runnerUp}}}}},
              {"acts_on_screen", {{"noul", acts}}}}}};
}

TEST(JevVoiceAssistTest, AdviceAwaitsTheModelsNextStep)
{
    AssistRig rig;
    rig.snapshot->lastStepResult = QStringLiteral("opened");
    rig.peer.addReply(JevPeer::Reply::json(adviceAnswers("m0", 0.7, 0.25, 0.9)));
    const auto hint = runTask(rig.assist.nextStepAdvice(adviceMarks(), QStringLiteral("TextEdit")));
    const QString expectedHint =
        QStringLiteral("Diruzu's quick ranking of the screen suggests the next target is mark 1 "
                       "(runner-up: mark 2). Ignore this if it does not fit what the user "
                       "asked for.");
    EXPECT_EQ(hint, expectedHint);
    const json state = rig.peer.requests()[0].json()["state"];
    EXPECT_EQ(state["last_step_result"], "opened");
    EXPECT_EQ(state["app"], "TextEdit");
    EXPECT_EQ(rig.assistLines(),
              QStringList{QStringLiteral("[JEV assist] next-step advice: ") + expectedHint
                          + QStringLiteral(" (choice m0 p=0.70, acts on screen 0.90)")});
    EXPECT_EQ(rig.assist.adviceAwaitingOutcome,
              (JevVoiceAssist::AdviceAwaitingOutcome{QStringLiteral("Save\u2026"), QStringLiteral("Open")}));
    ASSERT_EQ(rig.recorded.events.size(), 1u);
    EXPECT_EQ(rig.recorded.events[0].status, QStringLiteral("ok"));
    const EventMetadata expected = {
        {QStringLiteral("mark_count"), QStringLiteral("2")},
        {QStringLiteral("milliseconds"), QStringLiteral("0")},
        {QStringLiteral("input_tokens"), QStringLiteral("0")},
        {QStringLiteral("acts_on_screen"), QStringLiteral("0.90")},
        {QStringLiteral("top_probability"), QStringLiteral("0.70")},
    };
    EXPECT_EQ(rig.recorded.events[0].metadata, expected);

    // An unreadable answer leaves the awaiting advice alone and records nothing.
    rig.peer.addReply(JevPeer::Reply::json(adviceAnswers("m7", 0.7, 0.25, 0.9)));
    EXPECT_FALSE(runTask(rig.assist.nextStepAdvice(adviceMarks(), std::nullopt)));
    EXPECT_EQ(rig.assistLines().last(),
              QStringLiteral("[JEV assist] next-step advice unreadable: Jev sent something "
                             "unreadable: incomplete or invalid next-step advice"));
    EXPECT_EQ(rig.recorded.events.size(), 1u);
    EXPECT_TRUE(rig.assist.adviceAwaitingOutcome);

    // The model's next step took the top mark (cut-off label, prefix match).
    rig.assist.recordAdviceOutcome(QStringLiteral("Save as PDF"));
    ASSERT_EQ(rig.recorded.events.size(), 2u);
    EXPECT_EQ(rig.recorded.events[1].name, QStringLiteral("next_step_advice_outcome"));
    EXPECT_EQ(rig.recorded.events[1].status, QStringLiteral("ok"));
    EXPECT_EQ(rig.recorded.events[1].metadata, (EventMetadata{{QStringLiteral("followed"), QStringLiteral("top")}}));
    EXPECT_FALSE(rig.assist.adviceAwaitingOutcome);
    rig.assist.recordAdviceOutcome(QStringLiteral("Save"));
    EXPECT_EQ(rig.recorded.events.size(), 2u);
}

TEST(JevVoiceAssistTest, AReadableAnswerWithoutAdviceClearsTheAwaitingOne)
{
    AssistRig rig;
    rig.assist.adviceAwaitingOutcome = JevVoiceAssist::AdviceAwaitingOutcome{QStringLiteral("Old"), std::nullopt};
    rig.peer.addReply(JevPeer::Reply::json(adviceAnswers("m0", 0.45, 0.25, 0.9)));
    EXPECT_FALSE(runTask(rig.assist.nextStepAdvice(adviceMarks(), std::nullopt)));
    EXPECT_FALSE(rig.assist.adviceAwaitingOutcome);
    EXPECT_EQ(
        rig.assistLines(),
        QStringList{QStringLiteral("[JEV assist] next-step advice: none (choice m0 p=0.45, acts on screen 0.90)")});
    ASSERT_EQ(rig.recorded.events.size(), 1u);
    EXPECT_EQ(rig.recorded.events[0].status, QStringLiteral("info"));
    EXPECT_EQ(rig.recorded.events[0].message, QStringLiteral("no confident suggestion"));
    EXPECT_EQ(rig.recorded.events[0].metadata.value(QStringLiteral("top_probability")), QStringLiteral("0.45"));

    // A failed call leaves it as it is.
    rig.assist.adviceAwaitingOutcome = JevVoiceAssist::AdviceAwaitingOutcome{QStringLiteral("Old"), std::nullopt};
    rig.peer.addReply(JevPeer::Reply::bytes(500, "down"));
    EXPECT_FALSE(runTask(rig.assist.nextStepAdvice(adviceMarks(), std::nullopt)));
    EXPECT_TRUE(rig.assist.adviceAwaitingOutcome);
}

TEST(JevVoiceAssistTest, NoVoiceTaskAsksNothing)
{
    AssistRig rig;
    rig.snapshot.reset();
    EXPECT_FALSE(runTask(rig.assist.nextStepAdvice(adviceMarks(), std::nullopt)));
    WorkflowStep step;
    EXPECT_FALSE(rig.assist.stepContext(&step, nullptr, QStringLiteral("Save")));
    EXPECT_TRUE(rig.peer.requests().empty());
}

}  // namespace
}  // namespace diruzu
