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
            const QString text = pasteboard.string().value_or(QString());
            if (!text.isEmpty() || line.hasSelectedText()) {
                line.insert(text);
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
            area.insertPlainText(pasteboard.string().value_or(QString()));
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
