#pragma once

// The client of JEV, the second model service (TypeSafe, reached directly or
// through OpenRouter): the provider choice and its key, the endpoint and the
// model name, the request and reply formats, connection pre-warming, call
// metrics and the errors with their texts.
//
// Secrets: the bearer key travels only in the "authorization" header, and only
// to an endpoint that can be trusted with it: HTTPS (certificate checks are
// never relaxed) or plain HTTP to a loopback host. Redirects are never
// followed, so the key is never replayed to another host. Every text the
// client takes from a reply into an error has the key in use replaced and
// then goes through the event log's redaction.
//
// Limits, each kept on the injected clock (the Qt setting each corresponds
// to in brackets):
// - the session's request time-out, 20 s: the longest silence between bytes
//   of one exchange [QNetworkAccessManager::setTransferTimeout];
// - a request's own time-out (60 s for a question, 4 s for a pre-warm): the
//   same silence limit, which replaces the session's for that request
//   [QNetworkRequest::setTransferTimeout, whose non-zero value replaces the
//   manager's];
// - the session's resource time-out, 30 s: the whole exchange, from the
//   moment it is asked for [Qt has no such setting].
// So a question to a silent peer ends at 30 s and a pre-warm at 4 s, each as
// a transport failure.

#include "core/Clock.h"
#include "core/Error.h"
#include "core/Json.h"
#include "core/Task.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace diruzu {

class BundleInfo;
class KeychainStore;
class SettingsStore;

enum class JevProvider { typeSafe, openRouter };

struct JevProviderInfo {
    static QString rawValue(JevProvider provider);
    static QString displayName(JevProvider provider);
    static QString endpointPath(JevProvider provider);
    static QString modelName(JevProvider provider);
    static QString keychainAccount(JevProvider provider);
    // "openRouter" gives OpenRouter; everything else (none, "typeSafe", any
    // other text) gives TypeSafe.
    static JevProvider fromSettingValue(const std::optional<QString>& value);
};

// Where each provider is reached: a scheme, a host and optionally a port.
// Configuration of the application (the bundle's information), or a test's
// loopback peer.
struct JevEndpoints {
    static constexpr const char* kTypeSafeInfoKey = "JevTypeSafeEndpoint";
    static constexpr const char* kOpenRouterInfoKey = "JevOpenRouterEndpoint";
    static constexpr const char* kDefaultTypeSafe = "https://api.typesafe.ai";
    static constexpr const char* kDefaultOpenRouter = "https://openrouter.ai";

    QUrl typeSafe;
    QUrl openRouter;

    // The bundle's entries, each falling back to its default when absent or
    // not text.
    static JevEndpoints fromBundle(const BundleInfo& bundle);
    static JevEndpoints defaults();
    // The provider's endpoint host with the provider's path.
    QUrl endpointURL(JevProvider provider) const;
};

struct JevConnection {
    static constexpr const char* kProviderSettingKey = "jevProvider";

    JevProvider provider = JevProvider::typeSafe;
    std::optional<QString> apiKey;

    // The provider under "jevProvider" and that provider's stored key.
    static JevConnection fromUserDefaults(const SettingsStore& settings, const KeychainStore& keychain);
};

// One question put to JEV.
struct JevQuestion {
    enum class Kind { noul, choice };

    Kind kind = Kind::noul;
    QString instructions;
    // Option key → what the option is; a choice always has some.
    std::optional<QMap<QString, QString>> criteria;

    // A question answered by one number; criteria go out only when present.
    static JevQuestion noul(QString instructions, std::optional<QMap<QString, QString>> criteria = std::nullopt);
    // A question answered by choosing one option key.
    static JevQuestion choice(QString instructions, QMap<QString, QString> criteria);

    json::Json jsonObject() const;

    friend bool operator==(const JevQuestion&, const JevQuestion&) = default;
};

using JevQuestions = QMap<QString, JevQuestion>;

struct JevAnswer {
    std::optional<QString> type;
    std::optional<double> noul;
    std::optional<QString> choice;
    std::optional<double> score;
    std::optional<double> confidence;
    std::optional<QMap<QString, double>> probabilities;

    friend bool operator==(const JevAnswer&, const JevAnswer&) = default;
};

using JevAnswers = QMap<QString, JevAnswer>;

struct JevResponse {
    struct Usage {
        std::optional<std::int64_t> inputTokens;
        std::optional<std::int64_t> outputTokens;
    };

    JevAnswers answers;
    std::optional<QString> model;
    std::optional<Usage> usage;

    // Decodes a reply body; throws `json::JsonDecodeError` with a
    // user-readable description ("The data couldn’t be read because it is
    // missing." or "… isn’t in the correct format.").
    static JevResponse decode(const QByteArray& body);
};

struct JevCallMetrics {
    std::int64_t milliseconds = 0;
    std::int64_t inputTokens = 0;
    QString model;

    friend bool operator==(const JevCallMetrics&, const JevCallMetrics&) = default;
};

class JevError : public Error {
public:
    enum class Kind { missingAPIKey, tooManyChoices, http, malformed, insecureEndpoint };

    static constexpr int kMaximumChoices = 255;
    static constexpr int kBodyCharactersShown = 300;

    static JevError missingAPIKey(QString providerName);
    static JevError tooManyChoices(qsizetype count);
    // `body` must already be free of secrets; the description shows its
    // first 300 characters.
    static JevError http(int status, QString body);
    static JevError malformed(QString message);
    static JevError insecureEndpoint(QString scheme, QString host);

    Kind kind() const { return m_kind; }
    int status() const { return m_status; }
    const QString& text() const { return m_text; }

    std::optional<QString> errorDescription() const override;
    QString selfDescription() const override;

private:
    JevError(Kind kind, QString text, QString secondText = {}, qint64 number = 0);

    Kind m_kind;
    QString m_text;
    QString m_secondText;
    qint64 m_number = 0;
    int m_status = 0;
};

// A transport failure: no connection, a time-out, or no HTTP response.
class JevTransportError : public Error {
public:
    enum class Kind { timedOut, connectionFailed };
    JevTransportError(Kind kind, QString description) : m_kind(kind), m_description(std::move(description)) {}
    Kind kind() const { return m_kind; }
    std::optional<QString> errorDescription() const override { return m_description; }
    QString selfDescription() const override;

private:
    Kind m_kind;
    QString m_description;
};

class JevClient {
public:
    using ConnectionProvider = std::function<JevConnection()>;

    struct Environment {
        Clock* clock = nullptr;
        // Read afresh for every call (main thread).
        ConnectionProvider connectionProvider;
        JevEndpoints endpoints = JevEndpoints::defaults();
    };

    struct AskResult {
        JevAnswers answers;
        JevCallMetrics metrics;
    };

    static constexpr Nanoseconds sessionRequestTimeout = std::chrono::seconds(20);
    static constexpr Nanoseconds sessionResourceTimeout = std::chrono::seconds(30);
    static constexpr Nanoseconds askRequestTimeout = std::chrono::seconds(60);
    static constexpr Nanoseconds prewarmRequestTimeout = std::chrono::seconds(4);
    static constexpr Nanoseconds prewarmInterval = std::chrono::seconds(60);
    static constexpr int kMaximumConnectionsPerHost = 4;
    // A longer reply fails as unreadable (`JevError::malformed`).
    static constexpr qint64 kMaximumReplyBytes = 1048576;

    explicit JevClient(Environment environment);
    ~JevClient();
    JevClient(const JevClient&) = delete;
    JevClient& operator=(const JevClient&) = delete;

    // The process-wide client: `configureShared` gives it its environment
    // (in main, or in a test); the client itself is made at the first
    // `shared()`, which throws a `GenericError` when nothing was configured.
    static void configureShared(Environment environment);
    static JevClient& shared();
    static bool isSharedConfigured();
    static void releaseShared();

    // Opens the connection to the endpoint ahead of the first question, at
    // most once per 60 s. Never fails.
    Task<void> prewarmConnectionIfNeeded();

    // Puts the questions with the state to JEV. Throws `JevError` (a reply
    // beyond `kMaximumReplyBytes` is malformed),
    // `JevTransportError`, `CancelledError` (the request is aborted), or a
    // `GenericError` when the state cannot be serialised.
    Task<AskResult> ask(json::Json state, JevQuestions questions);

    // The request body of an ask (also what the benchmark posts).
    static QByteArray requestBody(const json::Json& state, const JevQuestions& questions, JevProvider provider);

    // The HTTP session every request goes through.
    QNetworkAccessManager& session() { return *m_session; }

    // The endpoint is HTTPS, or plain HTTP to 127.0.0.0/8, ::1 or localhost.
    static bool isTrustedEndpoint(const QUrl& url);

private:
    struct Exchange;
    struct SlotState;
    class SlotLease;
    class ConnectionSlot;
    class ExchangeWait;

    Task<Exchange> send(QByteArray verb, QUrl url, std::optional<QString> apiKey, QByteArray body,
                        Nanoseconds idleTimeout, MonotonicTime resourceDeadline);
    Task<void> acquireSlot();

    Environment m_environment;
    std::unique_ptr<QNetworkAccessManager> m_session;
    // Unset until the first pre-warm: the distant past.
    std::optional<MonotonicTime> m_lastConnectionPrewarm;
    // At most four exchanges at once, as the session allows four
    // connections to the host.
    std::shared_ptr<SlotState> m_slots;
};

}  // namespace diruzu
