#include "ui/TitledWindow.h"

#include "companion/CompanionValues.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QTimer>

#include <algorithm>

namespace diruzu {

TitledWindow::TitledWindow(Environment environment, QWidget& content, const QString& title, QObject* parent)
    : QObject(parent), m_environment(std::move(environment)), m_content(&content)
{
    content.setWindowTitle(title);
    m_host = std::make_unique<OwnWindowWidgetHost>(m_environment.ownWindows, content,
                                                   OwnWindowWidgetHost::Options{title, 0, false, true});
    m_host->setFrame(m_host->frameForContent(Point(0, 0), Size(content.width(), content.height())));
    content.installEventFilter(this);
}

TitledWindow::~TitledWindow()
{
    // The window goes before the content it shows.
    m_host.reset();
    if (m_content)
        m_content->removeEventFilter(this);
}

void TitledWindow::setContentSize(QSize size)
{
    const Rect current = m_host->frame();
    m_host->setFrame(m_host->frameForContent(current.origin, Size(size.width(), size.height())));
}

void TitledWindow::setFollowsContentSizeHint(bool follows)
{
    m_followsContentSizeHint = follows;
    if (follows)
        followContentSizeHint();
}

void TitledWindow::followContentSizeHint()
{
    if (!m_content)
        return;
    // As Qt sizes a top-level widget: its hint within its limits, as tall
    // as its width needs when its text wraps.
    QSize hint = m_content->sizeHint().expandedTo(m_content->minimumSize()).boundedTo(m_content->maximumSize());
    if (m_content->hasHeightForWidth()) {
        hint.setHeight(m_content->heightForWidth(hint.width()));
    }
    hint = hint.expandedTo(QSize(1, 1));
    const Rect current = m_host->frame();
    const Rect wanted = m_host->frameForContent(current.origin, Size(hint.width(), hint.height()));
    if (!(wanted == current))
        m_host->setFrame(wanted);
}

bool TitledWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_content) {
        if (event->type() == QEvent::LayoutRequest && m_followsContentSizeHint && !m_resizeQueued) {
            m_resizeQueued = true;
            QTimer::singleShot(0, this, [this] {
                m_resizeQueued = false;
                followContentSizeHint();
            });
        } else if (event->type() == QEvent::KeyPress && m_closesOnEscape
                   && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            close();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void TitledWindow::centre()
{
    if (!m_environment.ownWindows) {
        // A window of Qt's own, on Qt's screen.
        QScreen* screen = m_content->screen() ? m_content->screen() : QGuiApplication::primaryScreen();
        if (screen) {
            QRect frame = m_content->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            m_content->move(frame.topLeft());
        }
        return;
    }
    Displays* displays = m_environment.displays;
    const std::optional<ScreenInfo> screen = displays ? displays->mainScreen() : std::nullopt;
    if (!screen)
        return;
    const Rect visible = globalAppKitRect(*displays, screen->visibleFrameBottomLeft);
    const Rect current = m_host->frame();
    m_host->setFrame(Rect(visible.midX() - current.width() / 2,
                          std::max(visible.minY(), visible.midY() - current.height() / 2), current.width(),
                          current.height()));
}

void TitledWindow::show()
{
    m_host->makeKeyAndOrderFront();
    if (!m_environment.ownWindows) {
        m_content->raise();
        m_content->activateWindow();
    }
    if (m_environment.activateApplication)
        m_environment.activateApplication();
}

void TitledWindow::close()
{
    m_host->orderOut();
}

void TitledWindow::prepareContent()
{
    m_host->prepareContent();
}

bool TitledWindow::isVisible() const
{
    return m_host->isVisible();
}

bool TitledWindow::isKeyWindow() const
{
    return m_host->isKeyWindow();
}

Rect TitledWindow::frame() const
{
    return m_host->frame();
}

}  // namespace diruzu
