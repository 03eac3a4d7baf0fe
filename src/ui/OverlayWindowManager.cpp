#include "ui/OverlayWindowManager.h"


#include <cmath>

namespace diruzu {

namespace {

QRect overlayGeometry(const ScreenInfo& screen, double primaryScreenHeight)
{
    const Rect topLeft = flipRectY(screen.frameBottomLeft, primaryScreenHeight).standardized();
    return QRect(int(std::lround(topLeft.minX())), int(std::lround(topLeft.minY())), int(std::lround(topLeft.width())),
                 int(std::lround(topLeft.height())));
}

double primaryHeightOf(const std::vector<ScreenInfo>& screens)
{
    std::vector<Rect> frames;
    frames.reserve(screens.size());
    for (const ScreenInfo& screen : screens) {
        frames.push_back(screen.frameBottomLeft);
    }
    const auto primary = primaryScreenFrame(frames);
    return primary ? primary->height() : 0;
}

}  // namespace

OverlayWindow::OverlayWindow(const ScreenInfo& screen, double primaryScreenHeight, OwnWindows* ownWindows)
    : QWidget(nullptr,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
                  | Qt::WindowTransparentForInput | Qt::NoDropShadowWindowHint),
      m_ownWindows(ownWindows), m_frameTopLeft(flipRectY(screen.frameBottomLeft, primaryScreenHeight).standardized())
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(false);
    setWindowTitle(QStringLiteral("Diruzu overlay"));
    setGeometry(overlayGeometry(screen, primaryScreenHeight));
}

OverlayWindow::~OverlayWindow()
{
    forgetOwnWindow();
}

void OverlayWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_ownWindows || m_ownWindowId) {
        return;
    }
    m_ownWindowId = m_ownWindows->addWindow(
        OwnWindowDescription{windowTitle(), m_frameTopLeft, kWindowLevel, /*ignoresMouseEvents=*/true});
    if (m_contentView && m_ownWindowId) {
        OwnWindows* ownWindows = m_ownWindows;
        const OwnWindowId id = m_ownWindowId;
        m_contentView->setPixelsSink([ownWindows, id](const QImage& pixels) { ownWindows->setContent(id, pixels); });
    }
}

void OverlayWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    forgetOwnWindow();
}

void OverlayWindow::forgetOwnWindow()
{
    if (m_contentView) {
        m_contentView->setPixelsSink(nullptr);
    }
    if (m_ownWindows && m_ownWindowId) {
        m_ownWindows->removeWindow(m_ownWindowId);
    }
    m_ownWindowId = 0;
}

void OverlayWindow::setContentView(CursorCompanionView* view)
{
    removeContentView();
    m_contentView = view;
    if (view) {
        view->setParent(this);
        view->setGeometry(rect());
        view->show();
    }
}

void OverlayWindow::removeContentView()
{
    if (!m_contentView) {
        return;
    }
    CursorCompanionView* view = m_contentView;
    m_contentView = nullptr;
    view->disappear();
    delete view;
}

CompanionOverlayWindowManager::CompanionOverlayWindowManager(CursorCompanionEnvironment environment,
                                                             OwnWindows* ownWindows)
    : m_environment(std::move(environment)), m_ownWindows(ownWindows)
{
}

CompanionOverlayWindowManager::~CompanionOverlayWindowManager()
{
    // Destroying the views only stops them: the coordinator that owns this
    // manager may be going away already.
    m_overlayWindows.clear();
}

void CompanionOverlayWindowManager::showOverlay(const std::vector<ScreenInfo>& screens,
                                                CompanionManager& companionManager)
{
    hideOverlay();
    const bool isFirstAppearance = !m_hasShownOverlayBefore;
    m_hasShownOverlayBefore = true;
    const double primaryHeight = primaryHeightOf(screens);
    for (const ScreenInfo& screen : screens) {
        auto window = std::make_unique<OverlayWindow>(screen, primaryHeight, m_ownWindows);
        auto* view =
            new CursorCompanionView(screen.frameBottomLeft, isFirstAppearance, companionManager, m_environment);
        window->setContentView(view);
        OverlayWindow& shown = *window;
        m_overlayWindows.push_back(std::move(window));
        shown.show();
        view->appear();
    }
}

void CompanionOverlayWindowManager::hideOverlay()
{
    for (const auto& window : m_overlayWindows) {
        window->hide();
        window->removeContentView();
    }
    m_overlayWindows.clear();
}

}  // namespace diruzu
