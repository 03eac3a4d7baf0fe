#pragma once

// What one display's overlay draws, back to front: the backdrop, the painted
// focus highlight, the radial input switcher (drawn last, above everything),
// the detection overlay, the push-to-talk streak, the welcome, onboarding and
// pointer bubbles, the cat's paw prints, the companion (arrow or cat), the
// voice pill and the thinking spinner. `CompanionFrame` is one plain value
// holding everything the layers read (the view fills it from its state and
// the coordinator at each update); `planCompanionLayers` decides from it
// what shows where; `paintCompanionLayers` draws the plan.

#include "companion/CompanionValues.h"
#include "companion/VoiceSessionController.h"
#include "core/Geometry.h"
#include "engine/FocusHighlightContext.h"
#include "ui/CompanionText.h"
#include "ui/CursorCompanionState.h"
#include "ui/VoicePill.h"

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <vector>

class QPainter;

namespace diruzu {

struct CompanionFrame {
    // This display, global AppKit coordinates; everything else is in view
    // points of this display (origin top-left, y down) unless named global.
    Rect screenFrame;

    // The companion's own state.
    Point cursorPosition;
    Point rawCursorPosition;
    bool isCursorOnThisScreen = false;
    QString welcomeText;
    bool showWelcome = false;
    double bubbleOpacity = 1;
    double cursorOpacity = 0;
    OstrelNavigationMode ostrelNavigationMode = OstrelNavigationMode::followingCursor;
    double triangleRotationDegrees = 0;
    QString navigationBubbleText;
    double navigationBubbleOpacity = 0;
    PointerApproachSide navigationPointerApproachSide = PointerApproachSide::rightOfTarget;
    bool isPointerBreathing = false;
    double ostrelFlightScale = 1;
    double navigationBubbleScale = 1;
    std::vector<Point> flightTrailPoints;
    std::vector<Point> followingTrailPoints;
    double flightTrailOpacity = 0;
    // Measured by the view after layout; zero until then.
    Size bubbleSize;
    Size navigationBubbleSize;
    Size voicePillSize;
    // The cat's sprite of the moment (cat mode).
    QString nekoSpriteName;

    // The coordinator's.
    bool isFocusHighlightActive = false;
    std::vector<Point> focusHighlightGlobalPoints;
    std::optional<FocusHighlightContext> lastFocusHighlightContext;
    bool isRadialInputSwitcherVisible = false;
    std::optional<Point> radialInputSwitcherCenter;
    std::optional<RadialInputOption> highlightedRadialInputOption;
    bool isDetectionOverlayEnabled = false;
    std::vector<QVariantMap> detectionOverlayElements;
    std::optional<QString> detectionOverlayHighlightedLabel;
    std::vector<int> detectionOverlayImageSize;
    std::optional<Rect> detectionOverlayDisplayFrame;
    bool isNekoModeEnabled = false;
    bool showOnboardingPrompt = false;
    QString onboardingPromptText;
    double onboardingPromptOpacity = 0;
    CompanionVoiceState voiceState = CompanionVoiceState::idle;
    std::optional<QString> voiceQuestionAwaitingAnswer;
    std::optional<QString> voiceTaskStatusText;
    std::optional<QString> lastTranscript;
    double currentAudioPowerLevel = 0;
    std::optional<Point> detectedElementScreenLocation;
    // The push-to-talk monitor's, read but not observed.
    bool isPushToTalkShortcutPressed = false;

    // The clock's wall time, which the highlight's fade is measured on.
    QDateTime wallNow;
};

// Where a bubble or the pill of `size` goes beside the companion at
// `cursor` on a display of `displaySize`: `gap` to its side (the preferred
// side first, else the other, else the preferred one), vertically at
// `targetY`, 8 points inside the display.
Point companionBubbleCenter(Size size, Point cursor, Size displaySize, double gap, double targetY, bool leftFirst);

// The companion is drawn on this display: away from the pointer, or
// following it here with no element detected.
bool shouldShowCompanionOnThisScreen(OstrelNavigationMode mode, bool hasDetectedElement, bool isCursorOnThisScreen);

struct CompanionLayerPlan {
    bool showsRadialInputSwitcher = false;
    Point radialInputSwitcherCenter;
    bool showsDetectionOverlay = false;
    std::optional<Point> detectionOverlayCursorPoint;
    bool showsStreak = false;
    double streakOpacity = 0;
    bool showsWelcomeBubble = false;
    double welcomeBubbleOpacity = 0;
    bool showsOnboardingBubble = false;
    double onboardingBubbleOpacity = 0;
    // Layers 6 and 7 share their place.
    Point bubbleCenter;
    bool showsNavigationBubble = false;
    Point navigationBubbleCenter;
    double navigationBubbleOpacity = 0;
    double navigationBubbleScale = 1;
    RoundedShadow navigationBubbleShadow;
    bool showsPawPrints = false;
    double pawPrintOpacity = 0;
    bool isCompanionHere = false;
    double companionOpacity = 0;
    Point companionPosition;
    double companionScale = 1;
    double companionRotationDegrees = 0;
    BlueCursorWaveformView pill;
    bool hasProcessingText = false;
    bool shouldShowVoicePill = false;
    double pillOpacity = 0;
    Point pillCenter;
    double spinnerOpacity = 0;
    Point spinnerCenter;
    // Animation phases the view keeps on its clock.
    double glyphPulseProgress = 0;
    double spinnerRotationDegrees = 0;
};

CompanionLayerPlan planCompanionLayers(const CompanionFrame& frame);

// Layers drawn by views of their own: called with the frame when their
// layer shows (the detection overlay in its place, the switcher last, above
// everything), on a painter in this display's view points that they may
// change freely (it is restored after). The plan gives the switcher's centre
// and the detection overlay's cursor point in view points.
using CompanionLayerPainter = std::function<void(QPainter&, const CompanionFrame&, const CompanionLayerPlan&)>;
struct CompanionLayerHooks {
    CompanionLayerPainter radialInputSwitcher;
    CompanionLayerPainter detectionOverlay;
};

inline constexpr double kCompanionPawPrintSize = 16;
inline constexpr int kCompanionPawPrintStride = 3;

void paintCompanionLayers(QPainter& painter, const CompanionFrame& frame, const CompanionLayerPlan& plan,
                          const CompanionLayerHooks& hooks = {});

}  // namespace diruzu
