// Pointer steps on a virtual desktop with the real executor: a display
// above the main one (another scale, the pointer on it), TextEdit's window
// there with buttons, a menu item and a text area. Grounding is scripted;
// frames are read from the desktop's accessibility.

#include "WorkflowTestSupport.h"

#include "actions/ActionExecutorError.h"

namespace diruzu::testing {
namespace {

using Source = ElementResolver::ResolutionSource;

class PointerSteps : public RunnerTest {
protected:
    PointerSteps() : RunnerTest(QStringLiteral("pointer-steps.json"))
    {
        answerAppsFromDesktop();
        CompanionScreenCapture above;
        above.label = QStringLiteral("Display Above");
        above.isCursorScreen = true;
        above.displayFrame = Rect(0, 900, 1920, 1080);
        above.displayWidthInPoints = 1920;
        above.displayHeightInPoints = 1080;
        above.screenshotWidthInPixels = 1920;
        above.screenshotHeightInPixels = 1080;
        perception.defaultCaptures = {screenCapture(QStringLiteral("Main Display"), Rect(0, 0, 1440, 900), false),
                                      above};
        perception.frameProvider = [this](const AXElement& element) { return frameOf(element); };
        notificationCenter.addObserver(kUserInterfaceActionExecutedNotification, &observerContext,
                                       [this](const QString&, const QVariantMap&) { ++actionNotifications; });
    }

    // The element's frame in bottom-left points, from its position and size.
    std::optional<Rect> frameOf(const AXElement& element)
    {
        auto& accessibility = *mac.services().accessibility;
        const auto position = accessibility.copyAttributeValue(element, QStringLiteral("AXPosition"));
        const auto size = accessibility.copyAttributeValue(element, QStringLiteral("AXSize"));
        if (!position.ok() || !size.ok() || !position.value.point() || !size.value.size()) {
            return std::nullopt;
        }
        return bottomLeftFromTopLeft(Rect(*position.value.point(), *size.value.size()), kScreenHeight);
    }

    AXElement element(const QString& id) { return desktop.reference(desktop.elementById(id)->key); }

    // What the tree resolver would give for the element.
    ElementResolver::Resolution resolutionOf(const QString& id, const QString& label)
    {
        ElementResolver::Resolution resolution;
        const AXElement reference = element(id);
        resolution.globalScreenRect = frameOf(reference);
        resolution.globalScreenPoint = resolution.globalScreenRect->center();
        resolution.displayFrame = Rect(0, 900, 1920, 1080);
        resolution.label = label;
        resolution.source = Source::accessibilityTree;
        resolution.matchedTitle = desktop.elementById(id)->attributes.at(QStringLiteral("AXTitle")).text();
        resolution.matchedRole = desktop.elementById(id)->attributes.at(QStringLiteral("AXRole")).text();
        resolution.accessibilityElement = reference;
        return resolution;
    }

    std::int64_t pressCount(const QString& id)
    {
        const auto pressed = desktop.elementById(id);
        const auto found = pressed->attributes.find(QStringLiteral("DZPressCount"));
        return found == pressed->attributes.end() ? 0 : found->second.integer().value_or(0);
    }

    // Runs a Ridiruzar step whose label resolves to `resolution`.
    void runRidiruzar(WorkflowStep step, const ElementResolver::Resolution& resolution)
    {
        ridiruzar = true;
        perception.exactLocalTarget = resolution;
        start(makePlan({std::move(step)}, "TextEdit"));
        runFor(3s);
    }

    // Save's centre: top-left (160, -848) on the display above.
    static constexpr Point kSaveCentre{160, 1748};
    QObject observerContext;
    int actionNotifications = 0;
};

TEST_F(PointerSteps, APointOnTheUpperDisplayArmsAtItsElementsCentreAndKeepsThatCapture)
{
    perception.inspectAnswer = [this](Point point) -> std::optional<ScreenPointInspector::Inspection> {
        const Rect save = *frameOf(element("save-button"));
        if (!save.contains(point)) {
            return std::nullopt;
        }
        return ScreenPointInspector::Inspection{"Save", save, "accessibility", "AXButton", element("save-button"), 0};
    };
    WorkflowStep step = makeStep(StepType::click, std::nullopt, "Press Save");
    step.hintX = 160;
    step.hintY = 232;
    start(makePlan({step}, "TextEdit"));
    runFor(100ms);

    EXPECT_EQ(clickDetector.armedTargetPointInGlobalScreenCoordinates(), kSaveCentre);
    EXPECT_EQ(clickDetector.armedTargetRectInGlobalScreenCoordinates(), Rect(120, 1736, 80, 24));
    ASSERT_TRUE(runner->latestCaptureForActivePlan());
    EXPECT_EQ(runner->latestCaptureForActivePlan()->label, "Display Above");
    const auto resolved = events.named("resolved");
    ASSERT_EQ(resolved.size(), 1u);
    EXPECT_EQ(resolved[0].metadata.value("point_only"), "true");
    EXPECT_EQ(resolved[0].metadata.value("resolved_label"), "Save");
    EXPECT_FALSE(runner->isResolvingCurrentStep());

    // The user's click there completes the step once Save's press changed the window.
    desktop.userClicks(topLeftFromBottomLeft(kSaveCentre, kScreenHeight));
    pumpEvents();
    EXPECT_EQ(pressCount("save-button"), 1);
    EXPECT_TRUE(console.contains("[Workflow] target click detected — advancing to next step"));
}

TEST_F(PointerSteps, RidiruzarClicksThePointOnTheUpperDisplay)
{
    WorkflowStep step = makeStep(StepType::click, std::nullopt, "Press Save");
    step.hintX = 160;
    step.hintY = 232;
    ridiruzar = true;
    start(makePlan({step}, "TextEdit"));
    runFor(2s);
    EXPECT_EQ(pressCount("save-button"), 1);
    EXPECT_EQ(runner->lastClickPointInGlobalScreen(), kSaveCentre);
    EXPECT_EQ(events.named("complete").size(), 1u);
    EXPECT_FALSE(clickDetector.isArmed()) << "Ridiruzar never arms";
}

TEST_F(PointerSteps, AMenuItemIsPressedThroughAccessibilityWithoutAPointerEvent)
{
    executor->setActionDriverEnabledProvider([] { return true; });
    runRidiruzar(makeStep(StepType::click, "Format"), resolutionOf("format-item", "Format"));

    EXPECT_EQ(pressCount("format-item"), 1);
    EXPECT_TRUE(desktop.postedEvents().empty());
    EXPECT_EQ(actionNotifications, 1);
    EXPECT_FALSE(runner->lastClickPointInGlobalScreen());
    EXPECT_FALSE(runner->stateOfClickTargetBeforeClick());
    EXPECT_EQ(runner->lastClickedElementDescription(), "Format");
    EXPECT_TRUE(console.contains("[Workflow] pressed \"Format\" through accessibility (AXMenuItem)"));
    EXPECT_EQ(events.named("complete").size(), 1u);
}

TEST_F(PointerSteps, AMenuItemWhosePressFailsIsClickedInstead)
{
    executor->setActionDriverEnabledProvider([] { return true; });
    desktop.setActionError(desktop.elementById("format-item")->key, QStringLiteral("AXPress"), AXError::cannotComplete);
    const auto resolution = resolutionOf("format-item", "Format");
    runRidiruzar(makeStep(StepType::click, "Format"), resolution);

    EXPECT_TRUE(console.contains("[Workflow] accessibility press failed (-25204) — clicking instead"));
    EXPECT_FALSE(desktop.postedEvents().empty());
    EXPECT_EQ(runner->lastClickPointInGlobalScreen(), resolution.globalScreenPoint);
    EXPECT_EQ(events.names("action"), (QStringList{"click/started", "click/ok"}));
    EXPECT_EQ(events.named("complete").size(), 1u);
}

TEST_F(PointerSteps, ASwitchedOffDriverPressesNothingAndFailsTheStep)
{
    executor->setActionDriverEnabledProvider([] { return false; });
    runRidiruzar(makeStep(StepType::click, "Format"), resolutionOf("format-item", "Format"));

    EXPECT_EQ(pressCount("format-item"), 0);
    EXPECT_TRUE(desktop.postedEvents().empty());
    EXPECT_EQ(runner->currentStepFailureReason(), "action_failed");
    EXPECT_TRUE(runner->currentStepFailureMessage()->startsWith("The click on \"Format\" could not be delivered: "));
    EXPECT_TRUE(runner->currentStepFailureMessage()->endsWith(
        ActionExecutorError::actionDriverDisabled(executor->actionDriverDisplayName()).message()));
}

TEST_F(PointerSteps, AMovedElementIsClickedAtItsNewCentre)
{
    const auto resolution = resolutionOf("save-button", "Save");
    desktop.updateElement(desktop.elementById("save-button")->key,
                          [](vd::VirtualElement& save) { save.frameTopLeft = save.frameTopLeft.offsetBy(400, 0); });
    runRidiruzar(makeStep(StepType::click, "Save"), resolution);

    const Point moved{560, 1748};
    EXPECT_TRUE(console.contains("[Workflow] \"Save\" moved since it was resolved — clicking where it is now"));
    EXPECT_EQ(runner->lastClickPointInGlobalScreen(), moved);
    EXPECT_EQ(runner->lastResolvedGlobalScreenPoint(), moved);
    EXPECT_EQ(pressCount("save-button"), 1);
}

TEST_F(PointerSteps, TwoCommandModifiersClickWithOneCmd)
{
    WorkflowStep step = makeStep(StepType::click, "Open");
    step.modifiers = QStringList{"command", "command"};
    runRidiruzar(step, resolutionOf("open-button", "Open"));
    const auto clicks = events.named("click", "action");
    ASSERT_FALSE(clicks.empty());
    EXPECT_EQ(clicks[0].metadata.value("modifiers"), "cmd");
}

TEST_F(PointerSteps, AHoverMovesThePointerAndCompletesAfterItsPause)
{
    ridiruzar = true;
    perception.exactLocalTarget = resolutionOf("open-button", "Open");
    start(makePlan({makeStep(StepType::hover, "Open")}, "TextEdit"));
    runFor(800ms);
    EXPECT_EQ(events.names("action").value(1), "hover/ok");
    EXPECT_TRUE(events.named("complete").empty()) << "the hover settles 600 ms first";
    runFor(500ms);
    EXPECT_EQ(events.named("complete").size(), 1u);
    EXPECT_EQ(mac.services().displays->pointerLocationBottomLeft(),
              resolutionOf("open-button", "Open").globalScreenPoint);
}

TEST_F(PointerSteps, ADragEndsAtItsDropLabelOrFailsWithoutOne)
{
    WorkflowStep drag = makeStep(StepType::drag, "Save");
    drag.destinationLabel = QStringLiteral("Archive");
    perception.pollAnswers.push_back({resolutionOf("drop-folder", "Archive"), 100ms});
    runRidiruzar(drag, resolutionOf("save-button", "Save"));
    ASSERT_EQ(events.names("action"), (QStringList{"drag/started", "drag/ok"}));
    EXPECT_EQ(events.named("drag", "action")[0].metadata.value("to_x"), "760.0");
    EXPECT_EQ(events.named("complete").size(), 1u);

    events.events.clear();
    perception.pollAnswers.push_back({std::nullopt, 1500ms});
    runRidiruzar(drag, resolutionOf("save-button", "Save"));
    EXPECT_TRUE(events.names("action").isEmpty());
    EXPECT_EQ(runner->currentStepFailureReason(), "drop_target_not_found");
    EXPECT_EQ(
        runner->currentStepFailureMessage(),
        "Diruzu found \"Save\" but not where to drop it. Give to_point_2d, or to_label with the exact label of the "
        "element to drop on.");
}

struct DescriptionCase {
    const char* name;
    Source source;
    std::optional<QString> matchedTitle;
    std::optional<QString> inspectionSource;
    std::optional<QString> description;
};

void PrintTo(const DescriptionCase& c, std::ostream* out)
{
    *out << c.name;
}

// What the point holds when it is inspected before the press, one answer per
// inspection (the last repeats): "parent" is the element holding Save.
struct CoverCase {
    const char* name;
    std::vector<const char*> held;
    bool isPressed;
};

void PrintTo(const CoverCase& c, std::ostream* out)
{
    *out << c.name;
}

class CoveredTargets : public PointerSteps, public ::testing::WithParamInterface<CoverCase> {};

TEST_P(CoveredTargets, AreFoundAgainOnceAndNeverPressedThroughSomethingElse)
{
    const CoverCase& c = GetParam();
    const auto parent = mac.services().accessibility->copyAttributeValue(element("save-button"), "AXParent");
    ASSERT_TRUE(parent.ok() && parent.value.element());
    std::size_t inspections = 0;
    perception.inspectAnswer = [&](Point) -> std::optional<ScreenPointInspector::Inspection> {
        const QString id = QString::fromLatin1(c.held[std::min(inspections++, c.held.size() - 1)]);
        ScreenPointInspector::Inspection inspection;
        inspection.label = id;
        inspection.source = QStringLiteral("accessibility");
        inspection.element = id == QLatin1String("parent") ? *parent.value.element() : element(id);
        return inspection;
    };
    perception.treePoller = [this](const QString& label) { return std::optional(resolutionOf("save-button", label)); };
    runRidiruzar(makeStep(StepType::click, "Save"), resolutionOf("save-button", "Save"));

    EXPECT_EQ(pressCount("save-button"), c.isPressed ? 1 : 0);
    EXPECT_EQ(pressCount("body"), 0);
    EXPECT_EQ(perception.callsStartingWith("pollAccessibilityTree").size(),
              c.held.front() == std::string("body") ? 1 : 0);
    if (c.isPressed) {
        EXPECT_EQ(events.named("complete").size(), 1u);
    } else {
        EXPECT_EQ(runner->currentStepFailureReason(), "target_covered");
        EXPECT_EQ(runner->currentStepFailureMessage(),
                  "Diruzu found \"Save\" but its point holds \"body\", so nothing was pressed. Something may cover "
                  "it: check the screenshot.");
        EXPECT_TRUE(events.named("complete").empty());
        EXPECT_EQ(events.names("action").count("click/started"), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CoveredTargets,
                         ::testing::Values(CoverCase{"TheTargetItself", {"save-button"}, true},
                                           CoverCase{"TheElementHoldingIt", {"parent"}, true},
                                           CoverCase{"UncoveredWhenFoundAgain", {"body", "save-button"}, true},
                                           CoverCase{"StillCoveredWhenFoundAgain", {"body"}, false}),
                         CaseName());

// One of Diruzu's own windows over the target, which was read from the
// screen: no accessibility element to compare with what the point holds, so
// only the own-window refusal keeps the input from pressing Diruzu itself.
struct OwnWindowCase {
    const char* name;
    StepType kind;
    const char* event;  // the executor's event
    // Top-left global points; Save's centre is (160, -848), Archive's
    // (760, -820), the menu-bar icon's (1108, 12).
    Rect frame;
    bool isTitled;
    bool ignoresMouseEvents;
    // The failure's message; none: the step is delivered.
    const char* refusal;
    // The point read off the screen is Diruzu's own menu-bar icon rather
    // than Save: the menu bar hands the icon the click before any window.
    bool isAtStatusItem;
    // The step is given as a point (on Save, or on the icon) with no label,
    // and no element is read there: the refusal names the point.
    bool isPointStep = false;
};

void PrintTo(const OwnWindowCase& c, std::ostream* out)
{
    *out << c.name;
}

class OwnWindowsOverTheTarget : public PointerSteps, public ::testing::WithParamInterface<OwnWindowCase> {};

TEST_P(OwnWindowsOverTheTarget, AreNeverPressedAndTheStepFailsAsCovered)
{
    const OwnWindowCase& c = GetParam();
    OwnWindows& own = *mac.services().ownWindows;
    const OwnWindowId window = own.addWindow({c.isTitled ? QStringLiteral("Diruzu Settings") : QStringLiteral("Diruzu"),
                                              c.frame, 3, c.ignoresMouseEvents, c.isTitled});
    ASSERT_NE(window, 0u);
    own.orderFront(window);
    std::vector<SynthesizedEvent> reachedDiruzu;
    own.setInputHandler(window, [&](const SynthesizedEvent& event) { reachedDiruzu.push_back(event); });
    StatusItems& statusItems = *mac.services().statusItems;
    const StatusItemId icon = statusItems.addStatusItem();
    int iconClicks = 0;
    statusItems.setClickHandler(icon, [&] { ++iconClicks; });
    // What local perception read off the screen: a point and a label.
    ElementResolver::Resolution read = resolutionOf("save-button", "Save");
    if (c.isAtStatusItem) {
        read.globalScreenPoint = bottomLeftFromTopLeft(statusItems.buttonFrameTopLeft(icon)->center(), kScreenHeight);
    }
    read.source = Source::localPerceptionCache;
    read.accessibilityElement.reset();
    read.matchedRole.reset();
    read.matchedTitle.reset();
    WorkflowStep step = makeStep(c.kind, "Save");
    if (c.isPointStep) {
        step = makeStep(c.kind, std::nullopt, QStringLiteral("Press it"));
        // Screenshot pixels: the display above is shot at one pixel a
        // point, the main display (with the menu bar) at two.
        step.hintX = 160;
        step.hintY = 232;
        if (c.isAtStatusItem) {
            perception.defaultCaptures = {screenCapture(QStringLiteral("Main Display"), Rect(0, 0, 1440, 900), true)};
            const Point iconCentre = statusItems.buttonFrameTopLeft(icon)->center();
            step.hintX = static_cast<std::int64_t>(iconCentre.x * 2);
            step.hintY = static_cast<std::int64_t>(iconCentre.y * 2);
        }
    }
    if (c.kind == StepType::drag) {
        step.destinationLabel = QStringLiteral("Archive");
        perception.pollAnswers.push_back({resolutionOf("drop-folder", "Archive"), 100ms});
    }
    runRidiruzar(step, read);
    pumpEvents();

    EXPECT_TRUE(reachedDiruzu.empty());
    EXPECT_EQ(iconClicks, 0);
    const QString kind = QString::fromLatin1(c.event);
    if (!c.refusal) {
        EXPECT_EQ(events.named("complete").size(), 1u);
        EXPECT_EQ(events.names("action").count(kind + "/ok"), 1);
        return;
    }
    EXPECT_EQ(runner->currentStepFailureReason(), "target_covered");
    EXPECT_EQ(runner->currentStepFailureMessage(), QString::fromUtf8(c.refusal));
    EXPECT_EQ(events.names("action"), (QStringList{kind + "/started", kind + "/failed"}));
    EXPECT_TRUE(desktop.postedEvents().empty()) << "no input was sent at all";
    EXPECT_EQ(pressCount("save-button"), 0);
    EXPECT_TRUE(events.named("complete").empty());
    EXPECT_TRUE(own.isVisible(window));
}

constexpr Rect kOverSave{100, -880, 300, 100};
constexpr const char* kPanelOverSave = "Diruzu's own panel covers \"Save\"; close the panel and try again.";

INSTANTIATE_TEST_SUITE_P(
    Cases, OwnWindowsOverTheTarget,
    ::testing::Values(
        OwnWindowCase{"AClickUnderThePanel", StepType::click, "click", kOverSave, false, false, kPanelOverSave, false},
        OwnWindowCase{"ARightClickUnderThePanel", StepType::rightClick, "right_click", kOverSave, false, false,
                      kPanelOverSave, false},
        OwnWindowCase{"AHoverUnderThePanel", StepType::hover, "hover", kOverSave, false, false, kPanelOverSave, false},
        OwnWindowCase{"ADoubleClickUnderTheSettingsWindow", StepType::doubleClick, "double_click", kOverSave, true,
                      false, "Diruzu's own window \"Diruzu Settings\" covers \"Save\"; close the window and try again.",
                      false},
        OwnWindowCase{"ADragDroppedOnThePanel", StepType::drag, "drag", Rect(680, -880, 200, 120), false, false,
                      "Diruzu's own panel covers \"Save\" or where it is dropped; close the panel and try again.",
                      false},
        OwnWindowCase{"AClickUnderAnOverlayThatLetsClicksThrough", StepType::click, "click", kOverSave, false, true,
                      nullptr, false},
        OwnWindowCase{"AClickBesideThePanel", StepType::click, "click", Rect(400, -880, 200, 100), false, false,
                      nullptr, false},
        OwnWindowCase{"AClickOnDiruzusMenuBarIcon", StepType::click, "click", kOverSave, false, false,
                      "Diruzu's own menu-bar icon is over \"Save\"; Diruzu does not operate its own "
                      "icon, so aim inside the target app's window instead.",
                      true},
        OwnWindowCase{"AClickAtAPointUnderThePanel", StepType::click, "click", kOverSave, false, false,
                      "Diruzu's own panel covers (160.0, -848.0); close the panel and try again.", false, true},
        OwnWindowCase{"AHoverAtAPointUnderTheSettingsWindow", StepType::hover, "hover", kOverSave, true, false,
                      "Diruzu's own window \"Diruzu Settings\" covers (160.0, -848.0); close the window and try "
                      "again.",
                      false, true},
        OwnWindowCase{
            "AClickAtAPointOnDiruzusMenuBarIcon", StepType::click, "click", kOverSave, false, false,
            "Diruzu's own menu-bar icon is at (1108.0, 12.0); Diruzu does not operate its own icon, so aim inside "
            "the target app's window instead.",
            true, true}),
    CaseName());

class ClickDescriptions : public PointerSteps, public ::testing::WithParamInterface<DescriptionCase> {};

TEST_P(ClickDescriptions, NameWhatWasClicked)
{
    const DescriptionCase& c = GetParam();
    auto resolution = resolutionOf("save-button", "Save it");
    resolution.source = c.source;
    resolution.matchedTitle = c.matchedTitle;
    const auto answer = [&c](Point) -> std::optional<ScreenPointInspector::Inspection> {
        if (!c.inspectionSource) {
            return std::nullopt;
        }
        ScreenPointInspector::Inspection inspection;
        inspection.label = QStringLiteral("Under the point");
        inspection.source = *c.inspectionSource;
        return inspection;
    };
    (c.inspectionSource == QStringLiteral("accessibility") ? perception.inspectAnswer : perception.localInspectAnswer) =
        answer;
    runRidiruzar(makeStep(StepType::click, "Save it"), resolution);

    EXPECT_EQ(runner->lastClickedElementDescription(), c.description);
    EXPECT_EQ(console.contains("[Workflow] clicking on"), c.description.has_value());
}

INSTANTIATE_TEST_SUITE_P(Cases, ClickDescriptions,
                         ::testing::Values(DescriptionCase{"ReadFrameGivesTheTrimmedTitle", Source::accessibilityTree,
                                                           " Save ", "local perception", "Save"},
                                           DescriptionCase{"AccessibilityInspectionWins", Source::accessibilityTree,
                                                           "Save", "accessibility", "Under the point"},
                                           DescriptionCase{"NoFrameNoInspectionNoDescription",
                                                           Source::browserDOMCoordinates, "Save", std::nullopt,
                                                           std::nullopt}),
                         CaseName());

// ---- guided clicks and the post-click check

class GuidedClicks : public PointerSteps {
protected:
    void armSave(StepType kind = StepType::click)
    {
        perception.exactLocalTarget = resolutionOf("save-button", "Save");
        start(makePlan({makeStep(kind, "Save")}, "TextEdit"));
        pumpEvents();
        ASSERT_TRUE(clickDetector.isArmed());
        ASSERT_TRUE(runner->preClickAccessibilityFingerprint());
        desktop.userClicks(topLeftFromBottomLeft(kSaveCentre, kScreenHeight));
        pumpEvents();
    }
};

TEST_F(GuidedClicks, AWindowThatChangesAfterTheClickCompletesAtTheThirdCheck)
{
    armSave();
    advanceClock(clock, 150ms);
    desktop.setElementValue(desktop.elementById("body")->key, QStringLiteral("Saved"));
    advanceClock(clock, 9ms);
    EXPECT_TRUE(events.named("complete").empty());
    advanceClock(clock, 2ms);
    EXPECT_EQ(events.named("complete").size(), 1u);
    EXPECT_FALSE(runner->preClickAccessibilityFingerprint());
}

TEST_F(GuidedClicks, AWindowThatStaysTheSamePausesAfterFiveChecks)
{
    armSave();
    advanceClock(clock, 399ms);
    EXPECT_TRUE(events.named("paused").empty());
    advanceClock(clock, 2ms);
    ASSERT_TRUE(runner->pausedReason());
    EXPECT_EQ(runner->pausedReason()->summary(), "click on \"Save\" didn't seem to register");
    EXPECT_TRUE(
        console.contains("[Workflow] ✗ post-click validator: AX fingerprint unchanged after settle window — pausing"));
    EXPECT_TRUE(events.named("complete").empty());
}

TEST_F(GuidedClicks, ARightClickCompletesWithoutACheck)
{
    armSave(StepType::rightClick);
    EXPECT_EQ(events.named("complete").size(), 1u);
    EXPECT_FALSE(runner->preClickAccessibilityFingerprint());
}

TEST_F(GuidedClicks, AnAppSwitchDuringTheCheckPausesOnceAndNothingCompletes)
{
    armSave();
    advanceClock(clock, 100ms);
    desktop.setFrontmostApp(desktop.appByBundleIdentifier("com.apple.Notes")->pid);
    runFor(1s);
    ASSERT_EQ(events.named("paused").size(), 1u);
    EXPECT_EQ(runner->pausedReason()->summary(), "switched to com.apple.Notes");
    EXPECT_TRUE(events.named("complete").empty());
}

}  // namespace
}  // namespace diruzu::testing
