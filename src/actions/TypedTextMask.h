#pragma once

// Typed text passes through the executor on its way to password and
// one-time-code fields, and at the moment it logs "started" it cannot know
// whether the field is secure. So logs and console lines never carry the
// characters, only a mask with the length: "•••• (12 characters)".

#include <QString>

namespace diruzu {

// The mask of a text, counted in user-perceived characters.
QString maskedTypedText(const QString& text);

}  // namespace diruzu
