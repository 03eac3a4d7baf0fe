#include "ui/PasteboardTextEditing.h"

#include "platform/Pasteboard.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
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

// The edit of a command of a field's standard context menu, if it is one of
// the three. Qt names the commands of a text area's menu; those of a line
// edit's are known by their titles, as Qt words them.
std::optional<PasteboardEdit> pasteboardEditOfMenuCommand(const QAction& action)
{
    const QString name = action.objectName();
    const QString title = action.text().section(u'\t', 0, 0);
    if (name == QLatin1String("edit-copy") || title == QLineEdit::tr("&Copy")) {
        return PasteboardEdit::copy;
    }
    if (name == QLatin1String("edit-cut") || title == QLineEdit::tr("Cu&t")) {
        return PasteboardEdit::cut;
    }
    if (name == QLatin1String("edit-paste") || title == QLineEdit::tr("&Paste")) {
        return PasteboardEdit::paste;
    }
    return std::nullopt;
}

// Closes the line's open undo step, so that what comes next is undone on
// its own, as Qt's own paste does before and after it inserts. The line
// closes a step whenever its cursor moves: the cursor moves away and back,
// and the selection is as it was. In an empty line the cursor has nowhere
// to go, and the step open there may still be one that removed text (a
// deleted or cut selection), which a paste joined would take back with it:
// clearing an empty line closes the step and changes nothing else.
void closeUndoStep(QLineEdit& line)
{
    const int cursor = line.cursorPosition();
    const int selectionStart = line.selectionStart();
    const int selectionLength = line.selectionLength();
    line.setCursorPosition(cursor == 0 ? 1 : 0);
    if (line.cursorPosition() == cursor) {
        line.clear();
        return;
    }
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

void applyPasteboardEdit(QWidget& field, PasteboardEdit edit, Pasteboard& pasteboard)
{
    if (auto* line = qobject_cast<QLineEdit*>(&field)) {
        editLineThroughPasteboard(*line, edit, pasteboard);
    } else if (auto* area = qobject_cast<QPlainTextEdit*>(&field)) {
        editPlainTextThroughPasteboard(*area, edit, pasteboard);
    }
}

// The field's standard context menu, its Cut, Copy and Paste going through
// the pasteboard as the keys do; Undo, Redo, Delete and Select All stay the
// field's own. Paste can be chosen when the pasteboard holds a text.
QMenu* pasteboardContextMenu(QWidget& field, Pasteboard& pasteboard)
{
    QMenu* menu = nullptr;
    bool isEditable = false;
    if (auto* line = qobject_cast<QLineEdit*>(&field)) {
        menu = line->createStandardContextMenu();
        isEditable = !line->isReadOnly();
    } else if (auto* area = qobject_cast<QPlainTextEdit*>(&field)) {
        menu = area->createStandardContextMenu();
        isEditable = !area->isReadOnly();
    }
    if (!menu) {
        return nullptr;
    }
    for (QAction* action : menu->actions()) {
        const auto edit = pasteboardEditOfMenuCommand(*action);
        if (!edit) {
            continue;
        }
        // The field's own handling would reach Qt's clipboard.
        QObject::disconnect(action, &QAction::triggered, nullptr, nullptr);
        if (*edit == PasteboardEdit::paste) {
            action->setEnabled(isEditable && !pasteboard.string().value_or(QString()).isEmpty());
        }
        QObject::connect(action, &QAction::triggered, &field,
                         [&field, &pasteboard, edit = *edit] { applyPasteboardEdit(field, edit, pasteboard); });
    }
    return menu;
}

// Takes the field's copy, cut and paste keys before the field's own
// handling, which would reach Qt's clipboard, and opens the field's context
// menu with those commands going through the pasteboard too. A text area's
// right click comes to its viewport, which is watched for it as well.
class PasteboardKeyFilter final : public QObject {
public:
    PasteboardKeyFilter(Pasteboard& pasteboard, QWidget& field)
        : QObject(&field), m_pasteboard(pasteboard), m_field(field)
    {
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::ContextMenu && m_field.contextMenuPolicy() == Qt::DefaultContextMenu) {
            if (QMenu* menu = pasteboardContextMenu(m_field, m_pasteboard)) {
                menu->setAttribute(Qt::WA_DeleteOnClose);
                menu->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
            }
            return true;
        }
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
        applyPasteboardEdit(m_field, *edit, m_pasteboard);
        return true;
    }

private:
    Pasteboard& m_pasteboard;
    QWidget& m_field;
};

}  // namespace

void editThroughPasteboard(QWidget& field, Pasteboard* pasteboard)
{
    if (!pasteboard) {
        return;
    }
    auto* filter = new PasteboardKeyFilter(*pasteboard, field);
    field.installEventFilter(filter);
    if (auto* area = qobject_cast<QPlainTextEdit*>(&field)) {
        area->viewport()->installEventFilter(filter);
    }
}

}  // namespace diruzu
