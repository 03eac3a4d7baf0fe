#pragma once

// The text command panel's window: borderless, at the floating level,
// taking clicks, and able to take the keyboard without activating Diruzu.
// It turns an Escape key-down anywhere in it into `onEscape`: a filter ahead
// of the field and of every other child takes the key, so it never reaches
// them, whether or not a handler is set. Main thread only.

#include "ui/OwnWindowWidgetHost.h"

#include <QWidget>

#include <functional>
#include <memory>

namespace diruzu {

class TextCommandKeyablePanel final : public QWidget {
    Q_OBJECT

public:
    static constexpr std::int64_t kWindowLevel = 3;

    // `content` becomes the panel's only child and fills it.
    TextCommandKeyablePanel(OwnWindows* ownWindows, QWidget* content);
    ~TextCommandKeyablePanel() override;

    // Unset when made.
    std::function<void()> onEscape;

    bool canBecomeKeyWindow() const { return true; }
    bool canBecomeMainWindow() const { return true; }

    OwnWindowWidgetHost& host() { return *m_host; }
    const OwnWindowWidgetHost& host() const { return *m_host; }

    bool eventFilter(QObject* watched, QEvent* event) override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // True when the event was an Escape key-down (handled here).
    bool takeEscape(QEvent* event);

    QWidget* m_content;
    std::unique_ptr<OwnWindowWidgetHost> m_host;
};

}  // namespace diruzu
