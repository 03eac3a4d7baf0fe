// The bubble under the cursor companion (the typed-out onboarding hint and
// the notices), the screen-content probe, the cursor-screen probes and the
// shared companion values.

#include "CompanionTestSupport.h"

namespace diruzu {
namespace {

using namespace diruzu::testing;
using Animation = CompanionManager::OpacityAnimation;
using Curve = CompanionManager::AnimationCurve;

// ---------------------------------------------------------------- the onboarding hint

TEST_F(CompanionTest, TheHintIsTypedOutThenStaysTenSecondsAndFades)
{
    CompanionManager& coordinator = makeCoordinator();
    coordinator.presentOnboardingPrompt();
    EXPECT_TRUE(coordinator.showOnboardingPrompt());
    EXPECT_EQ(coordinator.onboardingPromptText(), "");
    EXPECT_EQ(coordinator.onboardingPromptOpacity(), 1.0);
    EXPECT_EQ(coordinator.onboardingPromptOpacityAnimation(), (Animation{Curve::easeIn, 0.4}));

    const QString hint = CompanionManager::kOnboardingHint;
    advance(std::chrono::milliseconds(30));
    EXPECT_EQ(coordinator.onboardingPromptText(), "h");
    advance(std::chrono::milliseconds(29));
    EXPECT_EQ(coordinator.onboardingPromptText(), "h");
    advance(std::chrono::milliseconds(1));
    EXPECT_EQ(coordinator.onboardingPromptText(), "ho");
    advance(std::chrono::milliseconds(30) * (hint.size() - 2));
    EXPECT_EQ(coordinator.onboardingPromptText(), hint);

    advance(std::chrono::milliseconds(9999));
    EXPECT_EQ(coordinator.onboardingPromptOpacity(), 1.0);
    advance(std::chrono::milliseconds(1));
    EXPECT_EQ(coordinator.onboardingPromptOpacity(), 0.0);
    EXPECT_EQ(coordinator.onboardingPromptOpacityAnimation(), (Animation{Curve::easeOut, 0.3}));
    EXPECT_TRUE(coordinator.showOnboardingPrompt());
    advance(std::chrono::milliseconds(349));
    EXPECT_TRUE(coordinator.showOnboardingPrompt());
    advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(coordinator.showOnboardingPrompt());
    EXPECT_EQ(coordinator.onboardingPromptText(), "");
    EXPECT_EQ(clock.pendingTimerCount(), 0u);
}

// ---------------------------------------------------------------- notices

// The notice rules are the bubble's own (OnboardingBubbleTest); here, that a
// coordinator's notice reaches its published properties and that one it
// outlives does nothing.
TEST_F(CompanionTest, ANoticeShowsThroughThePublishedPropertiesThenHides)
{
    CompanionManager& coordinator = makeCoordinator();
    const QString text(20, QLatin1Char('a'));
    coordinator.showNotice(text);
    EXPECT_TRUE(coordinator.showOnboardingPrompt());
    EXPECT_EQ(coordinator.onboardingPromptText(), text);
    EXPECT_EQ(coordinator.onboardingPromptOpacity(), 1.0);
    advance(CompanionManager::noticeDuration(text));
    EXPECT_FALSE(coordinator.showOnboardingPrompt());
    EXPECT_EQ(coordinator.onboardingPromptText(), "");
}

TEST_F(CompanionTest, ANoticeOutlivedByItsCoordinatorDoesNothing)
{
    makeCoordinator().showNotice(QStringLiteral("Hold Ctrl+Option while you speak"));
    coordinatorOwner.reset();
    EXPECT_EQ(clock.pendingTimerCount(), 0u);
    advance(std::chrono::seconds(10));
}

// ---------------------------------------------------------------- setup

TEST_F(CompanionTest, CompletingTheSetupShowsTheWelcomeOnlyWhenEverythingIsThere)
{
    CompanionManager& coordinator = makeCoordinator();
    QStringList dismissals;
    notificationCenter.addObserver(companionnotification::diruzuDismissPanel, nullptr,
                                   [&](const QString& name, const QVariantMap&) { dismissals.append(name); });
    coordinator.start();
    coordinator.completeSetup();
    EXPECT_FALSE(coordinator.hasCompletedOnboarding());
    EXPECT_TRUE(log.isEmpty());

    grantEverything();
    coordinator.refreshPermissions();
    coordinator.completeSetup();
    EXPECT_TRUE(coordinator.hasCompletedOnboarding());
    EXPECT_EQ(settings.value("hasCompletedModeSetup"), PropertyValue(true));
    EXPECT_EQ(dismissals, QStringList{"diruzuDismissPanel"});
    // The first-appearance flag is left alone: the welcome plays.
    EXPECT_EQ(log, QStringList{"showOverlay 1 screens, shown before no"});
    EXPECT_TRUE(coordinator.isOverlayVisible());
}

// ---------------------------------------------------------------- the screen-content probe

struct ProbeCase {
    const char* name;
    std::function<void(vd::VirtualDesktopControl&)> arrange;
    bool onboarded;
    bool overlayAlreadyShown;
    bool granted;
    QStringList lines;
    QStringList overlayLog;
};

void PrintTo(const ProbeCase& c, std::ostream* out)
{
    *out << c.name;
}

class ScreenContentProbe : public CompanionTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(ScreenContentProbe, RecordsOnlyARealCapture)
{
    const ProbeCase& c = GetParam();
    settings.setValue(QStringLiteral("hasCompletedModeSetup"), PropertyValue(c.onboarded));
    CompanionManager& coordinator = makeCoordinator();
    coordinator.refreshPermissions();
    if (c.overlayAlreadyShown) {
        coordinator.finishScreenContentPermissionRequest(true);
    }
    log.clear();
    c.arrange(desktop);
    coordinator.setRequestingScreenContent(true);
    runTask(coordinator.requestScreenContentPermission());
    EXPECT_FALSE(coordinator.isRequestingScreenContent());
    EXPECT_EQ(coordinator.hasScreenContentPermission(), c.granted || c.overlayAlreadyShown);
    EXPECT_EQ(settings.value("hasScreenContentPermission"),
              c.granted || c.overlayAlreadyShown ? std::optional(PropertyValue(true)) : std::nullopt);
    EXPECT_EQ(console.lines().filter("Screen content"), c.lines);
    EXPECT_EQ(log, c.overlayLog);
}

const QString kCaptured = QStringLiteral("🔑 Screen content capture result — width: 320, height: 240, didCapture: true");

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ScreenContentProbe,
    ::testing::Values(
        ProbeCase{"NoDisplay",
                  [](vd::VirtualDesktopControl& control) { control.removeAllDisplays(); },
                  true,
                  false,
                  false,
                  {},
                  {}},
        ProbeCase{"EmptyImage",
                  [](vd::VirtualDesktopControl& control) { control.returnEmptyScreenshots(); },
                  true,
                  false,
                  false,
                  {"🔑 Screen content capture result — width: 0, height: 0, didCapture: false"},
                  {}},
        ProbeCase{"CaptureFails",
                  [](vd::VirtualDesktopControl& control) {
                      control.failScreenshots(vd::CaptureFault{QStringLiteral("probe"), -3802,
                                                               QStringLiteral("The stream failed to start.")});
                  },
                  true,
                  false,
                  false,
                  {"⚠️ Screen content permission request failed: The stream failed to start."},
                  {}},
        ProbeCase{"ListingFails",
                  [](vd::VirtualDesktopControl& control) { control.setCaptureFailure(-3801); },
                  true,
                  false,
                  false,
                  {"⚠️ Screen content permission request failed: The capture service failed."},
                  {}},
        ProbeCase{"SuccessBeforeOnboarding", [](vd::VirtualDesktopControl&) {}, false, false, true, {kCaptured}, {}},
        ProbeCase{"SuccessShowsTheHiddenOverlay",
                  [](vd::VirtualDesktopControl&) {},
                  true,
                  false,
                  true,
                  {kCaptured},
                  {"hasShownOverlayBefore yes", "showOverlay 1 screens, shown before yes"}},
        ProbeCase{"SuccessWithTheOverlayShown", [](vd::VirtualDesktopControl&) {}, true, true, true, {kCaptured}, {}}),
    CaseName{});

// ---------------------------------------------------------------- cursor-screen probes

TEST_F(CompanionTest, TheSceneSignatureHoldsTheScreenUnderThePointerOnly)
{
    CompanionManager& coordinator = makeCoordinator();
    EXPECT_EQ(coordinator.cursorScreenSceneSignature(),
              (CompanionManager::DetectionOverlaySceneSignature{Rect(0, 0, 1000, 700), std::nullopt, std::nullopt,
                                                                std::nullopt}));
    desktop.userMovesPointer(Point{1000, 100});
    EXPECT_EQ(coordinator.cursorScreenSceneSignature(), CompanionManager::DetectionOverlaySceneSignature{})
        << "the right edge is outside";
}

TEST_F(CompanionTest, TheDifferenceHashFollowsTheScreenAndPassesCaptureErrorsOn)
{
    CompanionManager& coordinator = makeCoordinator();
    const auto first = runTask(coordinator.cursorScreenDifferenceHash());
    ASSERT_TRUE(first);
    EXPECT_EQ(runTask(coordinator.cursorScreenDifferenceHash()), first);
    desktop.failScreenshots(vd::CaptureFault{QStringLiteral("probe"), -3802, QStringLiteral("No stream.")});
    EXPECT_THROW(runTask(coordinator.cursorScreenDifferenceHash()), ScreenCaptureError);
}

struct SignatureCase {
    const char* name;
    CompanionManager::DetectionOverlaySceneSignature a;
    CompanionManager::DetectionOverlaySceneSignature b;
    bool equal;
};

void PrintTo(const SignatureCase& c, std::ostream* out)
{
    *out << c.name;
}

class SceneSignatures : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(SceneSignatures, CompareFieldByField)
{
    EXPECT_EQ(GetParam().a == GetParam().b, GetParam().equal);
}

using Signature = CompanionManager::DetectionOverlaySceneSignature;
const Signature kSignature{Rect(0, 0, 1512, 982), 42, 300, WindowBounds{10, 20, 800, 600}};

INSTANTIATE_TEST_SUITE_P(
    Pairs, SceneSignatures,
    ::testing::Values(SignatureCase{"BothAbsent", Signature{}, Signature{}, true},
                      SignatureCase{"Same", kSignature, kSignature, true},
                      SignatureCase{"BoundsHeightDiffers", kSignature,
                                    Signature{Rect(0, 0, 1512, 982), 42, 300, WindowBounds{10, 20, 800, 601}}, false},
                      SignatureCase{"OneFrameAbsent", kSignature,
                                    Signature{std::nullopt, 42, 300, WindowBounds{10, 20, 800, 600}}, false}),
    CaseName{});

// ---------------------------------------------------------------- shared values

struct ConversionCase {
    const char* name;
    // Display frames (bottom-left) in the screens' order; the main one.
    std::vector<Rect> screens;
    std::optional<int> mainIndex;
    Rect screenRect;
    Rect appKitRect;
    Point appKitPoint;
    Point screenPoint;
};

void PrintTo(const ConversionCase& c, std::ostream* out)
{
    *out << c.name;
}

class Conversions : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Conversions, FlipAboutThePrimaryDisplay)
{
    const ConversionCase& c = GetParam();
    ManualClock clock;
    vd::VirtualMac mac(clock);
    std::vector<DisplayId> order;
    for (std::size_t index = 0; index < c.screens.size(); ++index) {
        vd::VirtualDisplay display;
        display.id = DisplayId(index + 1);
        display.frameBottomLeft = c.screens[index];
        mac.control().addDisplay(display);
        order.push_back(display.id);
    }
    mac.control().setScreenOrder(order);
    mac.control().setMainScreen(c.mainIndex ? std::optional(order.at(*c.mainIndex)) : std::nullopt);
    Displays& displays = *mac.services().displays;
    EXPECT_EQ(globalAppKitRect(displays, c.screenRect), c.appKitRect);
    EXPECT_EQ(globalScreenPoint(displays, c.appKitPoint), c.screenPoint);
}

INSTANTIATE_TEST_SUITE_P(
    Screens, Conversions,
    ::testing::Values(
        ConversionCase{"Primary982",
                       {Rect(0, 0, 1512, 982)},
                       0,
                       Rect(100, 0, 200, 50),
                       Rect(100, 932, 200, 50),
                       Point{10, 982},
                       Point{10, 0}},
        ConversionCase{
            "NoScreen", {}, std::nullopt, Rect(100, 0, 200, 50), Rect(100, 0, 200, 50), Point{10, 982}, Point{10, 982}},
        ConversionCase{"PrimaryNotFirst",
                       {Rect(1512, 0, 1000, 500), Rect(0, 0, 1512, 982)},
                       0,
                       Rect(100, 0, 200, 50),
                       Rect(100, 932, 200, 50),
                       Point{10, 982},
                       Point{10, 0}},
        ConversionCase{"NoneAtTheOriginTakesTheMain",
                       {Rect(10, 10, 800, 600), Rect(900, 10, 800, 400)},
                       1,
                       Rect(0, 0, 10, 10),
                       Rect(0, 390, 10, 10),
                       Point{0, 0},
                       Point{0, 400}},
        ConversionCase{"NoMainTakesTheFirst",
                       {Rect(10, 10, 800, 600), Rect(900, 10, 800, 400)},
                       std::nullopt,
                       Rect(0, 0, 10, 10),
                       Rect(0, 590, 10, 10),
                       Point{0, 0},
                       Point{0, 600}}),
    CaseName{});

struct OptionCase {
    const char* name;
    const char* raw;
    std::optional<RadialInputOption> option;
};

void PrintTo(const OptionCase& c, std::ostream* out)
{
    *out << c.name;
}

class RadialInputOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(RadialInputOptions, AcceptExactlyTheThreeWords)
{
    const OptionCase& c = GetParam();
    EXPECT_EQ(radialInputOptionFromRawValue(QString::fromUtf8(c.raw)), c.option);
    if (c.option) {
        EXPECT_EQ(radialInputOptionRawValue(*c.option), QString::fromUtf8(c.raw));
    }
}

INSTANTIATE_TEST_SUITE_P(Words, RadialInputOptions,
                         ::testing::Values(OptionCase{"Speak", "speak", RadialInputOption::speak},
                                           OptionCase{"Type", "type", RadialInputOption::type},
                                           OptionCase{"Highlight", "highlight", RadialInputOption::highlight},
                                           OptionCase{"Capitalised", "Speak", std::nullopt},
                                           OptionCase{"UpperCase", "TYPE", std::nullopt},
                                           OptionCase{"TrailingSpace", "highlight ", std::nullopt},
                                           OptionCase{"Empty", "", std::nullopt}),
                         CaseName{});

TEST(FocusHighlightContexts, DifferOnAnyFieldIncludingTheId)
{
    FocusHighlightWindowContext window{7, "Notes", "com.apple.Notes", 300, "Shopping", Rect(0, 0, 400, 300)};
    EXPECT_EQ(window,
              (FocusHighlightWindowContext{7, "Notes", "com.apple.Notes", 300, "Shopping", Rect(0, 0, 400, 300)}));
    FocusHighlightContext context{QUuid::createUuid(),
                                  QDateTime::fromSecsSinceEpoch(10),
                                  {Point{1, 2}, Point{5, 6}},
                                  Rect(-11, -10, 28, 28),
                                  window,
                                  std::nullopt,
                                  std::nullopt};
    FocusHighlightContext copy = context;
    EXPECT_EQ(copy, context);
    copy.id = QUuid::createUuid();
    EXPECT_NE(copy, context);
}

}  // namespace
}  // namespace diruzu
