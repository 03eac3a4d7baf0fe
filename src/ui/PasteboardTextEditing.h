#pragma once

// Diruzu's own windows copy and paste through the desktop's general
// pasteboard, which every app of the desktop reads and writes, rather than
// through Qt's clipboard, which no other app sees: a key copied in another
// app pastes into a key field, and what Diruzu copies pastes elsewhere.
// Command-C and Command-X (Control in Qt, as on a Mac) put a field's
// selection on the pasteboard as plain text; Command-V types the
// pasteboard's plain text in, an undo step of its own. The Cut, Copy and
// Paste of a field's context menu do the same. A masked field gives nothing
// away: Copy and Cut do nothing there, as in a secure text field. Nothing is
// logged. Main thread only.

#include <QString>

class QWidget;

namespace diruzu {

class Pasteboard;

// Clears the pasteboard and puts `text` on it as plain text (an empty text
// too: the pasteboard then holds an empty string). Null (widgets made
// without a desktop): Qt's clipboard.
void copyPlainTextToPasteboard(Pasteboard* pasteboard, const QString& text);

// Routes the copy, cut and paste keys of `field` (a QLineEdit or a
// QPlainTextEdit), and the same commands of its context menu, through
// `pasteboard`, for the field's life. Null (widgets made without a
// desktop): Qt's own clipboard stays.
void editThroughPasteboard(QWidget& field, Pasteboard* pasteboard);

}  // namespace diruzu
