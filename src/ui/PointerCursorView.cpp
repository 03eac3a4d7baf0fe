#include "ui/PointerCursorView.h"

#include <QEvent>

namespace diruzu {

PointerCursorView::PointerCursorView(QWidget* control) : QWidget(control), m_control(control)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    control->setCursor(Qt::PointingHandCursor);
    control->installEventFilter(this);
    coverControl();
    show();
}

bool PointerCursorView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_control && event->type() == QEvent::Resize) {
        coverControl();
    }
    return QWidget::eventFilter(watched, event);
}

void PointerCursorView::coverControl()
{
    setGeometry(m_control->rect());
    raise();
}

}  // namespace diruzu
