#pragma once

// The system instruction of the live voice session: what the model is, how
// it drives the desktop one step at a time through the tools, and what it
// must not do. Twelve lines joined by line feeds, the fourth one empty, no
// line feed at the end.

#include <QString>

namespace diruzu {

QString voiceSystemPrompt();

}  // namespace diruzu
