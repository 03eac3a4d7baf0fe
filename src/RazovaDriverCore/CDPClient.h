#pragma once

// Runs JavaScript in a page of a browser (or an Electron app) that exposes a
// DevTools endpoint on the loopback interface: finds a page through the
// endpoint's HTTP target list, opens a WebSocket to it, sends one
// `Runtime.evaluate` and returns the result as text.
//
// Nothing is kept between calls: every evaluation makes its own discovery
// request and its own WebSocket, and closes it on every outcome. The clock
// and the network access manager are injected; the client holds nothing else.

#include "core/Clock.h"
#include "core/Error.h"
#include "core/Task.h"

#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

namespace diruzu {

class CDPClient {
public:
    // The client's own errors.
    class Error : public diruzu::Error {
    public:
        enum class Kind { connectionFailed, evaluationFailed };

        static Error connectionFailed(QString detail) { return Error(Kind::connectionFailed, std::move(detail)); }
        static Error evaluationFailed(QString detail) { return Error(Kind::evaluationFailed, std::move(detail)); }

        Kind kind() const { return m_kind; }
        const QString& detail() const { return m_detail; }
        std::optional<QString> errorDescription() const override;
        QString selfDescription() const override;

    private:
        Error(Kind kind, QString detail) : m_kind(kind), m_detail(std::move(detail)) {}
        Kind m_kind;
        QString m_detail;
    };

    // A discovery request that failed at the transport level (refused, reset,
    // timed out); thrown unchanged by `evaluate`.
    class TransportError : public diruzu::Error {
    public:
        TransportError(int code, QString description) : m_code(code), m_description(std::move(description)) {}
        int code() const { return m_code; }
        std::optional<QString> errorDescription() const override { return m_description; }
        QString selfDescription() const override;

    private:
        int m_code;
        QString m_description;
    };

    static constexpr Nanoseconds probeTimeout = std::chrono::milliseconds(500);
    static constexpr Nanoseconds discoveryTimeout = std::chrono::seconds(5);
    static constexpr Nanoseconds replyTimeout = std::chrono::seconds(10);
    // The largest target list or WebSocket message read, as for every other
    // reply from outside; a larger one fails the call unread.
    static constexpr qint64 kMaximumReplyBytes = 1048576;

    CDPClient(Clock& clock, QNetworkAccessManager& network) : m_clock(clock), m_network(network) {}

    // "http://127.0.0.1:<port>/json", or nothing for a port no URL can hold.
    static std::optional<QUrl> discoveryUrl(int port);

    // True when any HTTP response arrives for the discovery URL within 0.5 s.
    Task<bool> isReachable(int port) const;
    // The HTTP status of the discovery URL's response within `timeout`;
    // nothing when no response comes (or no URL holds the port).
    Task<std::optional<int>> discoveryStatus(int port, Nanoseconds timeout) const;

    // The first candidate (tried one after another, `timeoutEach` each) whose
    // target list holds a "page" target.
    Task<std::optional<int>> firstPageTargetPort(std::vector<int> candidatePorts,
                                                 Nanoseconds timeoutEach = probeTimeout) const;

    // Evaluates `javascript` in the port's page (promises awaited, values
    // returned by value). Throws `CDPClient::Error`, or `TransportError` when
    // the discovery request fails.
    Task<QString> evaluate(QString javascript, int port) const;

    // The exchange on one WebSocket: sends `request`, returns the text of the
    // first reply with id 1 (read as `parseEvaluateResponse` does), within 10 s.
    Task<QString> sendAndReceive(QUrl webSocketUrl, QString request) const;

    // Reads an evaluation reply into the result text, or throws
    // `evaluationFailed` for a protocol error or a thrown exception.
    static QString parseEvaluateResponse(const QString& replyText);

    // Whether a WebSocket URL from a target list may be followed: only
    // loopback hosts (127.0.0.0/8, ::1, localhost) are.
    static bool isLoopbackHost(const QString& host);

private:
    struct HttpResult;
    Task<HttpResult> get(QUrl url, Nanoseconds timeout) const;

    Clock& m_clock;
    QNetworkAccessManager& m_network;
};

}  // namespace diruzu
