#include "platform/AccessibilityService.h"

#include "core/Numeric.h"

namespace diruzu {

QString axErrorName(AXError error)
{
    switch (error) {
    case AXError::success: return QStringLiteral("kAXErrorSuccess");
    case AXError::failure: return QStringLiteral("kAXErrorFailure");
    case AXError::illegalArgument: return QStringLiteral("kAXErrorIllegalArgument");
    case AXError::invalidUIElement: return QStringLiteral("kAXErrorInvalidUIElement");
    case AXError::invalidUIElementObserver: return QStringLiteral("kAXErrorInvalidUIElementObserver");
    case AXError::cannotComplete: return QStringLiteral("kAXErrorCannotComplete");
    case AXError::attributeUnsupported: return QStringLiteral("kAXErrorAttributeUnsupported");
    case AXError::actionUnsupported: return QStringLiteral("kAXErrorActionUnsupported");
    case AXError::notificationUnsupported: return QStringLiteral("kAXErrorNotificationUnsupported");
    case AXError::notImplemented: return QStringLiteral("kAXErrorNotImplemented");
    case AXError::notificationAlreadyRegistered: return QStringLiteral("kAXErrorNotificationAlreadyRegistered");
    case AXError::notificationNotRegistered: return QStringLiteral("kAXErrorNotificationNotRegistered");
    case AXError::apiDisabled: return QStringLiteral("kAXErrorAPIDisabled");
    case AXError::noValue: return QStringLiteral("kAXErrorNoValue");
    case AXError::parameterizedAttributeUnsupported: return QStringLiteral("kAXErrorParameterizedAttributeUnsupported");
    case AXError::notEnoughPrecision: return QStringLiteral("kAXErrorNotEnoughPrecision");
    }
    return QStringLiteral("AXError(%1)").arg(static_cast<int>(error));
}

namespace {
template <typename T>
std::optional<T> exact(const AXValue::Storage& storage)
{
    if (const T* value = std::get_if<T>(&storage))
        return *value;
    return std::nullopt;
}
}  // namespace

bool AXValue::isNumber() const
{
    return std::holds_alternative<bool>(m_value) || std::holds_alternative<std::int64_t>(m_value)
        || std::holds_alternative<double>(m_value);
}

bool AXValue::isAXValueType() const
{
    return std::holds_alternative<Point>(m_value) || std::holds_alternative<Size>(m_value)
        || std::holds_alternative<Rect>(m_value) || std::holds_alternative<AXTextRange>(m_value)
        || std::holds_alternative<AXError>(m_value);
}

std::optional<QString> AXValue::text() const
{
    return exact<QString>(m_value);
}
std::optional<bool> AXValue::boolValue() const
{
    return exact<bool>(m_value);
}

std::optional<double> AXValue::number() const
{
    if (const auto* flag = std::get_if<bool>(&m_value))
        return *flag ? 1.0 : 0.0;
    if (const auto* integer = std::get_if<std::int64_t>(&m_value))
        return static_cast<double>(*integer);
    return exact<double>(m_value);
}

std::optional<std::int64_t> AXValue::integer() const
{
    if (const auto* flag = std::get_if<bool>(&m_value))
        return *flag ? 1 : 0;
    // The fraction is dropped; a number no integer can hold has no integer
    // value (values come from other apps).
    if (const auto* real = std::get_if<double>(&m_value))
        return numeric::truncatedInteger<std::int64_t>(*real);
    return exact<std::int64_t>(m_value);
}

std::optional<Point> AXValue::point() const
{
    return exact<Point>(m_value);
}
std::optional<Size> AXValue::size() const
{
    return exact<Size>(m_value);
}
std::optional<Rect> AXValue::rect() const
{
    return exact<Rect>(m_value);
}
std::optional<AXTextRange> AXValue::range() const
{
    return exact<AXTextRange>(m_value);
}
std::optional<QUrl> AXValue::url() const
{
    return exact<QUrl>(m_value);
}
std::optional<AXElement> AXValue::element() const
{
    return exact<AXElement>(m_value);
}
std::optional<std::vector<AXElement>> AXValue::elements() const
{
    return exact<std::vector<AXElement>>(m_value);
}
std::optional<AXError> AXValue::error() const
{
    return exact<AXError>(m_value);
}

const AXValue* AXValue::member(const QString& key) const
{
    const auto* entries = dictionary();
    if (!entries)
        return nullptr;
    for (const auto& entry : *entries) {
        if (entry.key == key)
            return &entry.value;
    }
    return nullptr;
}

bool operator==(const AXValue& a, const AXValue& b)
{
    return a.m_value == b.m_value;
}

}  // namespace diruzu
