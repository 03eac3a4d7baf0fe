#pragma once

// The borderless, non-activating panel that drops down below Diruzu's
// menu-bar icon and hosts the companion panel's content. It places itself
// under the icon, follows the height of its content, highlights the icon
// while it is open, and closes when the user clicks in another application
// unless its deferral predicate holds it open.

#include "core/Clock.h"
#include "core/Geometry.h"
#include "platform/Displays.h"
#include "platform/EventTaps.h"
#include "platform/OwnWindows.h"
#include "platform/StatusItems.h"
#include "ui/OwnWindowWidgetHost.h"

#include <QObject>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace diruzu {

class FloatingCompanionPanel final : public QObject {
public:
    static constexpr double kPanelWidth = 320;
    static constexpr double kInitialPanelHeight = 380;
    static constexpr double kGapBelowStatusItem = 4;
    static constexpr Nanoseconds kOutsideClickDecisionDelay = std::chrono::milliseconds(300);

    // What the panel uses of the desktop; any service may be null.
    struct Environment {
        Clock* clock = nullptr;
        OwnWindows* ownWindows = nullptr;
        EventTaps* eventTaps = nullptr;
        Displays* displays = nullptr;
        StatusItems* statusItems = nullptr;
    };

    // `statusBarButton` 0: no status item to hang from (the panel opens at
    // the pointer). `content` null: an empty content of the initial size.
    FloatingCompanionPanel(Environment environment, StatusItemId statusBarButton, std::unique_ptr<QWidget> content,
                           std::function<bool()> shouldDeferOutsideClickDismissal, QObject* parent = nullptr);
    ~FloatingCompanionPanel() override;

    // Places the panel under the icon at its content's height, makes it key
    // and brings it to the front (the application is not activated),
    // highlights the icon and watches for clicks in other applications.
    void show();
    // Orders the panel out; only a shown-to-hidden change removes the icon's
    // highlight and calls `onClose`.
    void hide();
    // Follows the content's height while shown, keeping the top edge under
    // the icon; nothing while hidden.
    void resizeToFitContent();
    bool isPresented() const { return m_isPresented; }

    // The origin (bottom-left global points) of a frame of that size below
    // the status item, from the desktop as it is now.
    Point frameBelowStatusItem(double width, double height) const;
    // The rule itself: centred under the button's rectangle (bottom-left
    // global points), its x kept inside the visible frame of the screen when
    // there is one (the right edge wins), 4 points below the button, its
    // height never clamped; without a button, the panel's left edge at the
    // pointer and its top 4 points below it.
    static Point frameBelowStatusItem(std::optional<Rect> buttonBottomLeft, std::optional<Rect> visibleFrameBottomLeft,
                                      Point pointerBottomLeft, double width, double height);

    // Called after `hide` closed the shown panel.
    std::function<void()> onClose = [] {};

    QWidget& content() { return *m_content; }
    OwnWindowWidgetHost& host() { return *m_host; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    double contentHeight() const;
    void placeAtContentHeight();
    void installClickOutsideMonitor();
    void removeClickOutsideMonitor();
    void handleOutsideClick();
    void setButtonHighlighted(bool highlighted);

    Environment m_environment;
    StatusItemId m_statusBarButton;
    std::unique_ptr<QWidget> m_content;
    std::unique_ptr<OwnWindowWidgetHost> m_host;
    std::function<bool()> m_shouldDeferOutsideClickDismissal;
    std::optional<EventTaps::MonitorId> m_clickOutsideMonitor;
    std::set<Clock::TimerId> m_pendingOutsideClickDecisions;
    bool m_isPresented = false;
    bool m_resizeQueued = false;
};

}  // namespace diruzu
