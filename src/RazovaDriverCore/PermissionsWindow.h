#pragma once

// The permissions window's content, drawn with a painter: a header whose
// title and explanation follow the status, one row per grant (green when
// granted; a red row is a button that opens its System Settings pane), and
// a ready banner once both are granted. 460 points wide, titled
// "RazovaDriver Permissions"; the user's close ends the wait with false.

#include "RazovaDriverCore/DriverPermissions.h"

#include <QImage>
#include <QRasterWindow>

#include <functional>

namespace diruzu {

class PermissionsWindow : public QRasterWindow {
    Q_OBJECT

public:
    static constexpr int kWidth = 460;

    PermissionsWindow(std::function<void()> onOpenAccessibility, std::function<void()> onOpenScreenRecording);

    void setStatus(PermissionsStatus status);
    PermissionsStatus status() const { return m_status; }

    // The title and explanation for a status.
    static QString titleFor(PermissionsStatus status);
    static QString explanationFor(PermissionsStatus status);

    // The rows' rectangles in window points: 0 Accessibility, 1 Screen
    // Recording.
    QRectF rowRect(int row) const;
    // A click at a window point: a red row opens its pane.
    void clickAt(QPointF point);
    // The window's pixels, one per point.
    QImage renderImage() const;
    // The height the content needs.
    int contentHeight() const;

signals:
    // The user closed the window (its close button).
    void userClosed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void paint(QPainter& painter) const;
    void relayout();

    std::function<void()> m_onOpenAccessibility;
    std::function<void()> m_onOpenScreenRecording;
    PermissionsStatus m_status;
};

}  // namespace diruzu
