#include "ui/ProviderKeyEntry.h"

#include "eventlog/KeychainStore.h"

#include <utility>

namespace diruzu {

ProviderKeyIdentity geminiKeyIdentity()
{
    return {QString::fromLatin1(KeychainStore::kGeminiAccount), QStringLiteral("Gemini API key"),
            QStringLiteral("Your voice, typed requests and optional screenshots go to Google.")};
}

ProviderKeyIdentity jevKeyIdentity(JevProvider provider)
{
    const QString summary = provider == JevProvider::openRouter
        ? QStringLiteral("Your task and detected screen labels go to OpenRouter, which routes them to TypeSafe. "
                         "Images stay on your Mac.")
        : QStringLiteral("Your task and detected screen labels go to TypeSafe. Images stay on your Mac.");
    return {JevProviderInfo::keychainAccount(provider),
            JevProviderInfo::displayName(provider) + QStringLiteral(" API key"), summary};
}

QString jevKeyViewIdentity(JevProvider provider)
{
    return QStringLiteral("jev-key-") + JevProviderInfo::rawValue(provider);
}

ProviderKeyEntry::ProviderKeyEntry(KeychainStore& keychain, ProviderKeyIdentity identity,
                                   std::function<void()> onKeyChanged, QObject* parent)
    : QObject(parent), m_keychain(keychain), m_identity(std::move(identity)), m_onKeyChanged(std::move(onKeyChanged))
{
}

void ProviderKeyEntry::setKeyInput(const QString& text)
{
    if (text == m_keyInput) {
        return;
    }
    emit objectWillChange();
    m_keyInput = text;
}

QString ProviderKeyEntry::placeholder() const
{
    return m_hasSavedKey ? providerkeytext::placeholderWithSavedKey : providerkeytext::placeholderWithoutKey;
}

bool ProviderKeyEntry::canSave() const
{
    return !m_keyInput.trimmed().isEmpty();
}

void ProviderKeyEntry::refreshSavedState()
{
    const std::optional<QString> stored = m_keychain.read(m_identity.keyName);
    emit objectWillChange();
    m_hasSavedKey = stored && !stored->isEmpty();
}

void ProviderKeyEntry::saveKey()
{
    const QString trimmed = m_keyInput.trimmed();
    if (trimmed.isEmpty()) {
        return;
    }
    const bool stored = m_keychain.save(trimmed, m_identity.keyName);
    emit objectWillChange();
    if (!stored) {
        // The typed key stays so that the user can try again.
        m_statusMessage = providerkeytext::saveFailed;
        return;
    }
    m_hasSavedKey = true;
    m_keyInput.clear();
    m_statusMessage = providerkeytext::saved;
    if (m_onKeyChanged) {
        m_onKeyChanged();
    }
}

void ProviderKeyEntry::removeKey()
{
    const bool removed = m_keychain.deleteItem(m_identity.keyName);
    emit objectWillChange();
    if (!removed) {
        m_statusMessage = providerkeytext::removeFailed;
        return;
    }
    m_hasSavedKey = false;
    m_keyInput.clear();
    m_statusMessage = providerkeytext::removed;
    if (m_onKeyChanged) {
        m_onKeyChanged();
    }
}

}  // namespace diruzu
