// Voice turns as the user makes them: Control+Option held and released and
// Escape pressed, through the push-to-talk monitor's event tap, and the
// hands-free starts of the radial switcher and the menu bar.

#include "CompanionVoiceTestSupport.h"

namespace diruzu {
namespace {

using namespace diruzu::testing;
using namespace eventflags;

constexpr std::uint16_t kEscape = 53;
const QString kStillConnecting = QStringLiteral("Still connecting \u2014 hold Ctrl+Option until the waveform appears.");
const QString kHoldWhileSpeaking = QStringLiteral("Hold Ctrl+Option while you speak");

struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& caseInfo) const
    {
        return caseInfo.param.name;
    }
};

class VoiceTurnTest : public CompanionVoiceTest {
protected:
    void holdPushToTalk(Nanoseconds duration)
    {
        desktop.userPressesModifiers(control | option);
        pumpEvents();
        advance(duration);
        pumpEvents();
        desktop.userPressesModifiers(0);
        pumpEvents();
    }
    void pressEscape()
    {
        desktop.userPressesKey(kEscape, 0);
        pumpEvents();
    }
};

struct HoldCase {
    std::string name;
    bool connectedFirst = false;
    int holdMilliseconds = 0;
    QString notice;
};

void PrintTo(const HoldCase& c, std::ostream* out)
{
    *out << c.name;
}

class PushToTalkTable : public VoiceTurnTest, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(PushToTalkTable, TheReleaseEndsTheHoldAsLongAsItWas)
{
    const HoldCase& c = GetParam();
    CompanionManager& coordinator = startVoiceCoordinator();
    if (c.connectedFirst) {
        ASSERT_TRUE(connectSession());
    } else {
        peer.addScript({false, GeminiLivePeer::SetupReply::held, {}});
    }

    holdPushToTalk(std::chrono::milliseconds(c.holdMilliseconds));
    EXPECT_EQ(coordinator.onboardingPromptText(), c.notice);
    EXPECT_FALSE(coordinator.voiceTurnInputStyleWaitingForSessionStart().has_value());
    if (c.connectedFirst) {
        const bool discarded = c.holdMilliseconds < 150;
        const QString ending = discarded ? QStringLiteral("discarded") : QStringLiteral("sent");
        EXPECT_EQ(consoleLinesContaining(QStringLiteral("User turn ") + ending).size(), 1);
        return;
    }
    EXPECT_EQ(coordinator.voiceState(), CompanionVoiceState::idle);
    // The start goes on and begins no turn; the idle close is armed instead.
    ASSERT_TRUE(pumpUntil([&] { return peer.connectionCount() == 1 && !peer.connection(0).frames.empty(); }));
    peer.perform(0, {GeminiLivePeer::Action::setupComplete()});
    ASSERT_TRUE(pumpUntil([&] { return !coordinator.isVoiceStartInProgress(); }));
    EXPECT_TRUE(session()->isActive());
    EXPECT_FALSE(session()->isUserTurnInProgress());
    EXPECT_TRUE(coordinator.isIdleVoiceSessionDisconnectPending());
    pumpEvents();
    EXPECT_EQ(coordinator.voiceState(), CompanionVoiceState::idle);
}

INSTANTIATE_TEST_SUITE_P(PushToTalk, PushToTalkTable,
                         ::testing::Values(HoldCase{"QuickTapWhileConnected", true, 100, kHoldWhileSpeaking},
                                           HoldCase{"LongHoldWhileConnected", true, 2000, QString()},
                                           HoldCase{"LongHoldBeforeConnecting", false, 2000, kStillConnecting},
                                           HoldCase{"QuickTapBeforeConnecting", false, 100, QString()}),
                         CaseName());

TEST_F(VoiceTurnTest, EscapeStopsOnlyATurnThatWaitsOrRuns)
{
    CompanionManager& coordinator = startVoiceCoordinator();
    log.clear();
    pressEscape();
    EXPECT_TRUE(log.isEmpty()) << log.join(QLatin1Char(',')).toStdString();

    peer.addScript({false, GeminiLivePeer::SetupReply::held, {}});
    coordinator.startVoiceTurn(QStringLiteral("radial speak"), CompanionManager::VoiceTurnInputStyle::handsFree);
    ASSERT_EQ(coordinator.voiceState(), CompanionVoiceState::listening);
    ASSERT_TRUE(coordinator.isVoiceStartInProgress());
    pressEscape();
    EXPECT_EQ(coordinator.voiceState(), CompanionVoiceState::idle);
    EXPECT_FALSE(coordinator.voiceTurnInputStyleWaitingForSessionStart().has_value());
    EXPECT_TRUE(log.contains(QStringLiteral("detector idle release")));
    // The cancelled start unwinds without a word and opens nothing.
    ASSERT_TRUE(pumpUntil([&] { return !coordinator.isVoiceStartInProgress(); }));
    EXPECT_FALSE(session()->isActive());
    EXPECT_TRUE(consoleLinesContaining(QStringLiteral("Failed to start session")).isEmpty());
    EXPECT_EQ(coordinator.onboardingPromptText(), QString());
}

TEST_F(VoiceTurnTest, APressBeforeOnboardingOnlyShowsTheNotice)
{
    settings.setValue(boolSettingKey(BoolSetting::hasCompletedModeSetup), PropertyValue(false));
    CompanionManager& coordinator = startVoiceCoordinator();
    desktop.userMovesPointer(Point{300, 300});
    desktop.userPressesModifiers(control | option);
    pumpEvents();
    EXPECT_EQ(coordinator.onboardingPromptText(), QStringLiteral("Finish setup from the Diruzu menu bar icon."));
    EXPECT_FALSE(coordinator.lastHoverWindowContext().has_value());
    EXPECT_TRUE(consoleLinesContaining(QStringLiteral("[Target]")).isEmpty());
    EXPECT_EQ(sessionsMade, 0);
    EXPECT_EQ(coordinator.voiceState(), CompanionVoiceState::idle);
}

TEST_F(VoiceTurnTest, ASecondHandsFreeStartEndsTheTurn)
{
    CompanionManager& coordinator = startVoiceCoordinator();
    ASSERT_TRUE(connectSession());
    coordinator.startVoiceTurn(QStringLiteral("radial speak"), CompanionManager::VoiceTurnInputStyle::handsFree);
    ASSERT_TRUE(session()->isUserTurnInProgress());
    const int connections = peer.connectionCount();

    coordinator.startVoiceTurn(QStringLiteral("menu bar"), CompanionManager::VoiceTurnInputStyle::handsFree);
    EXPECT_FALSE(session()->isActive());
    EXPECT_FALSE(session()->isUserTurnInProgress());
    EXPECT_EQ(coordinator.voiceState(), CompanionVoiceState::idle);
    EXPECT_FALSE(coordinator.isVoiceStartInProgress());
    pumpEvents();
    EXPECT_EQ(peer.connectionCount(), connections);
}

TEST_F(VoiceTurnTest, AHoldDuringATypedTaskEndsItAfterTheHoverIsCaptured)
{
    CompanionManager& coordinator = startVoiceCoordinator();
    ASSERT_TRUE(connectSession());
    ASSERT_TRUE(coordinator.submitTextCommand(QStringLiteral("open mail")));
    qsizetype hoverLinesAtDismissal = -1;
    notificationCenter.addObserver(
        companionnotification::diruzuDismissPanel, &coordinator, [&](const QString&, const QVariantMap&) {
            hoverLinesAtDismissal = consoleLinesContaining(QStringLiteral("[Target] user's app")).size();
        });
    desktop.userMovesPointer(Point{300, 300});
    desktop.userPressesModifiers(control | option);
    pumpEvents();
    EXPECT_FALSE(coordinator.isTextCommandRunning());
    EXPECT_EQ(coordinator.textCommandActivityText(), std::nullopt);
    EXPECT_EQ(hoverLinesAtDismissal, 1);
    EXPECT_TRUE(session()->isUserTurnInProgress());
}

TEST_F(VoiceTurnTest, TheIdleCloseWaitsLongerWhileAQuestionWaits)
{
    CompanionManager& coordinator = startVoiceCoordinator();
    ASSERT_TRUE(connectSession());
    coordinator.startVoiceTurn(QStringLiteral("radial speak"), CompanionManager::VoiceTurnInputStyle::handsFree);
    ASSERT_NE(coordinator.voiceTaskLoop(), nullptr);
    coordinator.voiceTaskLoop()->finish(VoiceTaskLoop::Outcome::needsUser(QStringLiteral("Which account?")), false);
    ASSERT_EQ(coordinator.voiceQuestionAwaitingAnswer(), QStringLiteral("Which account?"));
    session()->endUserTurn(false);
    session()->finishUserTurn();
    coordinator.handleUserTurnFinished();

    for (int second = 1; second <= 120; ++second) {
        advance(std::chrono::seconds(1));
        pumpEvents();
        if (second == 119) {
            EXPECT_TRUE(session()->isActive());
        }
    }
    EXPECT_FALSE(session()->isActive());
    EXPECT_EQ(consoleLinesContaining(QStringLiteral("[GeminiLive] Closing idle voice session")).size(), 1);
}

}  // namespace
}  // namespace diruzu
