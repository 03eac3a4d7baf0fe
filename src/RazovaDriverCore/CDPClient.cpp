#include "RazovaDriverCore/CDPClient.h"

#include "core/Await.h"
#include "core/Json.h"
#include "core/Text.h"

#include <QHostAddress>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QWebSocket>

#include <memory>

namespace diruzu {

namespace {

using json::OrderedJson;

// Through the depth-checked reader: a reply nested deeper than any page
// value would overflow the stack of every reader and printer after it, and
// counts as no JSON at all.
std::optional<OrderedJson> parseJson(const QByteArray& utf8)
{
    try {
        return json::parseStrictOrdered(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    } catch (const json::JsonDecodeError&) {
        return std::nullopt;
    }
}

std::optional<OrderedJson> parseJson(const QString& text)
{
    return parseJson(text.toUtf8());
}

QString fromStd(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A target list is an array whose every element is an object.
bool isArrayOfObjects(const OrderedJson& value)
{
    if (!value.is_array()) {
        return false;
    }
    for (const auto& element : value) {
        if (!element.is_object()) {
            return false;
        }
    }
    return true;
}

bool isPageTarget(const OrderedJson& target)
{
    const auto type = target.find("type");
    return type != target.end() && type->is_string() && type->get_ref<const std::string&>() == "page";
}

// The decimal text a number (or a Boolean, as 1 or 0) shows in the result.
QString numberText(const OrderedJson& value)
{
    if (value.is_boolean()) {
        return value.get<bool>() ? QStringLiteral("1") : QStringLiteral("0");
    }
    if (value.is_number_unsigned()) {
        return QString::number(value.get<std::uint64_t>());
    }
    if (value.is_number_integer()) {
        return QString::number(value.get<std::int64_t>());
    }
    return text::formatNumber(value.get<double>());
}

QString valueText(const OrderedJson& value)
{
    if (value.is_string()) {
        return fromStd(value.get_ref<const std::string&>());
    }
    if (value.is_number() || value.is_boolean()) {
        return numberText(value);
    }
    if (value.is_null()) {
        // A script whose value is null succeeded; "null" is what the page
        // itself would print.
        return QStringLiteral("null");
    }
    return fromStd(value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
}

QString errorCodeName(QNetworkReply::NetworkError code)
{
    return QString::number(static_cast<int>(code));
}

}  // namespace

// MARK: - Errors

std::optional<QString> CDPClient::Error::errorDescription() const
{
    switch (m_kind) {
    case Kind::connectionFailed: return QStringLiteral("CDP connection failed: ") + m_detail;
    case Kind::evaluationFailed: return QStringLiteral("CDP evaluation failed: ") + m_detail;
    }
    return m_detail;
}

QString CDPClient::Error::selfDescription() const
{
    const QString name =
        m_kind == Kind::connectionFailed ? QStringLiteral("connectionFailed") : QStringLiteral("evaluationFailed");
    return QStringLiteral("%1(\"%2\")").arg(name, m_detail);
}

QString CDPClient::TransportError::selfDescription() const
{
    return QStringLiteral("Error Domain=QNetworkReply Code=%1 \"%2\"").arg(m_code).arg(m_description);
}

// MARK: - HTTP discovery

struct CDPClient::HttpResult {
    QByteArray body;
    // The response announced or brought more than `kMaximumReplyBytes`: it
    // was cut off unread and `body` is empty.
    bool isTooLarge = false;
    int statusCode = 0;
};

std::optional<QUrl> CDPClient::discoveryUrl(int port)
{
    if (port < 0 || port > 65535) {
        return std::nullopt;
    }
    QUrl url(QStringLiteral("http://127.0.0.1:%1/json").arg(port));
    if (!url.isValid()) {
        return std::nullopt;
    }
    return url;
}

Task<CDPClient::HttpResult> CDPClient::get(QUrl url, Nanoseconds timeout) const
{
    QNetworkRequest request(url);
    const NetworkReplyGuard guard(m_network.get(request));
    // A target list is a few kilobytes; whatever answers on the port may send
    // without end, so a larger response is cut off (after this turn of the
    // event loop, outside the reply's own signal) instead of being held.
    const auto isTooLarge = std::make_shared<bool>(false);
    if (QNetworkReply* started = guard.get()) {
        QObject::connect(started, &QNetworkReply::downloadProgress, started,
                         [started, isTooLarge](qint64 received, qint64 total) {
                             if (*isTooLarge || (received <= kMaximumReplyBytes && total <= kMaximumReplyBytes)) {
                                 return;
                             }
                             *isTooLarge = true;
                             QMetaObject::invokeMethod(started, &QNetworkReply::abort, Qt::QueuedConnection);
                         });
    }
    const WaitOutcome outcome = co_await waitForReply(guard.get(), &m_clock, timeout);
    QNetworkReply* reply = guard.get();
    if (outcome == WaitOutcome::timedOut) {
        throw TransportError(static_cast<int>(QNetworkReply::TimeoutError), QStringLiteral("The request timed out."));
    }
    // The reply may have gone with its manager while the task waited.
    if (outcome != WaitOutcome::done || !reply) {
        throw TransportError(static_cast<int>(QNetworkReply::UnknownNetworkError),
                             QStringLiteral("The discovery request ended without a response."));
    }
    // Any HTTP response counts, whatever its status; only a reply without a
    // status line is a transport failure.
    const bool hasResponse = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    if (!hasResponse) {
        const auto code = reply->error();
        QString description = reply->errorString();
        if (description.isEmpty()) {
            description = QStringLiteral("network error ") + errorCodeName(code);
        }
        throw TransportError(static_cast<int>(code), description);
    }
    const int statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (*isTooLarge || reply->bytesAvailable() > kMaximumReplyBytes) {
        co_return HttpResult{{}, true, statusCode};
    }
    co_return HttpResult{reply->readAll(), false, statusCode};
}

Task<bool> CDPClient::isReachable(int port) const
{
    const std::optional<int> status = co_await discoveryStatus(port, probeTimeout);
    co_return status.has_value();
}

Task<std::optional<int>> CDPClient::discoveryStatus(int port, Nanoseconds timeout) const
{
    const auto url = discoveryUrl(port);
    if (!url) {
        co_return std::nullopt;
    }
    try {
        const HttpResult result = co_await get(*url, timeout);
        co_return result.statusCode;
    } catch (const TransportError&) {
        co_return std::nullopt;
    }
}

Task<std::optional<int>> CDPClient::firstPageTargetPort(std::vector<int> candidatePorts, Nanoseconds timeoutEach) const
{
    for (const int port : candidatePorts) {
        const auto url = discoveryUrl(port);
        if (!url) {
            continue;
        }
        HttpResult result;
        try {
            result = co_await get(*url, timeoutEach);
        } catch (const TransportError&) {
            continue;
        }
        if (result.isTooLarge) {
            continue;
        }
        const auto targets = parseJson(result.body);
        if (!targets || !isArrayOfObjects(*targets)) {
            continue;
        }
        for (const auto& target : *targets) {
            if (isPageTarget(target)) {
                co_return port;
            }
        }
    }
    co_return std::nullopt;
}

bool CDPClient::isLoopbackHost(const QString& host)
{
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    QHostAddress address;
    if (!address.setAddress(host)) {
        return false;
    }
    return address.isLoopback();
}

Task<QString> CDPClient::evaluate(QString javascript, int port) const
{
    const auto url = discoveryUrl(port);
    if (!url) {
        throw Error::connectionFailed(QStringLiteral("bad port %1").arg(port));
    }
    const HttpResult result = co_await get(*url, discoveryTimeout);
    if (result.isTooLarge) {
        throw Error::connectionFailed(QStringLiteral("the /json response from port %1 is larger than %2 bytes")
                                          .arg(port)
                                          .arg(kMaximumReplyBytes));
    }

    const auto targets = parseJson(result.body);
    if (!targets || !isArrayOfObjects(*targets)) {
        throw Error::connectionFailed(QStringLiteral("could not parse /json response from port %1").arg(port));
    }

    const OrderedJson* chosen = nullptr;
    for (const auto& target : *targets) {
        if (isPageTarget(target)) {
            chosen = &target;
            break;
        }
    }
    if (!chosen) {
        for (const auto& target : *targets) {
            if (target.contains("webSocketDebuggerUrl")) {
                chosen = &target;
                break;
            }
        }
    }
    const QString noTarget = QStringLiteral("no debuggable target found at port %1").arg(port);
    if (!chosen) {
        throw Error::connectionFailed(noTarget);
    }
    const auto member = chosen->find("webSocketDebuggerUrl");
    if (member == chosen->end() || !member->is_string()) {
        throw Error::connectionFailed(noTarget);
    }
    const QUrl webSocketUrl(fromStd(member->get_ref<const std::string&>()), QUrl::StrictMode);
    if (!webSocketUrl.isValid() || webSocketUrl.isEmpty()) {
        throw Error::connectionFailed(noTarget);
    }
    // The target list is only as trustworthy as whatever answers on the port:
    // never carry page scripts to a host off this machine.
    if (!isLoopbackHost(webSocketUrl.host())) {
        throw Error::connectionFailed(
            QStringLiteral("the target at port %1 points its webSocketDebuggerUrl at the non-loopback host '%2'; "
                           "only 127.0.0.1, ::1 or localhost are followed")
                .arg(port)
                .arg(webSocketUrl.host()));
    }

    const OrderedJson request = {
        {"id", 1},
        {"method", "Runtime.evaluate"},
        {"params", {{"expression", javascript.toStdString()}, {"returnByValue", true}, {"awaitPromise", true}}},
    };
    const QString requestText = fromStd(request.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
    co_return co_await sendAndReceive(webSocketUrl, requestText);
}

// MARK: - WebSocket exchange

namespace {

// One request and its reply on a fresh WebSocket. Ends exactly once: with the
// matching reply's text, a connection error, or the deadline; the socket is
// closed on every outcome.
class WebSocketExchange final : public CancellableWait {
public:
    WebSocketExchange(Clock& clock, QUrl url, QString request, Nanoseconds timeout)
        : m_clock(clock), m_url(std::move(url)), m_request(std::move(request)), m_timeout(timeout)
    {
    }
    ~WebSocketExchange() override { endWait(); }

    QString await_resume()
    {
        throwIfCancelled();
        if (m_failure) {
            throw *m_failure;
        }
        return m_reply;
    }

protected:
    bool start() override
    {
        m_socket = std::make_unique<QWebSocket>();
        QWebSocket* socket = m_socket.get();
        // The socket holds no more than the bound: a frame whose header
        // announces more, or frames that add up to more, end the exchange
        // (code 1009) unread.
        socket->setMaxAllowedIncomingMessageSize(CDPClient::kMaximumReplyBytes);
        socket->setMaxAllowedIncomingFrameSize(CDPClient::kMaximumReplyBytes);
        QObject::connect(socket, &QWebSocket::connected, socket, [this] {
            if (!m_finished && m_socket) {
                m_socket->sendTextMessage(m_request);
            }
        });
        QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                         [this](const QString& message) { handleMessage(message); });
        QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket, [this](const QByteArray& message) {
            QStringDecoder decoder(QStringDecoder::Utf8);
            QString text = decoder(message);
            if (decoder.hasError()) {
                text.clear();
            }
            handleMessage(text);
        });
        QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), socket,
                         [this](QAbstractSocket::SocketError) {
                             fail(m_socket ? m_socket->errorString() : QStringLiteral("WebSocket error"));
                         });
        QObject::connect(socket, &QWebSocket::disconnected, socket, [this] {
            if (m_socket && m_socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData) {
                fail(QStringLiteral("a message on the WebSocket was larger than %1 bytes")
                         .arg(CDPClient::kMaximumReplyBytes));
                return;
            }
            fail(QStringLiteral("the WebSocket closed before the reply arrived"));
        });
        m_timer = m_clock.scheduleAt(m_clock.now() + m_timeout, [this] {
            m_timer = 0;
            fail(QStringLiteral("CDP response timed out after 10 seconds"));
        });
        socket->open(m_url);
        return true;
    }

    void stop() override
    {
        if (m_timer) {
            m_clock.cancelTimer(std::exchange(m_timer, 0));
        }
        closeSocket();
    }

private:
    void handleMessage(const QString& text)
    {
        if (m_finished) {
            return;
        }
        const auto value = parseJson(text);
        if (!value || !value->is_object() || value->contains("method")) {
            return;  // not a reply: a protocol event or noise
        }
        const auto id = value->find("id");
        if (id == value->end() || !id->is_number_integer() || id->get<std::int64_t>() != 1) {
            return;
        }
        finish(text, std::nullopt);
    }

    void fail(QString detail) { finish({}, CDPClient::Error::connectionFailed(std::move(detail))); }

    // The one-shot: the first outcome wins, later ones do nothing.
    void finish(QString reply, std::optional<CDPClient::Error> failure)
    {
        if (m_finished) {
            return;
        }
        m_finished = true;
        m_reply = std::move(reply);
        m_failure = std::move(failure);
        if (m_timer) {
            m_clock.cancelTimer(std::exchange(m_timer, 0));
        }
        closeSocket();
        complete();
    }

    void closeSocket()
    {
        if (!m_socket) {
            return;
        }
        QWebSocket* socket = m_socket.release();
        socket->disconnect();
        socket->abort();
        socket->deleteLater();
    }

    Clock& m_clock;
    QUrl m_url;
    QString m_request;
    Nanoseconds m_timeout;
    std::unique_ptr<QWebSocket> m_socket;
    Clock::TimerId m_timer = 0;
    bool m_finished = false;
    QString m_reply;
    std::optional<CDPClient::Error> m_failure;
};

}  // namespace

Task<QString> CDPClient::sendAndReceive(QUrl webSocketUrl, QString request) const
{
    const QString reply = co_await WebSocketExchange(m_clock, webSocketUrl, request, replyTimeout);
    co_return parseEvaluateResponse(reply);
}

// MARK: - Reading the reply

QString CDPClient::parseEvaluateResponse(const QString& replyText)
{
    const auto reply = parseJson(replyText);
    if (!reply || !reply->is_object()) {
        return replyText;
    }
    if (const auto error = reply->find("error"); error != reply->end() && error->is_object()) {
        const auto message = error->find("message");
        if (message != error->end() && message->is_string()) {
            throw Error::evaluationFailed(fromStd(message->get_ref<const std::string&>()));
        }
        throw Error::evaluationFailed(replyText);
    }
    const auto outer = reply->find("result");
    if (outer == reply->end() || !outer->is_object()) {
        return replyText;
    }
    const auto remote = outer->find("result");
    if (remote == outer->end() || !remote->is_object()) {
        return replyText;
    }
    if (const auto details = outer->find("exceptionDetails"); details != outer->end() && details->is_object()) {
        const auto text = details->find("text");
        if (text != details->end() && text->is_string()) {
            throw Error::evaluationFailed(fromStd(text->get_ref<const std::string&>()));
        }
    }
    if (const auto value = remote->find("value"); value != remote->end()) {
        return valueText(*value);
    }
    if (const auto description = remote->find("description");
        description != remote->end() && description->is_string()) {
        return fromStd(description->get_ref<const std::string&>());
    }
    return QStringLiteral("undefined");
}

}  // namespace diruzu
