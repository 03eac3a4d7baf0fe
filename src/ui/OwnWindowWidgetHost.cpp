#include "ui/OwnWindowWidgetHost.h"

#include "platform/MacKeyboard.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextEdit>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace diruzu {

namespace {

// The pushed pixels are drawn at this many pixels a point, as on the
// Retina displays the panels were made for; the desktop scales them to the
// frame.
constexpr double kOwnWindowHostPixelsPerPoint = 2;

// Qt's keys for the Mac's virtual key codes that type no text.
std::optional<Qt::Key> ownWindowHostKeyForCode(std::uint16_t keyCode)
{
    using namespace mackeyboard::keycode;
    switch (keyCode) {
    case returnKey: return Qt::Key_Return;
    case keypadEnter: return Qt::Key_Enter;
    case tab: return Qt::Key_Tab;
    case space: return Qt::Key_Space;
    case deleteKey: return Qt::Key_Backspace;
    case escape: return Qt::Key_Escape;
    case home: return Qt::Key_Home;
    case pageUp: return Qt::Key_PageUp;
    case forwardDelete: return Qt::Key_Delete;
    case end: return Qt::Key_End;
    case pageDown: return Qt::Key_PageDown;
    case left: return Qt::Key_Left;
    case right: return Qt::Key_Right;
    case down: return Qt::Key_Down;
    case up: return Qt::Key_Up;
    default: return std::nullopt;
    }
}

// As Qt on a Mac maps them: Command is the control modifier (Command+A
// selects all in a field) and Control the meta modifier.
Qt::KeyboardModifiers ownWindowHostModifiers(EventFlags flags)
{
    Qt::KeyboardModifiers modifiers;
    if (flags & eventflags::shift)
        modifiers |= Qt::ShiftModifier;
    if (flags & eventflags::command)
        modifiers |= Qt::ControlModifier;
    if (flags & eventflags::control)
        modifiers |= Qt::MetaModifier;
    if (flags & eventflags::option)
        modifiers |= Qt::AltModifier;
    return modifiers;
}

Qt::MouseButton ownWindowHostButton(EventType type)
{
    switch (type) {
    case EventType::rightMouseDown:
    case EventType::rightMouseUp:
    case EventType::rightMouseDragged: return Qt::RightButton;
    case EventType::otherMouseDown:
    case EventType::otherMouseUp:
    case EventType::otherMouseDragged: return Qt::MiddleButton;
    default: return Qt::LeftButton;
    }
}

// Whether a focused widget shows a text caret: an editable field, a
// password field among them (it takes no input method), or any other
// widget that takes text through the input method.
bool showsCaret(const QWidget& focus)
{
    if (const auto* line = qobject_cast<const QLineEdit*>(&focus))
        return !line->isReadOnly();
    if (const auto* text = qobject_cast<const QTextEdit*>(&focus))
        return !text->isReadOnly();
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(&focus))
        return !plain->isReadOnly();
    return focus.inputMethodQuery(Qt::ImEnabled).toBool();
}

}  // namespace

OwnWindowWidgetHost::OwnWindowWidgetHost(OwnWindows* ownWindows, QWidget& widget, Options options, QObject* parent)
    : QObject(parent), m_ownWindows(ownWindows), m_widget(&widget), m_options(std::move(options))
{
    // The widget lives only in the pushed pixels: shown for Qt (layouts,
    // updates and focus work), never on the host's own screen.
    widget.setAttribute(Qt::WA_DontShowOnScreen);
    m_frame = frameForContent(Point(0, 0), Size(widget.width(), widget.height()));
    watch(widget);
}

double OwnWindowWidgetHost::titleBarHeight() const
{
    return m_options.isTitled ? kOwnWindowTitleBarHeight : 0;
}

Rect OwnWindowWidgetHost::frameForContent(Point topLeft, Size contentSize) const
{
    return Rect(topLeft.x, topLeft.y, contentSize.width, contentSize.height + titleBarHeight());
}

Rect OwnWindowWidgetHost::frame() const
{
    if (m_ownWindows && m_window) {
        if (const auto current = m_ownWindows->frame(m_window))
            return *current;
    }
    return m_frame;
}

void OwnWindowWidgetHost::refreshFrame()
{
    m_frame = frame();
}

Rect OwnWindowWidgetHost::contentFrame() const
{
    const double titleBar = std::min(titleBarHeight(), m_frame.height());
    return Rect(m_frame.minX(), m_frame.minY() + titleBar, m_frame.width(), m_frame.height() - titleBar);
}

OwnWindowWidgetHost::~OwnWindowWidgetHost()
{
    if (m_ownWindows && m_window)
        m_ownWindows->removeWindow(m_window);
}

void OwnWindowWidgetHost::watch(QWidget& widget)
{
    widget.installEventFilter(this);
    if (widget.testAttribute(Qt::WA_WState_Polished))
        watchScrolling(widget);
    for (QWidget* child : widget.findChildren<QWidget*>()) {
        child->installEventFilter(this);
        if (child->testAttribute(Qt::WA_WState_Polished))
            watchScrolling(*child);
    }
}

void OwnWindowWidgetHost::watchScrolling(QWidget& widget)
{
    auto* area = qobject_cast<QAbstractScrollArea*>(&widget);
    if (!area || m_scrollAreas.contains(area))
        return;
    m_scrollAreas.insert(area);
    connect(area, &QObject::destroyed, this, [this, area] { m_scrollAreas.remove(area); });
    // Qt scrolls its own copy by moving the pixels it has and paints only
    // what comes into view: here the whole area changed.
    for (QScrollBar* bar : {area->horizontalScrollBar(), area->verticalScrollBar()}) {
        connect(bar, &QScrollBar::valueChanged, this, [this, area] {
            addDamage(*area, area->rect());
            requestPush();
        });
    }
}

void OwnWindowWidgetHost::addDamage(const QWidget& widget, const QRegion& region)
{
    if (!m_widget)
        return;
    if (&widget != m_widget && !m_widget->isAncestorOf(&widget)) {
        addWholeDamage();
        return;
    }
    // An image to be drawn whole needs no parts (a window shown, or hidden).
    if (m_isWhollyDamaged[0] && m_isWhollyDamaged[1])
        return;
    const QRegion inWindow = region.translated(widget.mapTo(m_widget.data(), QPoint(0, 0)));
    for (int image = 0; image < 2; ++image) {
        if (!m_isWhollyDamaged[image])
            m_damage[image] += inWindow;
    }
}

void OwnWindowWidgetHost::addWholeDamage()
{
    for (int image = 0; image < 2; ++image) {
        m_isWhollyDamaged[image] = true;
        m_damage[image] = QRegion();
    }
}

bool OwnWindowWidgetHost::eventFilter(QObject* watched, QEvent* event)
{
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget)
        return QObject::eventFilter(watched, event);
    const bool isWindow = widget == m_widget;
    bool changes = true;
    switch (event->type()) {
    case QEvent::ChildAdded:
        if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child()))
            watch(*child);
        break;
    case QEvent::Polish:
        watchScrolling(*widget);
        changes = false;
        break;
    case QEvent::Paint:
        if (m_isSyncingQt) {
            // Qt's own copy of the window is never shown: what it would
            // paint is only recorded, and drawn into the pushed image.
            addDamage(*widget, static_cast<QPaintEvent*>(event)->region());
            return true;
        }
        if (!m_isRendering)
            addDamage(*widget, static_cast<QPaintEvent*>(event)->region());
        break;
    case QEvent::Resize:
    case QEvent::Move:
    case QEvent::Show:
    case QEvent::Hide:
        // Qt may move the pixels it has of a widget that moved rather than
        // paint them: the place it left and the place it took changed.
        if (isWindow) {
            if (event->type() != QEvent::Move)
                addWholeDamage();
        } else if (QWidget* parent = widget->parentWidget()) {
            addDamage(*parent, parent->rect());
        }
        break;
    case QEvent::ChildRemoved: addDamage(*widget, widget->rect()); break;
    case QEvent::StyleChange:
    case QEvent::PaletteChange:
    case QEvent::FontChange: addWholeDamage(); break;
    case QEvent::LayoutRequest:
    case QEvent::EnabledChange:
    case QEvent::FocusIn:
    case QEvent::FocusOut: break;
    default: changes = false; break;
    }
    // Drawing the widget paints it and lays it out: that is no change to
    // push again.
    if (changes && !m_isRendering)
        requestPush();
    return QObject::eventFilter(watched, event);
}

void OwnWindowWidgetHost::requestPush()
{
    if (m_pushQueued || !isVisible())
        return;
    m_pushQueued = true;
    // However many changes come in one turn, the pixels go once, after them.
    QTimer::singleShot(0, this, [this] {
        m_pushQueued = false;
        pushPixels();
    });
}

QImage& OwnWindowWidgetHost::renderNextImage()
{
    const Rect area = contentFrame();
    const QSize points(std::max(1, static_cast<int>(std::ceil(area.width()))),
                       std::max(1, static_cast<int>(std::ceil(area.height()))));
    const QSize pixels = points * kOwnWindowHostPixelsPerPoint;
    const int next = 1 - m_lastPushedImage;
    QImage& content = m_pushImages[next];
    if (content.size() != pixels || !content.isDetached()) {
        content = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        content.setDevicePixelRatio(kOwnWindowHostPixelsPerPoint);
        m_isWhollyDamaged[next] = true;
    }
    if (m_widget->isVisible() && !m_isWhollyDamaged[next]) {
        // Qt hands over the changes it holds now, rather than painting them
        // into its own copy in a later turn: they are all recorded before
        // this drawing, and none is drawn again after it. An image drawn
        // whole needs none of them: asked then (a window just shown), Qt
        // would first fill the backgrounds of its whole copy, memory it
        // allocates on that first paint, before the first pixels.
        m_isSyncingQt = true;
        QEvent request(QEvent::UpdateRequest);
        QCoreApplication::sendEvent(m_widget, &request);
        m_isSyncingQt = false;
    }
    const QRect bounds(QPoint(), points);
    // The image on the desktop is newer than this one: what changed since
    // this one was drawn but not since that one is copied from it rather
    // than drawn again.
    const QImage& pushed = m_pushImages[m_lastPushedImage];
    const bool canCopy = !m_isWhollyDamaged[m_lastPushedImage] && pushed.size() == pixels;
    const QRegion stale = m_isWhollyDamaged[next] ? QRegion(bounds) : m_damage[next] & bounds;
    QRegion toDraw = stale;
    if (canCopy) {
        toDraw = m_damage[m_lastPushedImage] & bounds;
        copyPixels(pushed, content, stale - toDraw);
    }
    const bool whole = (QRegion(bounds) - toDraw).isEmpty() || (!canCopy && m_isWhollyDamaged[next]);
    m_isWhollyDamaged[next] = false;
    m_damage[next] = QRegion();
    m_isRendering = true;
    if (whole || !toDraw.isEmpty()) {
        // Only what the widget draws: the window itself is clear. What a
        // widget fills with an opaque background first needs no clearing.
        QRegion covered;
        addOpaqueBackgrounds(*m_widget, bounds, QPoint(), covered);
        clearPixels(content, (whole ? QRegion(bounds) : toDraw) - covered);
        if (whole) {
            m_widget->render(&content, QPoint(), QRegion(), QWidget::DrawChildren);
        } else {
            // The region's corner is drawn at the offset given.
            m_widget->render(&content, toDraw.boundingRect().topLeft(), toDraw, QWidget::DrawChildren);
        }
    }
    m_isRendering = false;
    // Drawing lays out what was waiting for it: what moved meanwhile goes
    // in the next push.
    if (m_isWhollyDamaged[next] || !m_damage[next].isEmpty())
        requestPush();
    return content;
}

void OwnWindowWidgetHost::forEachPixelRow(const QImage& image, const QRegion& points,
                                          const std::function<void(int y, qsizetype offset, qsizetype length)>& row)
{
    const int scale = static_cast<int>(kOwnWindowHostPixelsPerPoint);
    for (const QRect& part : points) {
        const QRect rect = QRect(part.topLeft() * scale, part.size() * scale) & image.rect();
        if (rect.isEmpty())
            continue;
        const qsizetype offset = qsizetype(rect.x()) * 4;
        if (rect.width() == image.width() && image.bytesPerLine() == qsizetype(image.width()) * 4) {
            // Whole rows lie one after another: one run.
            row(rect.top(), 0, image.bytesPerLine() * rect.height());
            continue;
        }
        const qsizetype length = qsizetype(rect.width()) * 4;
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            row(y, offset, length);
    }
}

void OwnWindowWidgetHost::copyPixels(const QImage& from, QImage& to, const QRegion& points)
{
    forEachPixelRow(to, points, [&from, &to](int y, qsizetype offset, qsizetype length) {
        std::memcpy(to.scanLine(y) + offset, from.constScanLine(y) + offset, length);
    });
}

void OwnWindowWidgetHost::clearPixels(QImage& image, const QRegion& points)
{
    forEachPixelRow(image, points, [&image](int y, qsizetype offset, qsizetype length) {
        std::memset(image.scanLine(y) + offset, 0, length);
    });
}

void OwnWindowWidgetHost::addOpaqueBackgrounds(const QWidget& widget, const QRect& clip, QPoint origin,
                                               QRegion& covered)
{
    // As Qt draws a widget: its background, filled when it fills it itself
    // with the palette's brush, goes under everything it and its children
    // paint. A mask or an effect changes what reaches the window.
    const QRect area = QRect(origin, widget.size()) & clip;
    if (area.isEmpty() || !widget.mask().isEmpty() || widget.graphicsEffect())
        return;
    if (widget.autoFillBackground() && !widget.testAttribute(Qt::WA_OpaquePaintEvent)
        && !widget.testAttribute(Qt::WA_NoSystemBackground)
        && widget.palette().brush(widget.backgroundRole()).isOpaque()) {
        covered += area;
    }
    for (QObject* object : widget.children()) {
        auto* child = qobject_cast<QWidget*>(object);
        if (child && !child->isWindow() && !child->isHidden())
            addOpaqueBackgrounds(*child, area, origin + child->pos(), covered);
    }
}

void OwnWindowWidgetHost::prepareContent()
{
    if (!m_widget || !m_ownWindows || isVisible())
        return;
    renderNextImage();
}

void OwnWindowWidgetHost::pushPixels()
{
    if (!m_widget || !m_ownWindows || !m_window || !isVisible())
        return;
    reportCaretField();
    const QImage& content = renderNextImage();
    m_lastPushedImage = 1 - m_lastPushedImage;
    if (m_opacity < 1) {
        QImage faded(content.size(), QImage::Format_ARGB32_Premultiplied);
        faded.setDevicePixelRatio(kOwnWindowHostPixelsPerPoint);
        faded.fill(Qt::transparent);
        QPainter painter(&faded);
        painter.setOpacity(m_opacity);
        painter.drawImage(QPointF(0, 0), content);
        painter.end();
        m_ownWindows->setContent(m_window, faded);
        return;
    }
    m_ownWindows->setContent(m_window, content);
}

void OwnWindowWidgetHost::reportCaretField()
{
    // Qt blinks the caret of the focused text input of the active window
    // only.
    std::optional<Rect> field;
    const QWidget* focus = m_widget->focusWidget();
    if (focus && QApplication::activeWindow() == m_widget && focus->isVisible() && showsCaret(*focus)) {
        const QPoint origin = focus->mapTo(m_widget, QPoint(0, 0));
        field = Rect(origin.x(), origin.y(), focus->width(), focus->height());
    }
    m_ownWindows->setFocusedTextField(m_window, field);
}

void OwnWindowWidgetHost::setFrame(const Rect& frameTopLeft)
{
    m_frame = frameTopLeft;
    if (m_widget) {
        const Rect content = contentFrame();
        m_widget->resize(std::max(1, static_cast<int>(std::lround(content.width()))),
                         std::max(1, static_cast<int>(std::lround(content.height()))));
    }
    if (m_ownWindows && m_window)
        m_ownWindows->setFrame(m_window, frameTopLeft);
    requestPush();
}

void OwnWindowWidgetHost::setRestingFrame(std::optional<Rect> frameTopLeft)
{
    m_restingFrame = frameTopLeft;
    if (m_ownWindows && m_window)
        m_ownWindows->setRestingFrame(m_window, frameTopLeft);
}

void OwnWindowWidgetHost::orderFront()
{
    bringForward();
    pushPixels();
}

void OwnWindowWidgetHost::bringForward()
{
    if (m_widget && !m_widget->isVisible())
        m_widget->show();
    m_isShownLocally = true;
    if (m_ownWindows && !m_window) {
        m_window = m_ownWindows->addWindow(OwnWindowDescription{m_options.title, m_frame, m_options.layer,
                                                                m_options.ignoresMouseEvents, m_options.isTitled});
        if (m_window) {
            if (m_restingFrame)
                m_ownWindows->setRestingFrame(m_window, m_restingFrame);
            QPointer<OwnWindowWidgetHost> self(this);
            m_ownWindows->setInputHandler(m_window, [self](const SynthesizedEvent& event) {
                if (self)
                    self->handleInput(event);
            });
            // The close button hides the window; it stays for the next show.
            if (m_options.isTitled) {
                m_ownWindows->setCloseHandler(m_window, [self] {
                    if (self)
                        self->orderOut();
                });
            }
        }
    }
    if (m_ownWindows && m_window)
        m_ownWindows->orderFront(m_window);
}

void OwnWindowWidgetHost::makeKeyAndOrderFront()
{
    bringForward();
    m_isKeyLocally = true;
    if (m_ownWindows && m_window)
        m_ownWindows->makeKeyWindow(m_window);
    // The widget's focus widget has the focus (a field shows its caret);
    // the application is not brought forward on the desktop. The first
    // pixels show the window active: a window's look may differ so.
    if (m_widget)
        QApplication::setActiveWindow(m_widget);
    pushPixels();
}

void OwnWindowWidgetHost::orderOut()
{
    m_isShownLocally = false;
    m_isKeyLocally = false;
    m_pressedWidget = nullptr;
    if (m_ownWindows && m_window)
        m_ownWindows->orderOut(m_window);
    if (m_widget) {
        if (QApplication::activeWindow() == m_widget)
            QApplication::setActiveWindow(nullptr);
        m_widget->hide();
    }
}

bool OwnWindowWidgetHost::isVisible() const
{
    if (m_ownWindows && m_window)
        return m_ownWindows->isVisible(m_window);
    return m_isShownLocally;
}

bool OwnWindowWidgetHost::isKeyWindow() const
{
    if (m_ownWindows && m_window)
        return m_ownWindows->isKeyWindow(m_window);
    return m_isShownLocally && m_isKeyLocally;
}

void OwnWindowWidgetHost::setOpacity(double opacity)
{
    const double clamped = std::clamp(opacity, 0.0, 1.0);
    if (clamped == m_opacity)
        return;
    m_opacity = clamped;
    requestPush();
}

void OwnWindowWidgetHost::handleInput(const SynthesizedEvent& event)
{
    if (!m_widget)
        return;
    refreshFrame();
    switch (event.type) {
    case EventType::keyDown:
    case EventType::keyUp: handleKey(event); return;
    case EventType::scrollWheel: handleWheel(event); return;
    default: handleMouse(event); return;
    }
}

void OwnWindowWidgetHost::handleMouse(const SynthesizedEvent& event)
{
    const Rect content = contentFrame();
    const QPointF inWindow(event.locationTopLeft.x - content.minX(), event.locationTopLeft.y - content.minY());
    const QPointF global(event.locationTopLeft.x, event.locationTopLeft.y);
    const Qt::MouseButton button = ownWindowHostButton(event.type);
    const Qt::KeyboardModifiers modifiers = ownWindowHostModifiers(event.flags);
    QEvent::Type type = QEvent::None;
    QWidget* target = nullptr;
    switch (event.type) {
    case EventType::leftMouseDown:
    case EventType::rightMouseDown:
    case EventType::otherMouseDown: {
        type = QEvent::MouseButtonPress;
        QWidget* under = m_widget->childAt(inWindow.toPoint());
        target = under ? under : m_widget.data();
        m_pressedWidget = target;
        // A click in a panel that can become key gives it the keyboard back
        // (after a click in another app took it) without bringing the
        // application forward; the desktop makes a titled window key itself.
        if (!m_options.isTitled && m_options.canBecomeKeyWindow && !isKeyWindow()) {
            m_isKeyLocally = true;
            if (m_ownWindows && m_window)
                m_ownWindows->makeKeyWindow(m_window);
        }
        // A click that made the window key gives it the keyboard in Qt too.
        if ((m_options.isTitled || m_options.canBecomeKeyWindow) && isKeyWindow()
            && QApplication::activeWindow() != m_widget)
            QApplication::setActiveWindow(m_widget);
        // A press gives the focus to the nearest widget that takes it on a
        // click, as the window system's press would.
        for (QWidget* candidate = target; candidate; candidate = candidate->parentWidget()) {
            if (candidate->isEnabled() && (candidate->focusPolicy() & Qt::ClickFocus)) {
                candidate->setFocus(Qt::MouseFocusReason);
                break;
            }
            if (candidate == m_widget) {
                break;
            }
        }
        break;
    }
    case EventType::leftMouseUp:
    case EventType::rightMouseUp:
    case EventType::otherMouseUp:
        type = QEvent::MouseButtonRelease;
        target = m_pressedWidget;
        m_pressedWidget = nullptr;
        break;
    case EventType::leftMouseDragged:
    case EventType::rightMouseDragged:
    case EventType::otherMouseDragged:
        type = QEvent::MouseMove;
        target = m_pressedWidget;
        break;
    default: return;
    }
    if (!target)
        return;
    const QPointF local = target->mapFrom(m_widget.data(), inWindow);
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent mouse(type, local, inWindow, global, type == QEvent::MouseMove ? Qt::NoButton : button, held,
                      modifiers);
    // Through the application: what the target ignores goes to its parents.
    QApplication::sendEvent(target, &mouse);
}

void OwnWindowWidgetHost::handleWheel(const SynthesizedEvent& event)
{
    const Rect content = contentFrame();
    const QPointF inWindow(event.locationTopLeft.x - content.minX(), event.locationTopLeft.y - content.minY());
    QWidget* under = m_widget->childAt(inWindow.toPoint());
    QWidget* target = under ? under : m_widget.data();
    // A line is as many points as the desktop scrolls its own views by; Qt
    // counts a wheel notch of three lines as 120.
    constexpr double kPointsPerLine = mackeyboard::scrollWheelPointsPerLine;
    constexpr double kAnglePerLine = 40;
    const bool inLines = event.scrollUnit == ScrollUnit::line;
    const double vertical = event.scrollWheel1;
    const double horizontal = event.scrollWheel2;
    const QPoint pixels(static_cast<int>(std::lround(inLines ? horizontal * kPointsPerLine : horizontal)),
                        static_cast<int>(std::lround(inLines ? vertical * kPointsPerLine : vertical)));
    const QPoint angle(
        static_cast<int>(
            std::lround(inLines ? horizontal * kAnglePerLine : horizontal * kAnglePerLine / kPointsPerLine)),
        static_cast<int>(std::lround(inLines ? vertical * kAnglePerLine : vertical * kAnglePerLine / kPointsPerLine)));
    QWheelEvent wheel(target->mapFrom(m_widget.data(), inWindow),
                      QPointF(event.locationTopLeft.x, event.locationTopLeft.y), pixels, angle, Qt::NoButton,
                      ownWindowHostModifiers(event.flags), Qt::NoScrollPhase, false);
    // Through the application: what the target ignores goes to its parents.
    QApplication::sendEvent(target, &wheel);
}

void OwnWindowWidgetHost::handleKey(const SynthesizedEvent& event)
{
    QWidget* target = m_widget->focusWidget() ? m_widget->focusWidget() : m_widget.data();
    const QString text = event.unicodeString;
    int key = Qt::Key_unknown;
    if (const auto named = ownWindowHostKeyForCode(event.keyCode)) {
        key = *named;
    } else if (!text.isEmpty()) {
        key = text.at(0).toUpper().unicode();
    }
    // Keys that type nothing carry no text (Return's "\r" would be typed
    // into some widgets).
    const bool typesText = !ownWindowHostKeyForCode(event.keyCode) || event.keyCode == mackeyboard::keycode::space;
    const Qt::KeyboardModifiers modifiers = ownWindowHostModifiers(event.flags);
    const bool withShortcutModifier = modifiers & (Qt::ControlModifier | Qt::MetaModifier);
    QKeyEvent keyEvent(event.type == EventType::keyDown ? QEvent::KeyPress : QEvent::KeyRelease, key, modifiers,
                       typesText && !withShortcutModifier ? text : QString(),
                       event.integerField(eventfield::keyboardEventAutorepeat) != 0);
    QApplication::sendEvent(target, &keyEvent);
}

}  // namespace diruzu
