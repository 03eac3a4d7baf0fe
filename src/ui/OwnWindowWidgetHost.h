#pragma once

// Shows a Qt widget as one of the application's own windows
// (platform/OwnWindows.h): pushes its pixels whenever it repaints (drawing
// again only what changed since the pushed image was drawn), and hands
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
#include <QRegion>
#include <QSet>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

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
        // A panel that takes the keyboard when the user clicks in it, as a
        // borderless panel that can become key does (a titled window
        // always can, and the desktop makes it key itself).
        bool canBecomeKeyWindow = false;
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
    // Where a window that glides on its own comes to rest (global top-left
    // points); absent: where it is.
    void setRestingFrame(std::optional<Rect> frameTopLeft);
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
    // Shows the window without pushing its pixels.
    void bringForward();
    void watch(QWidget& widget);
    // A scroll area's bars move its content.
    void watchScrolling(QWidget& widget);
    // What changed in the widget's own points since each image was drawn;
    // a part of `widget` in its own points, or the whole window.
    void addDamage(const QWidget& widget, const QRegion& region);
    void addWholeDamage();
    void requestPush();
    void pushPixels();
    // Draws the widget into the image that is not on the desktop.
    QImage& renderNextImage();
    // The rows of pixels of these points in `image`, as byte offsets (rows
    // a whole image wide as one run from the first).
    static void forEachPixelRow(const QImage& image, const QRegion& points,
                                const std::function<void(int y, qsizetype offset, qsizetype length)>& row);
    // Copies the pixels of these points, of images of the same size.
    static void copyPixels(const QImage& from, QImage& to, const QRegion& points);
    static void clearPixels(QImage& image, const QRegion& points);
    // Adds the parts of the window, within `clip`, that `widget` (at
    // `origin` in the window) and its children fill with an opaque
    // background before anything else is drawn there.
    static void addOpaqueBackgrounds(const QWidget& widget, const QRect& clip, QPoint origin, QRegion& covered);
    void handleInput(const SynthesizedEvent& event);
    void handleMouse(const SynthesizedEvent& event);
    void handleKey(const SynthesizedEvent& event);
    void handleWheel(const SynthesizedEvent& event);
    double titleBarHeight() const;
    // The window's content in global top-left points.
    Rect contentFrame() const;
    // The frame as the desktop has it now (a titled window may have moved).
    void refreshFrame();
    // Tells the desktop where the window's caret blinks, with each push.
    void reportCaretField();

    OwnWindows* m_ownWindows;
    QPointer<QWidget> m_widget;
    Options m_options;
    // As last set or reported by the desktop.
    Rect m_frame;
    std::optional<Rect> m_restingFrame;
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
    // Per image, what changed since it was last drawn: only that is drawn
    // again (or copied from the newer image). Qt hands every change to its
    // own copy of the window as a paint of the changed parts; those parts
    // are recorded here, and that copy, never shown, is left unpainted.
    QRegion m_damage[2];
    bool m_isWhollyDamaged[2] = {true, true};
    // Qt painting its pending changes before a push: they are recorded,
    // and are no reason for another push.
    bool m_isSyncingQt = false;
    QSet<const QObject*> m_scrollAreas;
};

}  // namespace diruzu
