#pragma once

// Runs JavaScript inside a running Electron app, given by its process id,
// through a DevTools endpoint of that very process on the loopback
// interface. It looks for an endpoint the process already listens on; when
// there is none it sends the process SIGUSR1 (which makes an Electron app
// open its V8 inspector) and watches the process's own listening ports for
// the new one, ten times 200 ms on the injected clock.
//
// Only ports the target process itself listens on (as `lsof -a` lists them)
// are ever sent JavaScript: a listener of another process on a well-known
// inspector port is never taken for the app's. The evaluation goes through
// `CDPClient` (target rule, loopback-only WebSocket, the reply with id 1
// within its time limit), its errors reported as this bridge's own.

#include "RazovaDriverCore/CDPClient.h"
#include "RazovaDriverCore/DriverEnvironment.h"

#include "RazovaDriverCore/DriverText.h"
#include "core/Error.h"
#include "core/Task.h"

#include <QNetworkAccessManager>
#include <QString>

#include <optional>
#include <set>

namespace diruzu {

class ElectronJS {
public:
    enum class ErrorKind { notElectron, inspectorNotAvailable, cdpConnectionFailed, evaluationFailed };

    class Error : public DriverCaseError<ErrorKind> {
    public:
        using Kind = ErrorKind;

        static Error notElectron(QString app) { return Error(Kind::notElectron, std::move(app)); }
        static Error inspectorNotAvailable(QString detail)
        {
            return Error(Kind::inspectorNotAvailable, std::move(detail));
        }
        static Error cdpConnectionFailed(QString message)
        {
            return Error(Kind::cdpConnectionFailed, std::move(message));
        }
        static Error evaluationFailed(QString message) { return Error(Kind::evaluationFailed, std::move(message)); }

        std::optional<QString> errorDescription() const override;

    private:
        static constexpr const char* caseNames[] = {"notElectron", "inspectorNotAvailable", "cdpConnectionFailed",
                                                    "evaluationFailed"};
        Error(Kind kind, QString payload) : DriverCaseError(kind, std::move(payload), caseNames) {}
    };

    static constexpr int candidatePorts[] = {9222, 9223, 9224, 9225, 9230};
    static constexpr int fallbackFirstPort = 9229;
    static constexpr int fallbackLastPort = 9249;
    static constexpr int signalAttempts = 10;
    static constexpr Nanoseconds attemptPause = std::chrono::milliseconds(200);
    // A candidate port of an already open endpoint is given 0.3 s; a probe
    // 0.5 s, and it passes only with status 200 (anything else listening
    // there, a web server's 404 among them, is not a DevTools endpoint).
    static constexpr Nanoseconds existingEndpointTimeout = std::chrono::milliseconds(300);
    static constexpr Nanoseconds probeTimeout = std::chrono::milliseconds(500);
    static QString socketLister() { return QStringLiteral("/usr/bin/lsof"); }

    ElectronJS(const DriverEnvironment& environment, QNetworkAccessManager& network)
        : m_environment(environment), m_network(network)
    {
    }

    // The app's bundle carries "Contents/Frameworks/Electron Framework.framework".
    bool isElectronApp(ProcessId pid) const;
    // Throws `ElectronJS::Error`, `CDPClient::TransportError` (the target
    // list request failed) or `CancelledError`.
    Task<QString> execute(QString javascript, ProcessId pid) const;

    // The TCP ports the process itself listens on.
    Task<std::set<int>> listeningPorts(ProcessId pid) const;
    // A candidate port the process listens on with a "page" target.
    Task<std::optional<int>> existingInspectorPort(ProcessId pid) const;
    Task<std::optional<int>> firstRespondingListeningPort(ProcessId pid) const;
    Task<bool> probePort(int port) const;
    Task<QString> cdpEvaluate(int port, QString javascript) const;
    // `CDPClient::parseEvaluateResponse`, its error reported as this bridge's.
    static QString parseEvaluateResponse(const QString& replyText);
    // The ports in `lsof -Fn` output ("n*:9229", "n127.0.0.1:9222", …).
    static std::set<int> parseListeningPorts(const QString& output);

private:
    CDPClient client() const { return CDPClient(*m_environment.clock, m_network); }

    const DriverEnvironment m_environment;
    QNetworkAccessManager& m_network;
};

}  // namespace diruzu
