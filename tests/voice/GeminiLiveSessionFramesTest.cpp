// Screen frames, ordered turns and typed turns on the two-display virtual
// desktop with perception's real capture: which frames go out and when, the
// memory of models that drop inline screenshots, and the element list with
// its screen text.
#include "LiveSessionHarness.h"

#include <QThreadPool>

#include <gtest/gtest.h>

namespace diruzu {
namespace {

using namespace diruzu::testing;
using json::Json;
using Action = GeminiLivePeer::Action;
using Kind = GeminiLiveEvent::Kind;

const QString kRefusedKey =
    QStringLiteral("geminiOrderedFramesRefused.") + QString::fromLatin1(kDefaultGeminiLiveModel);

class Frames : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(harness.start()); }

    int videoFrames(int index = 0) const { return harness.messageKinds(index).count(QStringLiteral("video")); }
    // The peer reads over a real socket: a frame sent may not have arrived
    // yet, so wait for the count to reach `expected` before comparing.
    int videoFramesOnceArrived(int expected)
    {
        pumpUntil([&] { return videoFrames() >= expected; });
        return videoFrames();
    }

    // Lets the start's own frame task and the workers it waits on finish.
    // The first capture is waited for (a busy machine can take seconds to
    // render both displays), then until no worker runs and what the last
    // ones woke has run without handing the workers anything new.
    void settle()
    {
        pumpUntil([&] {
            return harness.session->latestCapture().has_value() || !harness.session->isScreenshotStreamingEnabled();
        });
        QThreadPool& workers = *QThreadPool::globalInstance();
        pumpUntil([&] {
            if (workers.activeThreadCount() > 0) {
                return false;
            }
            pumpEvents();
            return workers.activeThreadCount() == 0;
        });
    }

    // A frame update as the 3 s timer runs it, awaited: its capture is taken
    // on workers, and an update still in flight makes the next one a no-op.
    void tick()
    {
        const auto takenAt = [&] {
            const auto& capture = harness.session->latestCapture();
            return capture ? capture->captureTimestamp : QDateTime();
        };
        const QDateTime before = takenAt();
        harness.advance(GeminiLiveSession::screenshotUpdateInterval);
        pumpUntil([&] { return takenAt() != before; });
        settle();
    }

    vd::VirtualDesktopControl& desktop() { return harness.mac->control(); }

    LiveSessionHarness harness;
};

TEST_F(Frames, outsideAUserTurnOnlyTheLatestCaptureIsKept)
{
    settle();
    ASSERT_TRUE(harness.session->latestCapture().has_value());
    EXPECT_EQ(videoFrames(), 0);
}

TEST_F(Frames, twoDisplaysOnlyTheFirstIsSentAndAnUnchangedScreenOnce)
{
    settle();
    harness.session->beginUserTurn(false);
    tick();
    tick();
    EXPECT_EQ(videoFramesOnceArrived(1), 1);
    ASSERT_TRUE(harness.session->latestCapture());
    EXPECT_EQ(harness.session->latestCapture()->label,
              QStringLiteral("screen 1 of 2 — cursor is on this screen (primary focus)"));

    // A window over the left half changes the picture well past 6 bits.
    vd::VirtualWindow panel;
    panel.pid = 200;
    panel.title = QStringLiteral("Compose");
    panel.boundsTopLeft = Rect(0, 25, 720, 875);
    desktop().addWindow(panel);
    tick();
    EXPECT_EQ(videoFramesOnceArrived(2), 2);
}

TEST_F(Frames, aPendingToolCallHoldsTimerFramesButNotTheFrameAfterAnAction)
{
    settle();
    harness.session->callbacks.onAskUser = [this](QString, QString) -> Task<json::OrderedJson> {
        co_await harness.clock.sleepFor(std::chrono::hours(1));
        co_return json::OrderedJson::object();
    };
    harness.session->beginUserTurn(false);
    harness.session->handle(
        GeminiLiveEvent::toolCall(QStringLiteral("c1"), QStringLiteral("ask_user"), Json{{"question", "Which?"}}));
    tick();
    EXPECT_EQ(videoFrames(), 0);
    auto sending = harness.session->sendScreenshot();
    ASSERT_TRUE(harness.finish(sending));
    EXPECT_TRUE(sending.result().has_value());
    EXPECT_EQ(videoFramesOnceArrived(1), 1);
}

TEST_F(Frames, privacyModeSendsNothingAndKeepsOnlyAHandedCapture)
{
    settle();
    harness.session->setScreenshotStreamingEnabled(false);
    EXPECT_FALSE(harness.session->latestCapture().has_value());
    harness.session->beginUserTurn(false);
    auto updating = harness.session->sendScreenContextFrame();
    ASSERT_TRUE(harness.finish(updating));
    EXPECT_FALSE(harness.session->latestCapture().has_value());

    CompanionScreenCapture handed;
    handed.label = QStringLiteral("Screen 1");
    handed.imageData = QByteArrayLiteral("not a jpeg");
    EXPECT_EQ(harness.session->sendCapturedScreenshot(handed), handed);
    EXPECT_EQ(harness.session->latestCapture(), handed);
    pumpEvents();
    EXPECT_EQ(videoFrames(), 0);
    // The model is told once, as realtime text.
    ASSERT_TRUE(pumpUntil([&] { return harness.messageKinds(0).contains(QStringLiteral("text")); }));
    EXPECT_EQ(QString::fromStdString(harness.messagesAfterSetup(0).back()["realtimeInput"]["text"].get<std::string>()),
              GeminiLiveSession::privacyNoteWhenSwitchedOff);
}

TEST_F(Frames, aTurnQueuedJustBeforeAStopIsNotSentAfterTheNextStart)
{
    settle();
    harness.session->sendClientTurnWithFrame(QStringLiteral("stale turn"), std::nullopt);
    harness.session->stop();
    ASSERT_TRUE(harness.start());
    harness.advance(std::chrono::seconds(1));
    settle();
    EXPECT_FALSE(harness.messageKinds(0).contains(QStringLiteral("clientContent")));
    EXPECT_FALSE(harness.messageKinds(1).contains(QStringLiteral("clientContent")));
}

TEST_F(Frames, anOrderedTurnWaitsFourTenthsOfASecondAfterTheLastFrame)
{
    settle();
    harness.session->beginUserTurn(false);
    settle();
    auto sending = harness.session->sendScreenshot();
    ASSERT_TRUE(harness.finish(sending));
    ASSERT_EQ(videoFramesOnceArrived(1), 1);
    harness.session->sendClientTurnWithFrame(QStringLiteral("step result"), sending.result());
    settle();
    EXPECT_FALSE(harness.messageKinds(0).contains(QStringLiteral("clientContent+image")));
    harness.advance(std::chrono::milliseconds(400));
    ASSERT_TRUE(pumpUntil([&] { return harness.messageKinds(0).contains(QStringLiteral("clientContent+image")); }));
}

// MARK: - Models that drop inline screenshots

struct LossCase {
    std::string name;
    std::optional<Action> loss;
    Nanoseconds after{};
    bool serverEventFirst = false;
    bool refused = false;
};

void PrintTo(const LossCase& c, std::ostream* out)
{
    *out << c.name;
}

class OrderedFrameRefusal : public Frames, public ::testing::WithParamInterface<LossCase> {};

TEST_P(OrderedFrameRefusal, isRememberedOnlyForALossSoonAfterAnInlineFrame)
{
    settle();
    ASSERT_TRUE(harness.session->latestCapture());
    CompanionScreenCapture frame = *harness.session->latestCapture();
    harness.session->deliverClientTurn(QStringLiteral("with a frame"), frame);
    ASSERT_TRUE(pumpUntil([&] { return harness.messageKinds(0).contains(QStringLiteral("clientContent+image")); }));
    if (GetParam().serverEventFirst) {
        harness.session->handle(GeminiLiveEvent::simple(Kind::modelProgress));
    }
    harness.advance(GetParam().after);
    harness.peer.perform(0, {*GetParam().loss});
    ASSERT_TRUE(pumpUntil([&] { return !harness.linesContaining(QStringLiteral("Unexpected disconnect")).isEmpty(); }));
    pumpEvents();

    EXPECT_EQ(harness.settings.value(kRefusedKey).has_value(), GetParam().refused);
    EXPECT_EQ(harness.events.named(QStringLiteral("ordered_frames_refused"), QStringLiteral("voice_session")).size(),
              GetParam().refused ? 1u : 0u);
    EXPECT_EQ(harness.session->deliversStepResultsAsOrderedTurns(), false);
    if (GetParam().refused) {
        // From now on turns carry text only.
        harness.session->deliverClientTurn(QStringLiteral("text only"), frame);
        EXPECT_EQ(harness.settings.value(kRefusedKey), PropertyValue(true));
    }
}

// Only a close that refuses the request itself marks the model for good; a
// drop or one of the service's passing closes right after an inline frame
// used to turn inline frames off for ever.
INSTANTIATE_TEST_SUITE_P(
    Losses, OrderedFrameRefusal,
    ::testing::Values(LossCase{"invalidArgumentAtThreeSeconds",
                               Action::close(1007, QStringLiteral("Request contains an invalid argument.")),
                               std::chrono::seconds(3), false, true},
                      LossCase{"locationAtThreeSeconds",
                               Action::close(1007, QStringLiteral("User location is not supported for the API use.")),
                               std::chrono::seconds(3), false, false},
                      LossCase{"notFoundAtThreeSeconds", Action::close(1008, QStringLiteral("not found")),
                               std::chrono::seconds(3), false, false},
                      LossCase{"goingAwayAtThreeSeconds", Action::close(1001, QString()), std::chrono::seconds(3),
                               false, false},
                      LossCase{"internalErrorAtThreeSeconds", Action::close(1011, QStringLiteral("bad")),
                               std::chrono::seconds(3), false, false},
                      LossCase{"dropAtThreeSeconds", Action::drop(), std::chrono::seconds(3), false, false},
                      LossCase{"invalidArgumentAtSixSeconds", Action::close(1007, QStringLiteral("bad")),
                               std::chrono::seconds(6), false, false},
                      LossCase{"invalidArgumentAfterAServerEvent", Action::close(1007, QStringLiteral("bad")),
                               std::chrono::seconds(3), true, false}),
    CaseName());

TEST_F(Frames, aCloseDuringAReconnectionsSetupIsNoOrderedFrameRefusal)
{
    settle();
    ASSERT_TRUE(harness.session->latestCapture());
    CompanionScreenCapture frame = *harness.session->latestCapture();
    harness.session->deliverClientTurn(QStringLiteral("with a frame"), frame);
    ASSERT_TRUE(pumpUntil([&] { return harness.messageKinds(0).contains(QStringLiteral("clientContent+image")); }));
    harness.peer.addScript({false, GeminiLivePeer::SetupReply::never, {Action::close(1007, QStringLiteral("no"))}});
    auto restarting = harness.session->restartAfterModelStall();
    ASSERT_TRUE(harness.finishAdvancing(restarting, std::chrono::milliseconds(100), std::chrono::seconds(10)));
    pumpEvents();
    EXPECT_TRUE(harness.session->isActive());
    EXPECT_EQ(harness.peer.connectionCount(), 3);
    EXPECT_FALSE(harness.settings.value(kRefusedKey).has_value());
}

TEST_F(Frames, stepResultsGoAsOrderedTurnsOnlyWhenAskedAndAllowed)
{
    EXPECT_FALSE(harness.session->deliversStepResultsAsOrderedTurns());
    harness.settings.setValue(QStringLiteral("stepResultDelivery"), QStringLiteral("orderedTurn"));
    EXPECT_TRUE(harness.session->deliversStepResultsAsOrderedTurns());
    harness.session->setScreenshotStreamingEnabled(false);
    EXPECT_FALSE(harness.session->deliversStepResultsAsOrderedTurns());
}

// MARK: - Typed turns and the element list

QString clientText(const Json& message)
{
    const Json& parts = message["clientContent"]["turns"][0]["parts"];
    return QString::fromStdString(parts.back()["text"].get<std::string>());
}

struct TypedCase {
    std::string name;
    bool sixthMark = false;
    bool ocrTargets = false;
    bool expectsScreenText = false;
};

void PrintTo(const TypedCase& c, std::ostream* out)
{
    *out << c.name;
}

class TypedTurns : public Frames, public ::testing::WithParamInterface<TypedCase> {};

TEST_P(TypedTurns, carryTheElementListAndScreenTextOnlyForAnAlmostEmptyTree)
{
    settle();
    if (GetParam().sixthMark) {
        vd::ElementKey windowElement = 0;
        for (const WindowId window : desktop().windowOrder()) {
            if (desktop().window(window)->pid == 200) {
                windowElement = desktop().window(window)->element;
            }
        }
        vd::VirtualElement button;
        button.attributes[QStringLiteral("AXRole")] = QStringLiteral("AXButton");
        button.attributes[QStringLiteral("AXTitle")] = QStringLiteral("Flag");
        button.hasFrame = true;
        button.frameTopLeft = Rect(400, 400, 80, 30);
        desktop().addElement(windowElement, button);
    }
    if (GetParam().ocrTargets) {
        harness.targetCache->store({Json{{"bbox", {100, 300, 260, 330}}, {"label", "Inbox (3)"}, {"source", "ocr"}},
                                    Json{{"bbox", {100, 400, 260, 430}}, {"label", "Sent"}, {"source", "ocr"}},
                                    Json{{"bbox", {500, 500, 600, 600}}, {"label", ""}, {"source", "yolo"}}},
                                   Size(1440, 900), Rect(0, 0, 1440, 900));
    }
    harness.lastExternalApplication = harness.mac->services().workspace->runningApplication(200);

    auto typing = harness.session->sendTypedUserTurn(QStringLiteral("Archive the first mail"));
    ASSERT_TRUE(harness.finish(typing));
    harness.advance(std::chrono::milliseconds(400));
    ASSERT_TRUE(pumpUntil([&] { return harness.messageKinds(0).contains(QStringLiteral("clientContent+image")); }));

    QString text;
    for (const Json& message : harness.messagesAfterSetup(0)) {
        if (message.contains("clientContent")) {
            text = clientText(message);
        }
    }
    const QStringList sections = text.split(QStringLiteral("\n\n"));
    ASSERT_EQ(sections.size(), 2) << text.toStdString();
    EXPECT_EQ(sections[0], QStringLiteral("Archive the first mail"));
    EXPECT_TRUE(sections[1].startsWith(GeminiLiveSession::elementListPreamble + QStringLiteral("[1 button:Reply]")))
        << sections[1].toStdString();
    EXPECT_EQ(sections[1].contains(GeminiLiveSession::screenTextPreamble), GetParam().expectsScreenText);
    if (GetParam().expectsScreenText) {
        EXPECT_TRUE(sections[1].endsWith(GeminiLiveSession::screenTextPreamble
                                         + QStringLiteral("[text:Inbox (3)] [text:Sent]")));
    }
    EXPECT_EQ(harness.linesContaining(QStringLiteral("⌨️")),
              QStringList{QStringLiteral("[GeminiLiveSession] ⌨️ Typed user turn sent (22 characters)")});

    const auto& marks = harness.session->latestMarksForJevAdvice();
    ASSERT_GE(marks.size(), 5u);
    EXPECT_EQ(marks.front(),
              (JevNextStepAdvice::Mark{QStringLiteral("[button:Reply]"), QStringLiteral("button"),
                                       QStringLiteral("Reply"), QStringLiteral("top left")}));
    EXPECT_EQ(marks.size(), GetParam().sixthMark ? 6u : (GetParam().ocrTargets ? 7u : 5u));
    if (GetParam().ocrTargets && !GetParam().sixthMark) {
        EXPECT_EQ(marks.back().markText, QStringLiteral("[text:Sent]"));
        EXPECT_EQ(marks.back().roleWord, QStringLiteral("text"));
    }
}

INSTANTIATE_TEST_SUITE_P(Marks, TypedTurns,
                         ::testing::Values(TypedCase{"fiveMarksWithScreenText", false, true, true},
                                           TypedCase{"sixMarksWithoutScreenText", true, true, false},
                                           TypedCase{"fiveMarksNothingRead", false, false, false}),
                         CaseName());

TEST_F(Frames, aForcedElementListIsReturnedEvenWhenUnchanged)
{
    settle();
    harness.lastExternalApplication = harness.mac->services().workspace->runningApplication(200);
    for (const auto& [force, returned] :
         std::vector<std::pair<bool, bool>>{{false, true}, {false, false}, {true, true}}) {
        auto listing = harness.session->setOfMarksTextIfChanged(force);
        ASSERT_TRUE(harness.finish(listing));
        EXPECT_EQ(listing.result().has_value(), returned) << force;
    }
}

}  // namespace
}  // namespace diruzu
