#pragma once

// The panel's compact key card: a grouped box with the key's title and
// whether it is stored over the masked field, a row with the status line,
// "Remove" and "Save", and a note on what the service receives. It re-reads
// the store each time it is shown.

#include "ui/KeyEntryControls.h"
#include "ui/ProviderKeyEntry.h"

#include <QWidget>

class QLabel;

namespace diruzu {

class ProviderKeyCard final : public QWidget {
    Q_OBJECT

public:
    static inline const QString kKeychainNoteSuffix = QStringLiteral(" Stored in your Mac’s Keychain.");

    // `pasteboard`: where Command-V in the key field reads; null: Qt's
    // clipboard.
    ProviderKeyCard(KeychainStore& keychain, ProviderKeyIdentity identity, std::function<void()> onKeyChanged,
                    Pasteboard* pasteboard = nullptr, QWidget* parent = nullptr);

    ProviderKeyEntry& entry() { return m_entry; }
    KeyEntryControls& controls() { return m_controls; }
    QLabel& titleLabel() const { return *m_titleLabel; }
    QLabel& noteLabel() const { return *m_noteLabel; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    ProviderKeyEntry m_entry;
    KeyEntryControls m_controls;
    QLabel* m_titleLabel;
    QLabel* m_noteLabel;
};

}  // namespace diruzu
