#include "platform/PropertyValue.h"

namespace diruzu {

namespace {
template <typename T>
std::optional<T> exact(const PropertyValue::Storage& storage)
{
    if (const T* value = std::get_if<T>(&storage))
        return *value;
    return std::nullopt;
}
}  // namespace

std::optional<bool> PropertyValue::toBool() const
{
    return exact<bool>(m_value);
}
std::optional<std::int64_t> PropertyValue::toInteger() const
{
    return exact<std::int64_t>(m_value);
}
std::optional<double> PropertyValue::toDouble() const
{
    return exact<double>(m_value);
}
std::optional<QString> PropertyValue::toString() const
{
    return exact<QString>(m_value);
}
std::optional<QByteArray> PropertyValue::toData() const
{
    return exact<QByteArray>(m_value);
}

std::optional<double> PropertyValue::toNumber() const
{
    if (const auto* integer = std::get_if<std::int64_t>(&m_value))
        return static_cast<double>(*integer);
    return exact<double>(m_value);
}

const PropertyValue* PropertyValue::member(const QString& key) const
{
    const auto* members = dictionary();
    if (!members)
        return nullptr;
    const auto found = members->find(key);
    return found == members->end() ? nullptr : &found->second;
}

}  // namespace diruzu
