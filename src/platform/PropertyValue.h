#pragma once

// A property-list value as the operating system hands it out in dictionaries
// (window-list entries, bundle information entries): null, Boolean, integer,
// floating-point number, text, data, list or text-keyed dictionary. Callers
// must survive entries whose keys are missing or hold another type than
// expected, so nothing here converts between types on its own: an integer
// is not a double and a Boolean is not a number unless the caller says so.
// No coordinate space or unit of its own.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <variant>
#include <vector>

namespace diruzu {

class PropertyValue;
using PropertyList = std::vector<PropertyValue>;
using PropertyDictionary = std::map<QString, PropertyValue>;

class PropertyValue {
public:
    using Storage = std::variant<std::monostate, bool, std::int64_t, double, QString, QByteArray, PropertyList,
                                 std::map<QString, PropertyValue>>;

    PropertyValue() = default;
    PropertyValue(bool value) : m_value(value) {}
    PropertyValue(int value) : m_value(static_cast<std::int64_t>(value)) {}
    PropertyValue(std::int64_t value) : m_value(value) {}
    PropertyValue(std::uint32_t value) : m_value(static_cast<std::int64_t>(value)) {}
    PropertyValue(double value) : m_value(value) {}
    PropertyValue(QString value) : m_value(std::move(value)) {}
    PropertyValue(const char* value) : m_value(QString::fromUtf8(value)) {}
    PropertyValue(QByteArray value) : m_value(std::move(value)) {}
    PropertyValue(PropertyList value) : m_value(std::move(value)) {}
    PropertyValue(PropertyDictionary value) : m_value(std::move(value)) {}

    bool isNull() const { return std::holds_alternative<std::monostate>(m_value); }
    bool isBool() const { return std::holds_alternative<bool>(m_value); }
    bool isInteger() const { return std::holds_alternative<std::int64_t>(m_value); }
    bool isDouble() const { return std::holds_alternative<double>(m_value); }
    bool isString() const { return std::holds_alternative<QString>(m_value); }
    bool isData() const { return std::holds_alternative<QByteArray>(m_value); }
    bool isList() const { return std::holds_alternative<PropertyList>(m_value); }
    bool isDictionary() const { return std::holds_alternative<PropertyDictionary>(m_value); }

    // Exact-type reads: absent when the value holds another type.
    std::optional<bool> toBool() const;
    std::optional<std::int64_t> toInteger() const;
    std::optional<double> toDouble() const;
    std::optional<QString> toString() const;
    std::optional<QByteArray> toData() const;
    const PropertyList* list() const { return std::get_if<PropertyList>(&m_value); }
    const PropertyDictionary* dictionary() const { return std::get_if<PropertyDictionary>(&m_value); }

    // A number of either kind as a double (a Boolean is not a number here).
    std::optional<double> toNumber() const;

    // Member of a dictionary value; null for a missing key or a non-dictionary.
    const PropertyValue* member(const QString& key) const;

    const Storage& storage() const { return m_value; }
    friend bool operator==(const PropertyValue& a, const PropertyValue& b) { return a.m_value == b.m_value; }

private:
    Storage m_value;
};

}  // namespace diruzu
