#pragma once

// The text command panel of Control+K: the small floating box next to the
// pointer in which the user types a task. The coordinator makes this manager
// on first use and keeps it; it owns the panel window (made by the first
// `showPanel`, then reused), places it beside the pointer, lets it glide
// after the pointer on a clock timer, holds it still while a typed task runs
// (`isTrackingFrozen`), steps it out of the way of a step's target, fades it
// in, and dismisses it on Escape.
//
// Every point and rectangle here is in global bottom-left points (the
// pointer's, the screens' and the panel frame's space; above is a larger y);
// the desktop's own windows are placed in top-left points, flipped about the
// primary screen's height. Main thread only.

#include "companion/CompanionSurfaces.h"
#include "core/Clock.h"
#include "platform/Displays.h"
#include "platform/OwnWindows.h"
#include "platform/Pasteboard.h"
#include "ui/AnimationModel.h"

#include <QObject>
#include <QPointer>

#include <optional>

namespace diruzu {

class CompanionManager;
class TextCommandKeyablePanel;
class TextCommandPanelView;

struct TextCommandPanelEnvironment {
    Clock* clock = nullptr;
    // The screens and the pointer; null: the panel is never placed.
    Displays* displays = nullptr;
    // Where the panel shows; null: nowhere, though the widgets still work.
    OwnWindows* ownWindows = nullptr;
    // The desktop's general pasteboard, which the field copies to and
    // pastes from; null: Qt's clipboard.
    Pasteboard* pasteboard = nullptr;
};

class TextCommandPanelController final : public QObject, public TextCommandPanelManager {
    Q_OBJECT

public:
    static constexpr Size kPanelSize{340, 64};
    static constexpr double kScreenEdgeInset = 12;
    static constexpr double kCursorClearance = 44;
    static constexpr double kHorizontalOffsetFromCursor = 56;
    static constexpr double kVerticalOffsetFromCursor = 32;
    static constexpr Nanoseconds kTrackingInterval = Nanoseconds(16'666'667);
    static constexpr double kSmoothingFactor = 0.24;
    // Closer than this on both axes, the smoothing lands on the target.
    static constexpr double kSnapDistance = 0.5;
    // The window is moved only when it lies further than this off the origin.
    static constexpr double kMoveThreshold = 0.35;
    static constexpr double kFadeDurationSeconds = 0.12;
    static constexpr double kRepositionMargin = 24;

    TextCommandPanelController(CompanionManager& companionManager, TextCommandPanelEnvironment environment,
                               QObject* parent = nullptr);
    ~TextCommandPanelController() override;

    // ---- what the coordinator asks
    // Makes the panel on first use, places it next to the pointer (jumping,
    // not gliding), fades it in from transparent with the keyboard focus and
    // restarts tracking. The freeze is left as it is.
    void showPanel() override;
    // Moves a shown panel clear of `targetRect` with a 24 point margin, when
    // it is in the way; a hidden or never-shown panel stays.
    void repositionPanel(const Rect& targetRect) override;
    void startMouseTracking() override;
    // Also forgets the placement origin, so the next placement jumps.
    void stopMouseTracking() override;
    bool isTrackingFrozen() const override { return m_isTrackingFrozen; }
    // Frozen, the panel rests where it is.
    void setTrackingFrozen(bool frozen) override;
    bool isPanelVisible() const override;

    // Escape in the panel and the view's exit command: ends a running typed
    // task ("Stopped"), hides the panel at once (no fade), stops tracking
    // and clears the activity line.
    void dismiss();

    // One tick of the tracking timer, as its queued turn runs it: nothing
    // for a hidden or frozen panel, else a smoothed step after the pointer.
    void trackingTick();

    // ---- the placement, pure
    // Where the panel's origin goes for a pointer on a screen: right and
    // below, right and above, left and below, left and above, the first that
    // fits wholly on the screen clear of the pointer's square (else the
    // first), then held 12 points inside the screen, the upper bound last.
    static Point targetPanelOrigin(Point mouseLocation, Size size, const Rect& screenFrame);
    // Where `movingRect` goes to keep clear of `targetRect` grown by
    // `margin`, within `bounds` less 12 points: none when it is not in the
    // way, does not fit, or no candidate is clear; else the clear candidate
    // nearest to where it is (the earlier one on a tie).
    static std::optional<Point> placeRect(const Rect& targetRect, const Rect& movingRect, const Rect& bounds,
                                          double margin);
    // One smoothing step from `current` towards `target`.
    static Point smoothedOrigin(Point current, Point target);

    // ---- what tests and the benchmark read
    TextCommandKeyablePanel* panel() const { return m_panel.get(); }
    TextCommandPanelView* view() const { return m_view; }
    bool isTracking() const { return m_mouseTrackingTimer.isActive(); }
    const std::optional<Point>& currentPanelOrigin() const { return m_currentPanelOrigin; }
    // The panel window's frame (global bottom-left); none before the first show.
    std::optional<Rect> panelFrame() const;
    // The panel's opacity now (the fade's progress).
    double alphaValue() const;
    int frameChangeCount() const { return m_frameChangeCount; }

private:
    void makePanel(CompanionManager& companionManager);
    void positionPanel(Point mouseLocation, bool smoothed);
    void setPanelFrame(const Rect& frameBottomLeft, const std::vector<ScreenInfo>& screens);
    // Tells the desktop where the gliding panel comes to rest (global
    // top-left points); none: where it is. Only a change reaches it.
    void setRestingFrame(std::optional<Rect> frameTopLeft);
    void fadeIn();
    void fadeFrame();

    QPointer<CompanionManager> m_companionManager;
    TextCommandPanelEnvironment m_environment;
    std::unique_ptr<TextCommandKeyablePanel> m_panel;
    TextCommandPanelView* m_view = nullptr;
    ClockTimer m_mouseTrackingTimer;
    std::optional<Point> m_currentPanelOrigin;
    // As the desktop was last told.
    std::optional<Rect> m_restingFrame;
    bool m_isTrackingFrozen = false;
    Rect m_panelFrame;
    bool m_hasAppeared = false;
    int m_frameChangeCount = 0;
    AnimatedValue<double> m_alpha{0.0};
    ClockTimer m_fadeFrames;
};

}  // namespace diruzu
