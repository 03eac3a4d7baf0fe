#pragma once

// Shows the pointing-hand cursor over a clickable control without taking
// its clicks. Laid over the whole control and kept to its size, the view is
// transparent to the mouse, so presses go to the control; because the window
// system shows the cursor of the widget under the pointer (the control, once
// this view lets the mouse through), the hand is set on the control for
// exactly the control's bounds.

#include <QPointer>
#include <QWidget>

namespace diruzu {

class PointerCursorView final : public QWidget {
    Q_OBJECT

public:
    // Becomes a child of `control`, covering it.
    explicit PointerCursorView(QWidget* control);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void coverControl();

    QPointer<QWidget> m_control;
};

}  // namespace diruzu
