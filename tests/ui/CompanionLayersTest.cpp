// What each display's overlay shows and where: the bubble rule, the pointer
// bubble's side and shadow, and the layers' visibility on two displays from
// scripted inputs.
#include "ui/CompanionLayers.h"

#include <gtest/gtest.h>

namespace diruzu {
namespace {

TEST(CompanionBubbleRuleTest, RightFirstFlipsLeftHeldInsideTheDisplay)
{
    struct RuleCase {
        const char* name;
        Size size;
        Point cursor;
        bool leftFirst;
        Point expected;
    };
    const Size display{800, 600};
    const RuleCase cases[] = {
        {"right of the companion", {100, 30}, {100, 100}, false, {160, 118}},
        {"flips left at the right edge", {100, 30}, {750, 100}, false, {690, 118}},
        {"exactly fits on the right", {100, 30}, {682, 100}, false, {742, 118}},
        {"left first", {100, 30}, {400, 100}, true, {340, 118}},
        {"left first flips right at the left edge", {100, 30}, {50, 100}, true, {110, 118}},
        {"fits neither side: stays right", {700, 30}, {400, 300}, false, {760, 318}},
        {"fits neither side: stays left", {700, 30}, {400, 300}, true, {40, 318}},
        {"held 8 points below the top", {100, 30}, {100, -10}, false, {160, 23}},
        {"held 8 points above the bottom", {100, 30}, {100, 590}, false, {160, 577}},
        {"taller than the display: centred at h/2 + 8", {100, 650}, {100, 100}, false, {160, 333}},
    };
    for (const RuleCase& ruleCase : cases) {
        EXPECT_EQ(companionBubbleCenter(ruleCase.size, ruleCase.cursor, display, 10, ruleCase.cursor.y + 18,
                                        ruleCase.leftFirst),
                  ruleCase.expected)
            << ruleCase.name;
    }
}

CompanionFrame layersFrame(Rect screenFrame, bool hasPointer)
{
    CompanionFrame frame;
    frame.screenFrame = screenFrame;
    frame.isCursorOnThisScreen = hasPointer;
    frame.cursorPosition = {400, 300};
    frame.rawCursorPosition = {365, 275};
    frame.cursorOpacity = 1;
    frame.showWelcome = false;
    return frame;
}

TEST(CompanionLayersPlanTest, ThePointerBubbleSidesAndShadow)
{
    struct SideCase {
        PointerApproachSide side;
        bool leftFirst;
    };
    const SideCase cases[] = {
        {PointerApproachSide::leftOfTarget, true},        {PointerApproachSide::upperLeftOfTarget, true},
        {PointerApproachSide::lowerLeftOfTarget, true},   {PointerApproachSide::rightOfTarget, false},
        {PointerApproachSide::upperRightOfTarget, false}, {PointerApproachSide::lowerRightOfTarget, false},
        {PointerApproachSide::aboveTarget, false},        {PointerApproachSide::belowTarget, false},
    };
    for (const SideCase& sideCase : cases) {
        CompanionFrame frame = layersFrame(Rect(0, 0, 800, 600), false);
        frame.ostrelNavigationMode = OstrelNavigationMode::pointingAtTarget;
        frame.navigationBubbleText = QStringLiteral("right here!");
        frame.navigationBubbleSize = {100, 30};
        frame.navigationPointerApproachSide = sideCase.side;
        const CompanionLayerPlan plan = planCompanionLayers(frame);
        EXPECT_TRUE(plan.showsNavigationBubble) << "no test of the pointer's display";
        EXPECT_EQ(plan.navigationBubbleCenter, (Point{sideCase.leftFirst ? 340.0 : 460.0, 318})) << int(sideCase.side);
    }

    CompanionFrame frame = layersFrame(Rect(0, 0, 800, 600), true);
    frame.ostrelNavigationMode = OstrelNavigationMode::pointingAtTarget;
    frame.navigationBubbleText = QStringLiteral("found it!");
    frame.navigationBubbleScale = 0.96;
    CompanionLayerPlan plan = planCompanionLayers(frame);
    EXPECT_NEAR(plan.navigationBubbleShadow.opacity, 0.29, 1e-9);
    EXPECT_NEAR(plan.navigationBubbleShadow.radius, 6.64, 1e-9);
    EXPECT_EQ(plan.navigationBubbleShadow.offset, (Point{0, 0}));
    EXPECT_EQ(plan.navigationBubbleScale, 0.96);
    frame.navigationBubbleScale = 1;
    plan = planCompanionLayers(frame);
    EXPECT_NEAR(plan.navigationBubbleShadow.opacity, 0.25, 1e-9);
    EXPECT_NEAR(plan.navigationBubbleShadow.radius, 6, 1e-9);
    // No text yet: no bubble.
    frame.navigationBubbleText.clear();
    EXPECT_FALSE(planCompanionLayers(frame).showsNavigationBubble);
}

TEST(CompanionLayersPlanTest, ThePillSitsThirtyPointsAwayAndGrowsDownwards)
{
    CompanionFrame frame = layersFrame(Rect(0, 0, 800, 600), true);
    frame.voicePillSize = {200, 34};
    EXPECT_EQ(planCompanionLayers(frame).pillCenter, (Point{530, 300}));
    frame.voicePillSize = {200, 74};
    EXPECT_EQ(planCompanionLayers(frame).pillCenter, (Point{530, 320}));
    // Cat mode: the bubbles keep farther away, the pill does not.
    frame.isNekoModeEnabled = true;
    frame.bubbleSize = {100, 30};
    const CompanionLayerPlan cat = planCompanionLayers(frame);
    EXPECT_EQ(cat.pillCenter, (Point{530, 320}));
    EXPECT_EQ(cat.bubbleCenter, (Point{472, 324}));
}

// One display's visible layers, for the table.
struct CompanionLayersSeen {
    double companion = 0;
    double pill = 0;
    double spinner = 0;
    bool streak = false;
    double streakOpacity = 0;
    bool pawPrints = false;
    bool welcome = false;
    bool navigationBubble = false;
    bool question = false;
    friend bool operator==(const CompanionLayersSeen&, const CompanionLayersSeen&) = default;
};

CompanionLayersSeen seenLayers(const CompanionFrame& frame)
{
    const CompanionLayerPlan plan = planCompanionLayers(frame);
    return {plan.companionOpacity,
            plan.pillOpacity,
            plan.spinnerOpacity,
            plan.showsStreak,
            plan.showsStreak ? plan.streakOpacity : 0,
            plan.showsPawPrints,
            plan.showsWelcomeBubble,
            plan.showsNavigationBubble,
            plan.pill.isQuestion && plan.pillOpacity > 0};
}

std::ostream& operator<<(std::ostream& out, const CompanionLayersSeen& seen)
{
    return out << "companion " << seen.companion << ", pill " << seen.pill << ", spinner " << seen.spinner
               << ", streak " << seen.streak << " at " << seen.streakOpacity << ", paws " << seen.pawPrints
               << ", welcome " << seen.welcome << ", pointer bubble " << seen.navigationBubble << ", question "
               << seen.question;
}

struct VisibilityCase {
    const char* name;
    std::function<void(CompanionFrame&, CompanionFrame&)> script;
    CompanionLayersSeen onA;
    CompanionLayersSeen onB;
};

TEST(CompanionLayersPlanTest, VisibilityOnTwoDisplays)
{
    const VisibilityCase cases[] = {
        {"the pointer on A", [](CompanionFrame&, CompanionFrame&) {}, {.companion = 1}, {}},
        {"listening",
         [](CompanionFrame& a, CompanionFrame& b) { a.voiceState = b.voiceState = CompanionVoiceState::listening; },
         {.companion = 1, .pill = 1},
         {}},
        {"an element set while following hides companion, pill and spinner",
         [](CompanionFrame& a, CompanionFrame& b) {
             a.voiceState = b.voiceState = CompanionVoiceState::processing;
             a.detectedElementScreenLocation = b.detectedElementScreenLocation = Point{100, 100};
         },
         {},
         {}},
        {"processing without text shows the spinner",
         [](CompanionFrame& a, CompanionFrame& b) {
             a.voiceState = b.voiceState = CompanionVoiceState::processing;
             a.voiceTaskStatusText = b.voiceTaskStatusText = QString();
         },
         {.companion = 1, .spinner = 1},
         {}},
        {"processing with a status shows the pill",
         [](CompanionFrame& a, CompanionFrame& b) {
             a.voiceState = b.voiceState = CompanionVoiceState::processing;
             a.voiceTaskStatusText = b.voiceTaskStatusText = QStringLiteral("Opening Notes");
         },
         {.companion = 1, .pill = 1},
         {}},
        {"a question while idle",
         [](CompanionFrame& a, CompanionFrame& b) {
             a.voiceQuestionAwaitingAnswer = b.voiceQuestionAwaitingAnswer = QStringLiteral("Which file?");
         },
         {.companion = 1, .pill = 1, .question = true},
         {}},
        {"a question while responding carries no hint",
         [](CompanionFrame& a, CompanionFrame& b) {
             a.voiceState = b.voiceState = CompanionVoiceState::responding;
             a.voiceQuestionAwaitingAnswer = b.voiceQuestionAwaitingAnswer = QStringLiteral("Which file?");
         },
         {.companion = 1, .pill = 1},
         {}},
        {"Control+Option held in arrow mode",
         [](CompanionFrame& a, CompanionFrame& b) {
             a.isPushToTalkShortcutPressed = b.isPushToTalkShortcutPressed = true;
         },
         {.companion = 1, .streak = true, .streakOpacity = 1},
         {.streak = true}},
        {"cat mode shows paw prints, never the streak",
         [](CompanionFrame& a, CompanionFrame& b) {
             a.isNekoModeEnabled = b.isNekoModeEnabled = true;
             a.isPushToTalkShortcutPressed = b.isPushToTalkShortcutPressed = true;
         },
         {.companion = 1, .pawPrints = true},
         {.pawPrints = true}},
        {"the welcome only where the pointer is",
         [](CompanionFrame& a, CompanionFrame& b) {
             a.showWelcome = b.showWelcome = true;
             a.welcomeText = b.welcomeText = QStringLiteral("hey!");
         },
         {.companion = 1, .welcome = true},
         {}},
        {"B navigating shows its companion with the pointer on A",
         [](CompanionFrame&, CompanionFrame& b) {
             b.ostrelNavigationMode = OstrelNavigationMode::navigatingToTarget;
             b.isPushToTalkShortcutPressed = true;
         },
         {.companion = 1},
         {.companion = 1}},
        {"B pointing shows its companion and bubble even with an element set",
         [](CompanionFrame& a, CompanionFrame& b) {
             a.detectedElementScreenLocation = b.detectedElementScreenLocation = Point{900, 100};
             b.ostrelNavigationMode = OstrelNavigationMode::pointingAtTarget;
             b.navigationBubbleText = QStringLiteral("found it!");
             a.voiceState = b.voiceState = CompanionVoiceState::listening;
         },
         {},
         {.companion = 1, .navigationBubble = true}},
    };
    for (const VisibilityCase& visibilityCase : cases) {
        CompanionFrame a = layersFrame(Rect(0, 0, 800, 600), true);
        CompanionFrame b = layersFrame(Rect(800, 0, 800, 600), false);
        visibilityCase.script(a, b);
        EXPECT_EQ(seenLayers(a), visibilityCase.onA) << visibilityCase.name << " (display A)";
        EXPECT_EQ(seenLayers(b), visibilityCase.onB) << visibilityCase.name << " (display B)";
    }
}

TEST(CompanionLayersPlanTest, SwitcherAndDetectionOverlayPickTheirDisplay)
{
    CompanionFrame a = layersFrame(Rect(0, 0, 800, 600), true);
    CompanionFrame b = layersFrame(Rect(800, 0, 800, 600), false);
    for (CompanionFrame* frame : {&a, &b}) {
        frame->isRadialInputSwitcherVisible = true;
        frame->radialInputSwitcherCenter = Point{800, 100};
        frame->isDetectionOverlayEnabled = true;
    }
    // On the shared edge: the display whose minimum edge it is.
    EXPECT_FALSE(planCompanionLayers(a).showsRadialInputSwitcher);
    const CompanionLayerPlan onB = planCompanionLayers(b);
    EXPECT_TRUE(onB.showsRadialInputSwitcher);
    EXPECT_EQ(onB.radialInputSwitcherCenter, (Point{0, 500}));
    // The detection overlay everywhere until its display is named.
    EXPECT_TRUE(planCompanionLayers(a).showsDetectionOverlay);
    EXPECT_EQ(planCompanionLayers(a).detectionOverlayCursorPoint, (Point{365, 275}));
    EXPECT_TRUE(onB.showsDetectionOverlay);
    EXPECT_FALSE(onB.detectionOverlayCursorPoint);
    a.detectionOverlayDisplayFrame = b.detectionOverlayDisplayFrame = Rect(800, 0, 800, 600);
    EXPECT_FALSE(planCompanionLayers(a).showsDetectionOverlay);
    EXPECT_TRUE(planCompanionLayers(b).showsDetectionOverlay);
}

}  // namespace
}  // namespace diruzu
