// A typed task from outside the process: the real executable on the everyday
// desktop with a scripted user who presses Control+K, types a task into the
// text command panel and presses Return, both keys in the test keyring, and
// the loopback Live peer named in the bundle's Info.json. The peer answers
// the typed turn with a one-click plan for Notes and the plan's answer with
// `finish_task`.

#include "LivePeerProcess.h"

#include <nlohmann/json.hpp>

#include <csignal>

namespace diruzu {
namespace {

using testing::ApplicationProcessTest;
using testing::GeminiLivePeer;
using testing::LivePeerProcessTest;
using testing::pumpUntil;
using testing::RunningApp;

constexpr const char* kTypedPlanCallId = "typed-plan";
constexpr const char* kTypedFinishCallId = "typed-finish";

GeminiLivePeer::Script typedTaskScript()
{
    using Reply = GeminiLivePeer::Reply;
    const nlohmann::json plan = {{"goal", "Start a new note"},
                                 {"app", "Notes"},
                                 {"steps", nlohmann::json::array({{{"type", "click"}, {"label", "New Note"}}})}};
    const nlohmann::json finish = {{"summary", "A new note is open in Notes."}, {"evidence", "New Note"}};
    GeminiLivePeer::Script script;
    // The typed turn ends the client's turn.
    script.replies.push_back(Reply{QStringLiteral("clientContent.turnComplete"),
                                   true,
                                   {GeminiLivePeer::toolCall(QString::fromLatin1(kTypedPlanCallId),
                                                             QStringLiteral("submit_workflow_plan"), plan)}});
    script.replies.push_back(Reply::onToolResponse(
        QString::fromLatin1(kTypedPlanCallId),
        {GeminiLivePeer::toolCall(QString::fromLatin1(kTypedFinishCallId), QStringLiteral("finish_task"), finish)}));
    return script;
}

class TypedTaskProcessTest : public LivePeerProcessTest {
protected:
    void SetUp() override
    {
        ApplicationProcessTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // The user opens the panel, types and presses Return.
        prepareLiveRun(typedTaskScript(),
                       {{KeychainStore::kGeminiAccount, QStringLiteral("test-gemini-key")},
                        {KeychainStore::kJevAccount, QStringLiteral("test-jev-key")}},
                       {{"events",
                         nlohmann::json::array({{{"at", 1.0}, {"press", "ctrl+k"}},
                                                {{"at", 2.0}, {"type", "new note"}},
                                                {{"at", 3.0}, {"press", "return"}}})}},
                       QStringLiteral("typed-task.json"));
    }

    // Whether the peer read a typed turn that starts with `text`.
    bool peerReadTypedTurn(const QString& text) const
    {
        for (int c = 0; c < peer.connectionCount(); ++c) {
            for (const auto& frame : peer.connection(c).frames) {
                const nlohmann::json message = nlohmann::json::parse(frame.data.toStdString(), nullptr, false);
                if (frame.isBinary || message.is_discarded() || !message.contains("clientContent")) {
                    continue;
                }
                for (const nlohmann::json& turn : message["clientContent"].value("turns", nlohmann::json::array())) {
                    for (const nlohmann::json& part : turn.value("parts", nlohmann::json::array())) {
                        if (part.contains("text")
                            && QString::fromStdString(part["text"].get<std::string>()).startsWith(text)) {
                            return true;
                        }
                    }
                }
            }
        }
        return false;
    }

    bool peerReceivedAnswerTo(const char* callId) const
    {
        for (int c = 0; c < peer.connectionCount(); ++c) {
            for (const auto& frame : peer.connection(c).frames) {
                if (!frame.isBinary
                    && GeminiLivePeer::matches(frame.data, QStringLiteral("toolResponse.functionResponses.id"),
                                               nlohmann::json(callId))) {
                    return true;
                }
            }
        }
        return false;
    }
};

TEST_F(TypedTaskProcessTest, ControlKTypingAndReturnRunTheTaskToItsEnd)
{
    RunningApp app(executable, environment, desktopArguments);
    ASSERT_TRUE(pumpUntil(
        [&] { return peerReadTypedTurn(QStringLiteral("new note")) || app.process().state() == QProcess::NotRunning; },
        std::chrono::seconds(90)));
    ASSERT_TRUE(peerReadTypedTurn(QStringLiteral("new note")))
        << app.output().toStdString() << app.errorOutput().toStdString();
    ASSERT_TRUE(pumpUntil([this] { return peerReceivedAnswerTo(kTypedFinishCallId); }, std::chrono::seconds(90)))
        << app.output().toStdString();

    ::kill(static_cast<pid_t>(app.pid()), SIGTERM);
    ASSERT_TRUE(endedThroughShutdown(app)) << app.output().toStdString();

    bool submitted = false;
    bool finished = false;
    QStringList seen;
    for (const PipelineLogEvent& event : loggedEvents()) {
        seen << event.category + "/" + event.name + "/" + event.status;
        submitted =
            submitted || (event.category == "text_command" && event.name == "submitted" && event.status == "received");
        finished = finished || (event.category == "voice_task" && event.name == "finished" && event.status == "ok");
    }
    EXPECT_TRUE(submitted) << seen.join('\n').toStdString();
    EXPECT_TRUE(finished) << seen.join('\n').toStdString();
    // The keys never reach the day file or the console.
    EXPECT_FALSE(app.output().contains("test-gemini-key"));
    EXPECT_FALSE(app.output().contains("test-jev-key"));
}

}  // namespace
}  // namespace diruzu
