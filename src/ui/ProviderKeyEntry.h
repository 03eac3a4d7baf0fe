#pragma once

// The key-entry model behind both presentations of an API key (the panel's
// card and the settings' form section): what the user typed, whether a key is
// stored, and the line that reports the last save or removal. The typed key
// is never shown, never logged, and dropped as soon as a save succeeds.
// Main thread only.

#include "grounding/JevClient.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace diruzu {

class KeychainStore;

// Which key a view edits and how it names it.
struct ProviderKeyIdentity {
    QString keyName;
    QString keyTitle;
    QString privacySummary;
};

ProviderKeyIdentity geminiKeyIdentity();
// The current JEV provider's key ("TypeSafe API key", "OpenRouter API key").
ProviderKeyIdentity jevKeyIdentity(JevProvider provider);
// "jev-key-typeSafe", "jev-key-openRouter": a view of another identity is a
// fresh view.
QString jevKeyViewIdentity(JevProvider provider);

namespace providerkeytext {
inline const QString saved = QStringLiteral("Saved");
inline const QString removed = QStringLiteral("Removed");
inline const QString saveFailed = QStringLiteral("Couldn’t save to Keychain. Try again.");
inline const QString removeFailed = QStringLiteral("Couldn’t remove the key. Try again.");
inline const QString placeholderWithSavedKey = QStringLiteral("Paste a new key to replace it");
inline const QString placeholderWithoutKey = QStringLiteral("Paste your API key");
inline const QString notSet = QStringLiteral("Not set");
}  // namespace providerkeytext

class ProviderKeyEntry final : public QObject {
    Q_OBJECT

public:
    // `onKeyChanged` runs after every successful save or removal.
    ProviderKeyEntry(KeychainStore& keychain, ProviderKeyIdentity identity, std::function<void()> onKeyChanged,
                     QObject* parent = nullptr);

    const ProviderKeyIdentity& identity() const { return m_identity; }
    const QString& keyInput() const { return m_keyInput; }
    void setKeyInput(const QString& text);
    bool hasSavedKey() const { return m_hasSavedKey; }
    const std::optional<QString>& statusMessage() const { return m_statusMessage; }

    QString placeholder() const;
    // Save needs something besides white space; Remove needs a stored key.
    bool canSave() const;
    bool canRemove() const { return m_hasSavedKey; }

    // Whether a non-empty key is stored under the key name (a failed read
    // counts as none).
    void refreshSavedState();
    void saveKey();
    void removeKey();

signals:
    // Before each change of the state above; views re-read it later.
    void objectWillChange();

private:
    KeychainStore& m_keychain;
    ProviderKeyIdentity m_identity;
    std::function<void()> m_onKeyChanged;
    QString m_keyInput;
    bool m_hasSavedKey = false;
    std::optional<QString> m_statusMessage;
};

}  // namespace diruzu
