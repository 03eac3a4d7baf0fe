// The coordinator's state, start-up and stop, permissions and keys, the
// application in use and the desktop-control switches, on the virtual
// desktop with the manual clock.

#include "CompanionTestSupport.h"
#include "actions/ActionExecutorError.h"
#include "eventlog/DefaultSettings.h"
#include "platform/linux/LibsecretSecretStore.h"

#include <QUuid>

namespace diruzu {
namespace {

using namespace diruzu::testing;
using Published = CompanionManager::Published;

// ---------------------------------------------------------------- construction

struct ConstructionCase {
    const char* name;
    PropertyDictionary stored;
    JevProvider provider;
    bool onboarded;
    bool accurateGrounding;
    bool detectionOverlay;
    bool actionDriver;
    bool ridiruzar;
    bool screenshotStreaming;
};

void PrintTo(const ConstructionCase& c, std::ostream* out)
{
    *out << c.name;
}

class Construction : public CompanionTest, public ::testing::WithParamInterface<ConstructionCase> {};

TEST_P(Construction, ReadsTheSettingsAndStartsNothing)
{
    const ConstructionCase& c = GetParam();
    for (const auto& [key, value] : c.stored) {
        settings.setValue(key, value);
    }
    const std::size_t timersBefore = clock.pendingTimerCount();
    CompanionManager& coordinator = makeCoordinator();
    EXPECT_EQ(coordinator.jevProvider(), c.provider);
    EXPECT_EQ(coordinator.hasCompletedOnboarding(), c.onboarded);
    EXPECT_EQ(coordinator.isAccurateGroundingEnabled(), c.accurateGrounding);
    EXPECT_EQ(coordinator.isDetectionOverlayEnabled(), c.detectionOverlay);
    EXPECT_EQ(coordinator.isRazovaActionDriverEnabled(), c.actionDriver);
    EXPECT_EQ(coordinator.isRidiruzarEnabled(), c.ridiruzar);
    EXPECT_EQ(coordinator.isScreenshotStreamingEnabled(), c.screenshotStreaming);
    EXPECT_FALSE(coordinator.isNekoModeEnabled());
    EXPECT_EQ(coordinator.detectionOverlayImageSize(), (std::vector<int>{1512, 982}));
    EXPECT_FALSE(coordinator.hasAccessibilityPermission() || coordinator.hasScreenContentPermission());
    // No tap, timer or window before the start.
    EXPECT_EQ(runningTaps(), 0);
    EXPECT_EQ(clock.pendingTimerCount(), timersBefore);
    EXPECT_TRUE(log.isEmpty());
    EXPECT_FALSE(LastExternalApplication::current());
}

INSTANTIATE_TEST_SUITE_P(
    Settings, Construction,
    ::testing::Values(ConstructionCase{"Empty", {}, JevProvider::typeSafe, false, false, false, true, true, true},
                      ConstructionCase{"OpenRouter",
                                       {{"jevProvider", PropertyValue("openRouter")}},
                                       JevProvider::openRouter,
                                       false,
                                       false,
                                       false,
                                       true,
                                       true,
                                       true},
                      ConstructionCase{"ProviderInAnotherCase",
                                       {{"jevProvider", PropertyValue("OpenRouter")}},
                                       JevProvider::typeSafe,
                                       false,
                                       false,
                                       false,
                                       true,
                                       true,
                                       true},
                      ConstructionCase{"UnknownProvider",
                                       {{"jevProvider", PropertyValue("mistral")}},
                                       JevProvider::typeSafe,
                                       false,
                                       false,
                                       false,
                                       true,
                                       true,
                                       true},
                      ConstructionCase{"StoredToggles",
                                       {{"hasCompletedModeSetup", PropertyValue(true)},
                                        {"isAccurateGroundingEnabled", PropertyValue(true)},
                                        {"isDetectionOverlayEnabled", PropertyValue(true)},
                                        {"isRazovaActionDriverEnabled", PropertyValue(false)},
                                        {"isRidiruzarEnabled", PropertyValue(false)},
                                        {"isScreenshotStreamingEnabled", PropertyValue(false)}},
                                       JevProvider::typeSafe,
                                       true,
                                       true,
                                       true,
                                       false,
                                       false,
                                       false}),
    CaseName{});

// ---------------------------------------------------------------- permissions and keys

struct PermissionCase {
    const char* name;
    bool geminiKey;
    bool jevKey;
    bool accessibility;
    bool screenRecording;
    bool microphone;
    bool screenContent;
    bool requiredScreenPermissions;
    bool setupComplete;
    bool allPermissions;
};

void PrintTo(const PermissionCase& c, std::ostream* out)
{
    *out << c.name;
}

class Permissions : public CompanionTest, public ::testing::WithParamInterface<PermissionCase> {};

TEST_P(Permissions, SetupAndPermissionTests)
{
    const PermissionCase& c = GetParam();
    if (c.geminiKey) {
        keychain.save(QStringLiteral("g"), QString::fromLatin1(KeychainStore::kGeminiAccount));
    }
    if (c.jevKey) {
        keychain.save(QStringLiteral("j"), QString::fromLatin1(KeychainStore::kJevAccount));
    }
    desktop.setAccessibilityTrusted(c.accessibility);
    desktop.setScreenRecordingGranted(c.screenRecording);
    desktop.setMicrophoneAuthorization(c.microphone ? MicrophoneAuthorization::authorized
                                                    : MicrophoneAuthorization::denied);
    settings.setValue(QStringLiteral("hasScreenContentPermission"), PropertyValue(c.screenContent));
    CompanionManager& coordinator = makeCoordinator();
    coordinator.start();
    EXPECT_EQ(coordinator.hasRequiredScreenPermissions(), c.requiredScreenPermissions);
    EXPECT_EQ(coordinator.isSetupComplete(), c.setupComplete);
    EXPECT_EQ(coordinator.hasAllPermissions(), c.allPermissions);
    EXPECT_EQ(runningTaps(), c.accessibility ? 4 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Grants, Permissions,
    ::testing::Values(PermissionCase{"Everything", true, true, true, true, true, true, true, true, true},
                      PermissionCase{"ScreenContentUnconfirmed", true, true, true, true, true, false, false, false,
                                     false},
                      PermissionCase{"NoKeys", false, false, true, true, true, true, true, false, true},
                      PermissionCase{"NoMicrophone", true, true, true, true, false, true, true, false, false},
                      PermissionCase{"NotTrusted", true, true, false, true, true, true, false, false, false}),
    CaseName{});

TEST_F(CompanionTest, EveryPermissionRefreshAnnouncesItsFlagsUnchangedOrNot)
{
    CompanionManager& coordinator = makeCoordinator();
    PublishedRecorder published(coordinator);
    coordinator.refreshPermissions();
    coordinator.refreshPermissions();
    // Screen content is only written while it is off: the stored default is off.
    const QStringList once{"hasAccessibilityPermission", "hasScreenRecordingPermission", "hasMicrophonePermission",
                           "hasScreenContentPermission"};
    EXPECT_EQ(published.names, once + once);
    EXPECT_EQ(console.lines().filter("🔑 Permissions").size(), 1);

    published.names.clear();
    coordinator.clearDetectedElement();
    EXPECT_EQ(
        published.names,
        (QStringList{"detectedElementScreenLocation", "detectedElementDisplayFrame", "detectedElementBubbleText"}));
}

TEST_F(CompanionTest, ScreenRecordingIsThePreflightAloneAndScreenContentOnlyTurnsOn)
{
    settings.setValue(QStringLiteral("hasScreenContentPermission"), PropertyValue(true));
    CompanionManager& coordinator = makeCoordinator();
    coordinator.start();
    EXPECT_TRUE(coordinator.hasScreenRecordingPermission());
    EXPECT_EQ(settings.value("hasPreviouslyConfirmedScreenRecordingPermission"), PropertyValue(true));

    desktop.setScreenRecordingGranted(false);
    settings.setValue(QStringLiteral("hasScreenContentPermission"), PropertyValue(false));
    advance(CompanionManager::kPermissionPollInterval);
    EXPECT_FALSE(coordinator.hasScreenRecordingPermission());
    EXPECT_EQ(settings.value("hasPreviouslyConfirmedScreenRecordingPermission"), PropertyValue(true));
    EXPECT_TRUE(coordinator.hasScreenContentPermission());
    EXPECT_TRUE(console.contains("🔑 Permissions — accessibility: true, screen: false, mic: true, screenContent: true"));
}

class SecretServiceKeys : public CompanionTest {
protected:
    void SetUp() override
    {
        const auto probe = realSecrets.servicesWithAccount("diruzu-probe");
        if (probe.isFailed()) {
            GTEST_SKIP() << "no Secret Service here; run under ./scripts/with-test-session";
        }
        service = "ai.test.companion." + QUuid::createUuid().toString(QUuid::WithoutBraces);
        realKeychain = std::make_unique<KeychainStore>(realSecrets, service);
    }
    void TearDown() override
    {
        if (realKeychain) {
            for (const char* account :
                 {KeychainStore::kGeminiAccount, KeychainStore::kJevAccount, KeychainStore::kOpenRouterAccount}) {
                realKeychain->deleteItem(account);
            }
        }
    }
    LibsecretSecretStore realSecrets;
    QString service;
    std::unique_ptr<KeychainStore> realKeychain;
};

TEST_F(SecretServiceKeys, KeyFlagsFollowTheProviderAcrossASwitch)
{
    ASSERT_TRUE(realKeychain->save(QStringLiteral("gemini"), KeychainStore::kGeminiAccount));
    ASSERT_TRUE(realKeychain->save(QStringLiteral("typesafe"), KeychainStore::kJevAccount));
    CompanionManager::Environment with = environment();
    with.keychain = realKeychain.get();
    CompanionManager& coordinator = makeCoordinator(with);
    PublishedRecorder published(coordinator);

    struct Step {
        const char* name;
        std::function<void()> act;
        bool gemini;
        bool jev;
        std::optional<PropertyValue> storedProvider;
        QStringList announced;
    };
    const std::vector<Step> steps{
        {"first read", [&] { coordinator.refreshKeyState(); }, true, true, std::nullopt, {"hasGeminiKey", "hasJevKey"}},
        {"unchanged flags still announce",
         [&] { coordinator.refreshKeyState(); },
         true,
         true,
         std::nullopt,
         {"hasGeminiKey", "hasJevKey"}},
        {"to OpenRouter without its key",
         [&] { coordinator.persistJevProvider(JevProvider::openRouter); },
         true,
         false,
         PropertyValue("openRouter"),
         {"jevProvider", "hasGeminiKey", "hasJevKey"}},
        {"the same provider again",
         [&] {
             settings.removeValue(QStringLiteral("jevProvider"));
             coordinator.persistJevProvider(JevProvider::openRouter);
         },
         true,
         false,
         std::nullopt,
         {}},
        {"its key stored",
         [&] {
             realKeychain->save(QStringLiteral("router"), KeychainStore::kOpenRouterAccount);
             coordinator.refreshKeyState();
         },
         true,
         true,
         std::nullopt,
         {"hasGeminiKey", "hasJevKey"}},
        {"back to TypeSafe",
         [&] { coordinator.persistJevProvider(JevProvider::typeSafe); },
         true,
         true,
         PropertyValue("typeSafe"),
         {"jevProvider", "hasGeminiKey", "hasJevKey"}},
    };
    for (const Step& step : steps) {
        published.names.clear();
        step.act();
        EXPECT_EQ(coordinator.hasGeminiKey(), step.gemini) << step.name;
        EXPECT_EQ(coordinator.hasJevKey(), step.jev) << step.name;
        EXPECT_EQ(settings.value("jevProvider"), step.storedProvider) << step.name;
        EXPECT_EQ(published.names, step.announced) << step.name;
    }
}

// ---------------------------------------------------------------- the permission poll

TEST_F(CompanionTest, TapsGoWithinOnePollOfARevocationAndComeBackWithTheGrant)
{
    CompanionManager& coordinator = makeCoordinator();
    coordinator.start();
    EXPECT_EQ(runningTaps(), 4);
    desktop.setAccessibilityTrusted(false);
    advance(std::chrono::milliseconds(1499));
    EXPECT_EQ(runningTaps(), 4);
    advance(std::chrono::milliseconds(1));
    EXPECT_EQ(runningTaps(), 0);
    EXPECT_FALSE(coordinator.hasAccessibilityPermission());
    desktop.setAccessibilityTrusted(true);
    advance(CompanionManager::kPermissionPollInterval);
    EXPECT_EQ(runningTaps(), 4);
}

// Accessibility is trusted, yet no tap can be made.
class RefusingEventTaps final : public EventTaps {
public:
    std::unique_ptr<EventTap> createListenOnlyTap(EventTapLocation, std::uint64_t, TapCallback) override
    {
        return nullptr;
    }
    MonitorId addGlobalMonitor(std::uint64_t, MonitorCallback) override { return 0; }
    void removeMonitor(MonitorId) override {}
};

TEST_F(CompanionTest, AFailingTapIsTriedAgainWithItsLineEveryPoll)
{
    RefusingEventTaps refusing;
    CompanionManager::Environment with = environment();
    with.desktop.eventTaps = &refusing;
    makeCoordinator(with).start();
    const auto failures = [&] { return console.lines().filter("couldn't create CGEvent tap"); };
    EXPECT_EQ(failures(),
              (QStringList{"⚠️ Global push-to-talk: couldn't create CGEvent tap",
                           "⚠️ Global text command: couldn't create CGEvent tap",
                           "⚠️ Global radial input: couldn't create CGEvent tap",
                           "⚠️ Global highlight: couldn't create CGEvent tap"}));
    advance(CompanionManager::kPermissionPollInterval);
    advance(CompanionManager::kPermissionPollInterval);
    EXPECT_EQ(failures().size(), 12);
}

// ---------------------------------------------------------------- start and stop

TEST_F(CompanionTest, StartsInOrderAndShowsTheOverlayWithoutTheWelcome)
{
    grantEverything();
    settings.setValue(QStringLiteral("hasCompletedModeSetup"), PropertyValue(true));
    settings.setValue(QStringLiteral("isDetectionOverlayEnabled"), PropertyValue(true));
    CompanionManager& coordinator = makeCoordinator();
    coordinator.start();
    EXPECT_EQ(log,
              (QStringList{"prewarm, taps 4", "hasShownOverlayBefore yes", "showOverlay 1 screens, shown before yes"}));
    EXPECT_TRUE(coordinator.isOverlayVisible());
    EXPECT_TRUE(stabilityMonitor.isPolling()) << "the detection overlay watches the screen";
    EXPECT_TRUE(console.contains("🔑 Diruzu start — accessibility: true, screen: true, mic: true, screenContent: true, "
                                 "onboarded: true"));
}

TEST_F(CompanionTest, WithScreenContentUnconfirmedStartShowsNothingButWarmsTheDetector)
{
    settings.setValue(QStringLiteral("hasCompletedModeSetup"), PropertyValue(true));
    settings.setValue(QStringLiteral("isDetectionOverlayEnabled"), PropertyValue(true));
    CompanionManager& coordinator = makeCoordinator();
    coordinator.start();
    EXPECT_EQ(log, QStringList{"prewarm, taps 4"});
    EXPECT_FALSE(coordinator.isOverlayVisible());
    EXPECT_FALSE(stabilityMonitor.isPolling());
}

TEST_F(CompanionTest, StopEndsTheTypedTaskFirstAndLeavesNothingRunning)
{
    grantEverything();
    settings.setValue(QStringLiteral("hasCompletedModeSetup"), PropertyValue(true));
    settings.setValue(QStringLiteral("isDetectionOverlayEnabled"), PropertyValue(true));
    CompanionManager& coordinator = makeCoordinator();
    coordinator.start();
    coordinator.setRunningTextCommand(true);
    coordinator.updateTextCommandActivity(QStringLiteral("Typing the query"));
    stabilityMonitor.beginWatching(QStringLiteral("voiceSession"));
    log.clear();
    const QUuid focusBefore = coordinator.textCommandFocusRequest();

    coordinator.stop();
    EXPECT_EQ(log,
              (QStringList{"detector idle release", "trackingFrozen no", "startMouseTracking", "detector idle release",
                           "hideOverlay"}));
    EXPECT_EQ(coordinator.textCommandActivityText(), QStringLiteral("Stopped"));
    EXPECT_FALSE(coordinator.isTextCommandRunning());
    EXPECT_NE(coordinator.textCommandFocusRequest(), focusBefore);
    EXPECT_EQ(coordinator.voiceState(), CompanionVoiceState::idle);
    EXPECT_TRUE(coordinator.isOverlayVisible()) << "hiding leaves the flag";
    EXPECT_EQ(runningTaps(), 0);
    EXPECT_FALSE(stabilityMonitor.isPolling()) << "voice session and detection watches ended";
    EXPECT_FALSE(coordinator.globalHighlightShortcutMonitor().highlightTransitionPublisher().hasSubscribers());
    EXPECT_FALSE(coordinator.globalPushToTalkShortcutMonitor().escapeKeyPressedPublisher().hasSubscribers());
    // No poll brings the taps back.
    advance(3 * CompanionManager::kPermissionPollInterval);
    EXPECT_EQ(runningTaps(), 0);
}

TEST_F(CompanionTest, TheSwitchProvidersAnswerFalseOnceTheCoordinatorIsGone)
{
    CompanionManager& coordinator = makeCoordinator();
    coordinator.start();
    EXPECT_TRUE(runner->isRidiruzarEnabled());
    coordinatorOwner.reset();
    EXPECT_FALSE(runner->isRidiruzarEnabled());
    diruzu::testing::pumpEvents();
    advance(CompanionManager::kPermissionPollInterval);
}

struct GroundingSwitchCase {
    const char* name;
    bool overlaySwitch;
    bool enable;
    bool watchingAfterwards;
    bool elementsCleared;
};

void PrintTo(const GroundingSwitchCase& c, std::ostream* out)
{
    *out << c.name;
}

class AccurateGroundingSwitch : public CompanionTest, public ::testing::WithParamInterface<GroundingSwitchCase> {};

TEST_P(AccurateGroundingSwitch, StoresAndStartsOrStopsDetection)
{
    const GroundingSwitchCase& c = GetParam();
    settings.setValue(QStringLiteral("isDetectionOverlayEnabled"), PropertyValue(c.overlaySwitch));
    CompanionManager& coordinator = makeCoordinator();
    if (c.overlaySwitch) {
        // Running already, whatever the permissions say.
        coordinator.setAccurateGroundingEnabled(true);
    }
    PublishedRecorder published(coordinator);
    coordinator.setAccurateGroundingEnabled(c.enable);
    EXPECT_EQ(settings.value("isAccurateGroundingEnabled"), PropertyValue(c.enable));
    EXPECT_EQ(stabilityMonitor.isPolling(), c.watchingAfterwards);
    EXPECT_EQ(published.names.contains("detectionOverlayElements"), c.elementsCleared);
}

INSTANTIATE_TEST_SUITE_P(
    Switches, AccurateGroundingSwitch,
    ::testing::Values(GroundingSwitchCase{"OffWithTheOverlaySwitchOnKeepsRunning", true, false, true, false},
                      GroundingSwitchCase{"OffWithTheOverlaySwitchOffStops", false, false, false, true},
                      GroundingSwitchCase{"OnStartsWithoutCheckingPermissions", true, true, true, false}),
    CaseName{});

TEST_F(CompanionTest, ActivityWithoutATypedTaskChangesNothing)
{
    CompanionManager& coordinator = makeCoordinator();
    PublishedRecorder published(coordinator);
    coordinator.updateTextCommandActivity(QStringLiteral("Opening Notes"));
    EXPECT_TRUE(published.names.isEmpty());
    EXPECT_EQ(coordinator.textCommandActivityText(), std::nullopt);
    EXPECT_EQ(coordinator.lastTranscript(), std::nullopt);
}

// ---------------------------------------------------------------- the application in use

struct ActivationCase {
    const char* name;
    const char* frontmostAtStart;
    // Each app the user activates, and the last external app afterwards.
    std::vector<std::pair<const char*, const char*>> activations;
    const char* lastAfterStart;
};

void PrintTo(const ActivationCase& c, std::ostream* out)
{
    *out << c.name;
}

class LastExternalApplicationFollows : public CompanionTest, public ::testing::WithParamInterface<ActivationCase> {};

TEST_P(LastExternalApplicationFollows, ActivationsButNeverTheOwnApp)
{
    const ActivationCase& c = GetParam();
    userActivates(c.frontmostAtStart);
    CompanionManager& coordinator = makeCoordinator();
    coordinator.start();
    EXPECT_EQ(lastExternalName(), c.lastAfterStart);
    for (const auto& [name, expected] : c.activations) {
        desktop.clearAttributeWrites();
        userActivates(name);
        EXPECT_EQ(lastExternalName(), expected) << "after activating " << name;
        // Only an app taken as the app in use gets its tree switched on.
        EXPECT_EQ(desktop.attributeWrites().empty(), QString(name) == "Diruzu") << name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, LastExternalApplicationFollows,
    ::testing::Values(ActivationCase{"FrontmostAtStart", "Front", {{"Back", "Back"}, {"Front", "Front"}}, "Front"},
                      ActivationCase{"OwnAppInFrontAtStart", "Diruzu", {{"Back", "Back"}}, ""},
                      ActivationCase{"OwnActivationChangesNothing",
                                     "Front",
                                     {{"Diruzu", "Front"}, {"Back", "Back"}, {"Diruzu", "Back"}},
                                     "Front"},
                      ActivationCase{"AppWithoutBundleIdentifierIsExternal",
                                     "Front",
                                     {{"Helper", "Helper"}, {"Diruzu", "Helper"}},
                                     "Front"}),
    CaseName{});

TEST_F(CompanionTest, ActivationsAreFollowedAfterStopButNotOnceTheCoordinatorIsGone)
{
    makeCoordinator().start();
    coordinator().stop();
    userActivates("Back");
    EXPECT_EQ(lastExternalName(), "Back");
    coordinatorOwner.reset();
    userActivates("Helper");
    EXPECT_EQ(lastExternalName(), "Back");
}

struct ManualAccessibilityCase {
    const char* name;
    const char* app;
    // Pid 0 stands for an app without a process.
    bool withoutProcess;
    AXError answer;
    QStringList lines;
    bool written;
};

void PrintTo(const ManualAccessibilityCase& c, std::ostream* out)
{
    *out << c.name;
}

class ManualAccessibility : public CompanionTest, public ::testing::WithParamInterface<ManualAccessibilityCase> {};

TEST_P(ManualAccessibility, WritesTheAttributeAndSaysWhatCame)
{
    const ManualAccessibilityCase& c = GetParam();
    RunningApplication target = app(c.app);
    desktop.updateApp(target.pid, [&](vd::VirtualApp& virtualApp) { virtualApp.manualAccessibilityResult = c.answer; });
    if (c.withoutProcess) {
        target.pid = 0;
    }
    CompanionManager& coordinator = makeCoordinator();
    desktop.clearAttributeWrites();
    coordinator.enableManualAccessibility(target);
    EXPECT_EQ(console.lines().filter("[AX]"), c.lines);
    EXPECT_EQ(desktop.attributeWrites().size(), c.written ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ManualAccessibility,
    ::testing::Values(
        ManualAccessibilityCase{"Success",
                                "Back",
                                false,
                                AXError::success,
                                {"[AX] enabled AXManualAccessibility for com.example.back (Back)"},
                                true},
        ManualAccessibilityCase{"NoBundleIdentifier",
                                "Helper",
                                false,
                                AXError::success,
                                {"[AX] enabled AXManualAccessibility for ? (Helper)"},
                                true},
        ManualAccessibilityCase{"UnsupportedIsSilent", "Back", false, AXError::attributeUnsupported, {}, true},
        ManualAccessibilityCase{"CannotCompleteIsSilent", "Back", false, AXError::cannotComplete, {}, true},
        ManualAccessibilityCase{"OtherErrorIsSaid",
                                "Helper",
                                false,
                                AXError::failure,
                                {"[AX] AXManualAccessibility set returned -25200 for ?"},
                                true},
        ManualAccessibilityCase{"NoProcessIsSkipped", "Back", true, AXError::success, {}, false}),
    CaseName{});

TEST_F(CompanionTest, ManualAccessibilityWaitsAtMostItsTimeoutForASlowApp)
{
    desktop.setResponseDelay(pidOf("Back"), 2.0);
    CompanionManager& coordinator = makeCoordinator();
    const Nanoseconds before = clock.blockingSleepTotal();
    coordinator.enableManualAccessibility(app("Back"));
    EXPECT_EQ(clock.blockingSleepTotal() - before, std::chrono::milliseconds(400));
}

TEST_F(CompanionTest, AWindowOfDiruzuItselfNeitherBecomesTheAppInUseNorIsSwitched)
{
    CompanionManager& coordinator = makeCoordinator();
    FocusHighlightWindowContext own;
    own.processIdentifier = kOwnPid;
    own.appName = QStringLiteral("Diruzu");
    coordinator.enableManualAccessibilityForWindowApp(own);
    coordinator.enableManualAccessibilityForWindowApp(std::nullopt);
    EXPECT_EQ(lastExternalName(), "");
    EXPECT_TRUE(desktop.attributeWrites().empty());

    FocusHighlightWindowContext back;
    back.processIdentifier = pidOf("Back");
    coordinator.enableManualAccessibilityForWindowApp(back);
    EXPECT_EQ(lastExternalName(), "Back");
    EXPECT_EQ(desktop.attributeWrites().size(), 1u);
}

class WindowInUse : public CompanionTest {
protected:
    // A plan that stays active: its screenshot takes a minute.
    void startLongPlan()
    {
        perception.captureAnswers.push_back({perception.defaultCaptures, std::nullopt, std::chrono::seconds(60)});
        ASSERT_TRUE(runner->start(makePlan({makeStep(StepType::observe)}), {}, std::nullopt));
        ASSERT_TRUE(runner->activePlan());
    }
    Nanoseconds blockedWhile(const std::function<void()>& body)
    {
        const Nanoseconds before = clock.blockingSleepTotal();
        body();
        return clock.blockingSleepTotal() - before;
    }
};

TEST_F(WindowInUse, IsReadWhileAPlanRunsAndKeptForHalfASecond)
{
    CompanionManager& coordinator = makeCoordinator();
    coordinator.start();
    // Every read of Front costs 10 ms: the reads can be counted on the clock.
    desktop.setResponseDelay(pidOf("Front"), 0.01);
    EXPECT_EQ(blockedWhile([&] { EXPECT_EQ(coordinator.windowInUseFrame(), std::nullopt); }), Nanoseconds::zero())
        << "no turn and no plan: nothing is read";

    startLongPlan();
    std::optional<Rect> frame;
    EXPECT_EQ(blockedWhile([&] { frame = coordinator.windowInUseFrame(); }), std::chrono::milliseconds(30));
    // Front's window, top-left (300, 100, 400, 250) on a 700-point display.
    EXPECT_EQ(frame, Rect(300, 350, 400, 250));
    advance(std::chrono::milliseconds(400));
    EXPECT_EQ(blockedWhile([&] { EXPECT_EQ(coordinator.windowInUseFrame(), frame); }), Nanoseconds::zero());
    advance(std::chrono::milliseconds(100));
    EXPECT_EQ(blockedWhile([&] { EXPECT_EQ(coordinator.windowInUseFrame(), frame); }), std::chrono::milliseconds(30));
}

TEST_F(WindowInUse, ASlowAppGivesNothingAfterATenthOfASecond)
{
    CompanionManager& coordinator = makeCoordinator();
    coordinator.start();
    desktop.setResponseDelay(pidOf("Front"), 1.0);
    startLongPlan();
    EXPECT_EQ(blockedWhile([&] { EXPECT_EQ(coordinator.windowInUseFrame(), std::nullopt); }),
              std::chrono::milliseconds(100));
}

Task<void> recordWarmUpResolution(QStringList* calls, QString label)
{
    calls->append(label);
    co_return;
}

TEST_F(CompanionTest, TheAccessibilityWarmUpReadsOnceAndKeepsNothing)
{
    QStringList resolutions;
    CompanionManager::Environment with = environment();
    with.resolveViaAccessibility = [&resolutions](QString label) {
        return recordWarmUpResolution(&resolutions, std::move(label));
    };
    CompanionManager& coordinator = makeCoordinator(with);
    desktop.setResponseDelay(pidOf("Front"), 0.01);
    const Nanoseconds before = clock.blockingSleepTotal();
    runTask(coordinator.warmUpAccessibility());
    EXPECT_EQ(resolutions, QStringList{"__warmup__"});
    EXPECT_GT(clock.blockingSleepTotal(), before) << "the marks were read from the app in front";
    EXPECT_TRUE(desktop.attributeWrites().empty());
    EXPECT_EQ(lastExternalName(), "");
}

// ---------------------------------------------------------------- desktop control

struct SwitchCase {
    const char* name;
    std::optional<bool> stored;
    bool enabled;
};

void PrintTo(const SwitchCase& c, std::ostream* out)
{
    *out << c.name;
}

class ActionDriverSwitch : public CompanionTest, public ::testing::WithParamInterface<SwitchCase> {
protected:
    // Hovers over Back through the shared executor; the events it recorded.
    QStringList hoverThroughSharedExecutor()
    {
        events.events.clear();
        auto task = ActionExecutor::shared().hover(Point{300, 400}, app("Back"));
        EXPECT_TRUE(advanceUntilDone(clock, task, std::chrono::milliseconds(10), std::chrono::seconds(30)));
        try {
            task.result();
        } catch (const ActionExecutorError&) {
        }
        return events.names(QStringLiteral("action"));
    }
};

TEST_P(ActionDriverSwitch, FollowsTheSettingAndIsOffOnceTheCoordinatorIsGone)
{
    const SwitchCase& c = GetParam();
    registerDefaultSettings(settings);
    if (c.stored) {
        settings.setValue("isRazovaActionDriverEnabled", PropertyValue(*c.stored));
    }
    const QStringList reached{"hover/started", "hover/ok"};
    const QStringList refused{"hover/started", "hover/failed"};
    EXPECT_EQ(hoverThroughSharedExecutor(), reached);

    CompanionManager& coordinator = makeCoordinator();
    coordinator.start();
    EXPECT_EQ(hoverThroughSharedExecutor(), c.enabled ? reached : refused);
    // The switch is asked at each action, not copied when installed.
    coordinator.setRazovaActionDriverEnabled(!c.enabled);
    EXPECT_EQ(settings.value("isRazovaActionDriverEnabled"), PropertyValue(!c.enabled));
    EXPECT_EQ(hoverThroughSharedExecutor(), c.enabled ? refused : reached);

    coordinator.setRazovaActionDriverEnabled(true);
    coordinatorOwner.reset();
    desktop.clearPostedEvents();
    EXPECT_EQ(hoverThroughSharedExecutor(), refused);
    EXPECT_TRUE(desktop.postedEvents().empty());
}

INSTANTIATE_TEST_SUITE_P(Settings, ActionDriverSwitch,
                         ::testing::Values(SwitchCase{"RegisteredDefault", std::nullopt, true},
                                           SwitchCase{"StoredOff", false, false}, SwitchCase{"StoredOn", true, true}),
                         CaseName{});

TEST_F(CompanionTest, StartWithoutAnExecutorFailsClearlyBeforeStarting)
{
    runner.reset();
    ActionExecutor::releaseShared();
    CompanionManager::Environment with = environment();
    with.workflowRunner = nullptr;
    CompanionManager& coordinator = makeCoordinator(with);
    try {
        coordinator.start();
        ADD_FAILURE() << "started without an action executor";
    } catch (const GenericError& error) {
        EXPECT_EQ(describeError(error), "The action executor was used before the application configured it.");
    }
    EXPECT_FALSE(coordinator.isStarted());
    EXPECT_EQ(runningTaps(), 0);
    EXPECT_EQ(lastExternalName(), "");
    EXPECT_TRUE(console.lines().filter("Diruzu start").isEmpty());
}

}  // namespace
}  // namespace diruzu
