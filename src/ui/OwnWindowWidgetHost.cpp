#include "ui/OwnWindowWidgetHost.h"

#include <QEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace diruzu {

OwnWindowWidgetHost::OwnWindowWidgetHost(OwnWindows* ownWindows, QWidget& widget, Options options, QObject* parent)
    : QObject(parent), m_ownWindows(ownWindows), m_widget(widget), m_options(std::move(options))
{
    // The widget is drawn for the desktop, never as a window of the host's
    // own screen; shown that way, its repaints still come through here.
    m_widget.setAttribute(Qt::WA_DontShowOnScreen);
    m_widget.installEventFilter(this);
}

OwnWindowWidgetHost::~OwnWindowWidgetHost()
{
    m_widget.removeEventFilter(this);
    if (m_ownWindows && m_window) {
        m_ownWindows->removeWindow(m_window);
    }
}

void OwnWindowWidgetHost::setFrame(const Rect& frameTopLeft)
{
    const bool resized = frameTopLeft.size != m_frameTopLeft.size;
    const bool moved = frameTopLeft.origin != m_frameTopLeft.origin;
    m_frameTopLeft = frameTopLeft;
    if (resized) {
        m_widget.resize(int(std::lround(frameTopLeft.width())), int(std::lround(frameTopLeft.height())));
    }
    // The desktop's windows keep the frame they were added with: a moved
    // window is added again where it now is.
    if ((moved || resized) && m_ownWindows && m_window) {
        m_ownWindows->removeWindow(m_window);
        m_window = 0;
        if (m_isVisible) {
            addWindow();
            m_ownWindows->orderFront(m_window);
            // A move changes no pixel: the last ones are shown again.
            if (resized || m_lastPixels.isNull()) {
                pushPixels();
            } else if (m_window) {
                m_ownWindows->setContent(m_window, m_lastPixels);
            }
        }
    }
}

Rect OwnWindowWidgetHost::frame() const
{
    return m_frameTopLeft;
}

void OwnWindowWidgetHost::addWindow()
{
    if (!m_ownWindows || m_window) {
        return;
    }
    m_window = m_ownWindows->addWindow(
        OwnWindowDescription{m_options.title, m_frameTopLeft, m_options.layer, m_options.ignoresMouseEvents});
}

void OwnWindowWidgetHost::orderFront()
{
    m_isVisible = true;
    if (!m_widget.isVisible()) {
        m_widget.show();
    }
    addWindow();
    if (m_ownWindows && m_window) {
        m_ownWindows->orderFront(m_window);
    }
    pushPixels();
}

void OwnWindowWidgetHost::makeKeyAndOrderFront()
{
    orderFront();
    m_isKeyWindow = true;
}

void OwnWindowWidgetHost::orderOut()
{
    m_isVisible = false;
    m_isKeyWindow = false;
    if (m_ownWindows && m_window) {
        m_ownWindows->orderOut(m_window);
    }
}

bool OwnWindowWidgetHost::isVisible() const
{
    return m_isVisible;
}

bool OwnWindowWidgetHost::isKeyWindow() const
{
    return m_isKeyWindow;
}

void OwnWindowWidgetHost::setOpacity(double opacity)
{
    m_opacity = std::clamp(opacity, 0.0, 1.0);
    pushPixels();
}

double OwnWindowWidgetHost::opacity() const
{
    return m_opacity;
}

bool OwnWindowWidgetHost::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &m_widget && (event->type() == QEvent::UpdateRequest || event->type() == QEvent::Paint)) {
        schedulePush();
    }
    return QObject::eventFilter(watched, event);
}

void OwnWindowWidgetHost::schedulePush()
{
    if (m_pushQueued) {
        return;
    }
    m_pushQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_pushQueued = false;
        pushPixels();
    });
}

void OwnWindowWidgetHost::pushPixels()
{
    if (!m_ownWindows || !m_window || !m_isVisible) {
        return;
    }
    QImage pixels(m_widget.size(), QImage::Format_ARGB32_Premultiplied);
    pixels.fill(Qt::transparent);
    {
        QPainter painter(&pixels);
        painter.setOpacity(m_opacity);
        m_widget.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    m_lastPixels = pixels;
    m_ownWindows->setContent(m_window, pixels);
}

}  // namespace diruzu
