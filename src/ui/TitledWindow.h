#pragma once

// One of the application's titled windows (a window with a title bar and a
// close button, not released when closed) showing a widget: one of the
// desktop's own windows when there are some, else the widget alone as a
// top-level window of Qt (widget tests). Closing it, by its close button or
// `close`, only hides it; the next `show` brings the same window back. Main
// thread only.

#include "core/Geometry.h"
#include "platform/Displays.h"
#include "platform/OwnWindows.h"
#include "ui/OwnWindowWidgetHost.h"

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

namespace diruzu {

class TitledWindow final : public QObject {
public:
    struct Environment {
        // Null: the widget is a window of Qt's own.
        OwnWindows* ownWindows = nullptr;
        // Where the window is centred; null: Qt's primary screen.
        Displays* displays = nullptr;
        // Brings the application forward, ignoring other applications; may
        // be empty.
        std::function<void()> activateApplication;
    };

    // The window shows `content` (which must outlive it) at its current
    // size, titled `title`.
    TitledWindow(Environment environment, QWidget& content, const QString& title, QObject* parent = nullptr);
    ~TitledWindow() override;

    // The content at this size, the window's top-left corner kept.
    void setContentSize(QSize size);
    // The content follows its size hint (a turn after its layout changed),
    // the window's top edge kept, as a settings window does when its pane
    // changes.
    void setFollowsContentSizeHint(bool follows);
    // Escape closes the window (a panel's cancel).
    void setClosesOnEscape(bool closes) { m_closesOnEscape = closes; }

    // Centred on the main screen's visible area.
    void centre();
    // Key and in front of the other windows, the application activated.
    void show();
    // Hidden; kept for the next `show`.
    void close();
    // While hidden: the content drawn once ahead of its first showing.
    void prepareContent();
    bool isVisible() const;
    bool isKeyWindow() const;
    // Global top-left points, the title bar included.
    Rect frame() const;
    QWidget& content() const { return *m_content; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void followContentSizeHint();

    Environment m_environment;
    QPointer<QWidget> m_content;
    std::unique_ptr<OwnWindowWidgetHost> m_host;
    bool m_followsContentSizeHint = false;
    bool m_resizeQueued = false;
    bool m_closesOnEscape = false;
};

}  // namespace diruzu
