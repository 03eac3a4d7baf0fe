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
        std::string found;
        pumpUntil([&] {
            for (const Json& message : harness.messagesAfterSetup(0)) {
                if (message.contains("toolResponse")) {
                    const Json& response = message["toolResponse"]["functionResponses"][0];
                    if (response["id"] == id.toStdString()) {
                        found = response["response"].dump();
                    }
                }
            }
            return !found.empty();
        });
        return found;
    }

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
        WiringCase{"pointing", "point_at_element", Json{{"label", "Send"}},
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

}  // namespace
}  // namespace diruzu::testing
