#include "ui/FloatingCompanionPanel.h"

#include "companion/CompanionValues.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace diruzu {

FloatingCompanionPanel::FloatingCompanionPanel(Environment environment, StatusItemId statusBarButton,
                                               std::unique_ptr<QWidget> content,
                                               std::function<bool()> shouldDeferOutsideClickDismissal, QObject* parent)
    : QObject(parent), m_environment(environment), m_statusBarButton(statusBarButton), m_content(std::move(content)),
      m_shouldDeferOutsideClickDismissal(std::move(shouldDeferOutsideClickDismissal))
{
    if (!m_content) {
        m_content = std::make_unique<QWidget>();
    }
    m_content->resize(static_cast<int>(kPanelWidth), static_cast<int>(kInitialPanelHeight));
    m_host = std::make_unique<OwnWindowWidgetHost>(
        m_environment.ownWindows, *m_content,
        OwnWindowWidgetHost::Options{QStringLiteral("Diruzu"), 3, false, false, true});
    m_host->setFrame(Rect(0, 0, kPanelWidth, kInitialPanelHeight));
    // The content's size hint changes with what it shows: the panel follows
    // it a turn later, once the layout settled.
    m_content->installEventFilter(this);
}

FloatingCompanionPanel::~FloatingCompanionPanel()
{
    removeClickOutsideMonitor();
    if (m_environment.clock) {
        for (Clock::TimerId timer : m_pendingOutsideClickDecisions)
            m_environment.clock->cancelTimer(timer);
    }
    // The window goes before the content it shows, and the content's last
    // events are no longer watched.
    m_host.reset();
    m_content->removeEventFilter(this);
}

bool FloatingCompanionPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_content.get() && event->type() == QEvent::LayoutRequest && !m_resizeQueued) {
        m_resizeQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_resizeQueued = false;
            resizeToFitContent();
        });
    }
    return QObject::eventFilter(watched, event);
}

double FloatingCompanionPanel::contentHeight() const
{
    const int width = static_cast<int>(kPanelWidth);
    const int height =
        m_content->hasHeightForWidth() ? m_content->heightForWidth(width) : m_content->sizeHint().height();
    return std::max(1.0, static_cast<double>(height));
}

Point FloatingCompanionPanel::frameBelowStatusItem(std::optional<Rect> buttonBottomLeft,
                                                   std::optional<Rect> visibleFrameBottomLeft, Point pointerBottomLeft,
                                                   double width, double height)
{
    if (!buttonBottomLeft) {
        return Point(pointerBottomLeft.x, pointerBottomLeft.y - (height + kGapBelowStatusItem));
    }
    double x = buttonBottomLeft->midX() - width / 2;
    if (visibleFrameBottomLeft) {
        x = std::max(x, visibleFrameBottomLeft->minX());
        if (visibleFrameBottomLeft->maxX() - width < x) {
            x = visibleFrameBottomLeft->maxX() - width;
        }
    }
    return Point(x, buttonBottomLeft->minY() - height - kGapBelowStatusItem);
}

Point FloatingCompanionPanel::frameBelowStatusItem(double width, double height) const
{
    Displays* displays = m_environment.displays;
    std::optional<Rect> button;
    if (m_environment.statusItems && m_statusBarButton) {
        if (auto topLeft = m_environment.statusItems->buttonFrameTopLeft(m_statusBarButton)) {
            button = displays ? globalAppKitRect(*displays, *topLeft) : *topLeft;
        }
    }
    std::optional<Rect> visibleFrame;
    Point pointer;
    if (displays) {
        pointer = displays->pointerLocationBottomLeft();
        // The screen the button is on, else the main screen.
        std::optional<ScreenInfo> screen;
        if (button) {
            const Point centre(button->midX(), button->midY());
            for (const ScreenInfo& candidate : displays->screens()) {
                if (candidate.frameBottomLeft.contains(centre)) {
                    screen = candidate;
                    break;
                }
            }
        }
        if (!screen) {
            screen = displays->mainScreen();
        }
        if (screen) {
            visibleFrame = screen->visibleFrameBottomLeft;
        }
    }
    return frameBelowStatusItem(button, visibleFrame, pointer, width, height);
}

void FloatingCompanionPanel::placeAtContentHeight()
{
    const double height = contentHeight();
    const Point origin = frameBelowStatusItem(kPanelWidth, height);
    const Rect bottomLeft(origin.x, origin.y, kPanelWidth, height);
    m_host->setFrame(m_environment.displays ? globalAppKitRect(*m_environment.displays, bottomLeft) : bottomLeft);
}

void FloatingCompanionPanel::show()
{
    placeAtContentHeight();
    m_host->makeKeyAndOrderFront();
    m_isPresented = true;
    setButtonHighlighted(true);
    installClickOutsideMonitor();
}

void FloatingCompanionPanel::hide()
{
    const bool wasPresented = m_isPresented;
    m_host->orderOut();
    if (!wasPresented) {
        removeClickOutsideMonitor();
        return;
    }
    m_isPresented = false;
    setButtonHighlighted(false);
    removeClickOutsideMonitor();
    if (onClose) {
        onClose();
    }
}

void FloatingCompanionPanel::resizeToFitContent()
{
    if (!m_isPresented) {
        return;
    }
    placeAtContentHeight();
}

void FloatingCompanionPanel::setButtonHighlighted(bool highlighted)
{
    if (m_environment.statusItems && m_statusBarButton) {
        m_environment.statusItems->setHighlighted(m_statusBarButton, highlighted);
    }
}

void FloatingCompanionPanel::installClickOutsideMonitor()
{
    removeClickOutsideMonitor();
    if (!m_isPresented || !m_environment.eventTaps) {
        return;
    }
    QPointer<FloatingCompanionPanel> panel(this);
    m_clickOutsideMonitor = m_environment.eventTaps->addGlobalMonitor(eventMaskBit(EventType::leftMouseDown)
                                                                          | eventMaskBit(EventType::rightMouseDown),
                                                                      [panel](const SynthesizedEvent&) {
                                                                          if (panel) {
                                                                              panel->handleOutsideClick();
                                                                          }
                                                                      });
}

void FloatingCompanionPanel::removeClickOutsideMonitor()
{
    if (m_clickOutsideMonitor && m_environment.eventTaps) {
        m_environment.eventTaps->removeMonitor(*m_clickOutsideMonitor);
    }
    m_clickOutsideMonitor.reset();
}

void FloatingCompanionPanel::handleOutsideClick()
{
    // Where the pointer is now, not where the event says: a click inside the
    // panel's frame never closes it.
    if (m_environment.displays && m_host->frame().contains(m_environment.displays->pointerLocationTopLeft())) {
        return;
    }
    if (!m_environment.clock) {
        return;
    }
    // Both the presentation and the predicate are read when the decision is
    // taken, 0.3 s after the click.
    auto timer = std::make_shared<Clock::TimerId>(0);
    QPointer<FloatingCompanionPanel> panel(this);
    *timer = m_environment.clock->scheduleAt(m_environment.clock->now() + kOutsideClickDecisionDelay, [panel, timer] {
        if (!panel) {
            return;
        }
        panel->m_pendingOutsideClickDecisions.erase(*timer);
        const bool defers = panel->m_shouldDeferOutsideClickDismissal && panel->m_shouldDeferOutsideClickDismissal();
        if (panel->m_isPresented && !defers) {
            panel->hide();
        }
    });
    m_pendingOutsideClickDecisions.insert(*timer);
}

}  // namespace diruzu
