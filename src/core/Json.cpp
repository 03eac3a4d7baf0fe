#include "core/Json.h"

#include "core/Numeric.h"
#include "core/Text.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace diruzu::json {

namespace {

// Appends `text` as a JSON string body. Invalid UTF-8 becomes U+FFFD so the
// output is always valid JSON.
void appendEscaped(std::string& out, std::string_view text, bool escapeSlashes)
{
    static constexpr char kHex[] = "0123456789abcdef";
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = bytes[i];
        if (c < 0x80) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '/': out += escapeSlashes ? "\\/" : "/"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
            }
            ++i;
            continue;
        }
        // Validate one multi-byte sequence (no overlongs, no surrogates, at
        // most U+10FFFF).
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) {
                low = 0xA0;
            } else if (c == 0xED) {
                high = 0x9F;
            }
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) {
                low = 0x90;
            } else if (c == 0xF4) {
                high = 0x8F;
            }
        }
        bool valid = length != 0 && i + length <= n;
        if (valid) {
            valid = bytes[i + 1] >= low && bytes[i + 1] <= high;
            for (std::size_t k = 2; valid && k < length; ++k) {
                valid = bytes[i + k] >= 0x80 && bytes[i + k] <= 0xBF;
            }
        }
        if (valid) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out += kReplacement;
            ++i;
        }
    }
}


template <typename BasicJson>
void write(std::string& out, const BasicJson& value, bool sortKeys, bool escapeSlashes)
{
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
    case Type::null:
    case Type::discarded: out += "null"; return;
    case Type::boolean: out += value.template get<bool>() ? "true" : "false"; return;
    case Type::number_integer: out += std::to_string(value.template get<std::int64_t>()); return;
    case Type::number_unsigned: out += std::to_string(value.template get<std::uint64_t>()); return;
    case Type::number_float: {
        const double number = value.template get<double>();
        if (!std::isfinite(number)) {
            out += "null";
        } else {
            out += toStd(text::formatNumber(number));
        }
        return;
    }
    case Type::string: appendQuotedString(out, value.template get_ref<const std::string&>(), escapeSlashes); return;
    case Type::binary: {
        out += '[';
        bool first = true;
        for (const auto byte : value.get_binary()) {
            if (!first) {
                out += ',';
            }
            first = false;
            out += std::to_string(static_cast<unsigned>(byte));
        }
        out += ']';
        return;
    }
    case Type::array: {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) {
                out += ',';
            }
            first = false;
            write(out, element, sortKeys, escapeSlashes);
        }
        out += ']';
        return;
    }
    case Type::object: {
        std::vector<std::pair<const std::string*, const BasicJson*>> members;
        members.reserve(value.size());
        for (auto it = value.begin(); it != value.end(); ++it) {
            members.emplace_back(&it.key(), &it.value());
        }
        if (sortKeys) {
            // Byte order of UTF-8 is code-point order.
            std::stable_sort(members.begin(), members.end(),
                             [](const auto& a, const auto& b) { return *a.first < *b.first; });
        }
        out += '{';
        bool first = true;
        for (const auto& [key, member] : members) {
            if (!first) {
                out += ',';
            }
            first = false;
            appendQuotedString(out, *key, escapeSlashes);
            out += ':';
            write(out, *member, sortKeys, escapeSlashes);
        }
        out += '}';
        return;
    }
    }
}

const char* typeName(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer";
    case Json::value_t::number_float: return "number";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    default: return "value";
    }
}

QString quotedPath(std::string_view path)
{
    return QStringLiteral("\"%1\"").arg(toQString(path));
}

[[noreturn]] void throwWrongType(std::string_view path, const char* expected, const Json& found)
{
    throw JsonDecodeError(QStringLiteral("key %1 has the wrong type: expected %2, found %3")
                              .arg(quotedPath(path), QLatin1String(expected), QLatin1String(typeName(found))));
}

[[noreturn]] void throwNotContainer(std::string_view path, const char* expected, const Json& found)
{
    const QString where = path.empty() ? QStringLiteral("top level") : quotedPath(path);
    throw JsonDecodeError(QStringLiteral("%1 has the wrong type: expected %2, found %3")
                              .arg(where, QLatin1String(expected), QLatin1String(typeName(found))));
}

// The member `key` of `object`, or nullptr when absent (or null and nulls
// count as absent). Throws when `object` is not an object.
const Json* member(const Json& object, std::string_view key, std::string_view path, bool required, NullPolicy nulls)
{
    expectObject(object, path);
    const auto it = object.find(key);
    const std::string memberPath = joinPath(path, key);
    if (it == object.end()) {
        if (required) {
            throw JsonDecodeError(QStringLiteral("missing key %1").arg(quotedPath(memberPath)));
        }
        return nullptr;
    }
    if (it->is_null()) {
        if (required) {
            throw JsonDecodeError(QStringLiteral("key %1 is null").arg(quotedPath(memberPath)));
        }
        if (nulls == NullPolicy::absent) {
            return nullptr;
        }
    }
    return &*it;
}

std::string readString(const Json& value, std::string_view path)
{
    if (!value.is_string()) {
        throwWrongType(path, "string", value);
    }
    return value.get<std::string>();
}

double readNumber(const Json& value, std::string_view path)
{
    if (!value.is_number()) {
        throwWrongType(path, "number", value);
    }
    return value.get<double>();
}

std::int64_t readInt(const Json& value, std::string_view path)
{
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(unsignedValue);
        }
    } else if (value.is_number_float()) {
        if (const auto whole = numeric::wholeInteger<std::int64_t>(value.get<double>())) {
            return *whole;
        }
    }
    throwWrongType(path, "integer", value);
}

bool readBool(const Json& value, std::string_view path)
{
    if (!value.is_boolean()) {
        throwWrongType(path, "bool", value);
    }
    return value.get<bool>();
}

const Json& readObject(const Json& value, std::string_view path)
{
    if (!value.is_object()) {
        throwWrongType(path, "object", value);
    }
    return value;
}

const Json& readArray(const Json& value, std::string_view path)
{
    if (!value.is_array()) {
        throwWrongType(path, "array", value);
    }
    return value;
}

// The document tree as nlohmann builds it, refusing containers nested deeper
// than `maxNestingDepth`: the parser itself keeps its own stack, but every
// reader, copy and printer of the value recurses, and a few kilobytes of
// brackets from outside would overflow the stack there.
template <typename BasicJson>
class DepthLimitedDomParser : public nlohmann::detail::json_sax_dom_parser<BasicJson> {
    using Base = nlohmann::detail::json_sax_dom_parser<BasicJson>;

public:
    DepthLimitedDomParser(BasicJson& result, bool allowExceptions) : Base(result, allowExceptions) {}

    bool start_object(std::size_t elements) { return enter() && Base::start_object(elements); }
    bool end_object()
    {
        --m_depth;
        return Base::end_object();
    }
    bool start_array(std::size_t elements) { return enter() && Base::start_array(elements); }
    bool end_array()
    {
        --m_depth;
        return Base::end_array();
    }

    bool isTooDeep() const { return m_isTooDeep; }

private:
    bool enter()
    {
        if (++m_depth > maxNestingDepth) {
            m_isTooDeep = true;
            return false;
        }
        return true;
    }

    int m_depth = 0;
    bool m_isTooDeep = false;
};

QString tooDeepDescription()
{
    return QStringLiteral("nesting deeper than %1 levels").arg(maxNestingDepth);
}

template <typename BasicJson>
BasicJson parseWithPosition(std::string_view text)
{
    try {
        BasicJson result;
        DepthLimitedDomParser<BasicJson> parser(result, true);
        const bool parsed = BasicJson::sax_parse(text, &parser, nlohmann::json::input_format_t::json, true, false);
        if (parser.isTooDeep()) {
            throw JsonDecodeError(tooDeepDescription());
        }
        if (!parsed) {
            throw JsonDecodeError(QStringLiteral("unreadable JSON"));
        }
        return result;
    } catch (const nlohmann::json::parse_error& error) {
        // error.byte is the 1-based offset of the last byte read.
        const std::size_t end = std::min<std::size_t>(error.byte == 0 ? 0 : error.byte - 1, text.size());
        int line = 1;
        int column = 1;
        for (std::size_t i = 0; i < end; ++i) {
            const auto byte = static_cast<unsigned char>(text[i]);
            if (byte == '\n') {
                ++line;
                column = 1;
            } else if ((byte & 0xC0) != 0x80) {
                ++column;
            }
        }
        std::string reason = error.what();
        if (const auto at = reason.find(": "); at != std::string::npos) {
            reason = reason.substr(at + 2);
        }
        throw JsonDecodeError(QStringLiteral("line %1, column %2: %3").arg(line).arg(column).arg(toQString(reason)));
    } catch (const nlohmann::json::exception& error) {
        // A number too large for a double ("1e400") is reported as out of
        // range, not as a syntax error; it is still bad input, never a crash.
        std::string reason = error.what();
        if (const auto at = reason.find("] "); at != std::string::npos) {
            reason = reason.substr(at + 2);
        }
        throw JsonDecodeError(toQString(reason));
    }
}

}  // namespace

void appendQuotedString(std::string& out, std::string_view utf8, bool escapeSlashes)
{
    out += '"';
    appendEscaped(out, utf8, escapeSlashes);
    out += '"';
}

std::string encodeSortedCompact(const Json& value)
{
    std::string out;
    write(out, value, true, true);
    return out;
}

std::string encodeSortedCompact(const OrderedJson& value)
{
    std::string out;
    write(out, value, true, true);
    return out;
}

std::string encodeCompact(const OrderedJson& value, bool escapeSlashes)
{
    std::string out;
    write(out, value, false, escapeSlashes);
    return out;
}

std::string encodeCompact(const Json& value, bool escapeSlashes)
{
    std::string out;
    write(out, value, false, escapeSlashes);
    return out;
}

JsonDecodeError::JsonDecodeError(QString description) : m_description(std::move(description))
{
}

QString JsonDecodeError::selfDescription() const
{
    return QStringLiteral("dataCorrupted(\"%1\")").arg(m_description);
}

Json parseStrict(std::string_view text)
{
    return parseWithPosition<Json>(text);
}

OrderedJson parseStrictOrdered(std::string_view text)
{
    return parseWithPosition<OrderedJson>(text);
}

std::optional<Json> parseOrNull(std::string_view text)
{
    Json value;
    DepthLimitedDomParser<Json> parser(value, false);
    try {
        if (!Json::sax_parse(text, &parser, nlohmann::json::input_format_t::json, true, false)) {
            return std::nullopt;
        }
    } catch (const nlohmann::json::exception&) {
        // A number out of a double's range is reported this way even without
        // exceptions asked for.
        return std::nullopt;
    }
    if (value.is_discarded()) {
        return std::nullopt;
    }
    return value;
}

std::string joinPath(std::string_view path, std::string_view key)
{
    if (path.empty()) {
        return std::string(key);
    }
    std::string joined(path);
    joined += '.';
    joined += key;
    return joined;
}

std::string indexPath(std::string_view path, std::size_t index)
{
    std::string joined(path);
    joined += '[';
    joined += std::to_string(index);
    joined += ']';
    return joined;
}

const Json& expectObject(const Json& value, std::string_view path)
{
    if (!value.is_object()) {
        throwNotContainer(path, "object", value);
    }
    return value;
}

const Json& expectArray(const Json& value, std::string_view path)
{
    if (!value.is_array()) {
        throwNotContainer(path, "array", value);
    }
    return value;
}

std::string requireString(const Json& object, std::string_view key, std::string_view path)
{
    return readString(*member(object, key, path, true, NullPolicy::wrongType), joinPath(path, key));
}

double requireNumber(const Json& object, std::string_view key, std::string_view path)
{
    return readNumber(*member(object, key, path, true, NullPolicy::wrongType), joinPath(path, key));
}

std::int64_t requireInt(const Json& object, std::string_view key, std::string_view path)
{
    return readInt(*member(object, key, path, true, NullPolicy::wrongType), joinPath(path, key));
}

bool requireBool(const Json& object, std::string_view key, std::string_view path)
{
    return readBool(*member(object, key, path, true, NullPolicy::wrongType), joinPath(path, key));
}

const Json& requireObject(const Json& object, std::string_view key, std::string_view path)
{
    return readObject(*member(object, key, path, true, NullPolicy::wrongType), joinPath(path, key));
}

const Json& requireArray(const Json& object, std::string_view key, std::string_view path)
{
    return readArray(*member(object, key, path, true, NullPolicy::wrongType), joinPath(path, key));
}

std::optional<std::string> optionalString(const Json& object, std::string_view key, std::string_view path,
                                          NullPolicy nulls)
{
    const Json* value = member(object, key, path, false, nulls);
    if (!value) {
        return std::nullopt;
    }
    return readString(*value, joinPath(path, key));
}

std::optional<double> optionalNumber(const Json& object, std::string_view key, std::string_view path, NullPolicy nulls)
{
    const Json* value = member(object, key, path, false, nulls);
    if (!value) {
        return std::nullopt;
    }
    return readNumber(*value, joinPath(path, key));
}

std::optional<std::int64_t> optionalInt(const Json& object, std::string_view key, std::string_view path,
                                        NullPolicy nulls)
{
    const Json* value = member(object, key, path, false, nulls);
    if (!value) {
        return std::nullopt;
    }
    return readInt(*value, joinPath(path, key));
}

std::optional<bool> optionalBool(const Json& object, std::string_view key, std::string_view path, NullPolicy nulls)
{
    const Json* value = member(object, key, path, false, nulls);
    if (!value) {
        return std::nullopt;
    }
    return readBool(*value, joinPath(path, key));
}

const Json* optionalObject(const Json& object, std::string_view key, std::string_view path, NullPolicy nulls)
{
    const Json* value = member(object, key, path, false, nulls);
    return value ? &readObject(*value, joinPath(path, key)) : nullptr;
}

const Json* optionalArray(const Json& object, std::string_view key, std::string_view path, NullPolicy nulls)
{
    const Json* value = member(object, key, path, false, nulls);
    return value ? &readArray(*value, joinPath(path, key)) : nullptr;
}

std::string toStd(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

QString toQString(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString toQString(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString toQString(const char* text)
{
    return QString::fromUtf8(text);
}

}  // namespace diruzu::json
