#pragma once

// The cursor companion of one display: everything it does over time. It
// follows the pointer, plays the one-time welcome, flies along a curved path
// to the element the coordinator points at, points at it with a typed bubble
// and flies back. Every timer, delay, animation and "now" is on the injected
// clock; the phrase choice and the typing delays come from the injected
// random source. Points are view-local: origin at this display's top-left
// corner, y down. Main thread only.
//
// Each navigation (a flight to a new element) has a sequence number, and a
// delayed step of an older one ends silently: a dismissal, settle or typing
// step of element A never acts on element B's flight or bubble.
//
// Teardown (the overlay is hidden or rebuilt for new displays) ends every
// timer and delayed step; a companion torn down away from the pointer first
// clears the coordinator's detected element (else the companion would stay
// hidden on every display), and one torn down during its welcome presents
// the onboarding prompt the welcome would have.

#include "companion/CompanionManager.h"
#include "core/Clock.h"
#include "core/Geometry.h"
#include "platform/Displays.h"
#include "ui/AnimationModel.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace diruzu {

enum class OstrelNavigationMode { followingCursor, navigatingToTarget, pointingAtTarget };

enum class PointerApproachSide {
    leftOfTarget,
    rightOfTarget,
    aboveTarget,
    belowTarget,
    upperLeftOfTarget,
    upperRightOfTarget,
    lowerLeftOfTarget,
    lowerRightOfTarget
};

// Angle a of a side: the companion stands at target - 42 (cos a, sin a).
double pointerApproachAngleRadians(PointerApproachSide side);

// x folded into (-180, 180] degrees.
double wrapDegrees(double degrees);

struct PointerPlacement {
    PointerApproachSide side = PointerApproachSide::rightOfTarget;
    Point point;
    double rotationDegrees = 0;
};
// Where the companion stands to point at `target` on a display of `size`,
// coming from `current` (view-local).
PointerPlacement choosePointerPlacement(Point target, Size displaySize, Point current);

// The shape of a flight from `start` to `destination`.
struct FlightPath {
    Point start;
    Point destination;
    Point control1;
    Point control2;
    double durationSeconds = 0;
    double reach = 0;
    double bow = 0;
};
FlightPath makeFlightPath(Point start, Point destination, bool catMode);

// A uniform number in [0, 1).
using UniformRandomSource = std::function<double()>;

struct CursorCompanionEnvironment {
    Clock* clock = nullptr;
    Displays* displays = nullptr;
    // Empty: the process's random generator.
    UniformRandomSource random;
};

class CursorCompanionState final : public QObject {
    Q_OBJECT

public:
    static constexpr double kCursorOffsetX = 35;
    static constexpr double kCursorOffsetY = 25;
    static constexpr std::size_t kMaximumFlightTrailPointCount = 22;
    static constexpr std::size_t kMaximumFollowingTrailPointCount = 50;
    static constexpr Nanoseconds kTrackingInterval = std::chrono::milliseconds(16);
    static constexpr Nanoseconds kFlightInterval = std::chrono::nanoseconds(1'000'000'000 / 60);
    static constexpr Nanoseconds kWelcomeCharacterInterval = std::chrono::milliseconds(30);
    static inline const QString kFullWelcomeMessage = QStringLiteral("hey! i'm diruzu");
    static inline const QStringList kNavigationPointerPhrases = {
        QStringLiteral("right here!"), QStringLiteral("this one!"),   QStringLiteral("over here!"),
        QStringLiteral("click this!"), QStringLiteral("here it is!"), QStringLiteral("found it!")};

    // Reads the pointer once for the position fields; nothing runs until
    // `startTrackingCursor`.
    CursorCompanionState(Rect screenFrameBottomLeft, bool isFirstAppearance, CompanionManager& companionManager,
                         CursorCompanionEnvironment environment, QObject* parent = nullptr);
    // Ends timers and delayed steps without calling the coordinator (it may be
    // going away itself).
    ~CursorCompanionState() override;

    // On appear: tracking and, on a first appearance on the pointer's
    // display, the welcome.
    void startTrackingCursor();
    // On disappear: the tracking and flight timers stop.
    void stopTrackingCursor();
    // The overlay goes away: everything stops; see the file comment.
    void tearDown();

    // Global AppKit point to view-local.
    Point localPoint(Point globalBottomLeft) const;

    Rect screenFrame() const { return m_screenFrame; }
    bool isFirstAppearance() const { return m_isFirstAppearance; }
    CompanionManager& companionManager() const { return m_companionManager; }
    MonotonicTime now() const { return m_clock.now(); }

    const AnimatedValue<Point>& cursorPosition() const { return m_cursorPosition; }
    Point rawCursorPosition() const { return m_rawCursorPosition; }
    bool isCursorOnThisScreen() const { return m_isCursorOnThisScreen; }
    const QString& welcomeText() const { return m_welcomeText; }
    bool showWelcome() const { return m_showWelcome; }
    const AnimatedValue<double>& bubbleOpacity() const { return m_bubbleOpacity; }
    const AnimatedValue<double>& cursorOpacity() const { return m_cursorOpacity; }
    OstrelNavigationMode ostrelNavigationMode() const { return m_ostrelNavigationMode; }
    const AnimatedValue<double>& triangleRotationDegrees() const { return m_triangleRotationDegrees; }
    const QString& navigationBubbleText() const { return m_navigationBubbleText; }
    double navigationBubbleOpacity() const { return m_navigationBubbleOpacity; }
    PointerApproachSide navigationPointerApproachSide() const { return m_navigationPointerApproachSide; }
    double navigationPointingRotationDegrees() const { return m_navigationPointingRotationDegrees; }
    bool isPointerBreathing() const { return m_isPointerBreathing; }
    Point cursorPositionWhenNavigationStarted() const { return m_cursorPositionWhenNavigationStarted; }
    const AnimatedValue<double>& ostrelFlightScale() const { return m_ostrelFlightScale; }
    double navigationBubbleScale() const { return m_navigationBubbleScale; }
    bool isReturningToCursor() const { return m_isReturningToCursor; }
    const std::vector<Point>& flightTrailPoints() const { return m_flightTrailPoints; }
    const std::vector<Point>& followingTrailPoints() const { return m_followingTrailPoints; }
    int followingTrailFramesWithoutMovement() const { return m_followingTrailFramesWithoutMovement; }
    const AnimatedValue<double>& flightTrailOpacity() const { return m_flightTrailOpacity; }
    bool isTrackingTimerActive() const { return m_timer.isActive(); }
    bool isNavigationTimerActive() const { return m_navigationAnimationTimer.isActive(); }
    // Delayed steps still to come.
    std::size_t pendingDelayedStepCount() const { return m_delayedSteps.size(); }

    // The 16 ms tracking tick (public for the benchmark, which drives it).
    void updateCursorTracking();
    // One 1/60 s flight tick.
    void advanceFlight();

signals:
    // Some state was written: the view redraws.
    void changed();

private:
    struct Flight {
        FlightPath path;
        double finalRotationDegrees = 0;
        bool turnsAlongPath = false;
        MonotonicTime start{};
        Point previous;
        double rotationTracker = 0;
        std::function<void()> completion;
    };
    struct ShortReturn {
        Point start;
        Point destination;
        double startRotationDegrees = 0;
        MonotonicTime startTime{};
    };

    Point pointerLocal() const;
    double random();
    // Runs `step` `seconds` from now unless the companion is torn down first.
    void after(double seconds, std::function<void()> step);
    bool isCurrentNavigation(std::uint64_t sequence) const { return sequence == m_navigationSequence; }

    void updateFollowingTrail(Point c);
    void startWelcome();
    void typeWelcomeCharacter();
    void observeCoordinator(CompanionManager::Published property);
    void readDetectedElement();
    void handleDetectedElementChange(const std::optional<Point>& globalLocation);
    void startNavigatingToElement(Point globalLocation);
    void startFlight(Point destination, double finalRotationDegrees, bool turnsAlongPath,
                     std::function<void()> completion);
    void settleFlightArrival(Point destination, double finalRotationDegrees, std::function<void()> completion);
    void arrivedAtTarget();
    void typeNavigationBubbleText(const QStringList& characters, int index, std::uint64_t sequence);
    void scheduleNavigationBubbleDismissal(std::uint64_t sequence);
    void startReturnFlight();
    void startShortReturn(Point destination);
    void advanceShortReturn();
    void finishNavigation();
    void abandonReturnFlight();
    void fadeOutFlightTrail();
    void stopEverything();

    Rect m_screenFrame;
    bool m_isFirstAppearance;
    CompanionManager& m_companionManager;
    Clock& m_clock;
    Displays* m_displays;
    UniformRandomSource m_random;

    AnimatedValue<Point> m_cursorPosition{Point{}};
    Point m_rawCursorPosition;
    bool m_isCursorOnThisScreen = false;
    ClockTimer m_timer;
    QString m_welcomeText;
    bool m_showWelcome = true;
    AnimatedValue<double> m_bubbleOpacity{1.0};
    AnimatedValue<double> m_cursorOpacity{0.0};
    OstrelNavigationMode m_ostrelNavigationMode = OstrelNavigationMode::followingCursor;
    AnimatedValue<double> m_triangleRotationDegrees{0.0};
    QString m_navigationBubbleText;
    double m_navigationBubbleOpacity = 0;
    PointerApproachSide m_navigationPointerApproachSide = PointerApproachSide::rightOfTarget;
    double m_navigationPointingRotationDegrees = 0;
    bool m_isPointerBreathing = false;
    Point m_cursorPositionWhenNavigationStarted;
    ClockTimer m_navigationAnimationTimer;
    AnimatedValue<double> m_ostrelFlightScale{1.0};
    double m_navigationBubbleScale = 1.0;
    bool m_isReturningToCursor = false;
    std::vector<Point> m_flightTrailPoints;
    std::vector<Point> m_followingTrailPoints;
    int m_followingTrailFramesWithoutMovement = 0;
    AnimatedValue<double> m_flightTrailOpacity{0.0};

    ClockTimer m_welcomeTimer;
    QStringList m_welcomeCharacters;
    int m_welcomeIndex = 0;
    // The welcome was planned and has not yet handed over to the prompt.
    bool m_isWelcomeInProgress = false;
    std::uint64_t m_navigationSequence = 0;
    std::optional<Flight> m_flight;
    std::optional<ShortReturn> m_shortReturn;
    std::optional<Point> m_lastSeenDetectedElementScreenLocation;
    bool m_isDetectedElementReadQueued = false;
    std::set<Clock::TimerId> m_delayedSteps;
    bool m_isTornDown = false;
};

}  // namespace diruzu
