#pragma once

// Clicks and drags at a screen point for a target process, by one of three
// routes: the HID route for the active app (the real pointer moves there
// first), the event bridge for plain left clicks on a background app (its
// window made key without raising, events carrying the window and its local
// position, posted privately), and the process route for every other click
// (AppKit-made events posted to the process twice). Synchronous on the
// caller's thread, sleeping between events on the injected clock.
//
// Points passed in are global top-left screen points; the process route
// converts them to AppKit's bottom-left space with `appKitPoint`.

#include "RazovaDriverCore/DriverEnvironment.h"

#include "core/Error.h"
#include "core/Json.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace diruzu {

class MouseInputError : public Error {
public:
    enum class Kind { eventCreationFailed, notDelivered };

    static MouseInputError eventCreationFailed(QString event) { return {Kind::eventCreationFailed, std::move(event)}; }
    // The route posted nothing; the payload says why and what to do.
    static MouseInputError notDelivered(QString reason) { return {Kind::notDelivered, std::move(reason)}; }

    Kind kind() const { return m_kind; }
    const QString& payload() const { return m_payload; }
    std::optional<QString> errorDescription() const override;
    QString selfDescription() const override;

private:
    MouseInputError(Kind kind, QString payload) : m_kind(kind), m_payload(std::move(payload)) {}
    Kind m_kind;
    QString m_payload;
};

class MouseInput {
public:
    enum class Button { left, right, middle };

    static QString rawValue(Button button);
    static std::optional<Button> buttonFromRawValue(const QString& raw);

    explicit MouseInput(const DriverEnvironment& environment) : m_environment(environment) {}

    void click(ProcessId pid, Button button, int clickCount, const QStringList& modifiers, bool allowHidRouteWhenActive,
               Point pointTopLeft) const;
    void rightClick(ProcessId pid, const QStringList& modifiers, Point pointTopLeft) const;
    void drag(ProcessId pid, Button button, Point startTopLeft, Point endTopLeft, int durationMilliseconds, int steps,
              const QStringList& modifiers) const;

    // The HID click: hardware-level events posted to the HID event tap.
    void clickFrontmost(Button button, int clickCount, const QStringList& modifiers, Point pointTopLeft) const;
    // The event-bridge left click for a background process.
    void clickThroughEventBridge(ProcessId pid, int clickCount, Point pointTopLeft) const;

    // y measured from the bottom of the main screen instead of the top.
    Point appKitPoint(Point pointTopLeft) const;
    // The keyboard's modifier words plus "opt" and "function".
    static EventFlags flags(const QStringList& modifiers);

private:
    struct ButtonEvents {
        EventType down;
        EventType up;
        EventType dragged;
        MouseButton number;
    };
    static ButtonEvents eventsFor(Button button);

    void clickThroughProcess(ProcessId pid, Button button, int clickCount, const QStringList& modifiers,
                             Point pointTopLeft) const;
    void dragThroughHid(Button button, Point start, Point end, Nanoseconds pause, int steps,
                        const QStringList& modifiers) const;
    void dragThroughProcess(ProcessId pid, Button button, Point start, Point end, Nanoseconds pause, int steps,
                            const QStringList& modifiers) const;
    SynthesizedEvent makeProcessEvent(Button button, EventType type, Point pointTopLeft, EventFlags eventFlags,
                                      std::int64_t windowNumber, std::int64_t clickCount) const;
    void postToProcess(ProcessId pid, SynthesizedEvent& event) const;
    void requireProcessRunning(ProcessId pid, const QString& what) const;

    DriverEnvironment m_environment;
};

// The pointer's position in whole points; JSON {"x", "y"}, both required.
struct CursorPoint {
    std::int64_t x = 0;
    std::int64_t y = 0;
    friend bool operator==(const CursorPoint&, const CursorPoint&) = default;

    json::OrderedJson toJson() const;
    static CursorPoint fromJson(const json::Json& object, std::string_view path = {});
};

struct CursorPointHash {
    std::size_t operator()(const CursorPoint& point) const
    {
        return std::hash<std::int64_t>()(point.x) * 31 + std::hash<std::int64_t>()(point.y);
    }
};

class CursorControl {
public:
    explicit CursorControl(const DriverEnvironment& environment) : m_environment(environment) {}

    // The pointer's location (global top-left points); (0, 0) when no event
    // can be made.
    Point currentPosition() const;
    // Moves the pointer without an event, then re-associates mouse and pointer.
    void warp(Point pointTopLeft) const;

private:
    DriverEnvironment m_environment;
};

}  // namespace diruzu
