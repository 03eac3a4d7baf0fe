#pragma once

// The content of one overlay window: draws the cursor companion of its
// display from a `CursorCompanionState`. Until the arrow, bubbles, trails and
// voice pill are drawn here, it draws the cat (cat mode) and its paw prints.
// Redraws and the cat's 0.2 s animation ticks run on the injected clock.

#include "ui/CursorCompanionState.h"
#include "ui/NekoCursor.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace diruzu {

class CursorCompanionView final : public QWidget {
    Q_OBJECT

public:
    static constexpr double kPawPrintSize = 16;
    static constexpr int kPawPrintStride = 3;
    // The cat follows the pointer with this spring while following.
    static constexpr double kFollowSpringResponseSeconds = 0.2;
    static constexpr double kFollowSpringDampingFraction = 0.6;

    CursorCompanionView(Rect screenFrameBottomLeft, bool isFirstAppearance, CompanionManager& companionManager,
                        CursorCompanionEnvironment environment, QWidget* parent = nullptr);
    ~CursorCompanionView() override;

    CursorCompanionState& state() { return *m_state; }
    const CursorCompanionState& state() const { return *m_state; }
    // The cat's animation state while cat mode is on.
    const std::optional<NekoAnimationState>& nekoState() const { return m_nekoState; }

    // The view comes on screen: tracking (and the welcome) start.
    void appear();
    // The view leaves the screen for good (hidden or rebuilt).
    void disappear();

    // True when the companion is drawn on this display: away from the
    // pointer, or following it here with no element detected.
    bool shouldShowCompanionOnThisScreen() const;
    // Where the cat is drawn now (the spring while following).
    Point presentedCursorPosition() const;

    // Receives the view's pixels a turn after each redraw (a null image
    // while it draws nothing), for a desktop that composites the
    // application's windows from them.
    void setPixelsSink(std::function<void(const QImage&)> sink);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void stateChanged();
    void coordinatorChanged(CompanionManager::Published property);
    void syncNekoTimeline();
    void scheduleRedraw();
    void requestPixelsPush();
    void pushPixels();

    CompanionManager& m_companionManager;
    Clock& m_clock;
    std::unique_ptr<CursorCompanionState> m_state;
    AnimatedValue<Point> m_drawnCursorPosition{Point{}};
    std::optional<NekoAnimationState> m_nekoState;
    ClockTimer m_nekoTimeline;
    ClockTimer m_redrawTimer;
    std::function<void(const QImage&)> m_pixelsSink;
    bool m_isPixelsPushQueued = false;
    bool m_hasPushedBlank = false;
};

}  // namespace diruzu
