#pragma once

// Runs JavaScript in a WebKit app through WebKit's remote inspector served
// over TCP on the loopback interface (the app must be launched with
// WEBKIT_INSPECTOR_SERVER=127.0.0.1:9226), speaking to it through the
// driver's DevTools client. The ports are asked one after another.

#include "RazovaDriverCore/CDPClient.h"

#include "core/Error.h"

namespace diruzu {

class WebKitJS {
public:
    class WebKitJSError : public Error {
    public:
        static WebKitJSError inspectorNotAvailable(QString text) { return WebKitJSError(std::move(text)); }
        std::optional<QString> errorDescription() const override { return m_text; }
        QString selfDescription() const override { return QStringLiteral("inspectorNotAvailable(\"%1\")").arg(m_text); }

    private:
        explicit WebKitJSError(QString text) : m_text(std::move(text)) {}
        QString m_text;
    };

    static constexpr int inspectorPorts[] = {9226, 9227, 9228};

    WebKitJS(Clock& clock, QNetworkAccessManager& network) : m_client(clock, network) {}

    Task<bool> isAvailable() const;
    // On the first port that answers; its errors (`CDPClient::Error`,
    // `CDPClient::TransportError`) pass unchanged. Throws `WebKitJSError`
    // when none answers.
    Task<QString> evaluate(QString javascript) const;

private:
    Task<std::optional<int>> firstAnsweringPort() const;

    CDPClient m_client;
};

}  // namespace diruzu
