#include "voice/GeminiLiveClient.h"

#include "actions/TypedTextMask.h"
#include "eventlog/KeyRedaction.h"
#include "core/Await.h"
#include "core/Console.h"
#include "core/Error.h"
#include "core/Text.h"
#include "platform/BundleInfo.h"
#include "RazovaDriverCore/CDPClient.h"
#include "voice/GeminiLiveSetupMessage.h"

#include <QMetaObject>
#include <QThread>
#include <QWebSocket>

#include <algorithm>
#include <cmath>

namespace diruzu {

namespace {

using json::Json;
using json::OrderedJson;

void logLine(const QString& text)
{
    console::writeLine(QStringLiteral("[GeminiLive] ") + text);
}

GenericError clientError(int code, const QString& description)
{
    return GenericError(QString::fromLatin1(GeminiLiveClient::kErrorDomain), description, code);
}

// A list of texts as the lines show it: ["a", "b"].
QString listDescription(const QStringList& items)
{
    QStringList quoted;
    quoted.reserve(items.size());
    for (QString item : items) {
        item.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
        quoted.append(QLatin1Char('"') + item + QLatin1Char('"'));
    }
    return QLatin1Char('[') + quoted.join(QLatin1String(", ")) + QLatin1Char(']');
}

template <typename J>
QStringList sortedTopLevelKeys(const J& message)
{
    QStringList keys;
    if (message.is_object()) {
        for (const auto& [key, value] : message.items()) {
            keys.append(QString::fromStdString(key));
        }
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

// What the serialiser accepts as a message: an object whose numbers are all
// finite.
bool isValidJsonValue(const OrderedJson& value)
{
    switch (value.type()) {
    case OrderedJson::value_t::object:
        return std::all_of(value.begin(), value.end(),
                           [](const OrderedJson& member) { return isValidJsonValue(member); });
    case OrderedJson::value_t::array:
        return std::all_of(value.begin(), value.end(),
                           [](const OrderedJson& element) { return isValidJsonValue(element); });
    case OrderedJson::value_t::number_float: return std::isfinite(value.get<double>());
    case OrderedJson::value_t::binary:
    case OrderedJson::value_t::discarded: return false;
    default: return true;
    }
}

const Json* member(const Json& object, const char* key)
{
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::optional<QString> stringMember(const Json& object, const char* key)
{
    const Json* value = member(object, key);
    if (!value || !value->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(value->get_ref<const std::string&>());
}

bool isTrue(const Json* value)
{
    return value && value->is_boolean() && value->get<bool>();
}

bool isListOfObjects(const Json* value)
{
    return value && value->is_array()
        && std::all_of(value->begin(), value->end(), [](const Json& element) { return element.is_object(); });
}

const QSet<QString>& knownServerContentKeys()
{
    static const QSet<QString> keys{
        QStringLiteral("modelTurn"),           QStringLiteral("inputTranscription"),
        QStringLiteral("outputTranscription"), QStringLiteral("interrupted"),
        QStringLiteral("turnComplete"),        QStringLiteral("interactionStatus"),
        QStringLiteral("generationComplete"),  QStringLiteral("waitingForInput"),
        QStringLiteral("turnCompleteReason"),  QStringLiteral("finishReason"),
    };
    return keys;
}

const QSet<QString>& maskedArgumentKeys()
{
    static const QSet<QString> keys{QStringLiteral("value"), QStringLiteral("body"), QStringLiteral("title"),
                                    QStringLiteral("text"), QStringLiteral("content")};
    return keys;
}

// Typed text must not reach the console: text under the masked keys becomes
// the executor's mask, at any depth, and JSON texts are masked inside.
Json maskedTypedValues(const Json& value, bool isUnderMaskedKey)
{
    if (value.is_object()) {
        Json masked = Json::object();
        for (const auto& [key, child] : value.items()) {
            masked[key] = maskedTypedValues(child, maskedArgumentKeys().contains(QString::fromStdString(key)));
        }
        return masked;
    }
    if (value.is_array()) {
        Json masked = Json::array();
        for (const Json& element : value) {
            masked.push_back(maskedTypedValues(element, isUnderMaskedKey));
        }
        return masked;
    }
    if (!value.is_string()) {
        return value;
    }
    const std::string& text = value.get_ref<const std::string&>();
    if (isUnderMaskedKey) {
        return maskedTypedText(QString::fromStdString(text)).toStdString();
    }
    if (auto parsed = json::parseOrNull(text); parsed && (parsed->is_object() || parsed->is_array())) {
        Json masked = maskedTypedValues(*parsed, false);
        if (masked != *parsed) {
            return json::encodeCompact(masked);
        }
    }
    return value;
}

const char* schedulingValue(GeminiLiveClient::ToolResponseScheduling scheduling)
{
    switch (scheduling) {
    case GeminiLiveClient::ToolResponseScheduling::interrupt: return "INTERRUPT";
    case GeminiLiveClient::ToolResponseScheduling::whenIdle: return "WHEN_IDLE";
    case GeminiLiveClient::ToolResponseScheduling::silent: return "SILENT";
    }
    return "WHEN_IDLE";
}

// The forms in which the key can appear in a text: as given, and as a URL
// carries it.
QStringList keyForms(const QString& apiKey, const QUrl& url)
{
    const QString prefix = QStringLiteral("key=");
    QStringList forms{apiKey, QString::fromLatin1(QUrl::toPercentEncoding(apiKey))};
    for (const auto format : {QUrl::FullyEncoded, QUrl::PrettyDecoded}) {
        const QString query = url.query(format);
        if (query.startsWith(prefix)) {
            forms.append(query.mid(prefix.size()));
        }
    }
    forms.removeAll(QString());
    forms.removeDuplicates();
    // Longer forms first, so that no shorter one leaves part of a longer one.
    std::sort(forms.begin(), forms.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    return forms;
}

}  // namespace

GeminiLiveClient::GeminiLiveClient(Clock& clock, QUrl endpoint, QSslConfiguration sslConfiguration, QObject* parent)
    : QObject(parent), m_clock(clock), m_endpoint(std::move(endpoint)), m_sslConfiguration(std::move(sslConfiguration))
{
}

GeminiLiveClient::~GeminiLiveClient()
{
    QPointer<QWebSocket> socket;
    {
        StateLock lock(m_stateLock);
        socket = m_webSocket;
    }
    // The sockets are children and go with the client; none may call back
    // into it on the way.
    if (socket) {
        QObject::disconnect(socket, nullptr, this, nullptr);
    }
    m_tasks.clear();
}

QUrl GeminiLiveClient::endpointFromBundle(const BundleInfo& bundle)
{
    const auto configured = bundle.stringValue(QString::fromLatin1(kEndpointInfoKey));
    return QUrl(configured.value_or(QString::fromLatin1(kDefaultEndpoint)));
}

std::optional<QUrl> GeminiLiveClient::webSocketUrl(const QUrl& endpoint, const QString& apiKey)
{
    if (!endpoint.isValid() || endpoint.host().isEmpty() || !endpoint.userInfo().isEmpty() || endpoint.hasQuery()
        || endpoint.hasFragment() || !(endpoint.path().isEmpty() || endpoint.path() == QLatin1String("/"))) {
        return std::nullopt;
    }
    const QString scheme = endpoint.scheme();
    const bool isSecure = scheme == QLatin1String("wss");
    // Plain text only where nothing leaves the machine.
    if (!isSecure && !(scheme == QLatin1String("ws") && CDPClient::isLoopbackHost(endpoint.host()))) {
        return std::nullopt;
    }
    QUrl base;
    base.setScheme(scheme);
    base.setHost(endpoint.host());
    base.setPort(endpoint.port());
    const QUrl url(base.toString(QUrl::FullyEncoded) + QString::fromLatin1(kEndpointPath) + QStringLiteral("?key=")
                       + apiKey,
                   QUrl::TolerantMode);
    if (!url.isValid() || url.scheme() != scheme || url.host() != endpoint.host() || url.port() != endpoint.port()
        || url.path() != QLatin1String(kEndpointPath)) {
        return std::nullopt;
    }
    return url;
}

void GeminiLiveClient::setOnEvent(std::function<void(const GeminiLiveEvent&)> onEvent)
{
    m_onEvent = std::move(onEvent);
}

// MARK: - Connecting

Task<void> GeminiLiveClient::connect(QString apiKey, QString systemInstruction, QString voiceName,
                                     GeminiLiveSetupProfile profile, QString model)
{
    Q_ASSERT(QThread::currentThread() == thread());
    bool hasSocketWithoutSetup = false;
    {
        StateLock lock(m_stateLock);
        if (m_isConnected && m_isSetupComplete) {
            lock.unlock();
            logLine(QStringLiteral("Already connected — ignoring connect()"));
            co_return;
        }
        hasSocketWithoutSetup = m_isConnected;
    }
    const auto url = webSocketUrl(m_endpoint, apiKey);
    if (!url) {
        throw clientError(invalidUrlCode, QStringLiteral("Invalid WebSocket URL"));
    }
    // A socket whose setup never completed (a failed send, a cancelled wait,
    // or a connect still waiting) must not pass for a connection: close it,
    // which ends a waiting connect with CancelledError, and start anew.
    if (hasSocketWithoutSetup) {
        disconnect();
    }

    m_keyForms = keyForms(apiKey, *url);
    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    socket->setSslConfiguration(m_sslConfiguration);
    // Left alone, the socket assembles a message of up to 2 GiB before it
    // hands it over. With these bounds it holds no more than the bound: a
    // frame whose header announces more, or frames that add up to more, end
    // the connection with code 1009 unread.
    socket->setMaxAllowedIncomingMessageSize(maxServerMessageBytes);
    socket->setMaxAllowedIncomingFrameSize(maxServerMessageBytes);
    const quint64 serial = ++m_lastSocketSerial;
    {
        StateLock lock(m_stateLock);
        m_webSocket = socket;
        m_webSocketSerial = serial;
        m_isConnected = true;
        m_wasIntentionallyDisconnected = false;
        m_lastCloseDescription.reset();
        m_socketRecord = SocketRecord{};
        m_socketRecord.serial = serial;
    }
    startReceiveLoop(socket, serial);
    socket->open(*url);
    logLine(QStringLiteral("WebSocket opened"));
    // The deadline covers the opening handshake too: a server that accepts
    // the connection and never answers must not hold `connect` for ever.
    const MonotonicTime deadline = m_clock.now() + setupTimeout;

    std::optional<QString> handle;
    {
        StateLock lock(m_stateLock);
        handle = currentResumptionHandle(lock);
    }
    if (handle) {
        logLine(QStringLiteral("Resuming previous session"));
    }
    logLine(QStringLiteral("setup profile: ") + profile.description());
    logLine(QStringLiteral("model: ") + model);
    OrderedJson setup = GeminiLiveSetupMessage::build(model, systemInstruction, voiceName, profile, handle);

    QPointer<GeminiLiveClient> self(this);
    Clock* clock = &m_clock;
    co_await waitForSetup(self, clock, serial, deadline, SetupStage::open);
    co_await self->sendJSON(std::move(setup));
    co_await waitForSetup(self, clock, serial, deadline, SetupStage::acknowledged);
}

Task<void> GeminiLiveClient::waitForSetup(QPointer<GeminiLiveClient> self, Clock* clock, quint64 serial,
                                          MonotonicTime deadline, SetupStage stage)
{
    for (;;) {
        if (!self) {
            throw CancelledError();
        }
        std::optional<SocketEnd> end;
        QString lossDescription;
        std::optional<QString> closeDescription;
        bool didCloseRefuseRequest = false;
        {
            StateLock lock(self->m_stateLock);
            const SocketRecord& record = self->m_socketRecord;
            if (record.serial != serial) {
                // Replaced by a later connect, which disconnected this one.
                end = SocketEnd::disconnected;
            } else if (record.didAcknowledgeSetup || (stage == SetupStage::open && record.isOpen)) {
                // Tested first: an acknowledgement followed at once by a close
                // is still a completed setup.
                co_return;
            } else {
                end = record.end;
                lossDescription = record.lossDescription;
                closeDescription = self->m_lastCloseDescription;
                didCloseRefuseRequest = record.didCloseRefuseRequest;
            }
        }
        if (end) {
            switch (*end) {
            case SocketEnd::closedByServer: {
                QString description = QStringLiteral("Gemini closed the connection during setup");
                if (closeDescription) {
                    description += QStringLiteral(": ") + *closeDescription;
                }
                throw clientError(didCloseRefuseRequest ? setupRefusedCode : setupClosedCode, description);
            }
            case SocketEnd::lost:
                throw clientError(setupConnectionLostCode,
                                  QStringLiteral("Lost the connection to Gemini during setup: ") + lossDescription);
            case SocketEnd::disconnected: throw CancelledError();
            }
        }
        if (clock->now() >= deadline) {
            self->disconnect();
            throw clientError(setupTimeoutCode, QStringLiteral("Setup timeout — no setupComplete after 10s"));
        }
        co_await waitForSignal(self.data(), &GeminiLiveClient::setupStateChanged, clock, deadline - clock->now());
    }
}

void GeminiLiveClient::disconnect()
{
    disconnectWith(SocketEnd::disconnected);
}

void GeminiLiveClient::disconnectWith(SocketEnd reason)
{
    Q_ASSERT(QThread::currentThread() == thread());
    QPointer<QWebSocket> socket;
    {
        StateLock lock(m_stateLock);
        socket = std::exchange(m_webSocket, nullptr);
        if (m_socketRecord.serial == m_webSocketSerial && !m_socketRecord.end) {
            m_socketRecord.end = reason;
        }
        m_webSocketSerial = 0;
        m_isConnected = false;
        m_isSetupComplete = false;
        m_wasIntentionallyDisconnected = true;
    }
    if (socket) {
        retire(socket);
    }
    logLine(QStringLiteral("WebSocket closed"));
    wakeSetupWaiters();
}

void GeminiLiveClient::retire(QWebSocket* socket)
{
    // Cut the old socket off first: nothing it says from now on reaches the
    // client. The close itself waits for the next loop turn, as this may run
    // inside one of the socket's own signals.
    QObject::disconnect(socket, nullptr, this, nullptr);
    QMetaObject::invokeMethod(
        socket,
        [socket] {
            if (socket->state() == QAbstractSocket::ConnectedState) {
                QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
                socket->close(QWebSocketProtocol::CloseCodeNormal);
            } else {
                socket->abort();
                socket->deleteLater();
            }
        },
        Qt::QueuedConnection);
}

void GeminiLiveClient::wakeSetupWaiters()
{
    QMetaObject::invokeMethod(this, &GeminiLiveClient::setupStateChanged, Qt::QueuedConnection);
}

// MARK: - Receiving

void GeminiLiveClient::startReceiveLoop(QWebSocket* socket, quint64 serial)
{
    QObject::connect(socket, &QWebSocket::connected, this, [this, serial] { markOpen(serial); });
    QObject::connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString& message) {
        // Every UTF-16 unit takes at least one byte of UTF-8: a text this long
        // is dropped before it is even converted.
        if (message.size() > maxServerMessageBytes) {
            dropOversizedMessage(message.size());
            return;
        }
        handleMessage(message.toUtf8());
    });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, this,
                     [this](const QByteArray& message) { handleMessage(message); });
    // The client cuts a socket off before closing it itself, so a close
    // reaching this slot came from the server's close frame. Qt reports code
    // 1000 after a bare drop too, so the frame is what tells them apart.
    QObject::connect(socket, &QWebSocket::aboutToClose, this, [this, serial] { markCloseFrameReceived(serial); });
    QObject::connect(socket, &QWebSocket::disconnected, this, [this, serial] { receiveLoopEnded(serial); });
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                     [this, serial](QAbstractSocket::SocketError) { receiveLoopEnded(serial); });
}

void GeminiLiveClient::markOpen(quint64 serial)
{
    {
        StateLock lock(m_stateLock);
        if (m_socketRecord.serial == serial) {
            m_socketRecord.isOpen = true;
        }
    }
    wakeSetupWaiters();
}

void GeminiLiveClient::markCloseFrameReceived(quint64 serial)
{
    StateLock lock(m_stateLock);
    if (m_socketRecord.serial == serial) {
        m_socketRecord.didReceiveCloseFrame = true;
    }
}

void GeminiLiveClient::receiveLoopEnded(quint64 serial)
{
    QPointer<QWebSocket> socket;
    bool didReceiveCloseFrame = false;
    bool wasDuringSetup = false;
    {
        StateLock lock(m_stateLock);
        if (m_webSocketSerial != serial || !m_webSocket) {
            return;
        }
        socket = m_webSocket;
        didReceiveCloseFrame = m_socketRecord.serial == serial && m_socketRecord.didReceiveCloseFrame;
        wasDuringSetup = m_socketRecord.serial == serial && !m_socketRecord.didAcknowledgeSetup;
    }

    std::optional<QString> closeDescription;
    const bool didCloseRefuseRequest =
        didReceiveCloseFrame && closeRefusesRequest(static_cast<int>(socket->closeCode()), socket->closeReason());
    if (didReceiveCloseFrame) {
        closeDescription = QStringLiteral("close %1").arg(static_cast<int>(socket->closeCode()));
        if (const QString reason = socket->closeReason(); !reason.isEmpty()) {
            *closeDescription += QStringLiteral(": ") + reason;
        }
        closeDescription = redacted(*closeDescription);
    }
    const QAbstractSocket::SocketError socketError = socket->error();
    // The socket's own text, where it has one (a refused handshake leaves the
    // error code unknown but says why in the text).
    QString errorText = socket->errorString();
    if (errorText.isEmpty() || errorText == QLatin1String("Unknown error")) {
        errorText = didReceiveCloseFrame ? QStringLiteral("The server closed the WebSocket")
                                         : QStringLiteral("The WebSocket connection was lost");
        // The socket closes with this code itself when a server message
        // passes the bound (the server may send it too): either way a
        // message was too big, and which side closed is not known.
        if (didReceiveCloseFrame && socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData) {
            errorText = QStringLiteral("A message on the WebSocket was larger than allowed (this client reads at "
                                       "most %1 bytes)")
                            .arg(maxServerMessageBytes);
        }
    }
    errorText = redacted(errorText);
    {
        StateLock lock(m_stateLock);
        m_lastCloseDescription = closeDescription;
        if (m_socketRecord.serial == serial && !m_socketRecord.end) {
            m_socketRecord.end = didReceiveCloseFrame ? SocketEnd::closedByServer : SocketEnd::lost;
            m_socketRecord.lossDescription = errorText;
            m_socketRecord.didCloseRefuseRequest = didCloseRefuseRequest;
        }
    }
    QString line = QStringLiteral("Unexpected disconnect: ") + errorText;
    if (closeDescription) {
        line += QStringLiteral(" — ") + *closeDescription;
    }
    logLine(line);
    GeminiLiveEvent event = GeminiLiveEvent::unexpectedDisconnect(
        std::make_exception_ptr(GenericError(QStringLiteral("QAbstractSocket"), errorText, socketError)));
    event.didCloseRefuseRequest = didCloseRefuseRequest;
    event.wasDuringSetup = wasDuringSetup;
    postEvent(std::move(event));
    disconnect();
}

bool GeminiLiveClient::closeRefusesRequest(int closeCode, const QString& closeReason)
{
    return closeCode == QWebSocketProtocol::CloseCodeWrongDatatype
        && !closeReason.contains(QLatin1String("location is not supported"), Qt::CaseInsensitive);
}

void GeminiLiveClient::dropOversizedMessage(qsizetype size)
{
    logLine(QStringLiteral("dropped a server message of at least %1 bytes — more than the %2 bytes any real message "
                           "needs")
                .arg(size)
                .arg(maxServerMessageBytes));
}

void GeminiLiveClient::handleMessage(const QByteArray& bytes)
{
    // Parsed and decoded on the main thread: a huge message would hold it
    // for seconds (the harness unanswered, tool calls taken late).
    if (bytes.size() > maxServerMessageBytes) {
        dropOversizedMessage(bytes.size());
        return;
    }
    const auto parsed = json::parseOrNull(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    if (!parsed || !parsed->is_object()) {
        logLine(QStringLiteral("Failed to parse message as JSON"));
        return;
    }
    const Json& message = *parsed;

    if (message.contains("setupComplete")) {
        {
            StateLock lock(m_stateLock);
            m_isSetupComplete = true;
            if (m_socketRecord.serial == m_webSocketSerial) {
                m_socketRecord.didAcknowledgeSetup = true;
            }
        }
        logLine(QStringLiteral("Setup complete"));
        postEvent(GeminiLiveEvent::simple(GeminiLiveEvent::Kind::setupComplete));
        wakeSetupWaiters();
        return;
    }
    if (const Json* content = member(message, "serverContent"); content && content->is_object()) {
        handleServerContent(*content);
        return;
    }
    if (const Json* toolCall = member(message, "toolCall"); toolCall && toolCall->is_object()) {
        if (const Json* calls = member(*toolCall, "functionCalls"); isListOfObjects(calls)) {
            for (const Json& call : *calls) {
                const QString id = stringMember(call, "id").value_or(QString());
                const QString name = stringMember(call, "name").value_or(QString());
                Json arguments = toolCallArguments(member(call, "args"));
                logLine(QStringLiteral("toolCall ") + name + QLatin1Char('(') + maskedArgumentsDescription(arguments)
                        + QStringLiteral(") id=") + id);
                postEvent(GeminiLiveEvent::toolCall(id, name, std::move(arguments)));
            }
            return;
        }
    }
    if (const Json* cancellation = member(message, "toolCallCancellation"); cancellation && cancellation->is_object()) {
        QStringList ids;
        if (const Json* list = member(*cancellation, "ids"); list && list->is_array()) {
            for (const Json& id : *list) {
                if (!id.is_string()) {
                    ids.clear();
                    break;
                }
                ids.append(QString::fromStdString(id.get_ref<const std::string&>()));
            }
        }
        logLine(QStringLiteral("toolCallCancellation ids=") + listDescription(ids));
        postEvent(GeminiLiveEvent::toolCallCancellation(ids));
        return;
    }
    if (const Json* goAway = member(message, "goAway"); goAway && goAway->is_object()) {
        const auto seconds = parseGoAwayTimeLeft(member(*goAway, "timeLeft"));
        logLine(QStringLiteral("Server signaled goAway (time left: ")
                + (seconds ? text::formatShortest(*seconds) + QLatin1Char('s') : QStringLiteral("unknown"))
                + QLatin1Char(')'));
        postEvent(GeminiLiveEvent::goAway(seconds));
        return;
    }
    if (const Json* update = member(message, "sessionResumptionUpdate"); update && update->is_object()) {
        const Json* resumable = member(*update, "resumable");
        if (resumable && resumable->is_boolean() && !resumable->get<bool>()) {
            return;
        }
        if (const auto handle = stringMember(*update, "newHandle"); handle && !handle->isEmpty()) {
            StateLock lock(m_stateLock);
            m_sessionResumptionHandle = *handle;
            m_sessionResumptionHandleUpdatedAt = m_clock.wallNow();
        }
        return;
    }
    logLine(QStringLiteral("Unhandled message: ") + listDescription(sortedTopLevelKeys(message)));
}

void GeminiLiveClient::handleAudioChunk(const std::string& encoded)
{
    // Checked before decoding; four base64 characters carry three bytes.
    const auto decodedSize = static_cast<qsizetype>(encoded.size() / 4 * 3);
    if (decodedSize > maxAudioChunkBytes) {
        logLine(QStringLiteral("refused an audio chunk of about %1 bytes — more than the %2 bytes of speech one chunk "
                               "may carry")
                    .arg(decodedSize)
                    .arg(maxAudioChunkBytes));
        return;
    }
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromRawData(encoded.data(), qsizetype(encoded.size())),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return;
    }
    if (!m_hasLoggedAudioForCurrentModelTurn) {
        m_hasLoggedAudioForCurrentModelTurn = true;
        logLine(QStringLiteral("model started sending audio"));
    }
    postEvent(GeminiLiveEvent::audioChunk(std::move(*decoded)));
}

void GeminiLiveClient::handleServerContent(const json::Json& content)
{
    QStringList unknownKeys;
    for (const QString& key : sortedTopLevelKeys(content)) {
        if (!knownServerContentKeys().contains(key)) {
            unknownKeys.append(key);
        }
    }
    if (!unknownKeys.isEmpty()) {
        logLine(QStringLiteral("serverContent also carried: ") + listDescription(unknownKeys));
    }

    if (const Json* turn = member(content, "modelTurn"); turn && turn->is_object()) {
        if (const Json* parts = member(*turn, "parts"); isListOfObjects(parts)) {
            for (const Json& part : *parts) {
                if (const Json* inlineData = member(part, "inlineData"); inlineData && inlineData->is_object()) {
                    const auto mimeType = stringMember(*inlineData, "mimeType");
                    const Json* encoded = member(*inlineData, "data");
                    if (mimeType && mimeType->startsWith(QLatin1String("audio/pcm")) && encoded
                        && encoded->is_string()) {
                        handleAudioChunk(encoded->get_ref<const std::string&>());
                    }
                }
                if (const auto partText = stringMember(part, "text"); partText && !partText->isEmpty()) {
                    const Json* thought = member(part, "thought");
                    const bool isThought = thought && thought->is_boolean() && thought->get<bool>();
                    logLine(QStringLiteral("model ") + (isThought ? QStringLiteral("thought") : QStringLiteral("text"))
                            + QStringLiteral(" part (") + QString::number(text::graphemeCount(*partText))
                            + QStringLiteral(" characters): ") + text::graphemePrefix(*partText, 160));
                    postEvent(GeminiLiveEvent::simple(GeminiLiveEvent::Kind::modelProgress));
                }
                if (const Json* call = member(part, "functionCall"); call && call->is_object()) {
                    const QString id = stringMember(*call, "id").value_or(QString());
                    const QString name = stringMember(*call, "name").value_or(QString());
                    Json arguments = toolCallArguments(member(*call, "args"));
                    logLine(QStringLiteral("inline functionCall ") + name + QLatin1Char('(')
                            + maskedArgumentsDescription(arguments) + QStringLiteral(") id=") + id);
                    postEvent(GeminiLiveEvent::toolCall(id, name, std::move(arguments)));
                }
            }
        }
    }
    for (const auto& [key, kind] : {std::pair{"inputTranscription", GeminiLiveEvent::Kind::inputTranscript},
                                    std::pair{"outputTranscription", GeminiLiveEvent::Kind::outputTranscript}}) {
        if (const Json* transcription = member(content, key); transcription && transcription->is_object()) {
            if (const auto transcript = stringMember(*transcription, "text")) {
                postEvent(GeminiLiveEvent::withText(kind, *transcript));
            }
        }
    }
    if (isTrue(member(content, "interrupted"))) {
        m_hasLoggedAudioForCurrentModelTurn = false;
        postEvent(GeminiLiveEvent::simple(GeminiLiveEvent::Kind::interrupted));
    }
    if (const auto status = stringMember(content, "interactionStatus")) {
        postEvent(GeminiLiveEvent::withText(GeminiLiveEvent::Kind::interactionStatus, *status));
    }
    for (const char* key : {"turnCompleteReason", "finishReason"}) {
        const auto reason = stringMember(content, key);
        if (!reason) {
            continue;
        }
        const QString upper = text::uppercased(*reason);
        if (upper.contains(QLatin1String("MALFORMED")) || upper.contains(QLatin1String("UNEXPECTED_TOOL_CALL"))) {
            logLine(QStringLiteral("the model's tool call could not be read (") + *reason + QLatin1Char(')'));
            postEvent(GeminiLiveEvent::withText(GeminiLiveEvent::Kind::malformedFunctionCall, *reason));
        }
    }
    if (isTrue(member(content, "turnComplete"))) {
        m_hasLoggedAudioForCurrentModelTurn = false;
        postEvent(GeminiLiveEvent::simple(GeminiLiveEvent::Kind::turnComplete));
    }
}

void GeminiLiveClient::postEvent(GeminiLiveEvent event)
{
    // Queued: the listener runs after the frame handler has returned, in the
    // order the events were raised, and never after the client is gone.
    QMetaObject::invokeMethod(
        this,
        [this, event = std::move(event)] {
            if (auto onEvent = m_onEvent) {
                onEvent(event);
            }
        },
        Qt::QueuedConnection);
}

// MARK: - Sending

bool GeminiLiveClient::isSetupComplete(const StateLock& lock) const
{
    Q_ASSERT(lock.owns_lock() && lock.mutex() == &m_stateLock);
    Q_UNUSED(lock);
    return m_isSetupComplete;
}

void GeminiLiveClient::enqueueOutboundMessage(const StateLock& lock, json::OrderedJson message, SendOutcome onOutcome)
{
    Q_ASSERT(lock.owns_lock() && lock.mutex() == &m_stateLock);
    Q_UNUSED(lock);
    m_outboundSendChain.push_back({m_webSocketSerial, std::move(message), std::move(onOutcome)});
    if (!m_isSendChainScheduled) {
        m_isSendChainScheduled = true;
        QMetaObject::invokeMethod(
            this, [this] { m_tasks.spawn(&GeminiLiveClient::runSendChain, QPointer<GeminiLiveClient>(this)); },
            Qt::QueuedConnection);
    }
}

Task<void> GeminiLiveClient::runSendChain(QPointer<GeminiLiveClient> self)
{
    // One message at a time, in the order queued.
    for (;;) {
        if (!self) {
            co_return;
        }
        OutboundMessage next;
        quint64 currentSerial = 0;
        bool hasSocket = false;
        {
            StateLock lock(self->m_stateLock);
            if (self->m_outboundSendChain.empty()) {
                self->m_isSendChainScheduled = false;
                co_return;
            }
            next = std::move(self->m_outboundSendChain.front());
            self->m_outboundSendChain.pop_front();
            currentSerial = self->m_webSocketSerial;
            hasSocket = !self->m_webSocket.isNull();
        }
        const auto tell = [&next](const std::optional<QString>& dropReason) {
            if (next.onOutcome) {
                next.onOutcome(dropReason);
            }
        };
        // A message queued for an earlier socket belongs to that connection
        // and is dropped without a line of its own; only its sender learns.
        if (next.socketSerial != currentSerial || !hasSocket) {
            tell(next.socketSerial != currentSerial && currentSerial != 0 ? QStringLiteral("connection was replaced")
                                                                          : QStringLiteral("no live connection"));
            continue;
        }
        std::exception_ptr failure;
        bool wasHandedOver = false;
        try {
            wasHandedOver = co_await self->sendJSON(next.message);
        } catch (const CancelledError&) {
            throw;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) {
            co_return;
        }
        if (failure) {
            self->handleSendFailure(next.socketSerial, next.message, failure);
            tell(self->redacted(localizedDescription(failure)));
        } else if (!wasHandedOver) {
            tell(QStringLiteral("not valid JSON"));
        } else {
            tell(std::nullopt);
        }
    }
}

void GeminiLiveClient::handleSendFailure(quint64 capturedSerial, const json::OrderedJson& message,
                                         std::exception_ptr error)
{
    const QString keys = sortedTopLevelKeys(message).join(QLatin1Char(','));
    const QString description = redacted(localizedDescription(error));
    bool isLoss = false;
    {
        StateLock lock(m_stateLock);
        if (m_webSocket && capturedSerial != 0 && m_webSocketSerial == capturedSerial
            && !m_wasIntentionallyDisconnected) {
            isLoss = true;
            if (m_socketRecord.serial == capturedSerial && !m_socketRecord.end) {
                m_socketRecord.end = SocketEnd::lost;
                m_socketRecord.lossDescription = description;
            }
        }
    }
    if (!isLoss) {
        logLine(QStringLiteral("dropped ") + keys + QStringLiteral(" on a closed connection"));
        return;
    }
    logLine(QStringLiteral("✗ sending ") + keys + QStringLiteral(" failed: ") + description
            + QStringLiteral(" — treating the connection as lost"));
    postEvent(GeminiLiveEvent::unexpectedDisconnect(error));
    disconnect();
}

Task<bool> GeminiLiveClient::sendJSON(json::OrderedJson message)
{
    Q_ASSERT(QThread::currentThread() == thread());
    QPointer<QWebSocket> socket;
    {
        StateLock lock(m_stateLock);
        socket = m_webSocket;
    }
    if (!socket) {
        co_return false;
    }
    if (!message.is_object() || !isValidJsonValue(message)) {
        logLine(QStringLiteral("✗ refusing to send a message that is not valid JSON: ")
                + listDescription(sortedTopLevelKeys(message)));
        co_return false;
    }
    std::string text;
    try {
        text = message.dump(-1, ' ', false, OrderedJson::error_handler_t::strict);
    } catch (const OrderedJson::type_error& error) {
        if (error.id == 316) {  // a text that is not UTF-8
            throw clientError(jsonNotUtf8Code, QStringLiteral("Failed to encode JSON as UTF-8"));
        }
        throw GenericError(QStringLiteral("JSONSerialization"), QString::fromUtf8(error.what()));
    }
    const QString frame = QString::fromStdString(text);
    const qint64 written =
        socket->state() == QAbstractSocket::ConnectedState ? socket->sendTextMessage(frame) : qint64(0);
    if (written < static_cast<qint64>(text.size())) {
        QString detail = QStringLiteral("The WebSocket did not take the message");
        if (socket && socket->error() != QAbstractSocket::UnknownSocketError) {
            detail += QStringLiteral(": ") + socket->errorString();
        }
        throw GenericError(QStringLiteral("QWebSocket"), redacted(detail));
    }
    co_return true;
}

void GeminiLiveClient::sendRealtimeText(const QString& text)
{
    OrderedJson message = OrderedJson::object();
    message["realtimeInput"] = {{"text", text.toStdString()}};
    StateLock lock(m_stateLock);
    if (m_isSetupComplete) {
        enqueueOutboundMessage(lock, std::move(message));
    }
}

void GeminiLiveClient::sendClientContent(const QString& text, const std::optional<QByteArray>& jpegData)
{
    OrderedJson parts = OrderedJson::array();
    if (jpegData) {
        OrderedJson inlineData = OrderedJson::object();
        inlineData["mimeType"] = "image/jpeg";
        inlineData["data"] = jpegData->toBase64().toStdString();
        OrderedJson imagePart = OrderedJson::object();
        imagePart["inlineData"] = std::move(inlineData);
        parts.push_back(std::move(imagePart));
    }
    OrderedJson textPart = OrderedJson::object();
    textPart["text"] = text.toStdString();
    parts.push_back(std::move(textPart));
    OrderedJson turn = OrderedJson::object();
    turn["role"] = "user";
    turn["parts"] = std::move(parts);
    OrderedJson content = OrderedJson::object();
    content["turns"] = OrderedJson::array({std::move(turn)});
    content["turnComplete"] = true;
    OrderedJson message = OrderedJson::object();
    message["clientContent"] = std::move(content);
    StateLock lock(m_stateLock);
    if (m_isSetupComplete) {
        enqueueOutboundMessage(lock, std::move(message));
    }
}

void GeminiLiveClient::sendToolResponse(const QString& callId, const QString& name, const json::OrderedJson& response,
                                        std::optional<ToolResponseScheduling> scheduling, SendOutcome onOutcome)
{
    OrderedJson functionResponse = OrderedJson::object();
    functionResponse["id"] = callId.toStdString();
    functionResponse["name"] = name.toStdString();
    functionResponse["response"] = jsonSafeValue(response);
    if (scheduling) {
        functionResponse["scheduling"] = schedulingValue(*scheduling);
    }
    OrderedJson toolResponse = OrderedJson::object();
    toolResponse["functionResponses"] = OrderedJson::array({std::move(functionResponse)});
    OrderedJson message = OrderedJson::object();
    message["toolResponse"] = std::move(toolResponse);
    {
        StateLock lock(m_stateLock);
        if (m_isSetupComplete) {
            enqueueOutboundMessage(lock, std::move(message), std::move(onOutcome));
            return;
        }
    }
    if (onOutcome) {
        onOutcome(QStringLiteral("no live connection"));
    }
}

// MARK: - Resumption and state

std::optional<QString> GeminiLiveClient::currentResumptionHandle(const StateLock& lock) const
{
    Q_ASSERT(lock.owns_lock() && lock.mutex() == &m_stateLock);
    Q_UNUSED(lock);
    if (!m_sessionResumptionHandle || !m_sessionResumptionHandleUpdatedAt) {
        return std::nullopt;
    }
    const qint64 ageMilliseconds = m_sessionResumptionHandleUpdatedAt->msecsTo(m_clock.wallNow());
    if (ageMilliseconds >= std::chrono::duration_cast<std::chrono::milliseconds>(resumptionHandleLifetime).count()) {
        return std::nullopt;
    }
    return m_sessionResumptionHandle;
}

std::optional<QString> GeminiLiveClient::sessionResumptionHandle(const StateLock& lock) const
{
    Q_ASSERT(lock.owns_lock() && lock.mutex() == &m_stateLock);
    Q_UNUSED(lock);
    return m_sessionResumptionHandle;
}

std::optional<QDateTime> GeminiLiveClient::sessionResumptionHandleUpdatedAt(const StateLock& lock) const
{
    Q_ASSERT(lock.owns_lock() && lock.mutex() == &m_stateLock);
    Q_UNUSED(lock);
    return m_sessionResumptionHandleUpdatedAt;
}

void GeminiLiveClient::setSessionResumptionHandle(const StateLock& lock, std::optional<QString> handle,
                                                  std::optional<QDateTime> updatedAt)
{
    Q_ASSERT(lock.owns_lock() && lock.mutex() == &m_stateLock);
    Q_UNUSED(lock);
    m_sessionResumptionHandle = std::move(handle);
    m_sessionResumptionHandleUpdatedAt = std::move(updatedAt);
}

bool GeminiLiveClient::hasFreshResumptionHandle() const
{
    StateLock lock(m_stateLock);
    return currentResumptionHandle(lock).has_value();
}

bool GeminiLiveClient::isConnected() const
{
    StateLock lock(m_stateLock);
    return m_isConnected;
}

bool GeminiLiveClient::wasIntentionallyDisconnected() const
{
    StateLock lock(m_stateLock);
    return m_wasIntentionallyDisconnected;
}

std::optional<QString> GeminiLiveClient::lastCloseDescription() const
{
    StateLock lock(m_stateLock);
    return m_lastCloseDescription;
}

QString GeminiLiveClient::redacted(const QString& text) const
{
    QString result = text;
    for (const QString& form : m_keyForms) {
        result.replace(form, QString::fromLatin1(kRedactedKeyText));
    }
    return redactSensitiveText(result);
}

// MARK: - Helpers

json::OrderedJson GeminiLiveClient::jsonSafeValue(const json::OrderedJson& value)
{
    if (value.is_number_float() && !std::isfinite(value.get<double>())) {
        return nullptr;
    }
    if (value.is_object()) {
        OrderedJson safe = OrderedJson::object();
        for (const auto& [key, child] : value.items()) {
            safe[key] = jsonSafeValue(child);
        }
        return safe;
    }
    if (value.is_array()) {
        OrderedJson safe = OrderedJson::array();
        for (const OrderedJson& element : value) {
            safe.push_back(jsonSafeValue(element));
        }
        return safe;
    }
    return value;
}

std::optional<double> GeminiLiveClient::parseGoAwayTimeLeft(const json::Json* value)
{
    if (!value) {
        return std::nullopt;
    }
    if (value->is_number()) {
        const double seconds = value->get<double>();
        return std::isfinite(seconds) ? std::optional<double>(seconds) : std::nullopt;
    }
    if (!value->is_string()) {
        return std::nullopt;
    }
    QString text = QString::fromStdString(value->get_ref<const std::string&>());
    if (text.endsWith(QLatin1Char('s'))) {
        text.chop(1);
    }
    return text::parseDecimal(text);
}

json::Json GeminiLiveClient::toolCallArguments(const json::Json* value)
{
    if (value && value->is_object()) {
        return *value;
    }
    if (value && value->is_string()) {
        if (auto parsed = json::parseOrNull(value->get_ref<const std::string&>()); parsed && parsed->is_object()) {
            return *parsed;
        }
    }
    return Json::object();
}

QString GeminiLiveClient::maskedArgumentsDescription(const json::Json& arguments)
{
    return QString::fromStdString(json::encodeCompact(maskedTypedValues(arguments, false)));
}

}  // namespace diruzu
