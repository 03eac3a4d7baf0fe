#include "platform/PropertyListJson.h"

#include "core/Json.h"

#include <cmath>
#include <limits>

namespace diruzu {

namespace {

constexpr const char* kTypeKey = "$type";

std::string utf8(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QString fromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

nlohmann::json encode(const PropertyValue& value, bool nested)
{
    const auto& storage = value.storage();
    if (std::holds_alternative<std::monostate>(storage)) {
        if (nested)
            throw PropertyListJson::DecodeError("a null value cannot be stored inside a list or dictionary");
        return nullptr;
    }
    if (const auto* flag = std::get_if<bool>(&storage))
        return *flag;
    if (const auto* integer = std::get_if<std::int64_t>(&storage))
        return *integer;
    if (const auto* number = std::get_if<double>(&storage)) {
        if (!std::isfinite(*number))
            throw PropertyListJson::DecodeError("a number that is not finite cannot be stored");
        return *number;
    }
    if (const auto* text = std::get_if<QString>(&storage))
        return utf8(*text);
    if (const auto* data = std::get_if<QByteArray>(&storage)) {
        const QByteArray base64 = data->toBase64();
        return nlohmann::json{{kTypeKey, "data"},
                              {"base64", std::string(base64.constData(), static_cast<std::size_t>(base64.size()))}};
    }
    if (const auto* list = std::get_if<PropertyList>(&storage)) {
        nlohmann::json array = nlohmann::json::array();
        for (const PropertyValue& element : *list)
            array.push_back(encode(element, true));
        return array;
    }
    const auto& dictionary = std::get<PropertyDictionary>(storage);
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, element] : dictionary)
        object[utf8(key)] = encode(element, true);
    if (object.contains(kTypeKey))
        return nlohmann::json{{kTypeKey, "dictionary"}, {"entries", std::move(object)}};
    return object;
}

PropertyValue decodeObject(const nlohmann::json& object, const std::string& path);

PropertyValue decode(const nlohmann::json& json, const std::string& path)
{
    using Type = nlohmann::json::value_t;
    switch (json.type()) {
    case Type::boolean: return json.get<bool>();
    case Type::number_integer: return json.get<std::int64_t>();
    case Type::number_unsigned: {
        const auto unsignedValue = json.get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throw PropertyListJson::DecodeError(path + ": integer out of range");
        return static_cast<std::int64_t>(unsignedValue);
    }
    case Type::number_float: return json.get<double>();
    case Type::string: return fromUtf8(json.get_ref<const std::string&>());
    case Type::array: {
        PropertyList list;
        list.reserve(json.size());
        for (std::size_t index = 0; index < json.size(); ++index)
            list.push_back(decode(json[index], path + "[" + std::to_string(index) + "]"));
        return list;
    }
    case Type::object: return decodeObject(json, path);
    default: throw PropertyListJson::DecodeError(path + ": null or unsupported JSON value");
    }
}

PropertyDictionary decodeEntries(const nlohmann::json& object, const std::string& path)
{
    PropertyDictionary dictionary;
    for (const auto& [key, element] : object.items())
        dictionary.emplace(fromUtf8(key), decode(element, path + "." + key));
    return dictionary;
}

PropertyValue decodeObject(const nlohmann::json& object, const std::string& path)
{
    const auto tag = object.find(kTypeKey);
    if (tag == object.end())
        return decodeEntries(object, path);
    if (*tag == "data" && object.size() == 2 && object.contains("base64") && object["base64"].is_string()) {
        const std::string& text = object["base64"].get_ref<const std::string&>();
        const auto decoded = QByteArray::fromBase64Encoding(
            QByteArray(text.data(), static_cast<qsizetype>(text.size())), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            throw PropertyListJson::DecodeError(path + ": data that is not valid base64");
        return *decoded;
    }
    if (*tag == "dictionary" && object.size() == 2 && object.contains("entries") && object["entries"].is_object())
        return decodeEntries(object["entries"], path);
    throw PropertyListJson::DecodeError(path + ": unknown tagged value");
}

}  // namespace

nlohmann::json PropertyListJson::toJson(const PropertyValue& value)
{
    return encode(value, false);
}

PropertyValue PropertyListJson::fromJson(const nlohmann::json& json, const std::string& path)
{
    return decode(json, path);
}

QByteArray PropertyListJson::encodeDocument(const PropertyDictionary& dictionary)
{
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, value] : dictionary)
        object[utf8(key)] = encode(value, true);
    const std::string text = object.dump(2) + "\n";
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

PropertyDictionary PropertyListJson::decodeDocument(const QByteArray& bytes)
{
    // The depth-checked reader: decoding recurses once per level, and a file
    // nested thousands deep would overflow the stack at every launch.
    nlohmann::json document;
    try {
        document = json::parseStrict(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    } catch (const json::JsonDecodeError& error) {
        throw DecodeError("not valid JSON: " + json::toStd(localizedDescription(error)));
    }
    if (!document.is_object())
        throw DecodeError("the document is not a JSON object");
    return decodeEntries(document, "$");
}

}  // namespace diruzu
