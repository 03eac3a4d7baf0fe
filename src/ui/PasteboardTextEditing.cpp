#include "ui/PasteboardTextEditing.h"

#include "platform/Pasteboard.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocumentFragment>

namespace diruzu {

void copyPlainTextToPasteboard(Pasteboard* pasteboard, const QString& text)
{
    if (!pasteboard) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(text);
        return;
    }
    pasteboard->clearContents();
    pasteboard->setString(text);
}

namespace {

enum class PasteboardEdit { copy, cut, paste };

std::optional<PasteboardEdit> pasteboardEditOf(const QKeyEvent& key)
{
    if (key.matches(QKeySequence::Copy)) {
        return PasteboardEdit::copy;
    }
    if (key.matches(QKeySequence::Cut)) {
        return PasteboardEdit::cut;
    }
    if (key.matches(QKeySequence::Paste)) {
        return PasteboardEdit::paste;
    }
    return std::nullopt;
}

// Closes the line's open undo step, so that what comes next is undone on
// its own, as Qt's own paste does before and after it inserts. The line
// closes a step whenever its cursor moves: the cursor moves away and back,
// and the selection is as it was. An empty line is left as it is: a paste
// that joins an earlier step there leaves the line empty on Undo all the
// same.
void closeUndoStep(QLineEdit& line)
{
    const int length = static_cast<int>(line.text().size());
    if (length == 0) {
        return;
    }
    const int cursor = line.cursorPosition();
    const int selectionStart = line.selectionStart();
    const int selectionLength = line.selectionLength();
    line.setCursorPosition(cursor == 0 ? 1 : 0);
    if (selectionLength == 0) {
        line.setCursorPosition(cursor);
    } else if (cursor == selectionStart) {
        line.setSelection(selectionStart + selectionLength, -selectionLength);
    } else {
        line.setSelection(selectionStart, selectionLength);
    }
}

void editLineThroughPasteboard(QLineEdit& line, PasteboardEdit edit, Pasteboard& pasteboard)
{
    const bool isMasked = line.echoMode() != QLineEdit::Normal;
    switch (edit) {
    case PasteboardEdit::copy:
        if (!isMasked && line.hasSelectedText()) {
            copyPlainTextToPasteboard(&pasteboard, line.selectedText());
        }
        return;
    case PasteboardEdit::cut:
        if (!isMasked && !line.isReadOnly() && line.hasSelectedText()) {
            copyPlainTextToPasteboard(&pasteboard, line.selectedText());
            line.del();
        }
        return;
    case PasteboardEdit::paste:
        if (!line.isReadOnly()) {
            // As a typed edit: the field's owner hears of it (textEdited).
            // An undo step of its own: Undo after a paste takes back the
            // paste alone, not the typing before it.
            const QString text = pasteboard.string().value_or(QString());
            if (!text.isEmpty() || line.hasSelectedText()) {
                closeUndoStep(line);
                line.insert(text);
                closeUndoStep(line);
            }
        }
        return;
    }
}

void editPlainTextThroughPasteboard(QPlainTextEdit& area, PasteboardEdit edit, Pasteboard& pasteboard)
{
    QTextCursor cursor = area.textCursor();
    switch (edit) {
    case PasteboardEdit::copy:
        if (cursor.hasSelection()) {
            // The selection's text with its line breaks as "\n".
            copyPlainTextToPasteboard(&pasteboard, cursor.selection().toPlainText());
        }
        return;
    case PasteboardEdit::cut:
        if (!area.isReadOnly() && cursor.hasSelection()) {
            copyPlainTextToPasteboard(&pasteboard, cursor.selection().toPlainText());
            cursor.removeSelectedText();
        }
        return;
    case PasteboardEdit::paste:
        if (!area.isReadOnly()) {
            // One edit block: an undo step of its own, as Qt's own paste.
            cursor.beginEditBlock();
            area.insertPlainText(pasteboard.string().value_or(QString()));
            cursor.endEditBlock();
        }
        return;
    }
}

// Takes the field's copy, cut and paste keys before the field's own
// handling, which would reach Qt's clipboard.
class PasteboardKeyFilter final : public QObject {
public:
    PasteboardKeyFilter(Pasteboard& pasteboard, QWidget& field) : QObject(&field), m_pasteboard(pasteboard) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) {
            return false;
        }
        const auto edit = pasteboardEditOf(*static_cast<QKeyEvent*>(event));
        if (!edit) {
            return false;
        }
        if (event->type() == QEvent::ShortcutOverride) {
            // The key comes to the field, not to a shortcut of the window.
            event->accept();
            return true;
        }
        if (auto* line = qobject_cast<QLineEdit*>(watched)) {
            editLineThroughPasteboard(*line, *edit, m_pasteboard);
        } else if (auto* area = qobject_cast<QPlainTextEdit*>(watched)) {
            editPlainTextThroughPasteboard(*area, *edit, m_pasteboard);
        }
        return true;
    }

private:
    Pasteboard& m_pasteboard;
};

}  // namespace

void editThroughPasteboard(QWidget& field, Pasteboard* pasteboard)
{
    if (pasteboard) {
        field.installEventFilter(new PasteboardKeyFilter(*pasteboard, field));
    }
}

}  // namespace diruzu
