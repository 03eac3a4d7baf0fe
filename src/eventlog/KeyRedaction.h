#pragma once

// Replaces credential-shaped substrings with "[redacted key]" before text
// reaches the pipeline event log (in memory or on disk).
//
// Two stages: five expressions for known credential formats (every match is
// replaced), then one general expression for long runs of key characters,
// replaced only when a run mixes upper-case letters, lower-case letters and
// digits. The expressions are compiled once per process and may be used from
// any thread.

#include <QString>

namespace diruzu {

inline constexpr const char* kRedactedKeyText = "[redacted key]";

// Full redaction: known formats first, then long mixed runs.
QString redactSensitiveText(const QString& text);
// Long mixed runs only.
QString redactKeyShapedStrings(const QString& text);

}  // namespace diruzu
