#include "ui/CursorCompanionView.h"

#include <QPainter>

namespace diruzu {

namespace {

constexpr Nanoseconds kCompanionRedrawInterval = std::chrono::milliseconds(16);
const QColor kNekoPlaceholderPink(255, 192, 203);

}  // namespace

CursorCompanionView::CursorCompanionView(Rect screenFrameBottomLeft, bool isFirstAppearance,
                                         CompanionManager& companionManager, CursorCompanionEnvironment environment,
                                         QWidget* parent)
    : QWidget(parent), m_companionManager(companionManager), m_clock(*environment.clock),
      m_state(std::make_unique<CursorCompanionState>(screenFrameBottomLeft, isFirstAppearance, companionManager,
                                                     std::move(environment))),
      m_nekoTimeline(m_clock), m_redrawTimer(m_clock)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAutoFillBackground(false);
    m_drawnCursorPosition.set(m_state->cursorPosition().value());
    connect(m_state.get(), &CursorCompanionState::changed, this, &CursorCompanionView::stateChanged);
    connect(&m_companionManager, &CompanionManager::objectWillChange, this, &CursorCompanionView::coordinatorChanged);
}

CursorCompanionView::~CursorCompanionView() = default;

void CursorCompanionView::appear()
{
    m_state->startTrackingCursor();
    syncNekoTimeline();
}

void CursorCompanionView::disappear()
{
    m_pixelsSink = nullptr;
    disconnect(&m_companionManager, nullptr, this, nullptr);
    m_nekoTimeline.stop();
    m_redrawTimer.stop();
    m_state->stopTrackingCursor();
    m_state->tearDown();
}

bool CursorCompanionView::shouldShowCompanionOnThisScreen() const
{
    if (m_state->ostrelNavigationMode() != OstrelNavigationMode::followingCursor) {
        return true;
    }
    return !m_companionManager.detectedElementScreenLocation() && m_state->isCursorOnThisScreen();
}

Point CursorCompanionView::presentedCursorPosition() const
{
    return m_drawnCursorPosition.presented(m_clock.now());
}

void CursorCompanionView::setPixelsSink(std::function<void(const QImage&)> sink)
{
    m_pixelsSink = std::move(sink);
    m_hasPushedBlank = false;
    requestPixelsPush();
}

void CursorCompanionView::requestPixelsPush()
{
    if (!m_pixelsSink || m_isPixelsPushQueued) {
        return;
    }
    m_isPixelsPushQueued = true;
    QMetaObject::invokeMethod(
        this, [this] { pushPixels(); }, Qt::QueuedConnection);
}

void CursorCompanionView::pushPixels()
{
    m_isPixelsPushQueued = false;
    if (!m_pixelsSink) {
        return;
    }
    if (!m_companionManager.isNekoModeEnabled()) {
        // Nothing is drawn: one blank image says so.
        if (!m_hasPushedBlank) {
            m_hasPushedBlank = true;
            m_pixelsSink(QImage());
        }
        return;
    }
    m_hasPushedBlank = false;
    m_pixelsSink(grab().toImage());
}

void CursorCompanionView::stateChanged()
{
    const Point target = m_state->cursorPosition().value();
    const MonotonicTime now = m_clock.now();
    if (m_state->ostrelNavigationMode() == OstrelNavigationMode::followingCursor) {
        if (!(target == m_drawnCursorPosition.value())) {
            m_drawnCursorPosition.animate(
                target, Animation::spring(kFollowSpringResponseSeconds, kFollowSpringDampingFraction), now);
        }
    } else {
        // Flights and settles move the state's own animated position.
        m_drawnCursorPosition.set(m_state->cursorPosition().presented(now));
    }
    scheduleRedraw();
}

void CursorCompanionView::coordinatorChanged(CompanionManager::Published property)
{
    if (property == CompanionManager::Published::isNekoModeEnabled) {
        // Announced before the write: the switch is read a turn later.
        QMetaObject::invokeMethod(
            this, [this] { syncNekoTimeline(); }, Qt::QueuedConnection);
    }
    if (property == CompanionManager::Published::detectedElementScreenLocation
        || property == CompanionManager::Published::isNekoModeEnabled) {
        scheduleRedraw();
    }
}

void CursorCompanionView::syncNekoTimeline()
{
    if (!m_companionManager.isNekoModeEnabled()) {
        m_nekoTimeline.stop();
        m_nekoState.reset();
        update();
        requestPixelsPush();
        return;
    }
    if (m_nekoState) {
        return;
    }
    // A fresh cat each time cat mode comes on; its first date draws without
    // a tick.
    m_nekoState.emplace();
    m_nekoTimeline.start(secondsToNanoseconds(NekoAnimationState::kAnimationTickIntervalSeconds), true, [this] {
        m_nekoState->advance(m_state->cursorPosition().value());
        update();
        requestPixelsPush();
    });
    update();
    requestPixelsPush();
}

void CursorCompanionView::scheduleRedraw()
{
    update();
    requestPixelsPush();
    if (!m_redrawTimer.isActive()) {
        m_redrawTimer.start(kCompanionRedrawInterval, true, [this] {
            const MonotonicTime now = m_clock.now();
            const bool moving = m_drawnCursorPosition.isAnimating(now) || m_state->cursorOpacity().isAnimating(now)
                || m_state->flightTrailOpacity().isAnimating(now) || m_state->cursorPosition().isAnimating(now)
                || m_state->ostrelFlightScale().isAnimating(now);
            if (m_state->ostrelNavigationMode() != OstrelNavigationMode::followingCursor) {
                m_drawnCursorPosition.set(m_state->cursorPosition().presented(now));
            }
            update();
            requestPixelsPush();
            if (!moving) {
                m_redrawTimer.stop();
            }
        });
    }
}

void CursorCompanionView::paintEvent(QPaintEvent*)
{
    if (!m_companionManager.isNekoModeEnabled()) {
        return;
    }
    QPainter painter(this);
    // Sprites are pixel art: scaled without smoothing.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    const MonotonicTime now = m_clock.now();

    const std::vector<NekoFootprint> footprints = nekoFootprints(m_state->flightTrailPoints(), kPawPrintStride);
    const double trailOpacity = m_state->flightTrailOpacity().presented(now);
    for (std::size_t index = 0; index < footprints.size(); ++index) {
        const auto sprite =
            loadNekoSprite(QStringLiteral("fp_") + nekoDirectionSpriteWord(footprints[index].direction));
        if (!sprite) {
            continue;
        }
        painter.setOpacity(trailOpacity * nekoFootprintOpacity(index, footprints.size()));
        const Point point = footprints[index].point;
        painter.drawImage(
            QRectF(point.x - kPawPrintSize / 2, point.y - kPawPrintSize / 2, kPawPrintSize, kPawPrintSize), *sprite);
    }

    const double opacity = shouldShowCompanionOnThisScreen() ? m_state->cursorOpacity().presented(now) : 0.0;
    if (opacity <= 0) {
        return;
    }
    const Point position = m_state->ostrelNavigationMode() == OstrelNavigationMode::followingCursor
        ? m_drawnCursorPosition.presented(now)
        : m_state->cursorPosition().presented(now);
    const double scale = m_state->ostrelFlightScale().presented(now);
    painter.setOpacity(opacity);
    painter.translate(position.x, position.y);
    painter.scale(scale, scale);
    const NekoAnimationState still;
    const QString name = (m_nekoState ? *m_nekoState : still).currentSpriteName();
    if (const auto sprite = loadNekoSprite(name)) {
        constexpr double size = NekoAnimationState::kSpriteDisplaySize;
        painter.drawImage(QRectF(-size / 2, -size / 2, size, size), *sprite);
        return;
    }
    painter.setOpacity(opacity * 0.8);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kNekoPlaceholderPink);
    painter.drawEllipse(QRectF(-6, -6, 12, 12));
}

}  // namespace diruzu
