#pragma once

// The settings panes' building blocks: a form section (an optional header,
// rows, an optional footer), the key section of the General pane, and the
// permission row of the Permissions pane.

#include "ui/KeyEntryControls.h"
#include "ui/ProviderKeyEntry.h"

#include <QString>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace diruzu {

class SettingsFormSection : public QWidget {
    Q_OBJECT

public:
    explicit SettingsFormSection(const QString& header = QString(), QWidget* parent = nullptr);

    void addRow(QWidget* row);
    // A row with `title` on the left and `value` on the right.
    QWidget* addLabelledRow(const QString& title, QWidget* value);
    // A labelled row whose value is a fixed text.
    QLabel* addTextRow(const QString& title, const QString& value);
    // A switch titled `title`.
    QCheckBox* addToggle(const QString& title);
    void setFooter(const QString& footer);

    QLabel& headerLabel() const { return *m_header; }
    QLabel& footerLabel() const { return *m_footer; }

private:
    QLabel* m_header;
    QVBoxLayout* m_rows;
    QLabel* m_footer;
};

// The key's section of the General pane: whether it is stored ("Saved in
// Keychain" or "Not set"), the masked field titled "Key", the status line
// with "Remove" and "Save", and the privacy summary as footer. It re-reads
// the store each time it is shown.
class ProviderKeyFormSection final : public SettingsFormSection {
    Q_OBJECT

public:
    // `pasteboard`: where Command-V in the key field reads; null: Qt's
    // clipboard.
    ProviderKeyFormSection(KeychainStore& keychain, ProviderKeyIdentity identity, std::function<void()> onKeyChanged,
                           Pasteboard* pasteboard = nullptr, QWidget* parent = nullptr);

    ProviderKeyEntry& entry() { return m_entry; }
    KeyEntryControls& controls() { return m_controls; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    ProviderKeyEntry m_entry;
    KeyEntryControls m_controls;
};

// A permission: title with the detail under it, and "Allowed" (green check)
// while granted, else "Allow…", which runs the grant action.
class PermissionFormRow final : public QWidget {
    Q_OBJECT

public:
    PermissionFormRow(const QString& title, const QString& detail, std::function<void()> grant,
                      QWidget* parent = nullptr);

    void setGranted(bool granted);
    bool isGranted() const { return m_isGranted; }
    const QString& title() const { return m_title; }
    QPushButton& allowButton() const { return *m_allowButton; }
    // Shown while granted: the green check and the label "Allowed".
    QWidget& allowedMark() const { return *m_allowedMark; }
    PanelSymbolView& allowedSymbol() const { return *m_allowedSymbol; }
    QLabel& allowedLabel() const { return *m_allowedLabel; }

private:
    QString m_title;
    bool m_isGranted = false;
    QPushButton* m_allowButton;
    QWidget* m_allowedMark;
    PanelSymbolView* m_allowedSymbol;
    QLabel* m_allowedLabel;
};

}  // namespace diruzu
