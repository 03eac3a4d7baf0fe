#include "ui/TextCommandKeyablePanel.h"

#include <QKeyEvent>

namespace diruzu {

TextCommandKeyablePanel::TextCommandKeyablePanel(OwnWindows* ownWindows, QWidget* content)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_content(content)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    m_content->setParent(this);
    m_content->move(0, 0);
    // Installed after the content's own filters, so this one runs first.
    for (QWidget* child : m_content->findChildren<QWidget*>()) {
        child->installEventFilter(this);
    }
    m_content->installEventFilter(this);
    m_host = std::make_unique<OwnWindowWidgetHost>(
        ownWindows, *this,
        OwnWindowWidgetHost::Options{QStringLiteral("Diruzu Text Command"), kWindowLevel, false, false, true});
}

// The desktop's window goes before the widget it shows.
TextCommandKeyablePanel::~TextCommandKeyablePanel()
{
    m_host.reset();
}

bool TextCommandKeyablePanel::takeEscape(QEvent* event)
{
    if (event->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape) {
        return false;
    }
    event->accept();
    if (onEscape) {
        // The handler may hide the panel; it runs on a copy so that a new
        // handler set meanwhile is kept.
        const std::function<void()> handler = onEscape;
        handler();
    }
    return true;
}

bool TextCommandKeyablePanel::eventFilter(QObject* watched, QEvent* event)
{
    if (takeEscape(event)) {
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

bool TextCommandKeyablePanel::event(QEvent* event)
{
    if (takeEscape(event)) {
        return true;
    }
    return QWidget::event(event);
}

void TextCommandKeyablePanel::resizeEvent(QResizeEvent* event)
{
    m_content->resize(size());
    QWidget::resizeEvent(event);
}

}  // namespace diruzu
