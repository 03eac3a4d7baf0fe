#pragma once

// The controls both key-entry presentations share, bound to one
// `ProviderKeyEntry`: the masked field, "Save" (the default button, also
// Return in the field), "Remove", the status line and the saved mark. They
// re-read the model a turn after it announces a change, never inside the
// announcement. The status line is in the secondary colour; the saved
// mark is the check symbol and its text in the product's green, or "Not
// set" in the secondary colour. The field pastes from the desktop's
// pasteboard (and, masked, copies nothing).

#include "ui/QueuedRefresh.h"

#include <QObject>
#include <QString>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace diruzu {

class Pasteboard;
class PanelSymbolView;
class PanelTintedLabel;
class ProviderKeyEntry;

// The pointing-hand cursor over `widget` while it is enabled.
void showPointingHandWhileEnabled(QWidget& widget);

class KeyEntryControls final : public QObject {
    Q_OBJECT

public:
    // `savedText` is the mark's text while a key is stored ("Saved", "Saved
    // in Keychain"); "Not set" otherwise. The widgets have no parent until
    // a presentation lays them out. `pasteboard`: where Command-V in the
    // field reads; null: Qt's clipboard.
    KeyEntryControls(ProviderKeyEntry& entry, QString savedText, Pasteboard* pasteboard, QObject* parent = nullptr);

    QLineEdit& field() const { return *m_field; }
    QPushButton& saveButton() const { return *m_saveButton; }
    QPushButton& removeButton() const { return *m_removeButton; }
    QLabel& statusLabel() const;
    // The mark's text; `savedMarkRow` holds the symbol and the text, as a
    // presentation lays it out.
    QLabel& savedMark() const;
    PanelSymbolView& savedSymbol() const { return *m_savedSymbol; }
    QWidget& savedMarkRow() const { return *m_savedMarkRow; }

    // Shows the model's state now.
    void sync();

private:
    ProviderKeyEntry& m_entry;
    QString m_savedText;
    QLineEdit* m_field;
    QPushButton* m_saveButton;
    QPushButton* m_removeButton;
    PanelTintedLabel* m_statusLabel;
    PanelTintedLabel* m_savedMark;
    PanelSymbolView* m_savedSymbol;
    QWidget* m_savedMarkRow;
    QueuedRefresh m_refresh;
};

}  // namespace diruzu
