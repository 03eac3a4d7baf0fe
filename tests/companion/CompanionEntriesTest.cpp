// Control+K and the radial switcher through the real shortcut taps of the
// everyday desktop: the switcher's sectors and dead zone, showing and hiding
// it, what each choice starts, and the text command panel's opening steps.

#include "CompanionTestSupport.h"
#include "perception/NativeElementDetector.h"

#include <atomic>
#include <cmath>
#include <numbers>

namespace diruzu {
namespace {

using namespace diruzu::testing;
using namespace eventflags;

// The built-in display is 982 points high.
constexpr double kScreenHeight = 982;
constexpr std::uint16_t kKeyK = 40;
// Over TextEdit's document.
constexpr Point kChordPointTopLeft{400, 400};

const QString kHighlightNotice = QStringLiteral("Hold Ctrl+Shift and drag to highlight");
const QString kFinishSetupNotice = QStringLiteral("Finish setup from the Diruzu menu bar icon.");

// ---------------------------------------------------------------- sectors

struct SectorCase {
    const char* name;
    double dx;
    double dy;  // up is positive (AppKit)
    std::optional<RadialInputOption> expected;
};

void PrintTo(const SectorCase& c, std::ostream* out)
{
    *out << c.name;
}

class RadialSectors : public ::testing::TestWithParam<SectorCase> {};

TEST_P(RadialSectors, ChoosesByAngleOutsideTheDeadZone)
{
    // At the origin, so that the offsets reach the angle unrounded.
    const SectorCase& c = GetParam();
    const Point center{0, 0};
    EXPECT_EQ(CompanionManager::radialInputOption(Point{center.x + c.dx, center.y + c.dy}, center), c.expected);
}

const double kRootThree = std::sqrt(3.0);

INSTANTIATE_TEST_SUITE_P(
    Angles, RadialSectors,
    ::testing::Values(SectorCase{"exactly30DegreesSpeaks", 30 * kRootThree, 30, RadialInputOption::speak},
                      SectorCase{"straightUpSpeaks", 0, 60, RadialInputOption::speak},
                      SectorCase{"exactlyMinus90DegreesTypes", 0, -60, RadialInputOption::type},
                      SectorCase{"rightTypes", 60, 0, RadialInputOption::type},
                      SectorCase{"29DegreesTypes", 60 * std::cos(29 * std::numbers::pi / 180),
                                 60 * std::sin(29 * std::numbers::pi / 180), RadialInputOption::type},
                      SectorCase{"151DegreesHighlights", 60 * std::cos(151 * std::numbers::pi / 180),
                                 60 * std::sin(151 * std::numbers::pi / 180), RadialInputOption::highlight},
                      SectorCase{"leftHighlights", -60, 0, RadialInputOption::highlight},
                      SectorCase{"minus91DegreesHighlights", 60 * std::cos(-91 * std::numbers::pi / 180),
                                 60 * std::sin(-91 * std::numbers::pi / 180), RadialInputOption::highlight},
                      SectorCase{"theCentreIsNothing", 0, 0, std::nullopt},
                      SectorCase{"justInsideTheDeadZone", 0, 23.9, std::nullopt},
                      SectorCase{"theDeadZoneDiagonally", 16, -16, std::nullopt},
                      SectorCase{"onTheDeadZoneEdge", 0, 24, RadialInputOption::speak}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// ---------------------------------------------------------------- the coordinator

// One line of text wherever it looks, counted.
class OneLineRecognizer final : public TextRecognizer {
public:
    std::vector<RecognizedTextObservation> recognizeText(const QImage&, const TextRecognitionRequest&) override
    {
        ++calls;
        return {{Rect(0.4, 0.4, 0.2, 0.05), {{QStringLiteral("Ready"), 0.95f}}}};
    }
    std::atomic<int> calls{0};
};

class CompanionEntriesTest : public CompanionTest {
protected:
    CompanionEntriesTest() : CompanionTest(kDefaultScenario)
    {
        notificationCenter.addObserver(
            companionnotification::diruzuDismissPanel, &context,
            [this](const QString&, const QVariantMap&) { log.append(QStringLiteral("dismissPanel")); });
    }
    ~CompanionEntriesTest() override
    {
        coordinatorOwner.reset();
        if (NativeElementDetector::isSharedInstalled()) {
            NativeElementDetector::releaseShared();
        }
    }

    CompanionManager& startCoordinator(bool onboarded)
    {
        if (onboarded) {
            settings.setValue(QStringLiteral("hasCompletedModeSetup"), PropertyValue(true));
        }
        CompanionManager& coordinator = makeCoordinator();
        coordinator.start();
        pumpEvents();
        log.clear();
        return coordinator;
    }

    void pressControlK()
    {
        desktop.userPressesModifiers(control);
        desktop.userPressesKey(kKeyK, control, QStringLiteral("k"));
        desktop.userPressesModifiers(0);
        pumpEvents();
    }

    // The user holds Control+Option+Command at the chord point, moves
    // through `movesUpRight` (AppKit offsets from the chord point) and lets
    // go where the last move ended.
    void radialChord(const std::vector<Point>& movesUpRight, bool release = true)
    {
        desktop.userMovesPointer(kChordPointTopLeft);
        pumpEvents();
        desktop.userPressesModifiers(control | option | command);
        pumpEvents();
        for (const Point& offset : movesUpRight) {
            desktop.userMovesPointer(Point{kChordPointTopLeft.x + offset.x, kChordPointTopLeft.y - offset.y});
            pumpEvents();
        }
        if (release) {
            desktop.userPressesModifiers(0);
            pumpEvents();
        }
    }

    static Point chordPointAppKit() { return Point{kChordPointTopLeft.x, kScreenHeight - kChordPointTopLeft.y}; }

    QObject context;
};

TEST_F(CompanionEntriesTest, TheSwitcherFollowsThePointerAndHidesOnRelease)
{
    grantEverything();
    CompanionManager& coordinator = startCoordinator(true);
    radialChord({{60, 0}}, false);
    EXPECT_TRUE(coordinator.isRadialInputSwitcherVisible());
    EXPECT_EQ(coordinator.radialInputSwitcherCenter(), chordPointAppKit());
    EXPECT_EQ(coordinator.highlightedRadialInputOption(), RadialInputOption::type);
    EXPECT_EQ(log, QStringList{"dismissPanel"}) << "the overlay was already up";

    desktop.userMovesPointer(Point{kChordPointTopLeft.x - 60, kChordPointTopLeft.y});
    pumpEvents();
    EXPECT_EQ(coordinator.highlightedRadialInputOption(), RadialInputOption::highlight);
    desktop.userMovesPointer(Point{kChordPointTopLeft.x + 5, kChordPointTopLeft.y - 5});
    pumpEvents();
    EXPECT_EQ(coordinator.highlightedRadialInputOption(), std::nullopt) << "back in the dead zone";

    desktop.userPressesModifiers(0);
    pumpEvents();
    EXPECT_FALSE(coordinator.isRadialInputSwitcherVisible());
    EXPECT_EQ(coordinator.radialInputSwitcherCenter(), std::nullopt);
    EXPECT_EQ(coordinator.highlightedRadialInputOption(), std::nullopt);
    EXPECT_EQ(log, QStringList{"dismissPanel"}) << "released in the dead zone: no choice";
    EXPECT_FALSE(coordinator.showOnboardingPrompt());
}

TEST_F(CompanionEntriesTest, ReleasedSixtyPointsUpStartsARadialSpeakTurn)
{
    grantEverything();
    CompanionManager& coordinator = startCoordinator(true);
    PublishedRecorder published(coordinator);
    radialChord({{0, 60}});
    EXPECT_FALSE(coordinator.isRadialInputSwitcherVisible());
    // The turn begins with the hover context under its reason and asks for a
    // session: this coordinator has none to give, so the start says so.
    EXPECT_TRUE(console.contains(QStringLiteral("[Target] user's app under radial speak: com.apple.TextEdit")));
    EXPECT_TRUE(console.contains(QStringLiteral("[GeminiLive] Failed to start session")));
    EXPECT_TRUE(published.names.contains(QStringLiteral("voiceState")));
    EXPECT_FALSE(log.contains(QStringLiteral("showPanel")));
}

TEST_F(CompanionEntriesTest, ReleasedToTheRightOpensTheTextCommand)
{
    grantEverything();
    CompanionManager& coordinator = startCoordinator(true);
    const QUuid focusBefore = coordinator.textCommandFocusRequest();
    radialChord({{60, -20}});
    EXPECT_EQ(log, (QStringList{"dismissPanel", "dismissPanel", "showPanel"}));
    EXPECT_NE(coordinator.textCommandFocusRequest(), focusBefore);
}

TEST_F(CompanionEntriesTest, ChoosingHighlightShowsTheHintAndPaintsNothingYet)
{
    grantEverything();
    CompanionManager& coordinator = startCoordinator(true);
    radialChord({{-60, -10}});
    EXPECT_TRUE(coordinator.showOnboardingPrompt());
    EXPECT_EQ(coordinator.onboardingPromptText(), kHighlightNotice);
    EXPECT_TRUE(console.contains(QStringLiteral("[Target] user's app under radial highlight: com.apple.TextEdit")));
    EXPECT_FALSE(coordinator.isFocusHighlightActive());
    EXPECT_TRUE(coordinator.focusHighlightGlobalPoints().empty());

    advance(CompanionManager::noticeDuration(kHighlightNotice));
    EXPECT_FALSE(coordinator.showOnboardingPrompt());
    desktop.userPressesModifiers(control | shift);
    pumpEvents();
    EXPECT_TRUE(coordinator.isFocusHighlightActive()) << "the stroke begins with Control+Shift";
}

TEST_F(CompanionEntriesTest, TheChordShowsAHiddenOverlayWithoutTheWelcome)
{
    // Setup done, but the screen content probe not yet confirmed: no overlay at start.
    keychain.save(QStringLiteral("gemini-key"), QString::fromLatin1(KeychainStore::kGeminiAccount));
    keychain.save(QStringLiteral("jev-key"), QString::fromLatin1(KeychainStore::kJevAccount));
    CompanionManager& coordinator = startCoordinator(true);
    ASSERT_FALSE(coordinator.isOverlayVisible());
    settings.setValue(QStringLiteral("hasScreenContentPermission"), PropertyValue(true));
    advance(CompanionManager::kPermissionPollInterval);
    pumpEvents();
    ASSERT_TRUE(coordinator.hasRequiredScreenPermissions());
    ASSERT_FALSE(coordinator.isOverlayVisible());

    radialChord({}, false);
    EXPECT_TRUE(coordinator.isOverlayVisible());
    EXPECT_EQ(log,
              (QStringList{"hasShownOverlayBefore yes", "showOverlay 1 screens, shown before yes", "dismissPanel"}));
}

TEST_F(CompanionEntriesTest, WithoutSetupTheChordShowsNoOverlayAndSpeakIsRefused)
{
    grantEverything();
    CompanionManager& coordinator = startCoordinator(false);
    radialChord({{0, 60}});
    EXPECT_FALSE(coordinator.isOverlayVisible());
    EXPECT_EQ(coordinator.onboardingPromptText(), kFinishSetupNotice);
    EXPECT_FALSE(console.contains(QStringLiteral("radial speak")));
    EXPECT_FALSE(console.contains(QStringLiteral("[GeminiLive]")));
}

TEST_F(CompanionEntriesTest, ControlKBeforeSetupOnlyShowsTheNotice)
{
    grantEverything();
    CompanionManager& coordinator = startCoordinator(false);
    const QUuid focusBefore = coordinator.textCommandFocusRequest();
    pressControlK();
    EXPECT_TRUE(coordinator.showOnboardingPrompt());
    EXPECT_EQ(coordinator.onboardingPromptText(), kFinishSetupNotice);
    EXPECT_TRUE(log.isEmpty()) << log.join(", ").toStdString();
    EXPECT_EQ(coordinator.textCommandFocusRequest(), focusBefore);
    EXPECT_FALSE(console.contains(QStringLiteral("text command")));
}

TEST_F(CompanionEntriesTest, ControlKWithThePanelOpenShowsItAgainWithANewFocusRequest)
{
    grantEverything();
    panelVisible = true;
    CompanionManager& coordinator = startCoordinator(true);
    coordinator.setRunningTextCommand(true);
    coordinator.updateTextCommandActivity(QStringLiteral("Typing the query"));
    log.clear();
    PublishedRecorder published(coordinator);

    pressControlK();
    const QUuid first = coordinator.textCommandFocusRequest();
    EXPECT_EQ(coordinator.textCommandActivityText(), std::nullopt);
    pressControlK();
    EXPECT_NE(coordinator.textCommandFocusRequest(), first);
    EXPECT_FALSE(coordinator.textCommandFocusRequest().isNull());
    EXPECT_EQ(log, (QStringList{"dismissPanel", "showPanel", "dismissPanel", "showPanel"}));
    EXPECT_EQ(published.names,
              (QStringList{"textCommandActivityText", "textCommandFocusRequest", "textCommandActivityText",
                           "textCommandFocusRequest"}));
    EXPECT_EQ(console.lines().filter(QStringLiteral("user's app under text command")).size(), 2);
}

TEST_F(CompanionEntriesTest, ControlKRefreshesDetectionOnlyWhenDetectionIsWanted)
{
    OneLineRecognizer recognizer;
    NativeElementDetector::installShared(
        std::make_unique<NativeElementDetector>(NativeElementDetector::Environment{&clock, &recognizer, nullptr, {}}));
    grantEverything();
    CompanionManager& coordinator = startCoordinator(true);

    pressControlK();
    pumpEvents();
    EXPECT_EQ(recognizer.calls.load(), 0);
    EXPECT_TRUE(targetCache.snapshotTargets(10).empty());
    EXPECT_EQ(log, (QStringList{"dismissPanel", "showPanel"})) << "no detector warm-up either";

    coordinator.setAccurateGroundingEnabled(true);
    log.clear();
    pressControlK();
    EXPECT_EQ(log, (QStringList{"dismissPanel", "showPanel", "prewarm, taps 4"}));
    ASSERT_TRUE(pumpUntil([&] { return !targetCache.snapshotTargets(10).empty(); }));
    EXPECT_GE(recognizer.calls.load(), 1);
    EXPECT_EQ(targetCache.snapshotTargets(10).front().label, QStringLiteral("Ready"));
}

}  // namespace
}  // namespace diruzu
