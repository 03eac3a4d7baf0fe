#pragma once

// The accessibility API of the desktop: element trees of running apps with
// typed attributes, actions, settable and parameterised attributes, the
// element at a point, messaging timeouts, the trust flag and observers.
//
// Coordinates: every point, size and rectangle here is in global screen
// points with the origin at the top-left corner of the primary display, y
// growing downwards (the accessibility API's own convention). Text ranges
// count UTF-16 code units. Timeouts are in seconds.
//
// Every call is synchronous on the caller's thread and may block: a call into
// an app that does not answer waits for the messaging timeout in force (the
// element's own, else the system-wide one) on the injected clock and then
// fails with `AXError::cannotComplete`.

#include "core/Geometry.h"
#include "platform/DesktopTypes.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace diruzu {

// The API's error numbers (AXError), negative as the API defines them.
enum class AXError : std::int32_t {
    success = 0,
    failure = -25200,
    illegalArgument = -25201,
    invalidUIElement = -25202,
    invalidUIElementObserver = -25203,
    cannotComplete = -25204,
    attributeUnsupported = -25205,
    actionUnsupported = -25206,
    notificationUnsupported = -25207,
    notImplemented = -25208,
    notificationAlreadyRegistered = -25209,
    notificationNotRegistered = -25210,
    apiDisabled = -25211,
    noValue = -25212,
    parameterizedAttributeUnsupported = -25213,
    notEnoughPrecision = -25214,
};

constexpr std::int32_t axErrorCode(AXError error)
{
    return static_cast<std::int32_t>(error);
}
// "kAXErrorCannotComplete" and so on, for log lines and test messages.
QString axErrorName(AXError error);

// A reference to one accessibility element (an AXUIElementRef). Copies share
// the reference, so a messaging timeout set through one copy holds for the
// others; two references obtained separately may be equal (`==` compares the
// element, as CFEqual does) and still carry different timeouts. A default
// constructed element is null.
class AXElement {
public:
    // The element's identity inside the service that made it.
    struct Identity {
        std::uint64_t elementKey = 0;
        ProcessId pid = 0;
    };
    // Per-reference state (the messaging timeout, 0 = not set).
    struct Reference {
        Identity identity;
        double messagingTimeoutSeconds = 0;
    };

    AXElement() = default;
    explicit AXElement(std::shared_ptr<Reference> reference) : m_reference(std::move(reference)) {}

    bool isNull() const { return !m_reference; }
    explicit operator bool() const { return !isNull(); }
    std::uint64_t elementKey() const { return m_reference ? m_reference->identity.elementKey : 0; }
    ProcessId pid() const { return m_reference ? m_reference->identity.pid : 0; }
    const std::shared_ptr<Reference>& reference() const { return m_reference; }

    friend bool operator==(const AXElement& a, const AXElement& b) { return a.elementKey() == b.elementKey(); }

private:
    std::shared_ptr<Reference> m_reference;
};

struct AXElementHash {
    std::size_t operator()(const AXElement& element) const { return std::hash<std::uint64_t>()(element.elementKey()); }
};

// A text range (CFRange) in UTF-16 code units.
struct AXTextRange {
    std::int64_t location = 0;
    std::int64_t length = 0;
    friend bool operator==(const AXTextRange&, const AXTextRange&) = default;
};

class AXValue;
using AXValueList = std::vector<AXValue>;
struct AXDictionaryEntry;
using AXDictionary = std::vector<AXDictionaryEntry>;

// One attribute value, typed as the API types it. "AX values" proper (the
// AXValueRef kinds) are point, size, rect, range and error; a batched read
// puts an error value in the slot of an attribute that failed.
class AXValue {
public:
    using Storage = std::variant<std::monostate,  // no value (a successful read of nothing)
                                 QString, bool, std::int64_t, double, Point, Size, Rect, AXTextRange, QUrl, AXElement,
                                 std::vector<AXElement>, AXError, AXValueList, AXDictionary>;

    // Defined below `AXDictionaryEntry`: building the storage instantiates
    // the dictionary's destructor, which needs the complete entry type.
    AXValue();
    AXValue(QString text);
    AXValue(const char* text);
    AXValue(bool value);
    AXValue(int value);
    AXValue(std::int64_t value);
    AXValue(double value);
    AXValue(Point value);
    AXValue(Size value);
    AXValue(Rect value);
    AXValue(AXTextRange value);
    AXValue(QUrl value);
    AXValue(AXElement value);
    AXValue(std::vector<AXElement> value);
    AXValue(AXError value);
    AXValue(AXValueList value);
    AXValue(AXDictionary value);

    bool isNone() const { return std::holds_alternative<std::monostate>(m_value); }
    bool isText() const { return std::holds_alternative<QString>(m_value); }
    bool isBool() const { return std::holds_alternative<bool>(m_value); }
    // Integers, doubles and Booleans are all numbers (CFNumber / CFBoolean).
    bool isNumber() const;
    bool isElement() const { return std::holds_alternative<AXElement>(m_value); }
    bool isElementList() const { return std::holds_alternative<std::vector<AXElement>>(m_value); }
    bool isError() const { return std::holds_alternative<AXError>(m_value); }
    // Point, size, rect, range or error: what AXValueGetType accepts.
    bool isAXValueType() const;

    std::optional<QString> text() const;
    std::optional<bool> boolValue() const;
    // Any number as a double (true reads as 1).
    std::optional<double> number() const;
    std::optional<std::int64_t> integer() const;
    std::optional<Point> point() const;
    std::optional<Size> size() const;
    std::optional<Rect> rect() const;
    std::optional<AXTextRange> range() const;
    std::optional<QUrl> url() const;
    std::optional<AXElement> element() const;
    std::optional<std::vector<AXElement>> elements() const;
    std::optional<AXError> error() const;
    const AXValueList* list() const { return std::get_if<AXValueList>(&m_value); }
    const AXDictionary* dictionary() const { return std::get_if<AXDictionary>(&m_value); }
    // A dictionary member, or null.
    const AXValue* member(const QString& key) const;

    const Storage& storage() const { return m_value; }
    friend bool operator==(const AXValue& a, const AXValue& b);

private:
    Storage m_value;
};

struct AXDictionaryEntry {
    QString key;
    AXValue value;
    friend bool operator==(const AXDictionaryEntry&, const AXDictionaryEntry&) = default;
};

inline AXValue::AXValue() = default;
inline AXValue::AXValue(QString text) : m_value(std::move(text))
{
}
inline AXValue::AXValue(const char* text) : m_value(QString::fromUtf8(text))
{
}
inline AXValue::AXValue(bool value) : m_value(value)
{
}
inline AXValue::AXValue(int value) : m_value(static_cast<std::int64_t>(value))
{
}
inline AXValue::AXValue(std::int64_t value) : m_value(value)
{
}
inline AXValue::AXValue(double value) : m_value(value)
{
}
inline AXValue::AXValue(Point value) : m_value(value)
{
}
inline AXValue::AXValue(Size value) : m_value(value)
{
}
inline AXValue::AXValue(Rect value) : m_value(value)
{
}
inline AXValue::AXValue(AXTextRange value) : m_value(value)
{
}
inline AXValue::AXValue(QUrl value) : m_value(std::move(value))
{
}
inline AXValue::AXValue(AXElement value) : m_value(std::move(value))
{
}
inline AXValue::AXValue(std::vector<AXElement> value) : m_value(std::move(value))
{
}
inline AXValue::AXValue(AXError value) : m_value(value)
{
}
inline AXValue::AXValue(AXValueList value) : m_value(std::move(value))
{
}
inline AXValue::AXValue(AXDictionary value) : m_value(std::move(value))
{
}

// The outcome of a call: an error code, and the value when it succeeded.
template <typename T>
struct AXResult {
    AXError error = AXError::success;
    T value{};

    bool ok() const { return error == AXError::success; }
    static AXResult success(T result) { return {AXError::success, std::move(result)}; }
    static AXResult failure(AXError code) { return {code, T{}}; }
};

// Option of the batched read: stop at the first error (the whole request
// fails) instead of putting an error value in the failed slot.
enum class AXCopyMultipleOptions : std::uint32_t {
    none = 0,
    stopOnError = 1,
};

// Receives notifications ("AXFocusedUIElementChanged", "AXValueChanged", …)
// for elements of one app, on the main thread after the change.
class AXObserver {
public:
    using Callback = std::function<void(const AXElement& element, const QString& notification)>;
    virtual ~AXObserver() = default;
    virtual AXError addNotification(const AXElement& element, const QString& notification) = 0;
    virtual AXError removeNotification(const AXElement& element, const QString& notification) = 0;
};

class AccessibilityService {
public:
    virtual ~AccessibilityService() = default;

    // AXIsProcessTrusted; with `prompt` the system shows its request dialog
    // when not trusted (AXIsProcessTrustedWithOptions).
    virtual bool isProcessTrusted() = 0;
    virtual bool isProcessTrustedWithPrompt(bool prompt) = 0;

    virtual AXElement systemWideElement() = 0;
    // A new reference to the application element of `pid` (no timeout set).
    virtual AXElement applicationElement(ProcessId pid) = 0;

    // 0 restores the default. Set on the system-wide element it is the
    // system-wide timeout; set on any other reference it holds for that
    // reference only.
    virtual AXError setMessagingTimeout(const AXElement& element, double timeoutSeconds) = 0;

    virtual AXResult<AXValue> copyAttributeValue(const AXElement& element, const QString& attribute) = 0;
    // One request for several attributes; one value per attribute in order.
    virtual AXResult<AXValueList> copyMultipleAttributeValues(const AXElement& element, const QStringList& attributes,
                                                              AXCopyMultipleOptions options) = 0;
    virtual AXResult<std::int64_t> attributeValueCount(const AXElement& element, const QString& attribute) = 0;
    virtual AXResult<QStringList> copyAttributeNames(const AXElement& element) = 0;
    virtual AXResult<bool> isAttributeSettable(const AXElement& element, const QString& attribute) = 0;
    virtual AXError setAttributeValue(const AXElement& element, const QString& attribute, const AXValue& value) = 0;

    virtual AXResult<QStringList> copyParameterizedAttributeNames(const AXElement& element) = 0;
    // "AXStringForRange" (range → text), "AXBoundsForRange" (range → rect),
    // "AXRangeForPosition" (point → range), "AXUIElementsForSearchPredicate"
    // (dictionary → element list), …
    virtual AXResult<AXValue> copyParameterizedAttributeValue(const AXElement& element, const QString& attribute,
                                                              const AXValue& parameter) = 0;

    virtual AXResult<QStringList> copyActionNames(const AXElement& element) = 0;
    virtual AXError performAction(const AXElement& element, const QString& action) = 0;

    // The deepest element at a point. Asked of the system-wide element it
    // sees every app's windows in stacking order; asked of an application
    // element it sees only that app's windows.
    virtual AXResult<AXElement> copyElementAtPosition(const AXElement& applicationOrSystemWide, Point pointTopLeft) = 0;
    virtual AXResult<ProcessId> pid(const AXElement& element) = 0;
    // The window server's number of the window an element belongs to
    // (_AXUIElementGetWindow); fails for an element outside any window.
    virtual AXResult<WindowId> windowNumber(const AXElement& element) = 0;

    // AXObserverCreate for the app `pid`; the callback runs on the main thread.
    virtual AXResult<std::shared_ptr<AXObserver>> createObserver(ProcessId pid, AXObserver::Callback callback) = 0;
};

}  // namespace diruzu
