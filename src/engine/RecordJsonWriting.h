#pragma once

// Small writers shared by the engine's record encoders: an absent optional
// text is left out, a list is always written.

#include "core/Json.h"

#include <QString>

#include <optional>
#include <vector>

namespace diruzu::recordjson {

inline void putText(json::OrderedJson& object, const char* key, const std::optional<QString>& text)
{
    if (text)
        object[key] = json::toStd(*text);
}

template <typename Record>
json::OrderedJson list(const std::vector<Record>& records)
{
    json::OrderedJson array = json::OrderedJson::array();
    for (const Record& record : records)
        array.push_back(record.toJson());
    return array;
}

}  // namespace diruzu::recordjson
