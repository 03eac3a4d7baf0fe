#include "ui/TextCommandPanelController.h"

#include "companion/CompanionManager.h"
#include "ui/TextCommandKeyablePanel.h"
#include "ui/TextCommandPanelView.h"

#include <QMetaObject>

#include <array>
#include <cmath>

namespace diruzu {

namespace {

// The screen list's primary display height, for the flip to the desktop's
// top-left points.
double textPanelPrimaryHeight(const std::vector<ScreenInfo>& screens)
{
    for (const ScreenInfo& screen : screens) {
        if (screen.frameBottomLeft.origin == Point{0, 0}) {
            return screen.frameBottomLeft.height();
        }
    }
    return screens.empty() ? 0 : screens.front().frameBottomLeft.height();
}

// The first screen, in the system's order, that `isWhere` picks, else the
// main screen (a pointer in a gap between screens); none without screens.
template <typename Predicate>
std::optional<Rect> textPanelScreenFrame(Displays& displays, const std::vector<ScreenInfo>& screens, Predicate isWhere)
{
    for (const ScreenInfo& screen : screens) {
        if (isWhere(screen.frameBottomLeft)) {
            return screen.frameBottomLeft;
        }
    }
    if (const std::optional<ScreenInfo> main = displays.mainScreen()) {
        return main->frameBottomLeft;
    }
    return std::nullopt;
}

}  // namespace

TextCommandPanelController::TextCommandPanelController(CompanionManager& companionManager,
                                                       TextCommandPanelEnvironment environment, QObject* parent)
    : QObject(parent), m_companionManager(&companionManager), m_environment(environment),
      m_mouseTrackingTimer(*environment.clock), m_fadeFrames(*environment.clock)
{
}

TextCommandPanelController::~TextCommandPanelController()
{
    m_mouseTrackingTimer.stop();
    m_fadeFrames.stop();
}

// ---------------------------------------------------------------- placement

Point TextCommandPanelController::targetPanelOrigin(Point mouseLocation, Size size, const Rect& screenFrame)
{
    const double w = size.width;
    const double h = size.height;
    const std::array<Point, 4> candidates = {
        Point{mouseLocation.x + kHorizontalOffsetFromCursor, mouseLocation.y - h - kVerticalOffsetFromCursor},
        Point{mouseLocation.x + kHorizontalOffsetFromCursor, mouseLocation.y + kVerticalOffsetFromCursor},
        Point{mouseLocation.x - w - kHorizontalOffsetFromCursor, mouseLocation.y - h - kVerticalOffsetFromCursor},
        Point{mouseLocation.x - w - kHorizontalOffsetFromCursor, mouseLocation.y + kVerticalOffsetFromCursor},
    };
    const Rect clearance(mouseLocation.x - kCursorClearance, mouseLocation.y - kCursorClearance, 2 * kCursorClearance,
                         2 * kCursorClearance);
    Point origin = candidates.front();
    for (const Point& candidate : candidates) {
        const Rect rect(candidate, size);
        if (screenFrame.contains(rect) && !rect.intersects(clearance)) {
            origin = candidate;
            break;
        }
    }
    // The upper bound last: on a screen too small for the panel and both
    // margins, the right and top margins are the ones kept.
    origin.x = std::max(origin.x, screenFrame.minX() + kScreenEdgeInset);
    origin.x = std::min(origin.x, screenFrame.maxX() - w - kScreenEdgeInset);
    origin.y = std::max(origin.y, screenFrame.minY() + kScreenEdgeInset);
    origin.y = std::min(origin.y, screenFrame.maxY() - h - kScreenEdgeInset);
    return origin;
}

std::optional<Point> TextCommandPanelController::placeRect(const Rect& targetRect, const Rect& movingRect,
                                                           const Rect& bounds, double margin)
{
    const Rect avoid = targetRect.insetBy(-margin, -margin);
    if (!movingRect.intersects(avoid)) {
        return std::nullopt;
    }
    const Rect visible = bounds.insetBy(kScreenEdgeInset, kScreenEdgeInset);
    const double w = movingRect.width();
    const double h = movingRect.height();
    if (visible.isNull() || w > visible.width() || h > visible.height()) {
        return std::nullopt;
    }
    const Point current{movingRect.minX(), movingRect.minY()};
    const std::array<Point, 8> candidates = {
        Point{current.x, avoid.maxY() + 1},        Point{current.x, avoid.minY() - h - 1},
        Point{avoid.minX() - w - 1, current.y},    Point{avoid.maxX() + 1, current.y},
        Point{visible.minX(), visible.minY()},     Point{visible.maxX() - w, visible.minY()},
        Point{visible.minX(), visible.maxY() - h}, Point{visible.maxX() - w, visible.maxY() - h},
    };
    std::optional<Point> best;
    double bestDistance = 0;
    for (Point candidate : candidates) {
        candidate.x = std::min(std::max(candidate.x, visible.minX()), visible.maxX() - w);
        candidate.y = std::min(std::max(candidate.y, visible.minY()), visible.maxY() - h);
        if (Rect(candidate, movingRect.size).standardized().intersects(avoid)) {
            continue;
        }
        // Strictly nearer only: on a tie the earlier candidate stays.
        const double distance = std::hypot(candidate.x - current.x, candidate.y - current.y);
        if (!best || distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}

Point TextCommandPanelController::smoothedOrigin(Point current, Point target)
{
    if (std::abs(target.x - current.x) < kSnapDistance && std::abs(target.y - current.y) < kSnapDistance) {
        return target;
    }
    return {current.x + (target.x - current.x) * kSmoothingFactor,
            current.y + (target.y - current.y) * kSmoothingFactor};
}

// ---------------------------------------------------------------- the panel

void TextCommandPanelController::makePanel(CompanionManager& companionManager)
{
    const QPointer<TextCommandPanelController> self(this);
    auto* view = new TextCommandPanelView(
        companionManager, *m_environment.clock,
        [self] {
            if (self) {
                self->dismiss();
            }
        },
        m_environment.pasteboard);
    m_view = view;
    m_panel = std::make_unique<TextCommandKeyablePanel>(m_environment.ownWindows, view);
    m_panel->onEscape = [self] {
        if (self) {
            self->dismiss();
        }
    };
    m_panel->resize(int(kPanelSize.width), int(kPanelSize.height));
}

void TextCommandPanelController::showPanel()
{
    CompanionManager* companionManager = m_companionManager.data();
    if (!companionManager) {
        return;
    }
    if (!m_panel) {
        makePanel(*companionManager);
    }
    const Point mouseLocation = m_environment.displays ? m_environment.displays->pointerLocationBottomLeft() : Point{};
    m_currentPanelOrigin.reset();
    m_alpha.set(0);
    m_fadeFrames.stop();
    m_panel->host().setOpacity(0);
    positionPanel(mouseLocation, false);
    // The keyboard comes to the panel while Diruzu stays in the background.
    m_panel->host().makeKeyAndOrderFront();
    if (!m_hasAppeared) {
        m_hasAppeared = true;
        m_view->appear();
    }
    fadeIn();
    startMouseTracking();
}

void TextCommandPanelController::fadeIn()
{
    m_alpha.animate(1.0, Animation::easeInOut(kFadeDurationSeconds), m_environment.clock->now());
    m_fadeFrames.start(kTrackingInterval, true, [this] { fadeFrame(); });
}

void TextCommandPanelController::fadeFrame()
{
    const MonotonicTime now = m_environment.clock->now();
    if (!m_alpha.isAnimating(now)) {
        m_fadeFrames.stop();
    }
    if (m_panel) {
        m_panel->host().setOpacity(m_alpha.presented(now));
    }
}

double TextCommandPanelController::alphaValue() const
{
    return m_panel ? m_panel->host().opacity() : 0;
}

bool TextCommandPanelController::isPanelVisible() const
{
    return m_panel && m_panel->host().isVisible();
}

std::optional<Rect> TextCommandPanelController::panelFrame() const
{
    if (!m_panel || m_frameChangeCount == 0) {
        return std::nullopt;
    }
    return m_panelFrame;
}

void TextCommandPanelController::setPanelFrame(const Rect& frameBottomLeft, const std::vector<ScreenInfo>& screens)
{
    m_panelFrame = frameBottomLeft;
    ++m_frameChangeCount;
    m_panel->host().setFrame(flipRectY(frameBottomLeft, textPanelPrimaryHeight(screens)).standardized());
}

void TextCommandPanelController::positionPanel(Point mouseLocation, bool smoothed)
{
    if (!m_panel || !m_environment.displays) {
        return;
    }
    const std::vector<ScreenInfo> screens = m_environment.displays->screens();
    const std::optional<Rect> screenFrame = textPanelScreenFrame(
        *m_environment.displays, screens, [mouseLocation](const Rect& frame) { return frame.contains(mouseLocation); });
    if (!screenFrame) {
        return;
    }
    const Point target = targetPanelOrigin(mouseLocation, kPanelSize, *screenFrame);
    const Point origin = smoothed && m_currentPanelOrigin ? smoothedOrigin(*m_currentPanelOrigin, target) : target;
    m_currentPanelOrigin = origin;
    // On its way the panel passes over points it keeps clear of at rest
    // (the pointer's among them): the desktop is told where it is heading.
    std::optional<Rect> resting;
    if (origin != target) {
        resting = flipRectY(Rect(target, kPanelSize), textPanelPrimaryHeight(screens)).standardized();
    }
    setRestingFrame(resting);
    // A still pointer costs no window work.
    const bool placed = m_frameChangeCount > 0;
    if (placed && std::abs(m_panelFrame.minX() - origin.x) <= kMoveThreshold
        && std::abs(m_panelFrame.minY() - origin.y) <= kMoveThreshold && m_panelFrame.size == kPanelSize) {
        return;
    }
    setPanelFrame(Rect(origin, kPanelSize), screens);
}

// ---------------------------------------------------------------- tracking

void TextCommandPanelController::startMouseTracking()
{
    stopMouseTracking();
    m_mouseTrackingTimer.start(kTrackingInterval, true, [this] {
        // Each firing is a tick on a later turn, for as long as this exists.
        QMetaObject::invokeMethod(
            this,
            [self = QPointer<TextCommandPanelController>(this)] {
                if (self) {
                    self->trackingTick();
                }
            },
            Qt::QueuedConnection);
    });
}

void TextCommandPanelController::stopMouseTracking()
{
    m_mouseTrackingTimer.stop();
    m_currentPanelOrigin.reset();
    // A glide cut short ends where the panel is.
    setRestingFrame(std::nullopt);
}

void TextCommandPanelController::setTrackingFrozen(bool frozen)
{
    m_isTrackingFrozen = frozen;
    if (frozen) {
        setRestingFrame(std::nullopt);
    }
}

void TextCommandPanelController::setRestingFrame(std::optional<Rect> frameTopLeft)
{
    if (frameTopLeft == m_restingFrame) {
        return;
    }
    m_restingFrame = frameTopLeft;
    if (m_panel) {
        m_panel->host().setRestingFrame(frameTopLeft);
    }
}

void TextCommandPanelController::trackingTick()
{
    if (!m_panel || !isPanelVisible() || m_isTrackingFrozen || !m_environment.displays) {
        return;
    }
    positionPanel(m_environment.displays->pointerLocationBottomLeft(), true);
}

void TextCommandPanelController::repositionPanel(const Rect& targetRect)
{
    if (!isPanelVisible() || !m_environment.displays) {
        return;
    }
    const std::vector<ScreenInfo> screens = m_environment.displays->screens();
    const std::optional<Rect> screenFrame = textPanelScreenFrame(
        *m_environment.displays, screens, [this](const Rect& frame) { return frame.intersects(m_panelFrame); });
    if (!screenFrame) {
        return;
    }
    const std::optional<Point> origin = placeRect(targetRect, m_panelFrame, *screenFrame, kRepositionMargin);
    if (!origin) {
        return;
    }
    m_currentPanelOrigin = origin;
    setRestingFrame(std::nullopt);
    setPanelFrame(Rect(*origin, m_panelFrame.size), screens);
}

// ---------------------------------------------------------------- dismissal

void TextCommandPanelController::dismiss()
{
    const QPointer<CompanionManager> companionManager = m_companionManager;
    if (!companionManager) {
        return;
    }
    companionManager->stopTextCommand();
    if (m_panel) {
        m_fadeFrames.stop();
        m_panel->host().orderOut();
    }
    stopMouseTracking();
    if (companionManager) {
        companionManager->clearTextCommandActivity();
    }
}

}  // namespace diruzu
