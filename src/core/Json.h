#pragma once

#include "core/Error.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace diruzu::json {

using Json = nlohmann::json;
// Objects whose key order is part of a format (event lines, tool schemas).
using OrderedJson = nlohmann::ordered_json;

// Compact JSON with object keys sorted at every level (byte order of the UTF-8
// keys, which equals UTF-16 code-unit order for keys below U+E000 and is the
// order Apple's `.sortedKeys` gives for ASCII keys), "/" written as "\/",
// non-ASCII characters written as UTF-8, integers as integers and doubles in
// their shortest round-trip form. Invalid UTF-8 in strings is replaced by
// U+FFFD rather than failing. Non-finite doubles are written as null.
std::string encodeSortedCompact(const Json& value);
std::string encodeSortedCompact(const OrderedJson& value);

// Compact JSON keeping the objects' insertion order; "/" is escaped as "\/"
// only when asked. Other rules as `encodeSortedCompact`.
std::string encodeCompact(const OrderedJson& value, bool escapeSlashes = false);
std::string encodeCompact(const Json& value, bool escapeSlashes = false);

// Appends one JSON string (quotes included) exactly as the encoders above
// write it, for writers that build a known shape without a document.
void appendQuotedString(std::string& out, std::string_view utf8, bool escapeSlashes);

// A document that is not JSON, or a JSON value of the wrong shape. The
// description names where: "line 3, column 7: ..." for syntax, and the key path
// for shape ("missing key \"steps[0].type\"", "key \"steps[0].type\" is not a
// string").
class JsonDecodeError : public Error {
public:
    explicit JsonDecodeError(QString description);
    std::optional<QString> errorDescription() const override { return m_description; }
    QString selfDescription() const override;

private:
    QString m_description;
};

// The deepest nesting of arrays and objects the parsers accept. Every reader
// of a parsed value recurses, so text from outside (a model's tool call, a
// reply of another process) nested deeper is refused as malformed at parse
// time, in one place for every caller.
inline constexpr int maxNestingDepth = 64;

// Parses the whole text as one JSON value (surrounding whitespace allowed,
// nothing after it, no comments). Throws JsonDecodeError with line and column
// (both 1-based) of the first fault, or naming the nesting limit.
Json parseStrict(std::string_view text);
OrderedJson parseStrictOrdered(std::string_view text);
// Same, returning nullopt instead of throwing.
std::optional<Json> parseOrNull(std::string_view text);

// The path of a member for error texts: joinPath("steps[0]", "type") is
// "steps[0].type"; joinPath({}, "type") is "type"; indexPath("steps", 0) is
// "steps[0]".
std::string joinPath(std::string_view path, std::string_view key);
std::string indexPath(std::string_view path, std::size_t index);

// How a present null value reads in the `optional*` readers.
enum class NullPolicy {
    absent,  // null counts as a missing key: the reader returns nullopt
    wrongType,  // null is a value of the wrong type: the reader throws
};

// Strict readers. `object` must be a JSON object (else JsonDecodeError naming
// `path`); `path` is where `object` sits in the document, used in the error
// text. `require*` throw when the key is missing, null or of another type.
// `requireNumber` accepts integers and doubles; `requireInt` accepts integers
// and doubles with an integral value that fits (2.0 reads as 2, 2.5 is an error).
std::string requireString(const Json& object, std::string_view key, std::string_view path = {});
double requireNumber(const Json& object, std::string_view key, std::string_view path = {});
std::int64_t requireInt(const Json& object, std::string_view key, std::string_view path = {});
bool requireBool(const Json& object, std::string_view key, std::string_view path = {});
const Json& requireObject(const Json& object, std::string_view key, std::string_view path = {});
const Json& requireArray(const Json& object, std::string_view key, std::string_view path = {});

// Absent key → nullopt; present with the wrong type → JsonDecodeError; a null
// value follows `nulls` (by default null reads as absent, as optional
// properties of Codable types do).
std::optional<std::string> optionalString(const Json& object, std::string_view key, std::string_view path = {},
                                          NullPolicy nulls = NullPolicy::absent);
std::optional<double> optionalNumber(const Json& object, std::string_view key, std::string_view path = {},
                                     NullPolicy nulls = NullPolicy::absent);
std::optional<std::int64_t> optionalInt(const Json& object, std::string_view key, std::string_view path = {},
                                        NullPolicy nulls = NullPolicy::absent);
std::optional<bool> optionalBool(const Json& object, std::string_view key, std::string_view path = {},
                                 NullPolicy nulls = NullPolicy::absent);
// Pointers into `object` (nullptr when absent) so nothing is copied.
const Json* optionalObject(const Json& object, std::string_view key, std::string_view path = {},
                           NullPolicy nulls = NullPolicy::absent);
const Json* optionalArray(const Json& object, std::string_view key, std::string_view path = {},
                          NullPolicy nulls = NullPolicy::absent);

// Throws JsonDecodeError unless `value` is an object (an array), naming `path`
// (or "top level" when empty).
const Json& expectObject(const Json& value, std::string_view path = {});
const Json& expectArray(const Json& value, std::string_view path = {});

std::string toStd(const QString& text);
QString toQString(const std::string& text);
QString toQString(std::string_view text);
QString toQString(const char* text);

}  // namespace diruzu::json
