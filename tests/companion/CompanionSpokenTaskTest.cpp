// One spoken task through the whole coordinator, in process: the everyday
// desktop, the real executor and runner, the live session against the
// loopback peer, the task loop, the tool handlers and a real day file. The
// user holds the talk chord for a second; the peer answers the end of the
// audio with a one-click plan for Notes and the plan's answer with
// `finish_task`.

#include "CompanionVoiceTestSupport.h"
#include "DayFileSupport.h"
#include "voice/VoiceTaskLoop.h"

#include <QRegularExpression>

namespace diruzu::testing {
namespace {

class CompanionSpokenTaskTest : public CompanionVoiceTest {
protected:
    CompanionSpokenTaskTest() : CompanionVoiceTest(kDefaultScenario)
    {
        // The executor, the runner, the session and the handlers all write
        // to the day file.
        recordExecutorAndRunnerInto(*dayFile.store);
        // The runner finds apps on the desktop as the tree resolver does.
        AccessibilityTreeResolver::Environment resolving;
        resolving.driver = DriverEnvironment{mac.services(), &clock};
        resolving.ownBundleIdentifier = QString::fromLatin1(kOwnBundleIdentifier);
        treeResolver = std::make_unique<AccessibilityTreeResolver>(resolving);
        perception.runningApplicationProvider = [this](const QString& hint) {
            return treeResolver->runningApplication(hint);
        };

        const nlohmann::json plan = {{"goal", "Start a new note"},
                                     {"app", "Notes"},
                                     {"steps", nlohmann::json::array({{{"type", "click"}, {"label", "New Note"}}})}};
        const nlohmann::json finish = {{"summary", "A new note is open in Notes."}, {"evidence", "New Note"}};
        GeminiLivePeer::Script script;
        script.replies.push_back(GeminiLivePeer::Reply::onAudioStreamEnd(
            {GeminiLivePeer::inputTranscription(QStringLiteral("Start a new note in Notes")),
             GeminiLivePeer::toolCall(QStringLiteral("plan-1"), QStringLiteral("submit_workflow_plan"), plan)}));
        script.replies.push_back(GeminiLivePeer::Reply::onToolResponse(
            QStringLiteral("plan-1"),
            {GeminiLivePeer::toolCall(QStringLiteral("finish-1"), QStringLiteral("finish_task"), finish)}));
        peer.setDefaultScript(script);
    }
    ~CompanionSpokenTaskTest() override
    {
        QThreadPool::globalInstance()->waitForDone();
        pumpEvents();
        coordinatorOwner.reset();
        runner.reset();
    }

    // Every day-file line so far, parsed.
    std::vector<json::Json> parsedLines()
    {
        std::vector<json::Json> parsed;
        for (const QByteArray& line : dayFile.text().split('\n')) {
            if (!line.isEmpty()) {
                parsed.push_back(json::parseStrict(line.toStdString()));
            }
        }
        return parsed;
    }
    // "category name/status" of every day-file line so far.
    QStringList lines()
    {
        QStringList written;
        for (const json::Json& line : parsedLines()) {
            written.append(QString::fromStdString(line.at("category").get<std::string>() + " "
                                                  + line.at("name").get<std::string>() + "/"
                                                  + line.at("status").get<std::string>()));
        }
        return written;
    }

    // The answer the peer received for the call.
    std::optional<json::Json> answerTo(const char* callID) const
    {
        for (const json::Json& message : messagesAfterSetup(0)) {
            if (message.contains("toolResponse")) {
                const json::Json& response = message["toolResponse"]["functionResponses"][0];
                if (response["id"] == callID) {
                    return response["response"];
                }
            }
        }
        return std::nullopt;
    }

    // The coordinator and its session, both writing to the day file.
    void startCoordinatorWritingToTheDayFile()
    {
        CompanionManager::Environment with = voiceEnvironment();
        with.engineRecorder = dayFile.store.get();
        with.makeVoiceBackend = [this](QString systemPrompt) {
            GeminiLiveSession::Environment sessionWith = sessionEnvironment();
            sessionWith.recorder = dayFile.store.get();
            return std::make_unique<GeminiLiveSession>(sessionWith, std::move(systemPrompt));
        };
        makeCoordinator(with).start();
        pumpEvents();
    }

    DayFile dayFile{clock, settings};
    std::unique_ptr<AccessibilityTreeResolver> treeResolver;
};

std::string metadataOf(const json::Json& line, const char* key)
{
    return line.at("metadata").value(key, std::string("(absent)"));
}

TEST_F(CompanionSpokenTaskTest, AOneClickNotesPlanBecomesItsShortcutAndTheTaskFinishes)
{
    startCoordinatorWritingToTheDayFile();
    const QString bodyBefore =
        desktop.elementById(QStringLiteral("notes-body"))->attributes.at(QStringLiteral("AXValue")).text().value_or("");
    ASSERT_FALSE(bodyBefore.isEmpty());

    // The user holds the talk chord for a second while the microphone plays.
    coordinator().startVoiceTurn(QStringLiteral("hotkey press"), CompanionManager::VoiceTurnInputStyle::holdingHotkey);
    ASSERT_TRUE(
        advanceUntil([&] { return sessionIsActive(); }, std::chrono::milliseconds(50), std::chrono::seconds(10)));
    advance(std::chrono::seconds(1));
    coordinator().endPushToTalkTurn();
    ASSERT_TRUE(advanceUntil([&] { return answerTo("finish-1").has_value(); }, std::chrono::milliseconds(100),
                             std::chrono::seconds(60)))
        << lines().join('\n').toStdString();
    ASSERT_TRUE(advanceUntil([&] { return lines().contains("voice_task finished/ok"); }, std::chrono::milliseconds(100),
                             std::chrono::seconds(5)));

    // Notes answered the shortcut with a new note.
    EXPECT_EQ(desktop.elementById(QStringLiteral("notes-body"))
                  ->attributes.at(QStringLiteral("AXValue"))
                  .text()
                  .value_or("x"),
              "");
    const json::Json planAnswer = answerTo("plan-1").value_or(json::Json());
    EXPECT_EQ(planAnswer["ok"], true) << planAnswer.dump();
    EXPECT_EQ(planAnswer["step"], 1) << planAnswer.dump();
    const json::Json finishAnswer = answerTo("finish-1").value_or(json::Json());
    EXPECT_EQ(finishAnswer["ok"], true) << finishAnswer.dump();

    // The day file, in order (other lines may come between).
    const std::vector<json::Json> written = parsedLines();
    const QStringList names = lines();
    const QStringList expectedInOrder = {
        "voice_session connected/ok",
        "voice_tool submit_workflow_plan/received",
        "voice_tool submit_workflow_plan/accepted",
        "voice_task request_started/started",
        "workflow start/started",
        "action keyboard_shortcut/ok",
        "workflow complete/completed",
        "voice_task action_result/ok",
        "voice_tool finish_task/received",
        "voice_task finished/ok",
    };
    qsizetype from = 0;
    std::vector<qsizetype> at;
    for (const QString& expected : expectedInOrder) {
        const qsizetype found = names.indexOf(expected, from);
        EXPECT_GE(found, from) << expected.toStdString() << " in\n" << names.join('\n').toStdString();
        at.push_back(found);
        from = found < 0 ? from : found + 1;
    }
    ASSERT_EQ(at.size(), expectedInOrder.size());
    if (at[5] >= 0) {
        EXPECT_EQ(metadataOf(written[std::size_t(at[5])], "shortcut"), "Cmd+N");
    }
    if (at[7] >= 0) {
        EXPECT_EQ(metadataOf(written[std::size_t(at[7])], "step"), "1");
    }
    if (at[9] >= 0) {
        EXPECT_EQ(metadataOf(written[std::size_t(at[9])], "steps"), "1");
    }
    EXPECT_TRUE(names.filter(QRegularExpression("^action (click|left_click)")).isEmpty())
        << names.join('\n').toStdString();
    EXPECT_TRUE(names.filter("/rejected").isEmpty()) << names.join('\n').toStdString();
    EXPECT_TRUE(names.filter("/failed").isEmpty()) << names.join('\n').toStdString();

    // What the peer heard after the setup: the end of the audio and the two
    // answers. (No microphone buffer reaches the peer in process: the virtual
    // microphone is not fed while the clock stands still.)
    QStringList kinds;
    for (const json::Json& message : messagesAfterSetup(0)) {
        if (message.contains("realtimeInput") && message["realtimeInput"].contains("audio")) {
            kinds.append("audio");
        } else if (message.contains("realtimeInput") && message["realtimeInput"].contains("audioStreamEnd")) {
            kinds.append("audioStreamEnd");
        } else if (message.contains("toolResponse")) {
            kinds.append("toolResponse");
        }
    }
    kinds.removeDuplicates();
    kinds.removeAll("audio");
    EXPECT_EQ(kinds, (QStringList{"audioStreamEnd", "toolResponse"}));
    EXPECT_TRUE(json::parseStrict(peer.connection(0).frames.front().data.toStdString()).contains("setup"));
}

// The service withdrew a call ~100 ms before the runner started its step;
// only the answer was held back and the whole paragraph was typed. The
// manual clock holds the step in the screen sampling before its start while
// the withdrawal arrives.
TEST_F(CompanionSpokenTaskTest, ACallWithdrawnBeforeItsStepStartsIsNeverCarriedOut)
{
    const QString paragraph = QStringLiteral("A paragraph the model no longer wants typed. ").repeated(7);
    const nlohmann::json plan = {
        {"goal", "Write the paragraph"},
        {"app", "Notes"},
        {"steps",
         nlohmann::json::array({{{"type", "type"}, {"label", "Note body"}, {"value", paragraph.toStdString()}}})}};
    GeminiLivePeer::Script script;
    script.replies.push_back(GeminiLivePeer::Reply::onAudioStreamEnd(
        {GeminiLivePeer::inputTranscription(QStringLiteral("Write the paragraph in Notes")),
         GeminiLivePeer::toolCall(QStringLiteral("plan-2"), QStringLiteral("submit_workflow_plan"), plan)}));
    peer.setDefaultScript(script);

    startCoordinatorWritingToTheDayFile();
    const auto bodyText = [&] {
        return desktop.elementById(QStringLiteral("notes-body"))
            ->attributes.at(QStringLiteral("AXValue"))
            .text()
            .value_or(QString());
    };
    const QString bodyBefore = bodyText();

    coordinator().startVoiceTurn(QStringLiteral("hotkey press"), CompanionManager::VoiceTurnInputStyle::holdingHotkey);
    ASSERT_TRUE(
        advanceUntil([&] { return sessionIsActive(); }, std::chrono::milliseconds(50), std::chrono::seconds(10)));
    advance(std::chrono::seconds(1));
    coordinator().endPushToTalkTurn();
    // The call is taken in and the step waits on the clock before its start.
    ASSERT_TRUE(pumpUntil([&] { return !consoleLinesContaining(QStringLiteral("✓ submit_workflow_plan")).isEmpty(); }))
        << console.lines().join('\n').toStdString();
    ASSERT_TRUE(coordinator().voiceTaskLoop());
    ASSERT_EQ(coordinator().voiceTaskLoop()->phase().kind, VoiceTaskLoop::Phase::Kind::executingAction);
    peer.perform(0, {GeminiLivePeer::Action::text(R"({"toolCallCancellation":{"ids":["plan-2"]}})")});
    ASSERT_TRUE(pumpUntil([&] { return lines().contains("voice_tool tool_call_cancellation/received"); }))
        << lines().join('\n').toStdString();
    ASSERT_TRUE(advanceUntil(
        [&] { return !consoleLinesContaining(QStringLiteral("not sent — Gemini cancelled the call")).isEmpty(); },
        std::chrono::milliseconds(50), std::chrono::seconds(30)))
        << console.lines().join('\n').toStdString();
    advance(std::chrono::seconds(1));
    pumpEvents();

    EXPECT_EQ(bodyText(), bodyBefore);
    const QStringList names = lines();
    EXPECT_TRUE(names.filter(QRegularExpression("^workflow start")).isEmpty()) << names.join('\n').toStdString();
    EXPECT_TRUE(names.filter(QRegularExpression("^action ")).isEmpty()) << names.join('\n').toStdString();
    for (const json::Json& line : parsedLines()) {
        if (line.at("name") == "tool_call_cancellation") {
            EXPECT_EQ(metadataOf(line, "tool_call_id"), "plan-2");
            EXPECT_EQ(metadataOf(line, "step_started"), "false");
            EXPECT_EQ(metadataOf(line, "step_finished"), "false");
        }
    }
    EXPECT_FALSE(answerTo("plan-2").has_value());
    EXPECT_FALSE(dayFile.text().contains(paragraph.toUtf8()));
}

// A blocking call withdrawn once its step had run and completed: the record
// said the step had not started.
TEST_F(CompanionSpokenTaskTest, ACallWithdrawnAfterItsStepRanIsRecordedAsStartedAndFinished)
{
    startCoordinatorWritingToTheDayFile();
    coordinator().startVoiceTurn(QStringLiteral("hotkey press"), CompanionManager::VoiceTurnInputStyle::holdingHotkey);
    ASSERT_TRUE(
        advanceUntil([&] { return sessionIsActive(); }, std::chrono::milliseconds(50), std::chrono::seconds(10)));
    advance(std::chrono::seconds(1));
    coordinator().endPushToTalkTurn();
    // The step has run and its result is judged.
    ASSERT_TRUE(advanceUntil([&] { return lines().contains("voice_task action_result/ok"); },
                             std::chrono::milliseconds(50), std::chrono::seconds(30)))
        << lines().join('\n').toStdString();
    peer.perform(0, {GeminiLivePeer::Action::text(R"({"toolCallCancellation":{"ids":["plan-1"]}})")});
    ASSERT_TRUE(pumpUntil([&] { return lines().contains("voice_tool tool_call_cancellation/received"); }))
        << lines().join('\n').toStdString();

    for (const json::Json& line : parsedLines()) {
        if (line.at("name") == "tool_call_cancellation") {
            EXPECT_EQ(metadataOf(line, "tool_call_id"), "plan-1");
            EXPECT_EQ(metadataOf(line, "step_started"), "true");
            EXPECT_EQ(metadataOf(line, "step_finished"), "true");
        }
    }
}

}  // namespace
}  // namespace diruzu::testing
