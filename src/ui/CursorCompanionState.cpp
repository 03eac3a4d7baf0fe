#include "ui/CursorCompanionState.h"

#include "core/Text.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

namespace diruzu {

namespace {

constexpr double kPlacementDistance = 42;
constexpr double kPlacementMargin = 34;
constexpr double kArrowGlyphRotationOffsetDegrees = 137;
constexpr double kReturnAbandonDistance = 100;
constexpr double kShortReturnDistance = 72;
constexpr double kShortReturnSeconds = 0.34;

double radiansToDegrees(double radians)
{
    return radians * 180 / std::numbers::pi;
}

double distanceBetween(Point a, Point b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

Point offsetPoint(Point point, double dx, double dy)
{
    return {point.x + dx, point.y + dy};
}

double placementPreference(PointerApproachSide side)
{
    switch (side) {
    case PointerApproachSide::upperLeftOfTarget:
    case PointerApproachSide::upperRightOfTarget:
    case PointerApproachSide::lowerLeftOfTarget:
    case PointerApproachSide::lowerRightOfTarget: return 28;
    case PointerApproachSide::leftOfTarget:
    case PointerApproachSide::rightOfTarget: return 10;
    case PointerApproachSide::aboveTarget:
    case PointerApproachSide::belowTarget: return -8;
    }
    return 0;
}

}  // namespace

double pointerApproachAngleRadians(PointerApproachSide side)
{
    constexpr double pi = std::numbers::pi;
    switch (side) {
    case PointerApproachSide::leftOfTarget: return 0;
    case PointerApproachSide::rightOfTarget: return pi;
    case PointerApproachSide::aboveTarget: return pi / 2;
    case PointerApproachSide::belowTarget: return -pi / 2;
    case PointerApproachSide::upperLeftOfTarget: return pi / 4;
    case PointerApproachSide::upperRightOfTarget: return 3 * pi / 4;
    case PointerApproachSide::lowerLeftOfTarget: return -pi / 4;
    case PointerApproachSide::lowerRightOfTarget: return -3 * pi / 4;
    }
    return 0;
}

double wrapDegrees(double degrees)
{
    double wrapped = std::fmod(degrees, 360.0);
    if (wrapped > 180) {
        wrapped -= 360;
    } else if (wrapped < -180) {
        wrapped += 360;
    }
    return wrapped;
}

PointerPlacement choosePointerPlacement(Point target, Size displaySize, Point current)
{
    static constexpr PointerApproachSide kOrder[] = {
        PointerApproachSide::upperRightOfTarget, PointerApproachSide::upperLeftOfTarget,
        PointerApproachSide::lowerRightOfTarget, PointerApproachSide::lowerLeftOfTarget,
        PointerApproachSide::rightOfTarget,      PointerApproachSide::leftOfTarget,
        PointerApproachSide::aboveTarget,        PointerApproachSide::belowTarget};
    const double width = displaySize.width;
    const double height = displaySize.height;
    std::optional<PointerPlacement> best;
    double bestScore = 0;
    for (PointerApproachSide side : kOrder) {
        const double angle = pointerApproachAngleRadians(side);
        const Point raw{target.x - kPlacementDistance * std::cos(angle),
                        target.y - kPlacementDistance * std::sin(angle)};
        const Point clamped{std::max(std::min(raw.x, width - kPlacementMargin), kPlacementMargin),
                            std::max(std::min(raw.y, height - kPlacementMargin), kPlacementMargin)};
        const double score =
            placementPreference(side) - 4 * distanceBetween(clamped, raw) - 0.08 * distanceBetween(clamped, current);
        // Strictly higher only: on equal scores the earlier side stays.
        if (!best || score > bestScore) {
            best = PointerPlacement{side, clamped, 0};
            bestScore = score;
        }
    }
    best->rotationDegrees = radiansToDegrees(std::atan2(target.y - best->point.y, target.x - best->point.x))
        + kArrowGlyphRotationOffsetDegrees;
    return *best;
}

FlightPath makeFlightPath(Point start, Point destination, bool catMode)
{
    FlightPath path;
    path.start = start;
    path.destination = destination;
    const double dx = destination.x - start.x;
    const double dy = destination.y - start.y;
    const double distance = std::hypot(dx, dy);
    path.durationSeconds =
        catMode ? std::min(std::max(distance / 420, 1.5), 2.8) : std::min(std::max(distance / 520, 1.05), 2.2);
    const Point direction = distance == 0 ? Point{1, 0} : Point{dx / distance, dy / distance};
    const Point normal{-direction.y, direction.x};
    const double side = start.x <= destination.x ? -1 : 1;
    path.reach = std::min(std::max(0.38 * distance, 70.0), 220.0);
    path.bow = std::min(std::max(0.08 * distance, 18.0), 58.0);
    path.control1 = {start.x + path.reach * direction.x + side * path.bow * normal.x,
                     start.y + path.reach * direction.y + side * path.bow * normal.y};
    path.control2 = {destination.x - path.reach * direction.x - 0.65 * side * path.bow * normal.x,
                     destination.y - path.reach * direction.y - 0.65 * side * path.bow * normal.y};
    return path;
}

CursorCompanionState::CursorCompanionState(Rect screenFrameBottomLeft, bool isFirstAppearance,
                                           CompanionManager& companionManager, CursorCompanionEnvironment environment,
                                           QObject* parent)
    : QObject(parent), m_screenFrame(screenFrameBottomLeft), m_isFirstAppearance(isFirstAppearance),
      m_companionManager(companionManager), m_clock(*environment.clock), m_displays(environment.displays),
      m_random(std::move(environment.random)), m_timer(*environment.clock),
      m_navigationAnimationTimer(*environment.clock), m_welcomeTimer(*environment.clock)
{
    const Point pointer = m_displays ? m_displays->pointerLocationBottomLeft() : Point{};
    m_isCursorOnThisScreen = m_screenFrame.contains(pointer);
    m_rawCursorPosition = localPoint(pointer);
    m_cursorPosition.set(offsetPoint(m_rawCursorPosition, kCursorOffsetX, kCursorOffsetY));
    m_lastSeenDetectedElementScreenLocation = m_companionManager.detectedElementScreenLocation();
    connect(&m_companionManager, &CompanionManager::objectWillChange, this, &CursorCompanionState::observeCoordinator);
}

CursorCompanionState::~CursorCompanionState()
{
    stopEverything();
}

Point CursorCompanionState::localPoint(Point globalBottomLeft) const
{
    return {globalBottomLeft.x - m_screenFrame.minX(),
            m_screenFrame.minY() + m_screenFrame.height() - globalBottomLeft.y};
}

Point CursorCompanionState::pointerLocal() const
{
    return localPoint(m_displays ? m_displays->pointerLocationBottomLeft() : Point{});
}

double CursorCompanionState::random()
{
    return m_random ? m_random() : QRandomGenerator::global()->generateDouble();
}

void CursorCompanionState::after(double seconds, std::function<void()> step)
{
    if (m_isTornDown) {
        return;
    }
    auto id = std::make_shared<Clock::TimerId>(0);
    *id = m_clock.scheduleAt(saturatingAdd(m_clock.now(), secondsToNanoseconds(seconds)),
                             [this, id, step = std::move(step)] {
                                 m_delayedSteps.erase(*id);
                                 step();
                             });
    m_delayedSteps.insert(*id);
}

void CursorCompanionState::startTrackingCursor()
{
    if (m_isTornDown) {
        return;
    }
    const Point pointer = m_displays ? m_displays->pointerLocationBottomLeft() : Point{};
    m_isCursorOnThisScreen = m_screenFrame.contains(pointer);
    m_rawCursorPosition = localPoint(pointer);
    m_cursorPosition.set(offsetPoint(m_rawCursorPosition, kCursorOffsetX, kCursorOffsetY));
    m_timer.start(kTrackingInterval, true, [this] { updateCursorTracking(); });
    if (m_isFirstAppearance && m_isCursorOnThisScreen) {
        m_cursorOpacity.animate(1.0, Animation::easeIn(2.0), m_clock.now());
        m_isWelcomeInProgress = true;
        after(2.0, [this] { startWelcome(); });
    } else {
        m_cursorOpacity.set(1.0);
    }
    emit changed();
}

void CursorCompanionState::stopTrackingCursor()
{
    m_timer.stop();
    m_navigationAnimationTimer.stop();
}

void CursorCompanionState::tearDown()
{
    if (m_isTornDown) {
        return;
    }
    const bool isAwayFromPointer = m_ostrelNavigationMode != OstrelNavigationMode::followingCursor;
    const bool interruptsWelcome = m_isWelcomeInProgress;
    stopEverything();
    m_isWelcomeInProgress = false;
    if (isAwayFromPointer) {
        m_companionManager.clearDetectedElement();
    }
    if (interruptsWelcome) {
        m_companionManager.presentOnboardingPrompt();
    }
}

void CursorCompanionState::stopEverything()
{
    m_isTornDown = true;
    disconnect(&m_companionManager, nullptr, this, nullptr);
    m_timer.stop();
    m_navigationAnimationTimer.stop();
    m_welcomeTimer.stop();
    for (Clock::TimerId id : m_delayedSteps) {
        m_clock.cancelTimer(id);
    }
    m_delayedSteps.clear();
}

void CursorCompanionState::updateCursorTracking()
{
    const Point pointer = m_displays ? m_displays->pointerLocationBottomLeft() : Point{};
    bool wrote = false;
    const bool onThisScreen = m_screenFrame.contains(pointer);
    if (onThisScreen != m_isCursorOnThisScreen) {
        m_isCursorOnThisScreen = onThisScreen;
        wrote = true;
    }
    const Point local = localPoint(pointer);
    if (m_ostrelNavigationMode == OstrelNavigationMode::navigatingToTarget && m_isReturningToCursor) {
        if (distanceBetween(local, m_cursorPositionWhenNavigationStarted) > kReturnAbandonDistance) {
            abandonReturnFlight();
            wrote = true;
        }
    } else if (m_ostrelNavigationMode == OstrelNavigationMode::followingCursor) {
        if (!(local == m_rawCursorPosition)) {
            m_rawCursorPosition = local;
            wrote = true;
        }
        const Point companion = offsetPoint(local, kCursorOffsetX, kCursorOffsetY);
        const std::size_t trailBefore = m_followingTrailPoints.size();
        updateFollowingTrail(companion);
        wrote = wrote || trailBefore != m_followingTrailPoints.size();
        if (!(companion == m_cursorPosition.value())) {
            m_cursorPosition.set(companion);
            wrote = true;
        }
    }
    if (wrote) {
        emit changed();
    }
}

void CursorCompanionState::updateFollowingTrail(Point c)
{
    const bool active = !m_companionManager.isNekoModeEnabled()
        && m_companionManager.globalPushToTalkShortcutMonitor().isShortcutCurrentlyPressed() && m_isCursorOnThisScreen
        && m_ostrelNavigationMode == OstrelNavigationMode::followingCursor;
    if (!active) {
        if (!m_followingTrailPoints.empty()) {
            m_followingTrailPoints.clear();
        }
        if (m_followingTrailFramesWithoutMovement != 0) {
            m_followingTrailFramesWithoutMovement = 0;
        }
        return;
    }
    const Point last = m_followingTrailPoints.empty() ? m_cursorPosition.value() : m_followingTrailPoints.back();
    const double dx = c.x - last.x;
    const double dy = c.y - last.y;
    if (std::hypot(dx, dy) > 3.0) {
        m_followingTrailFramesWithoutMovement = 0;
        m_followingTrailPoints.push_back({last.x + 0.45 * dx, last.y + 0.45 * dy});
        if (m_followingTrailPoints.size() > kMaximumFollowingTrailPointCount) {
            m_followingTrailPoints.erase(m_followingTrailPoints.begin(),
                                         m_followingTrailPoints.end() - kMaximumFollowingTrailPointCount);
        }
        return;
    }
    ++m_followingTrailFramesWithoutMovement;
    if (m_followingTrailFramesWithoutMovement >= 6 && !m_followingTrailPoints.empty()) {
        m_followingTrailPoints.erase(m_followingTrailPoints.begin());
    }
}

void CursorCompanionState::startWelcome()
{
    m_bubbleOpacity.set(0);
    m_bubbleOpacity.animate(1.0, Animation::easeIn(0.4), m_clock.now());
    m_welcomeCharacters = text::graphemeClusters(kFullWelcomeMessage);
    m_welcomeIndex = 0;
    m_welcomeTimer.start(kWelcomeCharacterInterval, true, [this] { typeWelcomeCharacter(); });
    emit changed();
}

void CursorCompanionState::typeWelcomeCharacter()
{
    if (m_welcomeIndex >= m_welcomeCharacters.size()) {
        m_welcomeTimer.stop();
        after(2.0, [this] {
            m_bubbleOpacity.set(0);
            emit changed();
        });
        after(2.5, [this] {
            m_showWelcome = false;
            m_isWelcomeInProgress = false;
            emit changed();
            m_companionManager.presentOnboardingPrompt();
        });
        return;
    }
    m_welcomeText += m_welcomeCharacters.at(m_welcomeIndex);
    ++m_welcomeIndex;
    emit changed();
}

void CursorCompanionState::observeCoordinator(CompanionManager::Published property)
{
    // Announced before the write: the new value is read a turn later, once
    // the location (and the frame and bubble text written after it) are set.
    if (property != CompanionManager::Published::detectedElementScreenLocation || m_isDetectedElementReadQueued) {
        return;
    }
    m_isDetectedElementReadQueued = true;
    QMetaObject::invokeMethod(
        this, [this] { readDetectedElement(); }, Qt::QueuedConnection);
}

void CursorCompanionState::readDetectedElement()
{
    m_isDetectedElementReadQueued = false;
    if (m_isTornDown) {
        return;
    }
    const std::optional<Point> location = m_companionManager.detectedElementScreenLocation();
    if (location == m_lastSeenDetectedElementScreenLocation) {
        return;
    }
    m_lastSeenDetectedElementScreenLocation = location;
    handleDetectedElementChange(location);
}

void CursorCompanionState::handleDetectedElementChange(const std::optional<Point>& globalLocation)
{
    if (!globalLocation) {
        return;
    }
    const std::optional<Rect>& displayFrame = m_companionManager.detectedElementDisplayFrame();
    if (!displayFrame) {
        return;
    }
    if (m_screenFrame.contains(displayFrame->center()) || m_screenFrame == *displayFrame) {
        startNavigatingToElement(*globalLocation);
    }
}

void CursorCompanionState::startNavigatingToElement(Point globalLocation)
{
    if (m_showWelcome && !m_welcomeText.isEmpty()) {
        return;
    }
    const Point target = localPoint(globalLocation);
    const PointerPlacement placement =
        choosePointerPlacement(target, Size{m_screenFrame.width(), m_screenFrame.height()}, m_cursorPosition.value());
    ++m_navigationSequence;
    m_cursorPositionWhenNavigationStarted = pointerLocal();
    m_ostrelNavigationMode = OstrelNavigationMode::navigatingToTarget;
    m_isReturningToCursor = false;
    m_isPointerBreathing = false;
    m_navigationPointerApproachSide = placement.side;
    m_navigationPointingRotationDegrees = placement.rotationDegrees;
    startFlight(placement.point, placement.rotationDegrees, true, [this] { arrivedAtTarget(); });
}

void CursorCompanionState::startFlight(Point destination, double finalRotationDegrees, bool turnsAlongPath,
                                       std::function<void()> completion)
{
    m_navigationAnimationTimer.stop();
    m_shortReturn.reset();
    Flight flight;
    flight.path = makeFlightPath(m_cursorPosition.value(), destination, m_companionManager.isNekoModeEnabled());
    flight.finalRotationDegrees = finalRotationDegrees;
    flight.turnsAlongPath = turnsAlongPath;
    flight.start = m_clock.now();
    flight.previous = flight.path.start;
    flight.rotationTracker = m_triangleRotationDegrees.value();
    flight.completion = std::move(completion);
    m_flight = std::move(flight);
    m_flightTrailPoints = {m_flight->path.start};
    m_flightTrailOpacity.set(1.0);
    m_navigationAnimationTimer.start(kFlightInterval, true, [this] { advanceFlight(); });
    emit changed();
}

void CursorCompanionState::advanceFlight()
{
    if (!m_flight) {
        return;
    }
    Flight& flight = *m_flight;
    const FlightPath& path = flight.path;
    const double t = std::chrono::duration<double>(m_clock.now() - flight.start).count() / path.durationSeconds;
    if (t < 1) {
        const double q = t * t * t * (t * (6 * t - 15) + 10);
        const double u = 1 - q;
        const double a = u * u * u;
        const double b = 3 * u * u * q;
        const double c = 3 * u * q * q;
        const double d = q * q * q;
        const Point point{a * path.start.x + b * path.control1.x + c * path.control2.x + d * path.destination.x,
                          a * path.start.y + b * path.control1.y + c * path.control2.y + d * path.destination.y};
        m_cursorPosition.set(point);
        double heading = flight.finalRotationDegrees;
        double rate = 0.05;
        if (flight.turnsAlongPath) {
            heading = radiansToDegrees(std::atan2(point.y - flight.previous.y, point.x - flight.previous.x))
                + kArrowGlyphRotationOffsetDegrees;
            const double blend = std::min(std::max((t - 0.66) / 0.34, 0.0), 1.0);
            heading += blend * blend * (3 - 2 * blend) * wrapDegrees(flight.finalRotationDegrees - heading);
            rate = 0.11;
        }
        flight.rotationTracker += rate * wrapDegrees(heading - flight.rotationTracker);
        m_triangleRotationDegrees.set(flight.rotationTracker);
        flight.previous = point;
        m_ostrelFlightScale.set(1 + 0.045 * std::sin(std::numbers::pi * t));
        m_flightTrailPoints.push_back(point);
        if (m_flightTrailPoints.size() > kMaximumFlightTrailPointCount) {
            m_flightTrailPoints.erase(m_flightTrailPoints.begin(),
                                      m_flightTrailPoints.end() - kMaximumFlightTrailPointCount);
        }
        emit changed();
        return;
    }
    m_navigationAnimationTimer.stop();
    const Point destination = path.destination;
    const double finalRotation = flight.finalRotationDegrees;
    std::function<void()> completion = std::move(flight.completion);
    m_flight.reset();
    m_cursorPosition.set(destination);
    m_ostrelFlightScale.set(1.0);
    fadeOutFlightTrail();
    settleFlightArrival(destination, finalRotation, std::move(completion));
    emit changed();
}

void CursorCompanionState::settleFlightArrival(Point destination, double finalRotationDegrees,
                                               std::function<void()> completion)
{
    const MonotonicTime now = m_clock.now();
    const Animation settle = Animation::easeInOut(0.22);
    m_cursorPosition.animate(destination, settle, now);
    m_ostrelFlightScale.animate(1.0, settle, now);
    m_triangleRotationDegrees.animate(finalRotationDegrees, settle, now);
    const std::uint64_t sequence = m_navigationSequence;
    after(0.24, [this, sequence, completion = std::move(completion)] {
        if (m_ostrelNavigationMode == OstrelNavigationMode::navigatingToTarget && isCurrentNavigation(sequence)) {
            completion();
        }
    });
}

void CursorCompanionState::arrivedAtTarget()
{
    if (m_ostrelNavigationMode != OstrelNavigationMode::navigatingToTarget) {
        return;
    }
    m_ostrelNavigationMode = OstrelNavigationMode::pointingAtTarget;
    m_triangleRotationDegrees.animate(m_navigationPointingRotationDegrees, Animation::easeInOut(0.28), m_clock.now());
    m_isPointerBreathing = true;
    m_navigationBubbleText.clear();
    m_navigationBubbleOpacity = 1.0;
    m_navigationBubbleScale = 0.96;
    QString text;
    if (const auto& bubbleText = m_companionManager.detectedElementBubbleText()) {
        text = *bubbleText;
    } else {
        const auto count = kNavigationPointerPhrases.size();
        const auto index = std::min<qsizetype>(static_cast<qsizetype>(random() * double(count)), count - 1);
        text = kNavigationPointerPhrases.at(std::max<qsizetype>(index, 0));
    }
    emit changed();
    typeNavigationBubbleText(text::graphemeClusters(text), 0, m_navigationSequence);
}

void CursorCompanionState::typeNavigationBubbleText(const QStringList& characters, int index, std::uint64_t sequence)
{
    if (m_ostrelNavigationMode != OstrelNavigationMode::pointingAtTarget || !isCurrentNavigation(sequence)) {
        return;
    }
    if (index >= characters.size()) {
        scheduleNavigationBubbleDismissal(sequence);
        return;
    }
    m_navigationBubbleText += characters.at(index);
    if (index == 0) {
        m_navigationBubbleScale = 1.0;
    }
    emit changed();
    const double delay = 0.03 + 0.03 * random();
    after(delay, [this, characters, index, sequence] { typeNavigationBubbleText(characters, index + 1, sequence); });
}

void CursorCompanionState::scheduleNavigationBubbleDismissal(std::uint64_t sequence)
{
    after(3.0, [this, sequence] {
        if (m_ostrelNavigationMode != OstrelNavigationMode::pointingAtTarget || !isCurrentNavigation(sequence)) {
            return;
        }
        m_navigationBubbleOpacity = 0;
        emit changed();
        after(0.5, [this, sequence] {
            if (m_ostrelNavigationMode == OstrelNavigationMode::pointingAtTarget && isCurrentNavigation(sequence)) {
                startReturnFlight();
            }
        });
    });
}

void CursorCompanionState::startReturnFlight()
{
    const Point pointer = pointerLocal();
    const Point companion = offsetPoint(pointer, kCursorOffsetX, kCursorOffsetY);
    m_cursorPositionWhenNavigationStarted = pointer;
    m_ostrelNavigationMode = OstrelNavigationMode::navigatingToTarget;
    m_isReturningToCursor = true;
    m_isPointerBreathing = false;
    if (distanceBetween(companion, m_cursorPosition.value()) < kShortReturnDistance) {
        m_navigationAnimationTimer.stop();
        m_flight.reset();
        fadeOutFlightTrail();
        startShortReturn(companion);
    } else {
        startFlight(companion, 0, false, [this] { finishNavigation(); });
    }
    emit changed();
}

void CursorCompanionState::startShortReturn(Point destination)
{
    m_shortReturn =
        ShortReturn{m_cursorPosition.value(), destination, m_triangleRotationDegrees.value(), m_clock.now()};
    m_navigationAnimationTimer.start(kFlightInterval, true, [this] { advanceShortReturn(); });
}

void CursorCompanionState::advanceShortReturn()
{
    if (!m_shortReturn) {
        return;
    }
    const ShortReturn move = *m_shortReturn;
    const double elapsed = std::chrono::duration<double>(m_clock.now() - move.startTime).count();
    const double p = std::min(elapsed / kShortReturnSeconds, 1.0);
    const double e = p * p * (3 - 2 * p);
    m_cursorPosition.set(interpolate(move.start, move.destination, e));
    m_triangleRotationDegrees.set(move.startRotationDegrees + e * wrapDegrees(0 - move.startRotationDegrees));
    m_ostrelFlightScale.set(1.0);
    if (p >= 1) {
        m_navigationAnimationTimer.stop();
        m_shortReturn.reset();
        m_cursorPosition.set(move.destination);
        m_triangleRotationDegrees.set(0);
        if (m_ostrelNavigationMode == OstrelNavigationMode::navigatingToTarget) {
            finishNavigation();
        }
    }
    emit changed();
}

void CursorCompanionState::finishNavigation()
{
    m_navigationAnimationTimer.stop();
    m_flight.reset();
    m_shortReturn.reset();
    m_ostrelNavigationMode = OstrelNavigationMode::followingCursor;
    m_isReturningToCursor = false;
    m_isPointerBreathing = false;
    m_triangleRotationDegrees.set(0);
    m_ostrelFlightScale.set(1.0);
    m_navigationBubbleText.clear();
    m_navigationBubbleOpacity = 0;
    m_navigationBubbleScale = 1.0;
    emit changed();
    m_companionManager.clearDetectedElement();
}

void CursorCompanionState::abandonReturnFlight()
{
    m_navigationAnimationTimer.stop();
    m_flight.reset();
    m_shortReturn.reset();
    m_navigationBubbleText.clear();
    m_navigationBubbleOpacity = 0;
    m_navigationBubbleScale = 1.0;
    m_ostrelFlightScale.set(1.0);
    m_isPointerBreathing = false;
    fadeOutFlightTrail();
    finishNavigation();
}

void CursorCompanionState::fadeOutFlightTrail()
{
    m_flightTrailOpacity.animate(0.0, Animation::easeOut(0.45), m_clock.now());
    after(0.47, [this] {
        if (m_flightTrailOpacity.value() == 0) {
            m_flightTrailPoints.clear();
            emit changed();
        }
    });
}

}  // namespace diruzu
