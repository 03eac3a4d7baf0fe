#include "platform/virtual/ScriptedUser.h"

#include "core/Console.h"
#include "core/Json.h"
#include "platform/virtual/RenderInputBuilder.h"
#include "platform/virtual/VirtualDesktopControl.h"
#include "platform/virtual/VirtualDesktopModel.h"
#include "platform/virtual/VirtualDesktopView.h"
#include "platform/virtual/render/DesktopRenderer.h"

#include <QAbstractEventDispatcher>
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace diruzu::platform::virtualdesktop {

namespace {

// A text as compared with what is read: letter case and blanks aside.
QString scriptedUserSqueezed(const QString& text)
{
    QString squeezed;
    for (const QChar character : text) {
        if (!character.isSpace())
            squeezed.append(character.toLower());
    }
    return squeezed;
}

// Writes the whole file or nothing; false when it could not.
bool scriptedUserWriteFile(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

// What a display shows, every window drawn, with the input it was drawn from.
struct ScriptedUserScreen {
    DisplayId display;
    DesktopRenderInput input;
    QImage image;
};

std::optional<ScriptedUserScreen> scriptedUserScreen(VirtualDesktopModel& model, DisplayId display)
{
    std::optional<DesktopRenderInput> input = RenderInputBuilder::build(model, display);
    if (!input)
        return std::nullopt;
    QImage image = DesktopRenderer().renderDisplay(*input, input->displayPixelSize());
    return ScriptedUserScreen{display, std::move(*input), std::move(image)};
}

std::vector<ScriptedUserScreen> scriptedUserScreens(VirtualDesktopControl& control, VirtualDesktopModel& model)
{
    std::vector<ScriptedUserScreen> screens;
    for (const VirtualDisplay& display : control.displaysInOrder()) {
        if (std::optional<ScriptedUserScreen> screen = scriptedUserScreen(model, display.id))
            screens.push_back(std::move(*screen));
    }
    return screens;
}

// The first line read that holds `wanted` (squeezed) on a picture of
// `screen`, with the middle of that text in global top-left points.
std::optional<ScriptedUserSighting> scriptedUserFindLine(const std::vector<RecognizedTextObservation>& lines,
                                                         const QString& wanted, const ScriptedUserScreen& screen)
{
    const QRectF region = screen.input.displayTopLeftFrameInPoints();
    for (const RecognizedTextObservation& line : lines) {
        if (line.topCandidates.empty())
            continue;
        const QString read = scriptedUserSqueezed(line.topCandidates.front().string);
        const qsizetype index = read.indexOf(wanted);
        if (index < 0)
            continue;
        // The letters are taken as equally wide: the text's middle is that
        // far along the line.
        const double along = (double(index) + double(wanted.size()) / 2) / double(read.size());
        const Rect box = line.boundingBox;
        const Point point(region.x() + (box.minX() + box.width() * along) * region.width(),
                          region.y() + (1 - box.midY()) * region.height());
        const QSizeF size = screen.image.size();
        const QRect pixels = QRectF(box.minX() * size.width(), (1 - box.maxY()) * size.height(),
                                    box.width() * size.width(), box.height() * size.height())
                                 .toAlignedRect()
                                 .intersected(screen.image.rect());
        return ScriptedUserSighting{point, screen.display, pixels, screen.image.copy(pixels)};
    }
    return std::nullopt;
}

// Where the application's caret blinks on `screen`, in the pixels of its
// picture: the frame of the text field its own window names; none when no
// field of its own has one.
std::optional<QRect> scriptedUserCaretField(const ScriptedUserScreen& screen)
{
    const QRectF region = screen.input.displayTopLeftFrameInPoints();
    const double scale = screen.input.scaleFactor;
    for (const RenderWindow& window : screen.input.windows) {
        if (!window.caretFieldInPoints || !window.isOnScreen || window.isMinimised)
            continue;
        const QRectF field = *window.caretFieldInPoints;
        return QRectF((field.x() - region.x()) * scale, (field.y() - region.y()) * scale, field.width() * scale,
                      field.height() * scale)
            .toAlignedRect();
    }
    return std::nullopt;
}

// Whether the desktop, drawn now, shows what `sighting` saw of its line, a
// caret's blink aside: a window that came over the text, or a text that
// moved or changed since the picture it was read on, shows otherwise.
bool scriptedUserStillShows(VirtualDesktopModel& model, const ScriptedUserSighting& sighting)
{
    const std::optional<ScriptedUserScreen> screen = scriptedUserScreen(model, sighting.display);
    if (!screen || !screen->image.size().isValid())
        return false;
    std::optional<QRect> caretField = scriptedUserCaretField(*screen);
    if (caretField)
        caretField->translate(-sighting.pixels.topLeft());
    return scriptedUserSameLine(sighting.seen, screen->image.copy(sighting.pixels), screen->input.scaleFactor,
                                caretField);
}

// The first line that holds `wanted` (squeezed) on one of `screens`, read
// with `recognizer`; any thread. A picture that could not be read is passed
// over, and `problem` says so.
std::optional<ScriptedUserSighting> scriptedUserRead(TextRecognizer& recognizer,
                                                     const std::vector<ScriptedUserScreen>& screens,
                                                     const QString& wanted, QString& problem)
{
    TextRecognitionRequest request;
    request.usesLanguageCorrection = false;
    for (const ScriptedUserScreen& screen : screens) {
        if (screen.image.isNull())
            continue;
        try {
            if (std::optional<ScriptedUserSighting> found =
                    scriptedUserFindLine(recognizer.recognizeText(screen.image, request), wanted, screen))
                return found;
        } catch (const TextRecognitionError& error) {
            problem = QStringLiteral("[ScriptedUser] cannot read the screen: ") + describeError(error);
        }
    }
    return std::nullopt;
}

}  // namespace

bool scriptedUserSameLine(const QImage& seen, const QImage& now, double pixelsPerPoint,
                          const std::optional<QRect>& caretField)
{
    if (seen.size() != now.size())
        return false;
    if (seen == now)
        return true;
    // A text field's caret blinks while the line is read, so the line may
    // show with its caret at one look and without it at the next. A caret is
    // one bar a point wide down the whole height of the line, inside the
    // text field that has it: pixels that differ only there, within a band
    // two points wide (a bar off the pixel grid, or scaled onto the display,
    // smears over the pixels beside it) and in one unbroken run from above
    // the line's text to below it, are its blink, and the line is the same.
    // A window over the text, a text that moved or changed (a full stop
    // added or taken away is as thin as a caret, not as tall), or a bar
    // where no field has a caret shows otherwise.
    if (!caretField)
        return false;
    const QImage before = seen.convertToFormat(QImage::Format_ARGB32);
    const QImage after = now.convertToFormat(QImage::Format_ARGB32);
    int left = before.width();
    int right = -1;
    int top = -1;
    // The last row that differs.
    int bottom = -1;
    // The rows that show the line's text: pixels the same in both pictures,
    // of more than one colour.
    int textTop = -1;
    int textBottom = -1;
    for (int y = 0; y < before.height(); ++y) {
        const auto* beforeRow = reinterpret_cast<const QRgb*>(before.constScanLine(y));
        const auto* afterRow = reinterpret_cast<const QRgb*>(after.constScanLine(y));
        bool rowDiffers = false;
        std::optional<QRgb> unchanged;
        bool showsText = false;
        for (int x = 0; x < before.width(); ++x) {
            if (beforeRow[x] != afterRow[x]) {
                rowDiffers = true;
                left = std::min(left, x);
                right = std::max(right, x);
            } else if (!unchanged) {
                unchanged = beforeRow[x];
            } else if (*unchanged != beforeRow[x]) {
                showsText = true;
            }
        }
        if (showsText) {
            textTop = textTop < 0 ? y : textTop;
            textBottom = y;
        }
        if (!rowDiffers)
            continue;
        // A row that differs after one that did not: a second piece.
        if (bottom >= 0 && bottom != y - 1)
            return false;
        top = top < 0 ? y : top;
        bottom = y;
    }
    const int widestCaretInPixels = static_cast<int>(std::ceil(2 * pixelsPerPoint));
    const QRect changed(QPoint(left, top), QPoint(right, bottom));
    return right - left + 1 <= widestCaretInPixels && caretField->contains(changed) && textTop >= 0 && top <= textTop
        && bottom >= textBottom;
}

// Counts the queued calls (posted meta-calls, as a queued connection or a
// zero timer makes) that the application's thread runs.
class ScriptedUserQueuedCalls final : public QObject {
public:
    ScriptedUserQueuedCalls() { QCoreApplication::instance()->installEventFilter(this); }
    ~ScriptedUserQueuedCalls() override
    {
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeEventFilter(this);
    }
    ScriptedUserQueuedCalls(const ScriptedUserQueuedCalls&) = delete;
    ScriptedUserQueuedCalls& operator=(const ScriptedUserQueuedCalls&) = delete;

    std::uint64_t count() const { return m_count; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MetaCall)
            ++m_count;
        return QObject::eventFilter(watched, event);
    }

private:
    std::uint64_t m_count = 0;
};

ScriptedUserPlayer::ScriptedUserPlayer(VirtualDesktopControl& control, Clock& clock,
                                       std::vector<ScriptedUserEvent> events, ScriptedUserSight sight)
    : m_control(control), m_clock(clock), m_events(std::move(events)), m_sight(std::move(sight))
{
    if (m_sight.waitsForTheApplication && QCoreApplication::instance())
        m_queuedCalls = std::make_unique<ScriptedUserQueuedCalls>();
}

ScriptedUserPlayer::~ScriptedUserPlayer()
{
    // The read apart uses the recogniser, which may go right after the
    // player; its answer then finds no player and is dropped.
    if (m_reading.valid())
        m_reading.wait();
    if (m_timer) {
        m_clock.cancelTimer(*m_timer);
    }
}

void ScriptedUserPlayer::start()
{
    m_start = m_clock.now();
    scheduleNext();
}

void ScriptedUserPlayer::scheduleNext()
{
    m_timer.reset();
    if (m_next >= m_events.size()) {
        return;
    }
    m_timer = m_clock.scheduleAt(saturatingAdd(m_start, m_events[m_next].at), [this] { nextIsDue(); });
}

void ScriptedUserPlayer::nextIsDue()
{
    m_timer.reset();
    if (!m_sight.waitsForTheApplication || !QAbstractEventDispatcher::instance() || !m_queuedCalls) {
        deliverDue();
        return;
    }
    if (m_awaitingTheApplication)
        return;
    m_awaitingTheApplication = true;
    m_awaitingSince = m_clock.now();
    awaitRest();
}

void ScriptedUserPlayer::awaitRest()
{
    // The event loop announces that it is about to wait at every turn,
    // whether calls are still queued or not: a call queued then runs after
    // those already queued, and when none ran before it the application had
    // nothing left to do. A step that started a chain of queued calls (a
    // key whose handler queues the panel, which queues its focus) is
    // followed only once the chain has run to its end.
    auto* dispatcher = QAbstractEventDispatcher::instance();
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection =
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, &m_waitContext, [this, connection] {
            QObject::disconnect(*connection);
            const std::uint64_t queuedBefore = m_queuedCalls->count();
            QMetaObject::invokeMethod(
                &m_waitContext,
                [this, queuedBefore] {
                    // This call is one of those counted.
                    const bool rested = m_queuedCalls->count() - queuedBefore <= 1;
                    if (!rested && m_clock.now() - m_awaitingSince < kRestPatience) {
                        awaitRest();
                        return;
                    }
                    m_awaitingTheApplication = false;
                    deliverDue();
                },
                Qt::QueuedConnection);
        });
}

void ScriptedUserPlayer::deliverDue()
{
    m_timer.reset();
    const MonotonicTime now = m_clock.now();
    while (m_next < m_events.size() && saturatingAdd(m_start, m_events[m_next].at) <= now) {
        if (!deliver(m_events[m_next])) {
            // It looks again shortly; the events after it wait.
            m_timer = m_clock.scheduleAt(saturatingAdd(now, kLookInterval), [this] { nextIsDue(); });
            return;
        }
        m_lookingSince.reset();
        m_lastSeenAt.reset();
        ++m_next;
        // Waiting for the application, each event goes once the effects of
        // the one before have been drawn: a step that is late (a text was
        // slow to show) is not followed at once by the next, which gets at
        // least the settling time, and then the application's next rest.
        if (m_sight.waitsForTheApplication && m_next < m_events.size()) {
            const MonotonicTime due =
                std::max(saturatingAdd(m_start, m_events[m_next].at), saturatingAdd(m_clock.now(), kSettlingTime));
            m_timer = m_clock.scheduleAt(due, [this] { nextIsDue(); });
            return;
        }
    }
    scheduleNext();
}

void ScriptedUserPlayer::announce(const ScriptedUserEvent& event, const QString& what) const
{
    const double seconds = std::chrono::duration<double>(event.at).count();
    console::writeLine(QStringLiteral("[ScriptedUser] %1 s: %2").arg(seconds, 0, 'f', 3).arg(what));
}

bool ScriptedUserPlayer::deliver(const ScriptedUserEvent& event)
{
    using Kind = ScriptedUserEvent::Kind;
    using Target = ScriptedUserEvent::Target;
    // A click on what shows, or a wait for it, looks until it shows or
    // patience runs out.
    const bool looks = (event.kind == Kind::click && event.target != Target::point) || event.kind == Kind::waitFor;
    if (looks) {
        const bool readsText = event.kind == Kind::waitFor || event.target == Target::text;
        std::optional<Point> point;
        if (readsText && m_sight.waitsForTheApplication) {
            const std::optional<std::optional<Point>> answer = lookApart(event.text);
            if (!answer) {
                // Patience counts from the first look, read or not.
                if (!m_lookingSince)
                    m_lookingSince = m_clock.now();
                return false;
            }
            point = *answer;
        } else {
            point = event.kind == Kind::waitFor ? findText(event.text) : clickPoint(event);
        }
        if (!point) {
            const MonotonicTime now = m_clock.now();
            if (!m_lookingSince)
                m_lookingSince = now;
            const bool canLook = event.target == Target::window || (m_sight.model && m_sight.recognizer);
            if (canLook && now - *m_lookingSince < kLookPatience)
                return false;
            announce(event,
                     event.description
                         + (canLook ? QStringLiteral(": not on the screen") : QStringLiteral(": cannot look")));
            return true;
        }
        if (event.kind == Kind::waitFor) {
            announce(event, event.description + QStringLiteral(": shows"));
            return true;
        }
        // As a person waits for what moves (a panel growing, a step
        // changing) to come to rest: the click goes once two looks in a row
        // find its target at the same place, or when patience runs out.
        const bool atRest = m_lastSeenAt && std::abs(m_lastSeenAt->x - point->x) <= kRestTolerance
            && std::abs(m_lastSeenAt->y - point->y) <= kRestTolerance;
        m_lastSeenAt = point;
        if (!atRest) {
            const MonotonicTime now = m_clock.now();
            if (!m_lookingSince)
                m_lookingSince = now;
            if (now - *m_lookingSince < kLookPatience)
                return false;
        }
        announce(event,
                 event.description
                     + QStringLiteral(" at [%1,%2]").arg(std::lround(point->x)).arg(std::lround(point->y)));
        m_control.userClicks(*point);
        return true;
    }
    announce(event, event.description);
    switch (event.kind) {
    case Kind::hold:
        m_heldModifiers |= event.modifiers;
        m_control.userPressesModifiers(m_heldModifiers);
        if (event.keyCode) {
            m_control.userHoldsKey(*event.keyCode, event.keyText);
        }
        break;
    case Kind::release:
        if (event.keyCode) {
            m_control.userReleasesKey(*event.keyCode);
        }
        m_heldModifiers &= ~event.modifiers;
        m_control.userPressesModifiers(m_heldModifiers);
        break;
    case Kind::press:
        m_control.userPressesModifiers(m_heldModifiers | event.modifiers);
        if (event.keyCode) {
            m_control.userPressesKey(*event.keyCode, m_heldModifiers | event.modifiers, event.keyText);
        }
        m_control.userPressesModifiers(m_heldModifiers);
        break;
    case Kind::type: m_control.userTypes(event.text); break;
    case Kind::click: m_control.userClicks(event.pointTopLeft); break;
    case Kind::move: m_control.userMovesPointer(event.pointTopLeft); break;
    case Kind::scroll: m_control.userScrolls(event.pointTopLeft, event.scrollPixels); break;
    case Kind::drag: m_control.userDrags(event.pointTopLeft, event.toTopLeft); break;
    case Kind::snapshot: writeSnapshot(event); break;
    case Kind::waitFor: break;
    }
    return true;
}

std::optional<Point> ScriptedUserPlayer::clickPoint(const ScriptedUserEvent& event)
{
    switch (event.target) {
    case ScriptedUserEvent::Target::point: return event.pointTopLeft;
    case ScriptedUserEvent::Target::text: return findText(event.text);
    case ScriptedUserEvent::Target::window: break;
    }
    // The frontmost shown window of that title.
    for (const WindowId id : m_control.windowOrder()) {
        const auto window = m_control.window(id);
        const auto owner = window ? m_control.app(window->pid) : std::nullopt;
        if (!window || window->title != event.text || !window->isVisible || window->isMinimized
            || (owner && owner->isHidden)) {
            continue;
        }
        const Rect frame = window->boundsTopLeft;
        const double x =
            event.pointTopLeft.x < 0 ? frame.maxX() + event.pointTopLeft.x : frame.minX() + event.pointTopLeft.x;
        const double y =
            event.pointTopLeft.y < 0 ? frame.maxY() + event.pointTopLeft.y : frame.minY() + event.pointTopLeft.y;
        return Point(x, y);
    }
    return std::nullopt;
}

std::optional<Point> ScriptedUserPlayer::findText(const QString& text)
{
    if (!m_sight.model || !m_sight.recognizer)
        return std::nullopt;
    const QString wanted = scriptedUserSqueezed(text);
    if (wanted.isEmpty())
        return std::nullopt;
    QString problem;
    const std::optional<ScriptedUserSighting> found =
        scriptedUserRead(*m_sight.recognizer, scriptedUserScreens(m_control, *m_sight.model), wanted, problem);
    if (!problem.isEmpty())
        console::writeLine(problem);
    if (!found)
        return std::nullopt;
    return found->point;
}

std::optional<std::optional<Point>> ScriptedUserPlayer::lookApart(const QString& text)
{
    if (m_readAnswer) {
        const std::optional<ScriptedUserSighting> found = std::move(*m_readAnswer);
        m_readAnswer.reset();
        if (!found)
            return std::optional<Point>();
        // The answer comes from a picture drawn when the read began, and the
        // desktop went on meanwhile (an agent brought another window
        // forward, the text scrolled): it holds only where the text's line
        // is still drawn as read, checked here, right before it is acted
        // on. Otherwise it counts as a look that found nothing, and the
        // text is looked for again at the next look's time, as long as
        // patience lasts: a desktop that never stops changing there keeps
        // the user looking no longer than a text that never shows.
        if (scriptedUserStillShows(*m_sight.model, *found))
            return found->point;
        return std::optional<Point>();
    }
    if (m_isReading)
        return std::nullopt;
    const QString wanted = scriptedUserSqueezed(text);
    if (!m_sight.model || !m_sight.recognizer || wanted.isEmpty())
        return std::optional<Point>();
    // The screen is drawn now, as it shows at the look; only the reading
    // goes apart. The answer comes back through the player's own context,
    // so a player that is gone hears nothing.
    std::vector<ScriptedUserScreen> screens = scriptedUserScreens(m_control, *m_sight.model);
    m_isReading = true;
    m_reading = std::async(
        std::launch::async,
        [this, recognizer = m_sight.recognizer, screens = std::move(screens), wanted, eventIndex = m_next] {
            QString problem;
            std::optional<ScriptedUserSighting> found = scriptedUserRead(*recognizer, screens, wanted, problem);
            QMetaObject::invokeMethod(
                &m_waitContext,
                [this, eventIndex, found = std::move(found), problem] { readingEnded(eventIndex, found, problem); },
                Qt::QueuedConnection);
        });
    return std::nullopt;
}

void ScriptedUserPlayer::readingEnded(std::size_t eventIndex, const std::optional<ScriptedUserSighting>& found,
                                      const QString& problem)
{
    m_isReading = false;
    if (!problem.isEmpty())
        console::writeLine(problem);
    // An answer is kept only for the event still looking.
    if (eventIndex != m_next)
        return;
    m_readAnswer = found;
    // What was found is acted on at once (after the application's next
    // rest); a look that found nothing waits for the next look's time.
    if (found && m_timer && !m_awaitingTheApplication) {
        m_clock.cancelTimer(*m_timer);
        nextIsDue();
    }
}

void ScriptedUserPlayer::writeSnapshot(const ScriptedUserEvent& event)
{
    if (!m_sight.model || m_sight.snapshotFolder.isEmpty()) {
        console::writeLine(
            QStringLiteral("[ScriptedUser] cannot keep snapshot \"%1\": nothing to look with").arg(event.text));
        return;
    }
    const QDir folder(m_sight.snapshotFolder);
    int index = 0;
    for (const ScriptedUserScreen& screen : scriptedUserScreens(m_control, *m_sight.model)) {
        ++index;
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        const QString name = index == 1 ? event.text : QStringLiteral("%1-%2").arg(event.text).arg(index);
        const QString path = folder.filePath(name + QStringLiteral(".png"));
        if (screen.image.isNull() || !screen.image.save(&buffer, "PNG") || !scriptedUserWriteFile(path, png)) {
            console::writeLine(QStringLiteral("[ScriptedUser] could not write ") + path);
        }
    }
    // The shown windows, front to back, as the window list names them.
    json::Json windows = m_sight.model->read([](const VirtualDesktopView& view) {
        json::Json list = json::Json::array();
        for (const WindowId id : view.windowOrder()) {
            const VirtualWindow* window = view.window(id);
            if (!window || !view.isWindowOnScreen(*window))
                continue;
            const VirtualApp* owner = view.app(window->pid);
            const Rect frame = window->boundsTopLeft;
            list.push_back({{"number", window->id},
                            {"owner", (owner ? owner->name : QString()).toStdString()},
                            {"title", window->title.toStdString()},
                            {"frame", {frame.minX(), frame.minY(), frame.width(), frame.height()}},
                            {"layer", window->layer}});
        }
        return list;
    });
    const QString path = folder.filePath(event.text + QStringLiteral(".json"));
    if (!scriptedUserWriteFile(path, QByteArray::fromStdString(windows.dump(2))))
        console::writeLine(QStringLiteral("[ScriptedUser] could not write ") + path);
}

}  // namespace diruzu::platform::virtualdesktop
