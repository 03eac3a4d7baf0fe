#pragma once

// The overlay windows: one frameless, translucent, click-through window per
// display that never becomes active, always on top, holding that display's
// cursor companion. The coordinator owns the manager from its construction to
// the end of the process; main thread only.

#include "companion/CompanionSurfaces.h"
#include "platform/OwnWindows.h"
#include "ui/CursorCompanionView.h"

#include <QWidget>

#include <memory>
#include <vector>

namespace diruzu {

// One overlay window. Qt places top-level windows in global top-left
// coordinates, so the display's frame is flipped about the primary display's
// height.
class OverlayWindow final : public QWidget {
    Q_OBJECT

public:
    // The platform's screen-saver window level the overlays sit at.
    static constexpr int kWindowLevel = 1000;

    // With `ownWindows`, the window is also shown to the desktop (at level
    // 1000, click-through) from when it is shown until it is hidden.
    OverlayWindow(const ScreenInfo& screen, double primaryScreenHeight, OwnWindows* ownWindows = nullptr);
    ~OverlayWindow() override;

    // Never key and never main: the keyboard focus and the active
    // application do not change when it shows.
    bool canBecomeKeyWindow() const { return false; }
    bool canBecomeMainWindow() const { return false; }

    // The window's content view (owned by the window); none after `removeContentView`.
    CursorCompanionView* contentView() const { return m_contentView; }
    void setContentView(CursorCompanionView* view);
    // Takes the content off screen; its disappearance ends its timers.
    void removeContentView();

    // The desktop's window for this one; 0 while there is none.
    OwnWindowId ownWindowId() const { return m_ownWindowId; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void forgetOwnWindow();

    CursorCompanionView* m_contentView = nullptr;
    OwnWindows* m_ownWindows;
    Rect m_frameTopLeft;
    OwnWindowId m_ownWindowId = 0;
};

class CompanionOverlayWindowManager final : public OverlayWindowManager {
public:
    explicit CompanionOverlayWindowManager(CursorCompanionEnvironment environment, OwnWindows* ownWindows = nullptr);
    // The windows go without calling back into the coordinator.
    ~CompanionOverlayWindowManager() override;

    void showOverlay(const std::vector<ScreenInfo>& screens, CompanionManager& companionManager) override;
    void hideOverlay() override;
    bool hasShownOverlayBefore() const override { return m_hasShownOverlayBefore; }
    void setHasShownOverlayBefore(bool shown) override { m_hasShownOverlayBefore = shown; }

    // In the order of the screen list they were made from.
    const std::vector<std::unique_ptr<OverlayWindow>>& overlayWindows() const { return m_overlayWindows; }

private:
    CursorCompanionEnvironment m_environment;
    OwnWindows* m_ownWindows;
    std::vector<std::unique_ptr<OverlayWindow>> m_overlayWindows;
    bool m_hasShownOverlayBefore = false;
};

}  // namespace diruzu
