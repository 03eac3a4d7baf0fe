#pragma once

// The first frame of every Gemini Live conversation: the model, spoken answers
// in a prebuilt voice, the thinking and media-resolution profile, the system
// instruction, the resumption handle when one is fresh, transcripts of both
// sides, a sliding context window, and the declarations of the four tools.
// The declarations are the model's whole contract with Diruzu: every name,
// bound and description text is sent exactly as written here.

#include "core/Json.h"
#include "voice/GeminiLiveSetupProfile.h"

#include <QString>

#include <optional>

namespace diruzu::GeminiLiveSetupMessage {

// The four declarations in order: submit_workflow_plan, finish_task,
// ask_user, create_note. A model whose lower-cased name contains
// "gemini-3.8-live" (but not "gemini-3.8-live-extended-thinking") gets
// "behavior": "BLOCKING" on each.
json::OrderedJson functionDeclarations(const QString& model);

// Whether the model's declarations carry "behavior": "BLOCKING".
bool usesBlockingBehavior(const QString& model);

// {"setup": {...}} with its eight members. `resumptionHandle` is the fresh
// handle the client holds, if any.
json::OrderedJson build(const QString& model, const QString& systemInstruction, const QString& voiceName,
                        const GeminiLiveSetupProfile& profile, const std::optional<QString>& resumptionHandle);

}  // namespace diruzu::GeminiLiveSetupMessage
