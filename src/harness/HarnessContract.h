#pragma once

// The two self-descriptions an outside agent reads before it acts: the
// capability document and the dated agent contract. Both are constant.

#include "core/Json.h"

namespace diruzu::harnesscontract {

// A flat object of eight keys: "ok", the 17 tool identifiers in order and the
// fixed properties of the service.
json::OrderedJson capabilityDocument();

// The agent contract snapshot. Its "baseURL" is fixed text and does not
// follow the port the server listens on.
json::OrderedJson agentContractSnapshot();

}  // namespace diruzu::harnesscontract
