#include "RazovaDriverCore/AgentCursorOverlayWindow.h"

#include "RazovaDriverCore/AgentCursorView.h"

#include <QPainter>

#include <cmath>

namespace diruzu {

namespace {

// 2001-01-01T00:00:00Z in seconds since the Unix epoch.
constexpr double kReferenceDateUnixSeconds = 978'307'200;

// AppKit's main screen, else the first; the zero rectangle without screens.
Rect overlayFrame(Displays& displays)
{
    const std::vector<ScreenInfo> screens = displays.screens();
    std::optional<ScreenInfo> screen = displays.mainScreen();
    if (!screen && !screens.empty()) {
        screen = screens.front();
    }
    if (!screen) {
        return {};
    }
    std::vector<Rect> frames;
    for (const ScreenInfo& candidate : screens) {
        frames.push_back(candidate.frameBottomLeft);
    }
    const auto primary = primaryScreenFrame(frames, screen->frameBottomLeft);
    return flipRectY(screen->frameBottomLeft, primary ? primary->height() : 0).standardized();
}

}  // namespace

AgentCursorOverlayWindow::AgentCursorOverlayWindow(const DriverEnvironment& environment, AgentCursorRenderer& renderer)
    : m_environment(environment), m_renderer(renderer), m_frameTopLeft(overlayFrame(environment.displays())),
      m_ownWindows(environment.desktop.ownWindows), m_frameTimer(*environment.clock)
{
    setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput
             | Qt::NoDropShadowWindowHint);
    setTitle(QStringLiteral("Agent cursor"));
    setGeometry(QRect(
        static_cast<int>(std::lround(m_frameTopLeft.minX())), static_cast<int>(std::lround(m_frameTopLeft.minY())),
        static_cast<int>(std::lround(m_frameTopLeft.width())), static_cast<int>(std::lround(m_frameTopLeft.height()))));
    const QDateTime wall = environment.clock->wallNow();
    m_referenceAtStart = static_cast<double>(wall.toMSecsSinceEpoch()) / 1000 - kReferenceDateUnixSeconds;
    m_monotonicAtStart = environment.clock->now();
    if (m_ownWindows) {
        m_ownWindowId = m_ownWindows->addWindow(
            OwnWindowDescription{title(), m_frameTopLeft, /*layer=*/0, /*ignoresMouseEvents=*/true});
        if (m_ownWindowId) {
            m_ownWindows->orderOut(m_ownWindowId);
        }
    }
    connect(&m_renderer, &AgentCursorRenderer::changed, this, [this] { m_dirty = true; });
}

AgentCursorOverlayWindow::~AgentCursorOverlayWindow()
{
    closeOverlay();
}

double AgentCursorOverlayWindow::referenceSeconds() const
{
    const auto elapsed = m_environment.clock->now() - m_monotonicAtStart;
    return m_referenceAtStart + std::chrono::duration<double>(elapsed).count();
}

void AgentCursorOverlayWindow::startFrames()
{
    m_isOrderedIn = true;
    m_dirty = true;
    if (!m_frameTimer.isActive()) {
        m_frameTimer.start(kFrameInterval, true, [this] { frame(); });
    }
    QRasterWindow::show();
    frame();
}

void AgentCursorOverlayWindow::orderFront()
{
    if (m_ownWindowId) {
        m_ownWindows->orderFront(m_ownWindowId);
    }
    startFrames();
}

void AgentCursorOverlayWindow::orderAbove(WindowId window)
{
    if (m_ownWindowId) {
        m_ownWindows->orderAbove(m_ownWindowId, window);
    }
    startFrames();
}

void AgentCursorOverlayWindow::orderOut()
{
    m_isOrderedIn = false;
    m_frameTimer.stop();
    if (m_ownWindowId) {
        m_ownWindows->orderOut(m_ownWindowId);
    }
    QRasterWindow::hide();
}

void AgentCursorOverlayWindow::closeOverlay()
{
    orderOut();
    if (m_ownWindowId) {
        m_ownWindows->removeWindow(m_ownWindowId);
        m_ownWindowId = 0;
    }
}

void AgentCursorOverlayWindow::frame()
{
    m_renderer.step(referenceSeconds());
    if (!m_dirty) {
        return;
    }
    m_dirty = false;
    if (m_ownWindowId) {
        m_ownWindows->setContent(m_ownWindowId, renderImage());
    }
    requestUpdate();
}

QImage AgentCursorOverlayWindow::renderImage() const
{
    QImage image(std::max(1, static_cast<int>(std::lround(m_frameTopLeft.width()))),
                 std::max(1, static_cast<int>(std::lround(m_frameTopLeft.height()))),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    AgentCursorView::draw(painter, m_renderer);
    return image;
}

void AgentCursorOverlayWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(QRect(QPoint(0, 0), size()), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    AgentCursorView::draw(painter, m_renderer);
}

}  // namespace diruzu
