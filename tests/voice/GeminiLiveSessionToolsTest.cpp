// Server events and tool calls on a running session: each event's effect on
// the turn and the callbacks, the session's own answers, the handlers'
// arguments, the drop rules of stale answers and the masked console lines.
#include "LiveSessionHarness.h"

#include "actions/TypedTextMask.h"

#include <gtest/gtest.h>

namespace diruzu {
namespace {

using namespace diruzu::testing;
using json::Json;
using json::OrderedJson;
using Kind = GeminiLiveEvent::Kind;

Task<OrderedJson> answerAfter(ManualClock* clock, Nanoseconds delay, OrderedJson answer)
{
    if (delay > Nanoseconds::zero()) {
        co_await clock->sleepFor(delay);
    }
    co_return answer;
}

OrderedJson okAnswer(const char* tool)
{
    return OrderedJson{{"ok", true}, {"tool", tool}};
}

const std::string kUnavailable = R"({"ok":false,"error":"tool_unavailable"})";

// The JSON text with its keys sorted, as `responses` writes them.
QString sorted(const std::string& text)
{
    return QString::fromStdString(Json::parse(text).dump());
}

// A running session whose handlers record their arguments and answer after
// `handlerDelay` on the clock.
class ToolCalls : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(harness.start());
        installHandlers();
    }

    void installHandlers()
    {
        auto& callbacks = harness.session->callbacks;
        ManualClock* clock = &harness.clock;
        callbacks.onAskUser = [this, clock](QString id, QString question) {
            calls.append(QStringLiteral("ask_user %1 [%2]").arg(id, question));
            return answerAfter(clock, handlerDelay, okAnswer("ask_user"));
        };
        callbacks.onCreateNote = [this, clock](QString id, std::optional<QString> title, QString body) {
            calls.append(
                QStringLiteral("create_note %1 [%2] [%3]").arg(id, title.value_or(QStringLiteral("none")), body));
            return answerAfter(clock, handlerDelay, okAnswer("create_note"));
        };
        callbacks.onPointAtElement = [this, clock](QString id, QString label,
                                                   std::optional<std::vector<std::int64_t>> box,
                                                   std::optional<QByteArray>) {
            calls.append(QStringLiteral("point_at_element %1 [%2] box=%3")
                             .arg(id, label, box ? QString::number(box->size()) : QStringLiteral("none")));
            return answerAfter(clock, handlerDelay, okAnswer("point_at_element"));
        };
        callbacks.onSubmitWorkflowPlan = [this, clock](QString id, QString goal, QString app, std::vector<Json> steps) {
            calls.append(
                QStringLiteral("submit_workflow_plan %1 [%2] [%3] steps=%4").arg(id, goal, app).arg(steps.size()));
            return answerAfter(clock, handlerDelay, okAnswer("submit_workflow_plan"));
        };
        callbacks.onFinishTask = [this, clock](QString id, QString summary, QString evidence) {
            calls.append(QStringLiteral("finish_task %1 [%2] [%3]").arg(id, summary, evidence));
            return answerAfter(clock, handlerDelay, okAnswer("finish_task"));
        };
    }

    void call(const QString& id, const QString& name, const Json& arguments)
    {
        harness.session->handle(GeminiLiveEvent::toolCall(id, name, arguments));
    }

    // The tool responses connection `index` carried, as "id: response".
    QStringList responses(int index = 0) const
    {
        QStringList found;
        for (const Json& message : harness.messagesAfterSetup(index)) {
            if (message.contains("toolResponse")) {
                const Json& response = message["toolResponse"]["functionResponses"][0];
                EXPECT_FALSE(response.contains("scheduling"));
                found.append(QString::fromStdString(response["id"].get<std::string>()) + QStringLiteral(": ")
                             + QString::fromStdString(response["response"].dump()));
            }
        }
        return found;
    }

    bool waitForResponses(int count, int index = 0)
    {
        return pumpUntil([&] { return responses(index).size() >= count; });
    }

    LiveSessionHarness harness;
    QStringList calls;
    Nanoseconds handlerDelay{};
};

struct DispatchCase {
    std::string name;
    QString tool;
    Json arguments;
    // The handler call, or empty when no handler may run.
    QString handlerCall;
    // The answer the model gets (JSON text).
    std::string answer;
};

void PrintTo(const DispatchCase& c, std::ostream* out)
{
    *out << c.name;
}

class ToolDispatch : public ToolCalls, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(ToolDispatch, readsTheArgumentsLenientlyAndAnswersWhatItCannotHandOn)
{
    call(QStringLiteral("c1"), GetParam().tool, GetParam().arguments);
    ASSERT_TRUE(waitForResponses(1));
    EXPECT_EQ(calls, GetParam().handlerCall.isEmpty() ? QStringList() : QStringList{GetParam().handlerCall});
    EXPECT_EQ(responses(), QStringList{QStringLiteral("c1: ") + sorted(GetParam().answer)});
    EXPECT_EQ(harness.session->pendingToolCallCount(), 0);
}


INSTANTIATE_TEST_SUITE_P(
    Calls, ToolDispatch,
    ::testing::Values(
        DispatchCase{"askUserFromTextTrimmed", "ask_user", Json{{"text", "  Which file?  "}},
                     "ask_user c1 [Which file?]", R"({"ok":true,"tool":"ask_user"})"},
        DispatchCase{"askUserBlankQuestionBeatsText", "ask_user", Json{{"question", "   "}, {"text", "Which?"}}, "",
                     R"({"ok":false,"reason":"malformed_call","message":"ask_user needs the question in question. )"
                     R"(Call it again with the question, or continue with submit_workflow_plan."})"},
        DispatchCase{"createNoteFromContent", "create_note", Json{{"content", "Buy milk"}},
                     "create_note c1 [none] [Buy milk]", R"({"ok":true,"tool":"create_note"})"},
        // Not "unavailable": the model is told what its call lacks.
        DispatchCase{"createNoteWithoutBody", "create_note", Json{{"title", "Groceries"}, {"body", ""}}, "",
                     R"({"ok":false,"reason":"malformed_call","message":"create_note needs the note's text in body, )"
                     R"(and body is missing. Call it again with the whole text in body."})"},
        DispatchCase{"createNoteBodyAsObject", "create_note", Json{{"title", "Groceries"}, {"body", {{"t", "x"}}}}, "",
                     R"({"ok":false,"reason":"malformed_call","message":"create_note needs the note's text in body, )"
                     R"(and body is missing. Call it again with the whole text in body."})"},
        DispatchCase{"pointWithThreeNumbers", "point_at_element", Json{{"label", "Save"}, {"box_2d", {1, 2, 3}}},
                     "point_at_element c1 [Save] box=none", R"({"ok":true,"tool":"point_at_element"})"},
        DispatchCase{"pointWithFourNumbers", "point_at_element", Json{{"label", "Save"}, {"box_2d", {1, 2, 3, 4}}},
                     "point_at_element c1 [Save] box=4", R"({"ok":true,"tool":"point_at_element"})"},
        DispatchCase{"pointWithoutLabel", "point_at_element", Json{{"label", ""}}, "", kUnavailable},
        DispatchCase{"planWithoutSteps", "submit_workflow_plan", Json{{"goal", "Send it"}, {"app", "Mail"}}, "",
                     R"({"ok":false,"reason":"malformed_call","message":"That submit_workflow_plan call carried no )"
                     R"(step Diruzu could read. Call it again with goal, app, and steps as a list holding exactly one )"
                     R"(object, for example {\"type\": \"click\", \"label\": \"Send\"}."})"},
        DispatchCase{"planWithAStep", "submit_workflow_plan",
                     Json{{"goal", "Send it"}, {"steps", Json::array({{{"type", "click"}, {"label", "Send"}}})}},
                     "submit_workflow_plan c1 [Send it] [] steps=1", R"({"ok":true,"tool":"submit_workflow_plan"})"},
        DispatchCase{"finishTaskUntrimmed", "finish_task", Json{{"summary", " Done "}, {"evidence", 5}},
                     "finish_task c1 [ Done ] []", R"({"ok":true,"tool":"finish_task"})"},
        DispatchCase{"unknownTool", "Ask_User", Json::object(), "",
                     R"({"ok":false,"reason":"unknown_tool","message":"There is no tool named Ask_User. The tools )"
                     R"(are submit_workflow_plan, finish_task, ask_user and create_note."})"}),
    CaseName());

// A 40 KB tool call nested 20,000 deep killed the app with a stack overflow
// in the recursive readers. It is refused as malformed when it is read, as a
// frame or as arguments sent as JSON text, and the session goes on.
TEST_F(ToolCalls, aDeeplyNestedCallFromThePeerIsRefusedAsMalformedAndTheSessionGoesOn)
{
    std::string deep;
    for (int level = 0; level < 20000; ++level) {
        deep += R"({"a":)";
    }
    deep += "1";
    deep += std::string(20000, '}');
    const std::string frame = R"({"toolCall":{"functionCalls":[{"id":"deep-1","name":"submit_workflow_plan",)"
                              R"("args":{"goal":"Go","steps":)"
        + deep + "}}]}}";
    const std::string asText =
        Json{{"toolCall",
              {{"functionCalls",
                Json::array(
                    {{{"id", "deep-2"}, {"name", "submit_workflow_plan"}, {"args", R"({"steps":)" + deep + "}"}}})}}}}
            .dump();
    const std::string ordinary =
        Json{{"toolCall",
              {{"functionCalls",
                Json::array({{{"id", "c3"}, {"name", "ask_user"}, {"args", {{"question", "Which one?"}}}}})}}}}
            .dump();
    harness.peer.perform(0,
                         {GeminiLivePeer::Action::text(QByteArray::fromStdString(frame)),
                          GeminiLivePeer::Action::text(QByteArray::fromStdString(asText)),
                          GeminiLivePeer::Action::text(QByteArray::fromStdString(ordinary))});
    ASSERT_TRUE(waitForResponses(2));
    EXPECT_EQ(harness.linesContaining(QStringLiteral("Failed to parse message as JSON")).size(), 1);
    // The call whose arguments were JSON text is read with no steps.
    const QStringList answers = responses();
    ASSERT_EQ(answers.size(), 2);
    EXPECT_TRUE(answers[0].startsWith(QStringLiteral("deep-2: "))) << answers[0].toStdString();
    EXPECT_TRUE(answers[0].contains(QStringLiteral("malformed_call"))) << answers[0].toStdString();
    EXPECT_EQ(answers[1], QStringLiteral("c3: ") + sorted(R"({"ok":true,"tool":"ask_user"})"));
    EXPECT_EQ(calls, QStringList{QStringLiteral("ask_user c3 [Which one?]")});
    EXPECT_TRUE(harness.session->isActive());
    EXPECT_TRUE(harness.session->geminiClient().isConnected());
}

TEST_F(ToolCalls, malformedCallsAreRecordedWithTheirArgumentNames)
{
    call(QStringLiteral("c1"), QStringLiteral("submit_workflow_plan"), Json{{"goal", "x"}, {"app", "Mail"}});
    call(QStringLiteral("c2"), QStringLiteral("dance"), Json::object());
    ASSERT_TRUE(waitForResponses(2));
    const auto malformed = harness.events.named(QStringLiteral("malformed_call"), QStringLiteral("voice_tool"));
    ASSERT_EQ(malformed.size(), 2u);
    EXPECT_EQ(malformed[0].message, QStringLiteral("submit_workflow_plan carried no readable step"));
    EXPECT_EQ(malformed[0].metadata.value(QStringLiteral("argument_names")), QStringLiteral("app,goal"));
    EXPECT_EQ(malformed[1].message, QStringLiteral("unknown tool dance"));
    // The example of the answer is the 34-character object the model copies.
    const QString example = QStringLiteral(R"({"type": "click", "label": "Send"})");
    EXPECT_EQ(example.size(), 34);
}

TEST_F(ToolCalls, withoutHandlersTheModelGetsTheUnavailableOrMalformedAnswers)
{
    harness.session->callbacks = {};
    call(QStringLiteral("c1"), QStringLiteral("finish_task"), Json{{"summary", "done"}});
    call(QStringLiteral("c2"), QStringLiteral("ask_user"), Json{{"question", "Which?"}});
    call(QStringLiteral("c3"), QStringLiteral("submit_workflow_plan"),
         Json{{"steps", Json::array({{{"type", "click"}, {"label", "Send"}}})}});
    ASSERT_TRUE(waitForResponses(3));
    const QStringList answers = responses();
    EXPECT_EQ(answers.at(0), QStringLiteral("c1: ") + sorted(kUnavailable));
    EXPECT_EQ(answers.at(1), QStringLiteral("c2: ") + sorted(kUnavailable));
    EXPECT_TRUE(answers.at(2).contains(QLatin1String("malformed_call")));
}

TEST_F(ToolCalls, typedTextIsMaskedOnTheConsole)
{
    call(QStringLiteral("c1"), QStringLiteral("submit_workflow_plan"),
         Json{{"goal", "Log in"},
              {"steps", Json::array({{{"type", "type"}, {"label", "Password"}, {"value", "hunter2-secret"}}})}});
    call(QStringLiteral("c2"), QStringLiteral("create_note"),
         Json{{"title", "Private title"}, {"body", "Private body text"}});
    harness.session->callbacks.onAskUser = [this](QString, QString) {
        return answerAfter(&harness.clock, {}, OrderedJson{{"ok", true}, {"value", "echoed-secret"}});
    };
    call(QStringLiteral("c3"), QStringLiteral("ask_user"), Json{{"question", "Which?"}});
    ASSERT_TRUE(waitForResponses(3));
    const QString console = harness.console.lines().join(QLatin1Char('\n'));
    for (const char* secret : {"hunter2-secret", "Private title", "Private body text", "echoed-secret"}) {
        EXPECT_FALSE(console.contains(QLatin1String(secret))) << secret;
    }
    EXPECT_TRUE(console.contains(maskedTypedText(QStringLiteral("hunter2-secret"))));
    EXPECT_EQ(harness.linesContaining(QStringLiteral("← toolCall #")).size(), 3);
    EXPECT_EQ(harness.linesContaining(QStringLiteral("→ toolResponse")).size(), 3);
}

TEST_F(ToolCalls, aCallCancelledBeforeItsAnswerIsNotSentAndItsHeldTurnIsDiscarded)
{
    handlerDelay = std::chrono::seconds(2);
    call(QStringLiteral("c1"), QStringLiteral("ask_user"), Json{{"question", "Which?"}});
    harness.session->setTurnToSendAfterCurrentToolResponse(GeminiLiveSession::HeldTurn{QStringLiteral("result"), {}});
    harness.session->handle(GeminiLiveEvent::toolCallCancellation({QStringLiteral("c1")}));
    EXPECT_TRUE(harness.session->cancelledToolCallIDs().contains(QStringLiteral("c1")));
    harness.advance(std::chrono::seconds(3));

    EXPECT_EQ(harness.linesContaining(QStringLiteral("⏭️")),
              QStringList{
                  QStringLiteral("[GeminiLiveSession] ⏭️ toolResponse ask_user id=c1 not sent — Gemini cancelled "
                                 "the call")});
    EXPECT_FALSE(harness.session->cancelledToolCallIDs().contains(QStringLiteral("c1")));
    EXPECT_EQ(harness.session->pendingToolCallCount(), 0);
    // A later answer consumes no held turn: it was discarded.
    handlerDelay = {};
    call(QStringLiteral("c2"), QStringLiteral("ask_user"), Json{{"question", "Which?"}});
    ASSERT_TRUE(waitForResponses(1));
    pumpEvents();
    EXPECT_FALSE(harness.messageKinds(0).contains(QStringLiteral("clientContent")));
}

TEST_F(ToolCalls, anAnswerHoldingATurnSendsItRightAfterTheResponse)
{
    harness.session->setTurnToSendAfterCurrentToolResponse(GeminiLiveSession::HeldTurn{QStringLiteral("result"), {}});
    call(QStringLiteral("c1"), QStringLiteral("ask_user"), Json{{"question", "Which?"}});
    ASSERT_TRUE(pumpUntil([&] { return harness.messageKinds(0).contains(QStringLiteral("clientContent")); }));
    const QStringList kinds = harness.messageKinds(0);
    EXPECT_EQ(kinds.indexOf(QStringLiteral("clientContent")), kinds.indexOf(QStringLiteral("toolResponse")) + 1);
}

TEST_F(ToolCalls, anAnswerForAStoppedSessionIsDroppedAndLeavesTheNewCountAlone)
{
    handlerDelay = std::chrono::seconds(2);
    call(QStringLiteral("old"), QStringLiteral("ask_user"), Json{{"question", "Which?"}});
    harness.session->stop();
    ASSERT_TRUE(harness.start());
    call(QStringLiteral("new"), QStringLiteral("ask_user"), Json{{"question", "Which?"}});
    ASSERT_EQ(harness.session->pendingToolCallCount(), 1);
    // Both handlers answer at the same time; only the new one's is sent.
    harness.advance(std::chrono::seconds(2));
    EXPECT_EQ(
        harness.linesContaining(QStringLiteral("⏭️")),
        QStringList{QStringLiteral("[GeminiLiveSession] ⏭️ toolResponse ask_user id=old dropped — the session "
                                   "it belonged to has ended")});
    ASSERT_TRUE(waitForResponses(1, 1));
    EXPECT_TRUE(responses(1).front().startsWith(QLatin1String("new: ")));
    EXPECT_EQ(harness.session->pendingToolCallCount(), 0);
}

TEST_F(ToolCalls, answersGoOutInTheOrderTheyBecameReady)
{
    harness.session->callbacks.onAskUser = [this](QString id, QString) {
        const auto delay = id == QLatin1String("slow") ? std::chrono::seconds(2) : std::chrono::seconds(1);
        return answerAfter(&harness.clock, delay, okAnswer("ask_user"));
    };
    call(QStringLiteral("slow"), QStringLiteral("ask_user"), Json{{"question", "A?"}});
    call(QStringLiteral("fast"), QStringLiteral("ask_user"), Json{{"question", "B?"}});
    EXPECT_EQ(harness.session->pendingToolCallCount(), 2);
    harness.advance(std::chrono::seconds(1));
    harness.advance(std::chrono::seconds(1));
    ASSERT_TRUE(waitForResponses(2));
    EXPECT_TRUE(responses().at(0).startsWith(QLatin1String("fast: ")));
    EXPECT_TRUE(responses().at(1).startsWith(QLatin1String("slow: ")));
    EXPECT_EQ(harness.session->pendingToolCallCount(), 0);
}

// MARK: - Events

TEST_F(ToolCalls, transcriptPiecesAccumulateAndReachTheCoordinatorWhole)
{
    QStringList updates;
    harness.session->callbacks.onInputTranscriptUpdate = [&](const QString& text) { updates.append(text); };
    harness.session->handle(GeminiLiveEvent::withText(Kind::inputTranscript, QStringLiteral("Ope")));
    harness.session->handle(GeminiLiveEvent::withText(Kind::inputTranscript, QStringLiteral("n Mail")));
    EXPECT_EQ(updates, (QStringList{QStringLiteral("Ope"), QStringLiteral("Open Mail")}));
    EXPECT_EQ(harness.session->inputTranscript(), QStringLiteral("Open Mail"));
}

struct TurnCase {
    std::string name;
    std::vector<GeminiLiveEvent> events;
    bool taskInProgress = false;
    // "complete(true)"/"complete(false)", "interrupted", "activity" in order.
    QStringList callbacks;
    bool logsEmptyTurn = false;
    bool keepsTranscript = false;
};

void PrintTo(const TurnCase& c, std::ostream* out)
{
    *out << c.name;
}

class ModelTurns : public ToolCalls, public ::testing::WithParamInterface<TurnCase> {};

TEST_P(ModelTurns, completeAfterOutputInterruptionsAndStillWorkingStatuses)
{
    QStringList seen;
    auto& callbacks = harness.session->callbacks;
    callbacks.onTurnComplete = [&](bool interrupted) {
        seen.append(interrupted ? QStringLiteral("complete(true)") : QStringLiteral("complete(false)"));
    };
    callbacks.onInterrupted = [&] { seen.append(QStringLiteral("interrupted")); };
    callbacks.onModelActivity = [&] { seen.append(QStringLiteral("activity")); };
    harness.session->setIsTaskInProgress(GetParam().taskInProgress);
    harness.session->handle(GeminiLiveEvent::withText(Kind::inputTranscript, QStringLiteral("hello")));
    for (const GeminiLiveEvent& event : GetParam().events) {
        harness.session->handle(event);
    }
    EXPECT_EQ(seen, GetParam().callbacks);
    EXPECT_EQ(harness.events.named(QStringLiteral("empty_model_turn"), QStringLiteral("voice_session")).size(),
              GetParam().logsEmptyTurn ? 1u : 0u);
    EXPECT_EQ(harness.session->inputTranscript(), GetParam().keepsTranscript ? QStringLiteral("hello") : QString());
}

GeminiLiveEvent simple(Kind kind)
{
    return GeminiLiveEvent::simple(kind);
}

INSTANTIATE_TEST_SUITE_P(
    Events, ModelTurns,
    ::testing::Values(
        TurnCase{"interruptedThenComplete",
                 {simple(Kind::interrupted), simple(Kind::turnComplete), simple(Kind::turnComplete)},
                 false,
                 {"interrupted", "complete(true)", "complete(false)"}},
        TurnCase{"stillWorkingInAnyCase",
                 {GeminiLiveEvent::withText(Kind::interactionStatus, QStringLiteral("Interaction_In_Progress")),
                  simple(Kind::turnComplete)},
                 false,
                 {"activity"},
                 false,
                 true},
        TurnCase{"stillWorkingIsForgotten",
                 {GeminiLiveEvent::withText(Kind::interactionStatus, QStringLiteral("IN_PROGRESS")),
                  simple(Kind::turnComplete), simple(Kind::turnComplete)},
                 false,
                 {"activity", "complete(false)"}},
        TurnCase{"emptyTurnDuringATask", {simple(Kind::turnComplete)}, true, {"complete(false)"}, true},
        TurnCase{"emptyTurnWithoutATask", {simple(Kind::turnComplete)}, false, {"complete(false)"}, false},
        TurnCase{"emptyInterruptedTurnDuringATask",
                 {simple(Kind::interrupted), simple(Kind::turnComplete)},
                 true,
                 {"interrupted", "complete(true)"},
                 false}),
    CaseName());

TEST_F(ToolCalls, modelSpeechOverAnOpenMicrophoneIsNotPlayedNorCountedAsOutput)
{
    int activity = 0;
    harness.session->callbacks.onModelActivity = [&] { ++activity; };
    harness.session->beginUserTurn(false);
    harness.session->handle(GeminiLiveEvent::audioChunk(QByteArray(960, '\x01')));
    EXPECT_FALSE(harness.session->isModelSpeaking());
    EXPECT_EQ(activity, 0);
    EXPECT_TRUE(harness.output->chunks().empty());
}

TEST_F(ToolCalls, aMalformedCallIsRecordedAndReported)
{
    QStringList reported;
    harness.session->callbacks.onMalformedToolCall = [&](const QString& text) { reported.append(text); };
    harness.session->handle(
        GeminiLiveEvent::withText(Kind::malformedFunctionCall, QStringLiteral("MALFORMED_FUNCTION_CALL")));
    EXPECT_EQ(reported, QStringList{QStringLiteral("the server reported MALFORMED_FUNCTION_CALL")});
    const auto malformed = harness.events.named(QStringLiteral("malformed_call"), QStringLiteral("voice_tool"));
    ASSERT_EQ(malformed.size(), 1u);
    EXPECT_EQ(malformed.front().message, QStringLiteral("MALFORMED_FUNCTION_CALL"));
}

TEST_F(ToolCalls, aDisconnectAfterTheSessionStoppedStartsNothing)
{
    harness.session->stop();
    const int connections = harness.peer.connectionCount();
    harness.session->handle(GeminiLiveEvent::unexpectedDisconnect(
        std::make_exception_ptr(GenericError(QStringLiteral("QAbstractSocket"), QStringLiteral("gone")))));
    harness.advance(std::chrono::seconds(20));
    EXPECT_EQ(harness.linesContaining(QStringLiteral("Unexpected disconnect — gone; attempting reconnect")).size(), 1);
    EXPECT_TRUE(harness.linesContaining(QStringLiteral("reconnecting")).isEmpty());
    EXPECT_EQ(harness.peer.connectionCount(), connections);
}

}  // namespace
}  // namespace diruzu
