#pragma once

// The model's tool arguments are often not shaped as declared: the steps of
// `submit_workflow_plan` come as a list, one object, a JSON text or spread
// over the top-level arguments; points come as number lists, JSON texts or
// plain texts of numbers; numbers as integers, fractions or texts. These
// stateless readers turn such values into what the session and the
// coordinator need, and give an empty or absent result instead of failing.

#include "core/Json.h"

#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace diruzu::ToolCallArgumentReaders {

// The 16 keys one step may carry directly among the call's top-level
// arguments ("goal" and "app" are not step keys).
const QSet<QString>& knownWorkflowStepArgumentKeys();

// The steps of a call: "steps", then "step", read by `workflowStepDictionaries`;
// else the known step keys of the top level as one step when they hold
// "label", "type" or "point_2d"; else nothing.
std::vector<json::Json> workflowSteps(const json::Json& arguments);

// A list of objects as it is; one object as a one-element list; a JSON text
// (object or array) read again; a list of other values read element by
// element; anything else nothing.
std::vector<json::Json> workflowStepDictionaries(const json::Json& value);

// The members of `arguments` whose key is a known step key.
json::Json knownWorkflowStepArguments(const json::Json& arguments);

// A non-empty list of integers from a list, a JSON text of a list, or a text
// of numbers separated by commas and whitespace; absent when any element is
// not a number. A null pointer is an absent value.
std::optional<std::vector<std::int64_t>> parseIntArray(const json::Json* value);

// An integer from an integer, a finite fraction (rounded half away from
// zero) or a text of either (trimmed). Absent for anything else, and for a
// value outside the signed 64-bit range. A null pointer is an absent value.
std::optional<std::int64_t> parseNumber(const json::Json* value);

}  // namespace diruzu::ToolCallArgumentReaders
