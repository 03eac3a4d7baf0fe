#include "ui/CompanionLayers.h"

#include "ui/DetectionOverlayView.h"
#include "ui/RadialInputSwitcherView.h"

#include "ui/CursorShapes.h"
#include "ui/FocusHighlightTrail.h"
#include "ui/NekoCursor.h"

#include <QPainter>

#include <algorithm>

namespace diruzu {

namespace {

constexpr double kBubbleMarginPoints = 8;
constexpr double kPillGapPoints = 30;
constexpr double kBreathingScale = 1.035;
const QColor kNekoPlaceholderPink(255, 192, 203);

struct BubbleSpacing {
    double gap;
    double dy;
};

BubbleSpacing companionBubbleSpacing(bool catMode)
{
    return catMode ? BubbleSpacing{22, 24} : BubbleSpacing{10, 18};
}

bool isNonEmpty(const std::optional<QString>& text)
{
    return text && !text->isEmpty();
}

bool approachesFromTheLeft(PointerApproachSide side)
{
    return side == PointerApproachSide::leftOfTarget || side == PointerApproachSide::upperLeftOfTarget
        || side == PointerApproachSide::lowerLeftOfTarget;
}

}  // namespace

Point companionBubbleCenter(Size size, Point cursor, Size displaySize, double gap, double targetY, bool leftFirst)
{
    const double right = cursor.x + gap + size.width / 2;
    const double left = cursor.x - gap - size.width / 2;
    const bool rightFits = right + size.width / 2 <= displaySize.width - kBubbleMarginPoints;
    const bool leftFits = left - size.width / 2 >= kBubbleMarginPoints;
    double x = 0;
    if (leftFirst) {
        x = leftFits ? left : (rightFits ? right : left);
    } else {
        x = rightFits ? right : (leftFits ? left : right);
    }
    const double minY = size.height / 2 + kBubbleMarginPoints;
    const double maxY = std::max(minY, displaySize.height - kBubbleMarginPoints - size.height / 2);
    return {x, std::min(maxY, std::max(minY, targetY))};
}

bool shouldShowCompanionOnThisScreen(OstrelNavigationMode mode, bool hasDetectedElement, bool isCursorOnThisScreen)
{
    if (mode != OstrelNavigationMode::followingCursor) {
        return true;
    }
    return !hasDetectedElement && isCursorOnThisScreen;
}

CompanionLayerPlan planCompanionLayers(const CompanionFrame& frame)
{
    CompanionLayerPlan plan;
    const Size display{frame.screenFrame.width(), frame.screenFrame.height()};
    const Point cursor = frame.cursorPosition;
    const bool following = frame.ostrelNavigationMode == OstrelNavigationMode::followingCursor;
    const bool hasDetectedElement = frame.detectedElementScreenLocation.has_value();
    plan.isCompanionHere =
        shouldShowCompanionOnThisScreen(frame.ostrelNavigationMode, hasDetectedElement, frame.isCursorOnThisScreen);
    const double hereOpacity = plan.isCompanionHere ? frame.cursorOpacity : 0;

    if (RadialInputSwitcherRenderer::isShownOnScreen(frame.isRadialInputSwitcherVisible,
                                                     frame.radialInputSwitcherCenter, frame.screenFrame)) {
        plan.showsRadialInputSwitcher = true;
        plan.radialInputSwitcherCenter =
            RadialInputSwitcherRenderer::viewCenter(*frame.radialInputSwitcherCenter, frame.screenFrame);
    }
    if (DetectionOverlayRenderer::isShownOnScreen(frame.isDetectionOverlayEnabled, frame.detectionOverlayDisplayFrame,
                                                  frame.screenFrame)) {
        plan.showsDetectionOverlay = true;
        if (frame.isCursorOnThisScreen) {
            plan.detectionOverlayCursorPoint = frame.rawCursorPosition;
        }
    }
    plan.showsStreak = !frame.isNekoModeEnabled && frame.isPushToTalkShortcutPressed && following;
    plan.streakOpacity = hereOpacity;

    const BubbleSpacing spacing = companionBubbleSpacing(frame.isNekoModeEnabled);
    plan.showsWelcomeBubble = frame.isCursorOnThisScreen && frame.showWelcome && !frame.welcomeText.isEmpty();
    plan.welcomeBubbleOpacity = frame.bubbleOpacity;
    plan.showsOnboardingBubble =
        frame.isCursorOnThisScreen && frame.showOnboardingPrompt && !frame.onboardingPromptText.isEmpty();
    plan.onboardingBubbleOpacity = frame.onboardingPromptOpacity;
    plan.bubbleCenter =
        companionBubbleCenter(frame.bubbleSize, cursor, display, spacing.gap, cursor.y + spacing.dy, false);

    plan.showsNavigationBubble =
        frame.ostrelNavigationMode == OstrelNavigationMode::pointingAtTarget && !frame.navigationBubbleText.isEmpty();
    plan.navigationBubbleCenter =
        companionBubbleCenter(frame.navigationBubbleSize, cursor, display, spacing.gap, cursor.y + spacing.dy,
                              approachesFromTheLeft(frame.navigationPointerApproachSide));
    plan.navigationBubbleOpacity = frame.navigationBubbleOpacity;
    plan.navigationBubbleScale = frame.navigationBubbleScale;
    plan.navigationBubbleShadow = {
        (1 - frame.navigationBubbleScale) + 0.25, (1 - frame.navigationBubbleScale) * 16 + 6, {0, 0}};

    plan.showsPawPrints = frame.isNekoModeEnabled;
    plan.pawPrintOpacity = frame.flightTrailOpacity;

    plan.companionOpacity = hereOpacity;
    plan.companionPosition = cursor;
    plan.companionRotationDegrees = frame.triangleRotationDegrees;
    // The arrow breathes while pointing; the cat only follows the flight.
    plan.companionScale = !frame.isNekoModeEnabled
            && frame.ostrelNavigationMode == OstrelNavigationMode::pointingAtTarget && frame.isPointerBreathing
        ? kBreathingScale
        : frame.ostrelFlightScale;

    const std::optional<QString>& transcript = frame.voiceTaskStatusText ? frame.voiceTaskStatusText
        : frame.voiceQuestionAwaitingAnswer                              ? frame.voiceQuestionAwaitingAnswer
                                                                         : frame.lastTranscript;
    const bool isQuestion =
        frame.voiceQuestionAwaitingAnswer.has_value() && frame.voiceState == CompanionVoiceState::idle;
    plan.hasProcessingText = frame.voiceState == CompanionVoiceState::processing && isNonEmpty(transcript);
    plan.pill = {frame.currentAudioPowerLevel, transcript, isQuestion,
                 frame.voiceState == CompanionVoiceState::listening};
    plan.shouldShowVoicePill = plan.isCompanionHere && !hasDetectedElement
        && (frame.voiceState == CompanionVoiceState::listening || frame.voiceState == CompanionVoiceState::responding
            || plan.hasProcessingText || isQuestion);
    plan.pillOpacity = plan.shouldShowVoicePill ? frame.cursorOpacity : 0;
    // A taller pill grows downwards.
    plan.pillCenter = companionBubbleCenter(frame.voicePillSize, cursor, display, kPillGapPoints,
                                            cursor.y + std::max(0.0, frame.voicePillSize.height - 34) / 2, false);

    plan.spinnerOpacity =
        plan.isCompanionHere && frame.voiceState == CompanionVoiceState::processing && !plan.hasProcessingText
        ? frame.cursorOpacity
        : 0;
    plan.spinnerCenter = cursor;
    return plan;
}

namespace {

void paintPawPrints(QPainter& painter, const std::vector<Point>& trailPoints, double opacity)
{
    if (opacity <= 0) {
        return;
    }
    const std::vector<NekoFootprint> footprints = nekoFootprints(trailPoints, kCompanionPawPrintStride);
    for (std::size_t index = 0; index < footprints.size(); ++index) {
        const auto sprite =
            loadNekoSprite(QStringLiteral("fp_") + nekoDirectionSpriteWord(footprints[index].direction));
        if (!sprite) {
            continue;
        }
        painter.setOpacity(opacity * nekoFootprintOpacity(index, footprints.size()));
        const Point point = footprints[index].point;
        painter.drawImage(QRectF(point.x - kCompanionPawPrintSize / 2, point.y - kCompanionPawPrintSize / 2,
                                 kCompanionPawPrintSize, kCompanionPawPrintSize),
                          *sprite);
    }
    painter.setOpacity(1);
}

void paintNekoCompanion(QPainter& painter, const QString& spriteName, Point position, double scale, double opacity)
{
    if (opacity <= 0) {
        return;
    }
    painter.save();
    // Sprites are pixel art: scaled without smoothing.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.setOpacity(opacity);
    painter.translate(position.x, position.y);
    painter.scale(scale, scale);
    if (const auto sprite = loadNekoSprite(spriteName)) {
        constexpr double size = NekoAnimationState::kSpriteDisplaySize;
        painter.drawImage(QRectF(-size / 2, -size / 2, size, size), *sprite);
    } else {
        painter.setOpacity(opacity * 0.8);
        painter.setPen(Qt::NoPen);
        painter.setBrush(kNekoPlaceholderPink);
        painter.drawEllipse(QRectF(-6, -6, 12, 12));
    }
    painter.restore();
}

}  // namespace

void paintCompanionLayers(QPainter& painter, const CompanionFrame& frame, const CompanionLayerPlan& plan,
                          const CompanionLayerHooks& hooks)
{
    // 1. The backdrop (no visible colour at eight bits).
    painter.fillRect(QRectF(0, 0, frame.screenFrame.width(), frame.screenFrame.height()),
                     QColor::fromRgbF(0, 0, 0, 0.001f));
    // 2. The focus highlight.
    FocusHighlightTrailView{
        frame.screenFrame,
        frame.isFocusHighlightActive ? frame.focusHighlightGlobalPoints : std::vector<Point>{},
        frame.lastFocusHighlightContext,
    }
        .paint(painter, frame.wallNow);
    // 3. The radial input switcher is drawn last (above everything).
    // 4. The detection overlay.
    if (plan.showsDetectionOverlay && hooks.detectionOverlay) {
        painter.save();
        hooks.detectionOverlay(painter, frame, plan);
        painter.restore();
    }
    // 5. The push-to-talk streak.
    if (plan.showsStreak) {
        paintCursorStreakTrail(painter, frame.followingTrailPoints, kCursorStreakBandCount, plan.streakOpacity);
    }
    // 6, 7. The welcome and the onboarding prompt.
    if (plan.showsWelcomeBubble) {
        CompanionBubble{frame.welcomeText}.paint(painter, plan.bubbleCenter, plan.welcomeBubbleOpacity);
    }
    if (plan.showsOnboardingBubble) {
        CompanionBubble{frame.onboardingPromptText}.paint(painter, plan.bubbleCenter, plan.onboardingBubbleOpacity);
    }
    // 8. The pointer phrase at a target.
    if (plan.showsNavigationBubble) {
        CompanionBubble{frame.navigationBubbleText}.paint(painter, plan.navigationBubbleCenter,
                                                          plan.navigationBubbleOpacity, plan.navigationBubbleScale,
                                                          plan.navigationBubbleShadow);
    }
    // 9. Paw prints (cat mode).
    if (plan.showsPawPrints) {
        paintPawPrints(painter, frame.flightTrailPoints, plan.pawPrintOpacity);
    }
    // 10. The companion.
    if (frame.isNekoModeEnabled) {
        paintNekoCompanion(painter, frame.nekoSpriteName, plan.companionPosition, plan.companionScale,
                           plan.companionOpacity);
    } else {
        paintCursorArrowGlyph(painter, plan.companionPosition, plan.companionRotationDegrees, plan.companionScale,
                              plan.companionOpacity);
    }
    // 11. The voice pill.
    plan.pill.paint(painter, plan.pillCenter, plan.pillOpacity, plan.glyphPulseProgress);
    // 12. The thinking spinner.
    BlueCursorSpinnerView::paint(painter, plan.spinnerCenter, plan.spinnerOpacity, plan.spinnerRotationDegrees);
    // 3, above all other layers.
    if (plan.showsRadialInputSwitcher && hooks.radialInputSwitcher) {
        painter.save();
        hooks.radialInputSwitcher(painter, frame, plan);
        painter.restore();
    }
}

}  // namespace diruzu
