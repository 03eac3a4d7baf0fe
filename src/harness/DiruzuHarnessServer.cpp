#include "harness/DiruzuHarnessServer.h"

#include "core/Console.h"
#include "harness/HarnessConnection.h"
#include "harness/HarnessContract.h"
#include "harness/HarnessBackend.h"
#include "harness/HarnessRequestRecords.h"

#include <QHostAddress>
#include <QTcpServer>

namespace diruzu {

// Hands each accepted descriptor over untouched: the connection reads and
// writes it itself.
class HarnessListener final : public QTcpServer {
    Q_OBJECT

public:
    using QTcpServer::QTcpServer;

signals:
    void descriptorAccepted(int descriptor);

protected:
    void incomingConnection(qintptr descriptor) override { emit descriptorAccepted(static_cast<int>(descriptor)); }
};

namespace {

const QString kGet = QStringLiteral("GET");
const QString kPost = QStringLiteral("POST");

HarnessHTTPResponse routerAnswer(const json::OrderedJson& body, int statusCode, const QString& statusText)
{
    return HarnessHTTPResponse::make(harnesshttp::routerBody(body), statusCode, statusText);
}

HarnessHTTPResponse notFound()
{
    return routerAnswer({{"ok", false}, {"reason", "not_found"}}, 404, QStringLiteral("Not Found"));
}

HarnessHTTPResponse badRequest(const char* reason, const QString& message)
{
    return routerAnswer({{"ok", false}, {"reason", reason}, {"message", json::toStd(message)}}, 400,
                        QStringLiteral("Bad Request"));
}

Task<HarnessHTTPResponse> ready(HarnessHTTPResponse response)
{
    co_return response;
}

bool oneOf(const QString& path, std::initializer_list<const char*> paths)
{
    for (const char* candidate : paths) {
        if (path == QLatin1String(candidate)) {
            return true;
        }
    }
    return false;
}

QString errorText(const std::exception& error)
{
    if (const auto* decodeError = dynamic_cast<const json::JsonDecodeError*>(&error)) {
        return decodeError->errorDescription().value_or(decodeError->selfDescription());
    }
    return QString::fromUtf8(error.what());
}

}  // namespace

DiruzuHarnessServer::DiruzuHarnessServer(HarnessBackend& engine, int port, ActivityReporter activityReporter,
                                         Clock& clock, EventRecorder& recorder, QObject* parent)
    : QObject(parent), m_engine(engine),
      m_port(port >= 0 && port <= 65535 ? static_cast<std::uint16_t>(port) : kDefaultPort),
      m_activityReporter(std::move(activityReporter)), m_clock(clock), m_recorder(recorder)
{
}

DiruzuHarnessServer::~DiruzuHarnessServer()
{
    cancelListenerTimers();
    for (auto& [id, waiting] : m_waiting) {
        m_clock.cancelTimer(waiting.deadline);
    }
    m_routes.clear();
}

bool DiruzuHarnessServer::isListening() const
{
    return m_listener && m_listener->isListening();
}

std::uint16_t DiruzuHarnessServer::listeningPort() const
{
    return isListening() ? m_listener->serverPort() : 0;
}

void DiruzuHarnessServer::record(const QString& name, const QString& status, const std::optional<QString>& message,
                                 EventMetadata extra)
{
    extra.insert(QStringLiteral("port"), QString::number(m_port));
    m_recorder.record(QStringLiteral("harness"), name, status, message, extra);
}

void DiruzuHarnessServer::recordRequestEvent(const QString& name, const QString& status,
                                             const std::optional<QString>& message, const EventMetadata& metadata)
{
    m_recorder.record(QStringLiteral("harness"), name, status, message, metadata);
}

// ---- listener life

void DiruzuHarnessServer::start()
{
    if (m_listener) {
        return;
    }
    record(QStringLiteral("listener_start"), QStringLiteral("started"));
    auto listener = std::make_unique<HarnessListener>();
    // Only IPv4 loopback is bound: other addresses of the machine are not served.
    // Room for a burst of clients connecting at once (the default is 50),
    // so that a flood of them does not make a real client's connection wait
    // for the network's retry.
    listener->setListenBacklogSize(kListenBacklog);
    if (!listener->listen(QHostAddress(QHostAddress::LocalHost), m_port)) {
        const QString description = listener->errorString();
        console::writeLine(QStringLiteral("[Harness] failed to start local harness: ") + description);
        record(QStringLiteral("listener_start"), QStringLiteral("failed"), description);
        scheduleRestart();
        return;
    }
    m_intentionallyStopped = false;
    m_listenerReady = false;
    m_servedPort = listener->serverPort();
    m_listener = std::move(listener);
    connect(m_listener.get(), &HarnessListener::descriptorAccepted, this, &DiruzuHarnessServer::acceptConnection);
    // The listener reports ready from the event loop, as a listener's state
    // changes arrive.
    QPointer<HarnessListener> reported(m_listener.get());
    QMetaObject::invokeMethod(
        this,
        [this, reported] {
            if (reported) {
                handleReady(reported.data());
            }
        },
        Qt::QueuedConnection);
    scheduleStartupCheck(m_listener.get());
}

void DiruzuHarnessServer::handleReady(HarnessListener* listener)
{
    Q_UNUSED(listener);
    m_listenerReady = true;
    m_restartAttempts = 0;
    console::writeLine(QStringLiteral("[Harness] Diruzu local harness listening on http://127.0.0.1:%1").arg(m_port));
    record(QStringLiteral("listener_ready"), QStringLiteral("ok"));
}

void DiruzuHarnessServer::scheduleStartupCheck(HarnessListener* listener)
{
    if (m_startupTimer) {
        m_clock.cancelTimer(*m_startupTimer);
    }
    QPointer<DiruzuHarnessServer> self(this);
    QPointer<HarnessListener> checked(listener);
    m_startupTimer = m_clock.scheduleAt(saturatingAdd(m_clock.now(), kStartupWindow), [self, checked] {
        if (self) {
            self->m_startupTimer.reset();
            self->checkListenerStartup(checked.data());
        }
    });
}

void DiruzuHarnessServer::checkListenerStartup(HarnessListener* listener)
{
    if (!listener || m_listener.get() != listener || m_listenerReady || m_intentionallyStopped) {
        return;
    }
    console::writeLine(QStringLiteral("[Harness] local harness did not become ready; restarting"));
    record(QStringLiteral("listener_startup_check"), QStringLiteral("warning"),
           QStringLiteral("Listener did not become ready within the startup window."));
    m_listener->close();
    m_listener.reset();
    scheduleRestart();
}

void DiruzuHarnessServer::scheduleRestart()
{
    if (m_restartAttempts >= kMaximumRestartAttempts) {
        console::writeLine(QStringLiteral("[Harness] local harness restart limit reached"));
        record(QStringLiteral("listener_restart"), QStringLiteral("failed"), QStringLiteral("Restart limit reached."),
               {{QStringLiteral("attempts"), QString::number(m_restartAttempts)}});
        return;
    }
    const int attempt = ++m_restartAttempts;
    QPointer<DiruzuHarnessServer> self(this);
    auto timer = std::make_shared<Clock::TimerId>(0);
    *timer = m_clock.scheduleAt(saturatingAdd(m_clock.now(), kRestartDelay), [self, attempt, timer] {
        if (self) {
            self->m_restartTimers.erase(*timer);
            self->retryStart(attempt);
        }
    });
    m_restartTimers.emplace(*timer, true);
}

void DiruzuHarnessServer::retryStart(int attempt)
{
    if (m_listener) {
        return;
    }
    console::writeLine(QStringLiteral("[Harness] retrying local harness start (attempt %1)").arg(attempt));
    record(QStringLiteral("listener_restart"), QStringLiteral("started"), std::nullopt,
           {{QStringLiteral("attempt"), QString::number(attempt)}});
    start();
}

void DiruzuHarnessServer::cancelListenerTimers()
{
    if (m_startupTimer) {
        m_clock.cancelTimer(*m_startupTimer);
        m_startupTimer.reset();
    }
    for (const auto& [timer, pending] : m_restartTimers) {
        m_clock.cancelTimer(timer);
    }
    m_restartTimers.clear();
}

void DiruzuHarnessServer::stop()
{
    m_intentionallyStopped = true;
    m_listenerReady = false;
    // Once termination has begun nothing may reopen the port.
    cancelListenerTimers();
    if (m_listener) {
        m_listener->close();
        m_listener.reset();
    }
    record(QStringLiteral("listener_stop"), QStringLiteral("ok"));
}

// ---- connections

void DiruzuHarnessServer::acceptConnection(int descriptor)
{
    if (m_waiting.size() >= kMaximumWaitingConnections) {
        closeIncomplete(m_waiting.begin()->first,
                        QStringLiteral("[Harness] closed the oldest of %1 connections waiting for a complete request")
                            .arg(kMaximumWaitingConnections));
    }
    const std::uint64_t id = m_nextConnectionID++;
    auto* connection = new HarnessConnection(descriptor, this);
    connect(connection, &HarnessConnection::closed, connection, &QObject::deleteLater);
    WaitingConnection& waiting = m_waiting[id];
    waiting.connection = connection;
    QPointer<DiruzuHarnessServer> self(this);
    waiting.deadline = m_clock.scheduleAt(saturatingAdd(m_clock.now(), kIncompleteRequestTimeout), [self, id] {
        if (!self || !self->m_waiting.contains(id)) {
            return;
        }
        self->m_waiting[id].deadline = 0;
        // What arrived but was not read yet counts: a main thread busy
        // elsewhere must not cost a client its request.
        if (self->receive(id, true) == ReadOutcome::waiting) {
            self->closeIncomplete(
                id, QStringLiteral("[Harness] closed a connection without a complete request after 30 seconds"));
        }
    });
    connect(connection, &HarnessConnection::readable, this, [this, id] { receive(id, false); });
    receive(id, false);
}

DiruzuHarnessServer::ReadOutcome DiruzuHarnessServer::receive(std::uint64_t id, bool everythingWaiting)
{
    auto found = m_waiting.find(id);
    if (found == m_waiting.end()) {
        return ReadOutcome::dropped;
    }
    WaitingConnection& waiting = found->second;
    for (bool first = true; waiting.connection; first = false) {
        // One read per turn of the event loop (the connection announces
        // itself again while bytes wait), so that a client sending fast
        // cannot hold the main thread, the listener and the other clients.
        if (!first && !everythingWaiting) {
            return ReadOutcome::waiting;
        }
        // While the header block is still open, no more is read than can
        // decide it: a flood of endless headers then costs each connection
        // one header block's worth, not a full read per turn.
        const qsizetype maximum = waiting.scan.headerComplete()
            ? kMaximumReadBytes
            : std::clamp<qsizetype>(kMaximumHeaderBytes + HarnessRequestScan::kTerminatorBytes - waiting.buffer.size(),
                                    1, kMaximumReadBytes);
        std::optional<HarnessConnection::Read> read = waiting.connection->readAppending(waiting.buffer, maximum);
        if (!read) {
            return ReadOutcome::waiting;
        }
        if (read->error) {
            console::writeLine(QStringLiteral("[Harness] receive failed: ") + *read->error);
            recordRequestEvent(QStringLiteral("receive"), QStringLiteral("failed"), read->error, {});
            dropWaiting(id);
            return ReadOutcome::dropped;
        }
        m_waitingBytes += read->count;
        if (waiting.buffer.size() > kMaximumRequestBytes) {
            console::writeLine(
                QStringLiteral("[Harness] dropped a request larger than %1 bytes").arg(kMaximumRequestBytes));
            dropWaiting(id);
            return ReadOutcome::dropped;
        }
        const HarnessRequestScan::State state = waiting.scan.advance(waiting.buffer);
        if (state == HarnessRequestScan::State::headerTooLarge) {
            refuseLargeHeader(id);
            return ReadOutcome::dropped;
        }
        if (read->peerFinished || state == HarnessRequestScan::State::complete) {
            startRoute(id);
            return ReadOutcome::routed;
        }
        if (m_waitingBytes > kMaximumWaitingBytes) {
            closeOldestBeyondBudget();
            if (!m_waiting.contains(id)) {
                return ReadOutcome::dropped;
            }
        }
    }
    dropWaiting(id);
    return ReadOutcome::dropped;
}

void DiruzuHarnessServer::refuseLargeHeader(std::uint64_t id)
{
    console::writeLine(QStringLiteral("[Harness] refused a request whose header block is larger than %1 bytes")
                           .arg(kMaximumHeaderBytes));
    WaitingConnection waiting = takeWaiting(m_waiting.find(id));
    if (waiting.connection) {
        // Bytes that already arrived are read and dropped (one read's worth):
        // closing with unread bytes resets the connection, and the client
        // would lose the reply.
        // Into one buffer kept for the purpose: a fresh one per refusal
        // costs a large allocation, and growing the request's own a copy.
        m_discarded.resize(0);
        waiting.connection->readAppending(m_discarded, kMaximumReadBytes);
        const QString message =
            QStringLiteral("The request's header block is larger than %1 bytes.").arg(kMaximumHeaderBytes);
        waiting.connection->sendFinal(
            routerAnswer({{"ok", false}, {"reason", "header_too_large"}, {"message", json::toStd(message)}}, 431,
                         QStringLiteral("Request Header Fields Too Large"))
                .data);
    }
}

void DiruzuHarnessServer::closeOldestBeyondBudget()
{
    while (m_waitingBytes > kMaximumWaitingBytes && !m_waiting.empty()) {
        closeIncomplete(
            m_waiting.begin()->first,
            QStringLiteral("[Harness] closed the oldest connection waiting for a complete request: together they "
                           "held more than %1 bytes")
                .arg(kMaximumWaitingBytes));
    }
}

void DiruzuHarnessServer::closeIncomplete(std::uint64_t id, const QString& consoleLine)
{
    console::writeLine(consoleLine);
    dropWaiting(id);
}

DiruzuHarnessServer::WaitingConnection
DiruzuHarnessServer::takeWaiting(std::map<std::uint64_t, WaitingConnection>::iterator found)
{
    WaitingConnection waiting = std::move(found->second);
    m_waiting.erase(found);
    m_waitingBytes -= waiting.buffer.size();
    if (waiting.deadline) {
        m_clock.cancelTimer(waiting.deadline);
    }
    return waiting;
}

void DiruzuHarnessServer::dropWaiting(std::uint64_t id)
{
    auto found = m_waiting.find(id);
    if (found == m_waiting.end()) {
        return;
    }
    WaitingConnection waiting = takeWaiting(found);
    if (waiting.connection) {
        waiting.connection->cancel();
    }
}

void DiruzuHarnessServer::startRoute(std::uint64_t id)
{
    WaitingConnection waiting = takeWaiting(m_waiting.find(id));
    waiting.connection->stopReading();
    // A routed request is never timed out: the engine may take its time.
    m_routes.spawn(&DiruzuHarnessServer::route, this, std::move(waiting.buffer), waiting.connection);
}

// ---- routing

void DiruzuHarnessServer::report(const QString& caption)
{
    if (m_activityReporter) {
        m_activityReporter(caption);
    }
}

Task<void> DiruzuHarnessServer::route(QByteArray bytes, QPointer<HarnessConnection> connection)
{
    const HarnessHTTPRequest request = HarnessHTTPRequest::parse(bytes);
    bytes.clear();
    recordRequestEvent(QStringLiteral("request"), QStringLiteral("received"), std::nullopt,
                       {{QStringLiteral("method"), request.method},
                        {QStringLiteral("path"), request.path},
                        {QStringLiteral("body_bytes"), QString::number(request.body.size())}});
    if (const std::optional<QString> reason = harnesshttp::untrustedOriginReason(request, m_servedPort)) {
        // The reason escapes the header values it quotes.
        console::writeLine(
            QStringLiteral("[Harness] refused %1 %2: %3")
                .arg(harnesshttp::escapedForLine(request.method), harnesshttp::escapedForLine(request.path), *reason));
        recordRequestEvent(QStringLiteral("request"), QStringLiteral("refused"), reason,
                           {{QStringLiteral("method"), request.method}, {QStringLiteral("path"), request.path}});
        const HarnessHTTPResponse refusal =
            routerAnswer({{"ok", false}, {"reason", "untrusted_origin"}, {"message", json::toStd(*reason)}}, 403,
                         QStringLiteral("Forbidden"));
        sendResponse(request, refusal, connection.data(), false);
        co_return;
    }
    const HarnessHTTPResponse response = co_await answer(request);
    sendResponse(request, response, connection.data(), true);
}

Task<HarnessHTTPResponse> DiruzuHarnessServer::answer(HarnessHTTPRequest request)
{
    const QString& method = request.method;
    const QString& path = request.path;
    const bool get = method == kGet;
    const bool post = method == kPost;
    if (get && oneOf(path, {"/health", "/v1/health"})) {
        co_return routerAnswer({{"ok", true}, {"service", "diruzu-harness"}}, 200, QStringLiteral("OK"));
    }
    if (get && path == QLatin1String("/v1/capabilities")) {
        report(QStringLiteral("Diruzu checking Diruzu capabilities"));
        co_return routerAnswer(harnesscontract::capabilityDocument(), 200, QStringLiteral("OK"));
    }
    if (get && oneOf(path, {"/v1/agent-contract", "/v1/agent_contract"})) {
        report(QStringLiteral("Diruzu reading Diruzu agent contract"));
        co_return harnesshttp::jsonResponse(harnesscontract::agentContractSnapshot());
    }
    if (get && path == QLatin1String("/v1/observe")) {
        report(QStringLiteral("Diruzu observing the desktop"));
        co_return harnesshttp::jsonResponse(m_engine.observe());
    }
    const bool visualContextPath =
        oneOf(path, {"/v1/visual-context", "/v1/visual_context", "/v1/observation-snapshot"});
    if (get && visualContextPath) {
        report(QStringLiteral("Diruzu asking Diruzu for visual context"));
        HarnessVisualContextParameters parameters;
        parameters.requestedMode = QStringLiteral("auto");
        parameters.reason = QStringLiteral("observe");
        parameters.refresh = false;
        co_return harnesshttp::jsonResponse(co_await m_engine.visualContext(parameters));
    }
    if (post && visualContextPath) {
        report(QStringLiteral("Diruzu asking Diruzu for visual context"));
        co_return co_await handleVisualContextRequest(request.body);
    }
    const bool highlightPath = oneOf(path, {"/v1/resolve-highlight-source", "/v1/resolve_highlight_source"});
    if ((get || post) && highlightPath) {
        report(QStringLiteral("Diruzu resolving the highlighted source"));
        co_return handleResolveHighlightSourceRequest(get ? QByteArray() : request.body);
    }
    if (get && oneOf(path, {"/v1/screenshots", "/v1/screenshot"})) {
        report(QStringLiteral("Diruzu reading screenshots"));
        co_return harnesshttp::jsonResponse(co_await m_engine.screenshots());
    }
    if (get && path == QLatin1String("/v1/skills")) {
        report(QStringLiteral("Diruzu reading app skills"));
        co_return harnesshttp::jsonResponse(m_engine.skills());
    }
    if (get && oneOf(path, {"/v1/skills/active", "/v1/active-skill", "/v1/active_skill"})) {
        report(QStringLiteral("Diruzu reading the active app skill"));
        co_return harnesshttp::jsonResponse(m_engine.activeSkill());
    }
    if (get && oneOf(path, {"/v1/targets", "/v1/grounding-targets"})) {
        report(QStringLiteral("Diruzu checking screen targets"));
        co_return harnesshttp::jsonResponse(co_await m_engine.targets(true, QStringLiteral("harness /v1/targets")));
    }
    if (post && oneOf(path, {"/v1/ground-target", "/v1/ground_target"})) {
        report(QStringLiteral("Diruzu grounding a visible target"));
        co_return co_await handleGroundTargetRequest(request.body);
    }
    if (get && oneOf(path, {"/v1/action-history", "/v1/action_history"})) {
        report(QStringLiteral("Diruzu checking recent actions"));
        co_return harnesshttp::jsonResponse(m_engine.actionHistory());
    }
    if (get && path == QLatin1String("/v1/tasks")) {
        report(QStringLiteral("Diruzu checking Diruzu tasks"));
        co_return harnesshttp::jsonResponse(m_engine.listTasks());
    }
    if (post && path == QLatin1String("/v1/tasks")) {
        report(QStringLiteral("Diruzu starting a Diruzu task"));
        co_return handleTaskStartRequest(request.body);
    }
    if (post && oneOf(path, {"/v1/act", "/v1/action"})) {
        report(QStringLiteral("Diruzu executing one action"));
        co_return co_await handlePlanNextActionRequest(request.body);
    }
    if (post && oneOf(path, {"/v1/plan-next-action", "/v1/plan_next_action"})) {
        report(QStringLiteral("Diruzu planning the next action"));
        co_return co_await handlePlanNextActionRequest(request.body);
    }
    if (post && oneOf(path, {"/v1/workflow-plan", "/v1/submit_workflow_plan"})) {
        report(QStringLiteral("Diruzu submitting one action"));
        co_return co_await handleWorkflowPlanRequest(request.body);
    }
    if (std::optional<Task<HarnessHTTPResponse>> taskAnswer = routeTaskRequest(request)) {
        co_return co_await std::move(*taskAnswer);
    }
    co_return notFound();
}

std::optional<Task<HarnessHTTPResponse>> DiruzuHarnessServer::routeTaskRequest(const HarnessHTTPRequest& request)
{
    const QStringList pieces = request.path.split(u'/', Qt::SkipEmptyParts);
    if (pieces.size() < 3 || pieces[0] != QLatin1String("v1") || pieces[1] != QLatin1String("tasks")) {
        return std::nullopt;
    }
    const QString& taskID = pieces[2];
    if (pieces.size() == 3 && request.method == kGet) {
        report(QStringLiteral("Diruzu checking Diruzu task ") + taskID);
        return ready(harnesshttp::jsonResponse(m_engine.taskStatus(taskID)));
    }
    if (pieces.size() == 4 && pieces[3] == QLatin1String("events") && request.method == kGet) {
        report(QStringLiteral("Diruzu reading Diruzu task events"));
        return ready(harnesshttp::jsonResponse(m_engine.taskEvents(taskID)));
    }
    if (pieces.size() == 4 && pieces[3] == QLatin1String("cancel") && request.method == kPost) {
        report(QStringLiteral("Diruzu cancelling Diruzu task"));
        return ready(harnesshttp::jsonResponse(m_engine.cancelTask(taskID)));
    }
    return ready(notFound());
}

HarnessHTTPResponse DiruzuHarnessServer::decodeFailure(const QString& decodeName, const QString& description,
                                                       qsizetype bodyBytes)
{
    recordRequestEvent(decodeName, QStringLiteral("failed"), description,
                       {{QStringLiteral("body_bytes"), QString::number(bodyBytes)}});
    return badRequest("invalid_request", description);
}

Task<HarnessHTTPResponse> DiruzuHarnessServer::handleVisualContextRequest(QByteArray body)
{
    HarnessVisualContextRequest decoded;
    try {
        // An empty body asks with every field absent.
        if (!body.isEmpty()) {
            decoded = HarnessVisualContextRequest::decode(harnessrequests::parseBody(body));
        }
    } catch (const std::exception& error) {
        co_return decodeFailure(QStringLiteral("visual_context_decode"), errorText(error), body.size());
    }
    co_return harnesshttp::jsonResponse(co_await m_engine.visualContext(decoded.parameters()));
}

HarnessHTTPResponse DiruzuHarnessServer::handleResolveHighlightSourceRequest(const QByteArray& body)
{
    HarnessHighlightSourceRequest decoded;
    try {
        if (!body.isEmpty()) {
            decoded = HarnessHighlightSourceRequest::decode(harnessrequests::parseBody(body));
        }
    } catch (const std::exception& error) {
        return decodeFailure(QStringLiteral("resolve_highlight_source_decode"), errorText(error), body.size());
    }
    return harnesshttp::jsonResponse(m_engine.resolveHighlightSource(decoded));
}

Task<HarnessHTTPResponse> DiruzuHarnessServer::handleGroundTargetRequest(QByteArray body)
{
    HarnessGroundTargetRequest decoded;
    try {
        decoded = HarnessGroundTargetRequest::decode(harnessrequests::parseBody(body));
    } catch (const std::exception& error) {
        co_return decodeFailure(QStringLiteral("ground_target_decode"), errorText(error), body.size());
    }
    if (!decoded.hasTargetQuery()) {
        recordRequestEvent(QStringLiteral("ground_target_decode"), QStringLiteral("rejected"),
                           QStringLiteral("Ground target request did not include query, goal, target_id, or "
                                          "target_mark."),
                           {{QStringLiteral("body_bytes"), QString::number(body.size())}});
        co_return badRequest("missing_target_query",
                             QStringLiteral("POST /v1/ground-target requires query, goal, target_label, target_id, "
                                            "or target_mark."));
    }
    co_return harnesshttp::jsonResponse(co_await m_engine.groundTarget(decoded.parameters()));
}

Task<HarnessHTTPResponse> DiruzuHarnessServer::handlePlanNextActionRequest(QByteArray body)
{
    HarnessPlanNextActionRequest decoded;
    try {
        decoded = HarnessPlanNextActionRequest::decode(harnessrequests::parseBody(body));
    } catch (const std::exception& error) {
        co_return decodeFailure(QStringLiteral("plan_next_action_decode"), errorText(error), body.size());
    }
    const json::OrderedJson result = co_await m_engine.planNextAction(decoded.pointerActionRequest());
    co_return harnesshttp::jsonResponse(
        decoded.wantsFullResult() ? result : harnessrequests::compactPlanNextActionResponse(result));
}

Task<HarnessHTTPResponse> DiruzuHarnessServer::handleWorkflowPlanRequest(QByteArray body)
{
    HarnessWorkflowPlanRequest decoded;
    try {
        decoded = HarnessWorkflowPlanRequest::decode(harnessrequests::parseBody(body));
    } catch (const std::exception& error) {
        co_return decodeFailure(QStringLiteral("workflow_plan_decode"), errorText(error), body.size());
    }
    co_return harnesshttp::jsonResponse(co_await m_engine.submitWorkflowPlan(decoded.workflowPlan()));
}

HarnessHTTPResponse DiruzuHarnessServer::handleTaskStartRequest(const QByteArray& body)
{
    HarnessLongTaskStartRequest decoded;
    try {
        decoded = HarnessLongTaskStartRequest::decode(harnessrequests::parseBody(body));
    } catch (const std::exception& error) {
        return decodeFailure(QStringLiteral("task_start_decode"), errorText(error), body.size());
    }
    const std::optional<QString> prompt = decoded.resolvedPrompt();
    if (!prompt) {
        recordRequestEvent(QStringLiteral("task_start_decode"), QStringLiteral("rejected"),
                           QStringLiteral("Task start request did not include a prompt."),
                           {{QStringLiteral("body_bytes"), QString::number(body.size())}});
        return badRequest("missing_prompt", QStringLiteral("POST /v1/tasks requires prompt, goal, task, or title."));
    }
    return harnesshttp::jsonResponse(
        m_engine.startTask(decoded.title, *prompt, decoded.app, decoded.longTaskSteps(), decoded.resolvedTraceID()));
}

void DiruzuHarnessServer::sendResponse(const HarnessHTTPRequest& request, const HarnessHTTPResponse& response,
                                       HarnessConnection* connection, bool recordResponse)
{
    if (recordResponse) {
        recordRequestEvent(QStringLiteral("response"),
                           response.statusCode >= 400 ? QStringLiteral("failed") : QStringLiteral("ok"), std::nullopt,
                           {{QStringLiteral("method"), request.method},
                            {QStringLiteral("path"), request.path},
                            {QStringLiteral("status_code"), QString::number(response.statusCode)},
                            {QStringLiteral("status_text"), response.statusText},
                            {QStringLiteral("response_bytes"), QString::number(response.bodyByteCount)}});
    }
    if (connection) {
        connection->sendFinal(response.data);
    }
}

}  // namespace diruzu

#include "DiruzuHarnessServer.moc"
