#pragma once

// Typed text passes through the executor on its way to password and
// one-time-code fields, and at the moment it logs "started" it cannot know
// whether the field is secure. So logs and console lines never carry the
// characters, only a mask with the length: "•••• (12 characters)".

#include <QString>

namespace diruzu {

// The mask of a text, counted in user-perceived characters.
QString maskedTypedText(const QString& text);

// `message` with the typed text shown masked wherever the message quotes it
// in straight double quotes, whole or trimmed (as an error about a requested
// value does); an unquoted word of the message is left alone.
QString withQuotedTypedTextMasked(const QString& message, const QString& typedText);

}  // namespace diruzu
