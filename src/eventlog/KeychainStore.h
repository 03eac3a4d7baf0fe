#pragma once

// The one place that reads, writes and deletes the user's API keys in the
// secret store. Items are identified by the service (the bundle identifier)
// and an account per key. Nothing here logs, and no key ever leaves except
// as the read result.

#include <QString>

#include <optional>

namespace diruzu {

class BundleInfo;
class SecretStore;

class KeychainStore {
public:
    static constexpr const char* kGeminiAccount = "geminiAPIKey";
    static constexpr const char* kJevAccount = "jevAPIKey";
    static constexpr const char* kOpenRouterAccount = "openRouterAPIKey";
    static constexpr const char* kFallbackService = "ai.corvane.diruzu";

    // The bundle identifier, or "ai.corvane.diruzu" when the bundle has none.
    static QString serviceFor(const BundleInfo& bundle);

    KeychainStore(SecretStore& secrets, QString service);

    const QString& service() const { return m_service; }

    // The stored text exactly as stored, or nothing (no item, a failure, or
    // bytes that are not UTF-8).
    std::optional<QString> read(const QString& account) const;
    // Stores the text trimmed of surrounding white space and line breaks; a
    // blank text deletes the item. True when the store now holds the trimmed
    // text (or, for a blank one, no item).
    bool save(const QString& key, const QString& account);
    // True when no item is left.
    bool deleteItem(const QString& account);

private:
    SecretStore& m_secrets;
    QString m_service;
};

}  // namespace diruzu
