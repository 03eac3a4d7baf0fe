// The coordinator's tool handlers behind a running voice session: the model's
// calls arrive from the loopback Live peer and the answers go back to it.

#include "LiveSessionHarness.h"

#include "companion/CompanionManager.h"

namespace diruzu::testing {
namespace {

using json::Json;

class VoiceToolWiringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings.setValue(QStringLiteral("isRidiruzarEnabled"), PropertyValue(ridiruzar));
        ASSERT_TRUE(harness.start());
        CompanionManager::Environment environment;
        environment.clock = &harness.clock;
        environment.settings = &settings;
        environment.desktop = harness.mac->services();
        environment.ownBundleIdentifier = kOwnBundleIdentifier;
        environment.engineRecorder = &events;
        // The coordinator's session is the harness's running one.
        environment.makeVoiceBackend = [this](QString) { return std::move(harness.session); };
        coordinator = std::make_unique<CompanionManager>(environment);
        session = coordinator->voiceBackend();
        ASSERT_TRUE(session);
    }

    // The answer the peer received for the call, keys sorted.
    std::string answerTo(const QString& id, const QString& name, const Json& arguments)
    {
        session->handle(GeminiLiveEvent::toolCall(id, name, arguments));
        return answerOf(id);
    }
    std::string answerOf(const QString& id)
    {
        std::string found;
        const auto answered = [&] {
            for (const Json& message : harness.messagesAfterSetup(0)) {
                if (message.contains("toolResponse")) {
                    const Json& response = message["toolResponse"]["functionResponses"][0];
                    if (response["id"] == id.toStdString()) {
                        found = response["response"].dump();
                    }
                }
            }
            return !found.empty();
        };
        // The session's ordered sends keep their spacing on the clock, moved
        // at most 10 s (the idle session closes at 30 s and would drop the
        // answer); the captures before them run on workers in real time,
        // which a loaded machine (the sanitizer pass) can stretch to many
        // seconds, so the wait itself is by real time.
        const QDeadlineTimer watchdog(std::chrono::seconds(60));
        const MonotonicTime asked = harness.clock.now();
        while (!pumpUntil(answered, std::chrono::milliseconds(50)) && !watchdog.hasExpired()) {
            if (harness.clock.now() - asked < std::chrono::seconds(10)) {
                harness.clock.advance(std::chrono::milliseconds(100));
            }
        }
        EXPECT_FALSE(found.empty()) << "no answer to " << id.toStdString() << " on the first of "
                                    << harness.peer.connectionCount() << " connections; the session said:\n"
                                    << harness.console.lines().join(u'\n').toStdString();
        return found;
    }

    // Frames of every display sent, so that the session remembers their hashes.
    void sendScreenshot()
    {
        session->setIsUserTurnInProgress(true);
        auto sending = session->sendScreenshot();
        ASSERT_TRUE(harness.finishAdvancing(sending, std::chrono::milliseconds(100), std::chrono::seconds(5)));
        ASSERT_GT(session->sentScreenshotHashCount(), 0);
    }

    bool ridiruzar = true;
    LiveSessionHarness harness;
    InMemorySettingsStore settings{"ai.corvane.diruzu"};
    RecordedEvents events;
    std::unique_ptr<CompanionManager> coordinator;
    GeminiLiveSession* session = nullptr;
};

struct WiringCase {
    const char* name;
    QString tool;
    Json arguments;
    std::string answer;
};

void PrintTo(const WiringCase& c, std::ostream* out)
{
    *out << c.name;
}

const std::string kNoActiveRequest = Json::parse(R"({"ok": false, "reason": "no_active_request", "stop_task": true,
    "message": "The user has not asked for anything. Do not call tools; wait for the user to speak."})")
                                         .dump();

class VoiceToolWiringTable : public VoiceToolWiringTest, public ::testing::WithParamInterface<WiringCase> {};

TEST_P(VoiceToolWiringTable, TheModelGetsTheHandlersAnswer)
{
    EXPECT_EQ(answerTo("w1", GetParam().tool, GetParam().arguments), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, VoiceToolWiringTable,
    ::testing::Values(
        WiringCase{
            "pointing", "point_at_element", Json{{"label", "Send"}},
            Json::parse(R"({"ok": false, "reason": "point_at_element_disabled", "message": "point_at_element is )"
                        R"(disabled. Use submit_workflow_plan for computer actions, or answer )"
                        R"(conversationally for visual explanations."})")
                .dump()},
        WiringCase{"finishWithoutTask", "finish_task", Json{{"summary", "Saved"}, {"evidence", "Letter.rtf"}},
                   kNoActiveRequest},
        WiringCase{"askWithoutTask", "ask_user", Json{{"question", "Which file?"}}, kNoActiveRequest},
        WiringCase{"stepWithoutTask", "submit_workflow_plan",
                   Json{{"goal", "Save"}, {"app", "TextEdit"}, {"steps", Json::array({{{"label", "Save"}}})}},
                   kNoActiveRequest}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(VoiceToolWiringTest, PointingMakesEveryDisplaySentAgain)
{
    sendScreenshot();
    // Checked before the clock moves on: the periodic frames refill it.
    session->handle(GeminiLiveEvent::toolCall("w3", "point_at_element", Json{{"label", "Send"}}));
    EXPECT_TRUE(pumpUntil([this] { return session->sentScreenshotHashCount() == 0; }));
    EXPECT_EQ(Json::parse(answerOf("w3"))["reason"], "point_at_element_disabled");
}

// The note being written is not streamed: frames wait for the user's next
// words, even when the note then cannot be written (no executor here).
TEST_F(VoiceToolWiringTest, ANoteHoldsScreenshotsBackUntilTheUserSpeaks)
{
    ASSERT_FALSE(session->areScreenshotsSuppressedUntilUserSpeaks());
    const Json answer = Json::parse(answerTo("w4", "create_note", Json{{"title", "Plan"}, {"body", "call Sam"}}));
    EXPECT_EQ(answer["reason"], "create_note_failed");
    EXPECT_TRUE(session->areScreenshotsSuppressedUntilUserSpeaks());
}

class VoiceToolWiringWithoutRidiruzarTest : public VoiceToolWiringTest {
protected:
    VoiceToolWiringWithoutRidiruzarTest() { ridiruzar = false; }
};

TEST_F(VoiceToolWiringWithoutRidiruzarTest, ARefusedPlanMakesEveryDisplaySentAgain)
{
    sendScreenshot();
    session->handle(GeminiLiveEvent::toolCall("w5", "submit_workflow_plan",
                                              Json{{"goal", "Save"}, {"steps", Json::array({{{"label", "Save"}}})}}));
    EXPECT_TRUE(pumpUntil([this] { return session->sentScreenshotHashCount() == 0; }));
    EXPECT_EQ(Json::parse(answerOf("w5"))["reason"], "ridiruzar_disabled");
}

}  // namespace
}  // namespace diruzu::testing
