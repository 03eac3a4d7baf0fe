#pragma once

// Shows a Qt widget as one of the application's own windows
// (platform/OwnWindows.h): pushes its pixels whenever it repaints, and hands
// the desktop's user input for that window to the widget (a click to the
// child widget under the point, the scroll wheel likewise; key events, while
// the window is the key window, to the widget's focus widget). This is what
// a borderless panel hosting a view is on a Mac, or, titled, a window with a
// title bar whose close button orders it out (it is not released when
// closed); the widget itself is never shown on the host's screen.

#include "core/Geometry.h"
#include "platform/OwnWindows.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>

namespace diruzu {

class OwnWindowWidgetHost : public QObject {
public:
    struct Options {
        QString title;
        // The floating window level.
        std::int64_t layer = 3;
        bool ignoresMouseEvents = false;
        // A titled window: the widget fills the frame below the title bar.
        bool isTitled = false;
    };

    // `ownWindows` may be null: then nothing is shown anywhere but the
    // widget still works (widget tests).
    OwnWindowWidgetHost(OwnWindows* ownWindows, QWidget& widget, Options options, QObject* parent = nullptr);
    // Removes the window.
    ~OwnWindowWidgetHost() override;

    // Global top-left points (OwnWindows' space); resizes the widget to the
    // frame's size (below the title bar of a titled window).
    void setFrame(const Rect& frameTopLeft);
    // Where the window is now: the user may have moved a titled one.
    Rect frame() const;
    // The frame of a window whose content (below any title bar) has this
    // size at this top-left corner.
    Rect frameForContent(Point topLeft, Size contentSize) const;
    // Shows (adds the window on first use) and pushes the current pixels.
    void orderFront();
    // As orderFront, and the window takes the keyboard without activating
    // the application.
    void makeKeyAndOrderFront();
    void orderOut();
    bool isVisible() const;
    bool isKeyWindow() const;
    // 0...1, applied to the pushed pixels (fades).
    void setOpacity(double opacity);
    double opacity() const { return m_opacity; }
    // While the window is hidden: draws the widget once into the image its
    // next push draws into, without pushing, so a first showing finds the
    // widget polished and laid out, its text shaped and the image made.
    void prepareContent();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch(QWidget& widget);
    void requestPush();
    void pushPixels();
    // Draws the widget into the image that is not on the desktop.
    QImage& renderNextImage();
    void handleInput(const SynthesizedEvent& event);
    void handleMouse(const SynthesizedEvent& event);
    void handleKey(const SynthesizedEvent& event);
    void handleWheel(const SynthesizedEvent& event);
    double titleBarHeight() const;
    // The window's content in global top-left points.
    Rect contentFrame() const;
    // The frame as the desktop has it now (a titled window may have moved).
    void refreshFrame();

    OwnWindows* m_ownWindows;
    QPointer<QWidget> m_widget;
    Options m_options;
    // As last set or reported by the desktop.
    Rect m_frame;
    OwnWindowId m_window = 0;
    double m_opacity = 1;
    // Without a desktop, what the window would be.
    bool m_isShownLocally = false;
    bool m_isKeyLocally = false;
    bool m_pushQueued = false;
    // Drawing the widget paints it: that is no change to push again.
    bool m_isRendering = false;
    // The widget a button went down on: its drags and release go there.
    QPointer<QWidget> m_pressedWidget;
    // The images the pixels are drawn into, in turn: the desktop keeps the
    // one pushed last, and the other is drawn into again once the desktop
    // has let go of it, rather than a new image being made and cleared at
    // every push.
    QImage m_pushImages[2];
    int m_lastPushedImage = 0;
};

}  // namespace diruzu
