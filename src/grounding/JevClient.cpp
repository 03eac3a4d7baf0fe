#include "grounding/JevClient.h"

#include "RazovaDriverCore/CDPClient.h"
#include "core/Await.h"
#include "core/Text.h"
#include "eventlog/KeyRedaction.h"
#include "eventlog/KeychainStore.h"
#include "eventlog/StrictUtf8.h"
#include "platform/BundleInfo.h"
#include "platform/SettingsStore.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <cmath>
#include <deque>
#include <limits>

namespace diruzu {

using json::Json;

// MARK: - Providers, endpoints and the connection

QString JevProviderInfo::rawValue(JevProvider provider)
{
    return provider == JevProvider::openRouter ? QStringLiteral("openRouter") : QStringLiteral("typeSafe");
}

QString JevProviderInfo::displayName(JevProvider provider)
{
    return provider == JevProvider::openRouter ? QStringLiteral("OpenRouter") : QStringLiteral("TypeSafe");
}

QString JevProviderInfo::endpointPath(JevProvider provider)
{
    return provider == JevProvider::openRouter ? QStringLiteral("/api/v1/systemone") : QStringLiteral("/v1/systemone");
}

QString JevProviderInfo::modelName(JevProvider provider)
{
    return provider == JevProvider::openRouter ? QStringLiteral("~typesafe/jev-latest") : QStringLiteral("jev-latest");
}

QString JevProviderInfo::keychainAccount(JevProvider provider)
{
    return QString::fromLatin1(provider == JevProvider::openRouter ? KeychainStore::kOpenRouterAccount
                                                                   : KeychainStore::kJevAccount);
}

JevProvider JevProviderInfo::fromSettingValue(const std::optional<QString>& value)
{
    return value && *value == QLatin1String("openRouter") ? JevProvider::openRouter : JevProvider::typeSafe;
}

JevEndpoints JevEndpoints::defaults()
{
    return JevEndpoints{QUrl(QString::fromLatin1(kDefaultTypeSafe)), QUrl(QString::fromLatin1(kDefaultOpenRouter))};
}

JevEndpoints JevEndpoints::fromBundle(const BundleInfo& bundle)
{
    JevEndpoints endpoints = defaults();
    if (const auto typeSafe = bundle.stringValue(QString::fromLatin1(kTypeSafeInfoKey))) {
        endpoints.typeSafe = QUrl(*typeSafe);
    }
    if (const auto openRouter = bundle.stringValue(QString::fromLatin1(kOpenRouterInfoKey))) {
        endpoints.openRouter = QUrl(*openRouter);
    }
    return endpoints;
}

QUrl JevEndpoints::endpointURL(JevProvider provider) const
{
    QUrl url = provider == JevProvider::openRouter ? openRouter : typeSafe;
    url.setPath(JevProviderInfo::endpointPath(provider));
    return url;
}

JevConnection JevConnection::fromUserDefaults(const SettingsStore& settings, const KeychainStore& keychain)
{
    std::optional<QString> stored;
    if (const auto value = settings.value(QString::fromLatin1(kProviderSettingKey))) {
        stored = value->toString();
    }
    JevConnection connection;
    connection.provider = JevProviderInfo::fromSettingValue(stored);
    connection.apiKey = keychain.read(JevProviderInfo::keychainAccount(connection.provider));
    return connection;
}

// MARK: - Questions

JevQuestion JevQuestion::noul(QString instructions, std::optional<QMap<QString, QString>> criteria)
{
    return JevQuestion{Kind::noul, std::move(instructions), std::move(criteria)};
}

JevQuestion JevQuestion::choice(QString instructions, QMap<QString, QString> criteria)
{
    return JevQuestion{Kind::choice, std::move(instructions), std::move(criteria)};
}

Json JevQuestion::jsonObject() const
{
    Json object = Json::object();
    object["type"] = kind == Kind::choice ? "choice" : "noul";
    object["instructions"] = instructions.toStdString();
    if (kind == Kind::choice || criteria) {
        Json map = Json::object();
        if (criteria) {
            for (auto it = criteria->cbegin(); it != criteria->cend(); ++it) {
                map[it.key().toStdString()] = it.value().toStdString();
            }
        }
        object["criteria"] = std::move(map);
    }
    return object;
}

// MARK: - Replies

namespace {

// The descriptions a platform JSON decoder gives: no part of the document
// goes into them.
const QString kMissingText = QStringLiteral("The data couldn\u2019t be read because it is missing.");
const QString kFormatText =
    QStringLiteral("The data couldn\u2019t be read because it isn\u2019t in the correct format.");

[[noreturn]] void failMissing()
{
    throw json::JsonDecodeError(kMissingText);
}

[[noreturn]] void failFormat()
{
    throw json::JsonDecodeError(kFormatText);
}

// The member `key` when present and not null.
const Json* member(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

std::optional<QString> optionalText(const Json& object, const char* key)
{
    const Json* value = member(object, key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        failFormat();
    }
    return QString::fromStdString(value->get<std::string>());
}

double numberValue(const Json& value)
{
    if (!value.is_number()) {
        failFormat();
    }
    return value.get<double>();
}

std::optional<double> optionalNumber(const Json& object, const char* key)
{
    const Json* value = member(object, key);
    return value ? std::optional<double>(numberValue(*value)) : std::nullopt;
}

std::optional<std::int64_t> optionalInteger(const Json& object, const char* key)
{
    const Json* value = member(object, key);
    if (!value) {
        return std::nullopt;
    }
    if (value->is_number_integer()) {
        if (value->is_number_unsigned()
            && value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            failFormat();
        }
        return value->get<std::int64_t>();
    }
    // An integral float that fits reads as its integer, as the platform's
    // decoder does; 12.5 does not.
    const double number = numberValue(*value);
    if (std::trunc(number) != number || number < -9.2e18 || number > 9.2e18) {
        failFormat();
    }
    return static_cast<std::int64_t>(number);
}

JevAnswer decodeAnswer(const Json& object)
{
    if (!object.is_object()) {
        failFormat();
    }
    JevAnswer answer;
    answer.type = optionalText(object, "type");
    answer.noul = optionalNumber(object, "noul");
    answer.choice = optionalText(object, "choice");
    answer.score = optionalNumber(object, "score");
    answer.confidence = optionalNumber(object, "confidence");
    if (const Json* probabilities = member(object, "probabilities")) {
        if (!probabilities->is_object()) {
            failFormat();
        }
        QMap<QString, double> map;
        for (auto it = probabilities->begin(); it != probabilities->end(); ++it) {
            if (it->is_null()) {
                failMissing();
            }
            map.insert(QString::fromStdString(it.key()), numberValue(*it));
        }
        answer.probabilities = std::move(map);
    }
    return answer;
}

}  // namespace

JevResponse JevResponse::decode(const QByteArray& body)
{
    const auto document = json::parseOrNull(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
    if (!document || !document->is_object()) {
        failFormat();
    }
    JevResponse response;
    const Json* answers = member(*document, "answers");
    if (!answers) {
        failMissing();
    }
    if (!answers->is_object()) {
        failFormat();
    }
    for (auto it = answers->begin(); it != answers->end(); ++it) {
        if (it->is_null()) {
            failMissing();
        }
        response.answers.insert(QString::fromStdString(it.key()), decodeAnswer(*it));
    }
    response.model = optionalText(*document, "model");
    if (const Json* usage = member(*document, "usage")) {
        if (!usage->is_object()) {
            failFormat();
        }
        response.usage = Usage{optionalInteger(*usage, "input_tokens"), optionalInteger(*usage, "output_tokens")};
    }
    return response;
}

// MARK: - Errors

JevError::JevError(Kind kind, QString text, QString secondText, qint64 number)
    : m_kind(kind), m_text(std::move(text)), m_secondText(std::move(secondText)), m_number(number)
{
}

JevError JevError::missingAPIKey(QString providerName)
{
    return JevError(Kind::missingAPIKey, std::move(providerName));
}

JevError JevError::tooManyChoices(qsizetype count)
{
    return JevError(Kind::tooManyChoices, {}, {}, count);
}

JevError JevError::http(int status, QString body)
{
    JevError error(Kind::http, text::graphemePrefix(body, kBodyCharactersShown), {}, status);
    error.m_status = status;
    return error;
}

JevError JevError::malformed(QString message)
{
    return JevError(Kind::malformed, std::move(message));
}

JevError JevError::insecureEndpoint(QString scheme, QString host)
{
    return JevError(Kind::insecureEndpoint, std::move(scheme), std::move(host));
}

std::optional<QString> JevError::errorDescription() const
{
    switch (m_kind) {
    case Kind::missingAPIKey:
        return QStringLiteral("No ") + m_text
            + QStringLiteral(" API key. Add one in Diruzu Settings \u2192 General to use JEV.");
    case Kind::tooManyChoices:
        return QStringLiteral("Jev accepts at most %1 options in one question; this call had %2.")
            .arg(kMaximumChoices)
            .arg(m_number);
    case Kind::http: return QStringLiteral("Jev returned %1: ").arg(m_number) + m_text;
    case Kind::malformed: return QStringLiteral("Jev sent something unreadable: ") + m_text;
    case Kind::insecureEndpoint:
        return QStringLiteral("Jev endpoint ") + m_text + QStringLiteral("://") + m_secondText
            + QStringLiteral(" refused: it is neither HTTPS nor a loopback address, so the API key was not sent.");
    }
    return std::nullopt;
}

QString JevError::selfDescription() const
{
    switch (m_kind) {
    case Kind::missingAPIKey: return QStringLiteral("missingAPIKey(providerName: \"%1\")").arg(m_text);
    case Kind::tooManyChoices: return QStringLiteral("tooManyChoices(%1)").arg(m_number);
    case Kind::http: return QStringLiteral("http(status: %1, body: \"%2\")").arg(m_number).arg(m_text);
    case Kind::malformed: return QStringLiteral("malformed(\"%1\")").arg(m_text);
    case Kind::insecureEndpoint:
        return QStringLiteral("insecureEndpoint(scheme: \"%1\", host: \"%2\")").arg(m_text, m_secondText);
    }
    return {};
}

QString JevTransportError::selfDescription() const
{
    return QStringLiteral("%1(\"%2\")")
        .arg(m_kind == Kind::timedOut ? QStringLiteral("timedOut") : QStringLiteral("connectionFailed"), m_description);
}

// MARK: - The client

namespace {

// The key in use and key-shaped strings out of a text that came from the
// peer, before it is cut: a key straddling the cut leaves no prefix.
QString sanitized(const QString& text, const std::optional<QString>& apiKey)
{
    QString result = text;
    if (apiKey && !apiKey->isEmpty()) {
        result.replace(*apiKey, QString::fromLatin1(kRedactedKeyText));
    }
    return redactSensitiveText(result);
}

bool hasNonFiniteNumber(const Json& value)
{
    if (value.is_number_float()) {
        return !std::isfinite(value.get<double>());
    }
    if (value.is_structured()) {
        for (const auto& element : value) {
            if (hasNonFiniteNumber(element)) {
                return true;
            }
        }
    }
    return false;
}

struct SharedClient {
    std::optional<JevClient::Environment> environment;
    std::unique_ptr<JevClient> client;
};

SharedClient& sharedClient()
{
    static SharedClient shared;
    return shared;
}

}  // namespace

// The counter of exchanges in flight and the queue of asks waiting for one
// to end, shared with every lease so that a lease outliving the client is
// harmless.
struct JevClient::SlotState {
    struct Waiter {
        std::function<void()> grant;
        bool isAbandoned = false;
    };
    int inFlight = 0;
    std::deque<std::shared_ptr<Waiter>> waiters;

    void release()
    {
        while (!waiters.empty()) {
            auto waiter = waiters.front();
            waiters.pop_front();
            if (!waiter->isAbandoned) {
                waiter->grant();  // the slot passes straight to the waiter
                return;
            }
        }
        --inFlight;
    }
};

// Waits for one of the session's connections to the host.
class JevClient::ConnectionSlot final : public CancellableWait {
public:
    explicit ConnectionSlot(std::shared_ptr<SlotState> state) : m_state(std::move(state)) {}
    ~ConnectionSlot() override
    {
        endWait();
        // Granted while the task was being torn down: hand it on.
        if (m_isGranted && !m_isHandedOver) {
            m_state->release();
        }
    }
    void await_resume()
    {
        m_isHandedOver = true;
        if (wasCancelled()) {
            throw CancelledError();
        }
    }

protected:
    bool start() override
    {
        if (m_state->inFlight < kMaximumConnectionsPerHost) {
            ++m_state->inFlight;
            m_isGranted = true;
            return false;
        }
        m_waiter = std::make_shared<SlotState::Waiter>();
        m_waiter->grant = [this] {
            m_isGranted = true;
            completeLater();
        };
        m_state->waiters.push_back(m_waiter);
        return true;
    }
    void stop() override
    {
        if (m_waiter && !m_isGranted) {
            m_waiter->isAbandoned = true;
        }
    }

private:
    std::shared_ptr<SlotState> m_state;
    std::shared_ptr<SlotState::Waiter> m_waiter;
    bool m_isGranted = false;
    bool m_isHandedOver = false;
};

// Waits for a reply to finish, on the injected clock: it ends when the
// reply has been silent for `idleTimeout` or when the resource deadline
// passes, whichever comes first, and as soon as the reply announces or
// brings more than `kMaximumReplyBytes`.
class JevClient::ExchangeWait final : public CancellableWait {
public:
    enum class Outcome { finished, timedOut, sourceGone, tooLarge };

    ExchangeWait(Clock& clock, QNetworkReply* reply, Nanoseconds idleTimeout, MonotonicTime resourceDeadline)
        : m_clock(clock), m_reply(reply), m_idleTimeout(idleTimeout), m_resourceDeadline(resourceDeadline)
    {
    }
    ~ExchangeWait() override { endWait(); }

    Outcome await_resume()
    {
        throwIfCancelled();
        return m_outcome;
    }

protected:
    bool start() override
    {
        if (!m_reply) {
            m_outcome = Outcome::sourceGone;
            return false;
        }
        if (m_reply->isFinished()) {
            m_outcome = Outcome::finished;
            return false;
        }
        if (m_clock.now() >= m_resourceDeadline) {
            m_outcome = Outcome::timedOut;
            return false;
        }
        m_context = std::make_unique<QObject>();
        QNetworkReply* reply = m_reply.data();
        QObject::connect(reply, &QNetworkReply::finished, m_context.get(), [this] {
            m_outcome = Outcome::finished;
            completeLater();
        });
        QObject::connect(reply, &QObject::destroyed, m_context.get(), [this] {
            m_outcome = Outcome::sourceGone;
            completeLater();
        });
        // Bytes moving either way restart the silence limit.
        QObject::connect(reply, &QNetworkReply::uploadProgress, m_context.get(), [this] { armIdleTimer(); });
        QObject::connect(reply, &QNetworkReply::downloadProgress, m_context.get(),
                         [this](qint64 received, qint64 total) {
                             if (received > kMaximumReplyBytes || total > kMaximumReplyBytes) {
                                 m_outcome = Outcome::tooLarge;
                                 completeLater();
                                 return;
                             }
                             armIdleTimer();
                         });
        QObject::connect(reply, &QNetworkReply::metaDataChanged, m_context.get(), [this] { armIdleTimer(); });
        armIdleTimer();
        m_resourceTimer = m_clock.scheduleAt(m_resourceDeadline, [this] {
            m_resourceTimer = 0;
            timeOut();
        });
        return true;
    }
    void stop() override
    {
        m_context.reset();
        cancelTimer(m_idleTimer);
        cancelTimer(m_resourceTimer);
    }

private:
    void armIdleTimer()
    {
        cancelTimer(m_idleTimer);
        m_idleTimer = m_clock.scheduleAt(saturatingAdd(m_clock.now(), m_idleTimeout), [this] {
            m_idleTimer = 0;
            timeOut();
        });
    }
    void timeOut()
    {
        m_outcome = Outcome::timedOut;
        complete();
    }
    void cancelTimer(Clock::TimerId& timer)
    {
        if (timer) {
            m_clock.cancelTimer(std::exchange(timer, 0));
        }
    }

    Clock& m_clock;
    QPointer<QNetworkReply> m_reply;
    Nanoseconds m_idleTimeout;
    MonotonicTime m_resourceDeadline;
    std::unique_ptr<QObject> m_context;
    Clock::TimerId m_idleTimer = 0;
    Clock::TimerId m_resourceTimer = 0;
    Outcome m_outcome = Outcome::sourceGone;
};

struct JevClient::Exchange {
    int status = 0;
    QByteArray body;
};

// Hands the slot back when the exchange ends, however it ends.
class JevClient::SlotLease {
public:
    explicit SlotLease(std::shared_ptr<SlotState> state) : m_state(std::move(state)) {}
    ~SlotLease() { m_state->release(); }
    SlotLease(const SlotLease&) = delete;
    SlotLease& operator=(const SlotLease&) = delete;

private:
    std::shared_ptr<SlotState> m_state;
};

JevClient::JevClient(Environment environment)
    : m_environment(std::move(environment)), m_session(std::make_unique<QNetworkAccessManager>()),
      m_slots(std::make_shared<SlotState>())
{
    Q_ASSERT(m_environment.clock);
    // Redirects are answered, not followed: the key must not be replayed to
    // whatever host a reply names.
    m_session->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

JevClient::~JevClient() = default;

void JevClient::configureShared(Environment environment)
{
    auto& shared = sharedClient();
    shared.client.reset();
    shared.environment = std::move(environment);
}

JevClient& JevClient::shared()
{
    auto& shared = sharedClient();
    if (!shared.client) {
        if (!shared.environment) {
            throw GenericError(QStringLiteral("JevClient"), QStringLiteral("The JEV client was not configured."));
        }
        shared.client = std::make_unique<JevClient>(*shared.environment);
    }
    return *shared.client;
}

bool JevClient::isSharedConfigured()
{
    return sharedClient().environment.has_value();
}

void JevClient::releaseShared()
{
    auto& shared = sharedClient();
    shared.client.reset();
    shared.environment.reset();
}

bool JevClient::isTrustedEndpoint(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty()) {
        return false;
    }
    const QString scheme = url.scheme();
    return scheme == QLatin1String("https")
        || (scheme == QLatin1String("http") && CDPClient::isLoopbackHost(url.host()));
}

QByteArray JevClient::requestBody(const Json& state, const JevQuestions& questions, JevProvider provider)
{
    Json questionObjects = Json::object();
    for (auto it = questions.cbegin(); it != questions.cend(); ++it) {
        questionObjects[it.key().toStdString()] = it.value().jsonObject();
    }
    Json body = Json::object();
    body["state"] = state;
    body["model"] = JevProviderInfo::modelName(provider).toStdString();
    body["questions"] = std::move(questionObjects);
    // The platform's serialisation refuses what JSON cannot hold rather than
    // writing something else in its place.
    if (hasNonFiniteNumber(state)) {
        throw GenericError(QStringLiteral("NSJSONSerialization"),
                           QStringLiteral("Invalid number value (infinite or not a number) in JSON write"));
    }
    return QByteArray::fromStdString(json::encodeCompact(body, true));
}

Task<void> JevClient::acquireSlot()
{
    co_await ConnectionSlot(m_slots);
}

Task<JevClient::Exchange> JevClient::send(QByteArray verb, QUrl url, std::optional<QString> apiKey, QByteArray body,
                                          Nanoseconds idleTimeout, MonotonicTime resourceDeadline)
{
    co_await acquireSlot();
    const SlotLease lease(m_slots);

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (apiKey) {
        request.setRawHeader("authorization", "Bearer " + apiKey->toUtf8());
        request.setRawHeader("content-type", "application/json");
    }
    const NetworkReplyGuard guard(verb == "HEAD" ? m_session->head(request) : m_session->post(request, body));
    const auto outcome = co_await ExchangeWait(*m_environment.clock, guard.get(), idleTimeout, resourceDeadline);
    QNetworkReply* reply = guard.get();
    if (outcome == ExchangeWait::Outcome::timedOut) {
        throw JevTransportError(JevTransportError::Kind::timedOut, QStringLiteral("The request timed out."));
    }
    // The whole reply is held in memory: a larger one is refused unread (the
    // guard aborts it), as a reply that cannot be read.
    if (outcome == ExchangeWait::Outcome::tooLarge || (reply && reply->bytesAvailable() > kMaximumReplyBytes)) {
        throw JevError::malformed(QStringLiteral("The reply is larger than %1 bytes.").arg(kMaximumReplyBytes));
    }
    if (outcome != ExchangeWait::Outcome::finished || !reply) {
        throw JevTransportError(JevTransportError::Kind::connectionFailed,
                                QStringLiteral("The network connection was lost."));
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        if (reply->error() != QNetworkReply::NoError) {
            throw JevTransportError(JevTransportError::Kind::connectionFailed, sanitized(reply->errorString(), apiKey));
        }
        throw JevError::malformed(QStringLiteral("no HTTP response"));
    }
    co_return Exchange{status.toInt(), reply->readAll()};
}

Task<void> JevClient::prewarmConnectionIfNeeded()
{
    Clock& clock = *m_environment.clock;
    const MonotonicTime now = clock.now();
    if (m_lastConnectionPrewarm && now - *m_lastConnectionPrewarm <= prewarmInterval) {
        co_return;
    }
    m_lastConnectionPrewarm = now;
    const JevConnection connection =
        m_environment.connectionProvider ? m_environment.connectionProvider() : JevConnection{};
    if (!connection.apiKey || connection.apiKey->isEmpty()) {
        co_return;
    }
    const QUrl url = m_environment.endpoints.endpointURL(connection.provider);
    if (!isTrustedEndpoint(url)) {
        co_return;
    }
    try {
        // Named before the await: GCC 12 destroys a braced list's temporary made inside one twice.
        const QByteArray noBody;
        (void)co_await send("HEAD", url, std::nullopt, noBody, prewarmRequestTimeout,
                            saturatingAdd(now, sessionResourceTimeout));
    } catch (...) {
        // Whatever became of the pre-warm, the next question simply opens
        // its own connection.
    }
}

Task<JevClient::AskResult> JevClient::ask(Json state, JevQuestions questions)
{
    Clock& clock = *m_environment.clock;
    const MonotonicTime askedAt = clock.now();
    const JevConnection connection =
        m_environment.connectionProvider ? m_environment.connectionProvider() : JevConnection{};
    if (!connection.apiKey || connection.apiKey->isEmpty()) {
        throw JevError::missingAPIKey(JevProviderInfo::displayName(connection.provider));
    }
    for (const auto& question : std::as_const(questions)) {
        if (question.kind == JevQuestion::Kind::choice && question.criteria
            && question.criteria->size() > JevError::kMaximumChoices) {
            throw JevError::tooManyChoices(question.criteria->size());
        }
    }
    const QUrl url = m_environment.endpoints.endpointURL(connection.provider);
    if (!isTrustedEndpoint(url)) {
        throw JevError::insecureEndpoint(url.scheme(), url.host());
    }
    const QByteArray body = requestBody(state, questions, connection.provider);

    const MonotonicTime start = clock.now();
    const Exchange exchange = co_await send("POST", url, connection.apiKey, body, askRequestTimeout,
                                            saturatingAdd(askedAt, sessionResourceTimeout));
    const MonotonicTime end = clock.now();

    if (exchange.status < 200 || exchange.status > 299) {
        throw JevError::http(exchange.status,
                             sanitized(decodeStrictUtf8(exchange.body).value_or(QString()), connection.apiKey));
    }
    JevResponse response;
    try {
        response = JevResponse::decode(exchange.body);
    } catch (const std::exception& error) {
        throw JevError::malformed(text::graphemePrefix(sanitized(localizedDescription(error), connection.apiKey),
                                                       JevError::kBodyCharactersShown));
    }
    AskResult result;
    result.answers = std::move(response.answers);
    result.metrics.milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
    result.metrics.inputTokens =
        response.usage && response.usage->inputTokens ? *response.usage->inputTokens : std::int64_t{0};
    result.metrics.model = response.model.value_or(JevProviderInfo::modelName(connection.provider));
    co_return result;
}

}  // namespace diruzu
