#pragma once

// The driver package as a whole.
namespace diruzu::RazovaDriverCore {

inline constexpr const char* version = "0.2.0";

}  // namespace diruzu::RazovaDriverCore
