// The loopback Live peer's replies to client messages, through the real
// client: what a reply waits for, that it runs once unless it repeats, and
// that frames which do not match (binary, not JSON, other values) run nothing.
#include "LiveClientHarness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace diruzu {
namespace {

using json::OrderedJson;
using testing::GeminiLivePeer;
using testing::LiveClientHarness;
using testing::pumpUntil;
using testing::runTask;
using Kind = GeminiLiveEvent::Kind;
using Action = GeminiLivePeer::Action;
using Reply = GeminiLivePeer::Reply;

OrderedJson audioStreamEnd()
{
    return OrderedJson{{"realtimeInput", {{"audioStreamEnd", true}}}};
}

TEST(GeminiLivePeerReplies, AudioStreamEndBringsTheTranscriptionAndTheToolCallOnce)
{
    LiveClientHarness harness;
    GeminiLivePeer::Script script;
    script.replies.push_back(Reply::onAudioStreamEnd(
        {GeminiLivePeer::inputTranscription(QStringLiteral("make a note")),
         GeminiLivePeer::toolCall(QStringLiteral("call-1"), QStringLiteral("submit_workflow_plan"),
                                  {{"goal", "New note"}, {"app", "Notes"}})}));
    harness.peer.addScript(script);
    ASSERT_TRUE(harness.connectReady());

    harness.client.sendRealtimeText(QStringLiteral("audioStreamEnd"));  // the words alone do not match
    ASSERT_TRUE(harness.waitForFrames(0, 2));
    EXPECT_EQ(harness.count(Kind::toolCall), 0);

    for (int i = 0; i < 2; ++i)
        runTask(harness.client.sendJSON(audioStreamEnd()));
    ASSERT_TRUE(pumpUntil([&] { return harness.count(Kind::toolCall) == 1; }));
    ASSERT_TRUE(harness.waitForFrames(0, 4));
    QCoreApplication::processEvents();
    EXPECT_EQ(harness.count(Kind::toolCall), 1);
    EXPECT_EQ(harness.count(Kind::inputTranscript), 1);
    const auto call = std::find_if(harness.events.begin(), harness.events.end(),
                                   [](const GeminiLiveEvent& event) { return event.kind == Kind::toolCall; });
    EXPECT_EQ(call->callId, QStringLiteral("call-1"));
    EXPECT_EQ(call->arguments.at("app"), "Notes");
    const auto transcript = std::find_if(
        harness.events.begin(), call, [](const GeminiLiveEvent& event) { return event.kind == Kind::inputTranscript; });
    EXPECT_NE(transcript, call) << "the transcription goes before the tool call";
}

TEST(GeminiLivePeerReplies, AToolResponseTriggersOnlyForItsCallIdAndARepeatingReplyRunsEachTime)
{
    LiveClientHarness harness;
    GeminiLivePeer::Script script;
    script.replies.push_back(Reply::onToolResponse(
        QStringLiteral("call-2"),
        {GeminiLivePeer::toolCall(QStringLiteral("call-3"), QStringLiteral("finish_task"), {{"summary", "Done"}})}));
    Reply everyText{QStringLiteral("realtimeInput.text"),
                    std::nullopt,
                    {Action::text(R"({"serverContent":{"turnComplete":true}})")},
                    true};
    script.replies.push_back(everyText);
    harness.peer.addScript(script);
    ASSERT_TRUE(harness.connectReady());

    harness.client.sendToolResponse(QStringLiteral("call-1"), QStringLiteral("ask_user"), OrderedJson{{"ok", true}},
                                    std::nullopt);
    harness.client.sendRealtimeText(QStringLiteral("one"));
    harness.client.sendRealtimeText(QStringLiteral("two"));
    ASSERT_TRUE(pumpUntil([&] { return harness.count(Kind::turnComplete) == 2; }));
    EXPECT_EQ(harness.count(Kind::toolCall), 0);

    harness.client.sendToolResponse(QStringLiteral("call-2"), QStringLiteral("submit_workflow_plan"),
                                    OrderedJson{{"ok", true}}, std::nullopt);
    ASSERT_TRUE(pumpUntil([&] { return harness.count(Kind::toolCall) == 1; }));
    EXPECT_EQ(harness.events.back().callId, QStringLiteral("call-3"));
}

struct MatchCase {
    const char* name;
    const char* frame;
    const char* keyPath;
    std::optional<nlohmann::json> equals;
    bool matches;
};

void PrintTo(const MatchCase& c, std::ostream* out)
{
    *out << c.name;
}

class GeminiLivePeerMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(GeminiLivePeerMatch, FollowsTheKeyPathThroughObjectsAndLists)
{
    const MatchCase& c = GetParam();
    EXPECT_EQ(GeminiLivePeer::matches(QByteArray(c.frame), QString::fromLatin1(c.keyPath), c.equals), c.matches);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, GeminiLivePeerMatch,
    ::testing::Values(MatchCase{"valueEqual", R"({"a":{"b":true}})", "a.b", nlohmann::json(true), true},
                      MatchCase{"valueDiffers", R"({"a":{"b":false}})", "a.b", nlohmann::json(true), false},
                      MatchCase{"anyValue", R"({"a":{"b":0}})", "a.b", std::nullopt, true},
                      MatchCase{"keyMissing", R"({"a":{}})", "a.b", std::nullopt, false},
                      MatchCase{"secondListItem", R"({"r":{"f":[{"id":"x"},{"id":"y"}]}})", "r.f.id",
                                nlohmann::json("y"), true},
                      MatchCase{"noListItem", R"({"r":{"f":[{"id":"x"}]}})", "r.f.id", nlohmann::json("y"), false},
                      MatchCase{"scalarOnTheWay", R"({"a":3})", "a.b", std::nullopt, false},
                      MatchCase{"notJson", "a.b", "a.b", std::nullopt, false}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace diruzu
