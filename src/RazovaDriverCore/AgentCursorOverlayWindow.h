#pragma once

// The agent cursor's window: transparent, click-through, never key, at the
// normal level and covering the main screen (its frame taken once, at
// creation). While ordered in it advances the renderer and redraws at
// 120 frames per second on the injected clock. On a desktop that composites
// the application's windows itself (the virtual one) the window is also
// one of its own windows there, ordered in, out and above other windows
// with this one.

#include "RazovaDriverCore/AgentCursorRenderer.h"
#include "RazovaDriverCore/DriverEnvironment.h"

#include <QImage>
#include <QRasterWindow>

namespace diruzu {

class AgentCursorOverlayWindow : public QRasterWindow {
    Q_OBJECT

public:
    static constexpr Nanoseconds kFrameInterval = Nanoseconds(8'333'333);

    AgentCursorOverlayWindow(const DriverEnvironment& environment, AgentCursorRenderer& renderer);
    ~AgentCursorOverlayWindow() override;

    // Global top-left points.
    Rect frameTopLeft() const { return m_frameTopLeft; }
    // The desktop's number of this window (0 when the desktop has none).
    OwnWindowId ownWindowId() const { return m_ownWindowId; }

    void orderFront();
    // Just above another app's window (its window-server number).
    void orderAbove(WindowId window);
    void orderOut();
    bool isOrderedIn() const { return m_isOrderedIn; }
    // Orders out for good; the desktop forgets the window.
    void closeOverlay();

    // One display frame: the renderer's step at the clock's time, then a
    // redraw when anything changed.
    void frame();
    // The overlay's pixels as the last frame drew them (transparent where
    // nothing is drawn), one pixel per point.
    QImage renderImage() const;
    // Seconds since 1 January 2001 on the injected clock.
    double referenceSeconds() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void startFrames();

    const DriverEnvironment& m_environment;
    AgentCursorRenderer& m_renderer;
    Rect m_frameTopLeft;
    OwnWindows* m_ownWindows = nullptr;
    OwnWindowId m_ownWindowId = 0;
    ClockTimer m_frameTimer;
    bool m_isOrderedIn = false;
    bool m_dirty = true;
    double m_referenceAtStart = 0;
    MonotonicTime m_monotonicAtStart{};
};

}  // namespace diruzu
