#pragma once

// Shows a Qt widget as one of the application's own windows
// (platform/OwnWindows.h): pushes its pixels whenever it repaints, and hands
// the desktop's user input for that window to the widget (a click to the
// child widget under the point; key events, while the window is the key
// window, to the widget's focus widget). Main thread only.

#include "core/Geometry.h"
#include "platform/OwnWindows.h"

#include <QObject>
#include <QWidget>

#include <cstdint>

namespace diruzu {

class OwnWindowWidgetHost : public QObject {
    Q_OBJECT

public:
    struct Options {
        QString title;
        std::int64_t layer = 3;  // the floating window level
        bool ignoresMouseEvents = false;
    };
    // ownWindows may be null: then nothing is shown anywhere but the widget still works (widget tests).
    OwnWindowWidgetHost(OwnWindows* ownWindows, QWidget& widget, Options options, QObject* parent = nullptr);
    ~OwnWindowWidgetHost() override;  // removes the window
    // Global TOP-LEFT points (OwnWindows' space); resizes the widget to the frame's size.
    void setFrame(const Rect& frameTopLeft);
    Rect frame() const;
    void orderFront();  // shows (adds the window on first use) and pushes the current pixels
    void makeKeyAndOrderFront();  // as orderFront, and the window takes the keyboard WITHOUT activating the app
    void orderOut();
    bool isVisible() const;
    bool isKeyWindow() const;
    void setOpacity(double opacity);  // 0...1, applied to the pushed pixels (fades)
    double opacity() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void addWindow();
    void pushPixels();
    void schedulePush();

    OwnWindows* m_ownWindows;
    QWidget& m_widget;
    Options m_options;
    Rect m_frameTopLeft;
    OwnWindowId m_window = 0;
    bool m_isVisible = false;
    bool m_isKeyWindow = false;
    bool m_pushQueued = false;
    double m_opacity = 1;
    QImage m_lastPixels;
};

}  // namespace diruzu
