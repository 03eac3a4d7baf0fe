#pragma once

// Property-list values as JSON, for the files the host keeps (settings
// domains, bundle information). Bool, integer, double, text, list and
// dictionary values are plain JSON; a double is always written with a
// fraction or an exponent, so it reads back as a double and an integer as an
// integer. Data, which JSON has no form for, is the object
// {"$type": "data", "base64": "..."}; a dictionary that itself has a "$type"
// key is written as {"$type": "dictionary", "entries": {...}} so it can never
// be mistaken for a tagged value.

#include "platform/PropertyValue.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <stdexcept>

namespace diruzu {

class PropertyListJson {
public:
    // A JSON document that does not hold property-list values; the message
    // names the key path, for example "settings.list[2]".
    class DecodeError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // Throws DecodeError for a value that has no JSON form (a null inside a
    // list or dictionary, a double that is not finite).
    static nlohmann::json toJson(const PropertyValue& value);
    static PropertyValue fromJson(const nlohmann::json& json, const std::string& path = "$");

    // Encodes a dictionary as a JSON document (two-space indentation, keys
    // sorted, a final line feed).
    static QByteArray encodeDocument(const PropertyDictionary& dictionary);
    // Decodes a document that must be a JSON object, nested no deeper than
    // `json::maxNestingDepth`. Throws DecodeError.
    static PropertyDictionary decodeDocument(const QByteArray& bytes);
};

}  // namespace diruzu
