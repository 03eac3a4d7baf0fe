#pragma once

// The driver's usage telemetry: named events with a few facts about the
// machine, posted as JSON to an analytics capture endpoint under an
// anonymous installation identifier kept in "~/.razova-driver", and a
// one-time install event. Sending is switched off by
// RAZOVA_DRIVER_TELEMETRY_ENABLED or by the configuration file;
// RAZOVA_DRIVER_TELEMETRY_DEBUG turns on one diagnostic line per step on
// standard error. Failures are otherwise silent and nothing is retried.
//
// The capture endpoint (scheme and host; the path is "/capture/") and the
// analytics project key are deployment settings: the bundle information's
// "RazovaDriverTelemetryHost" and "RazovaDriverTelemetryProjectKey". Without
// a host nothing is sent.
//
// Main thread: the network exchange runs on the event loop.

#include "RazovaDriverCore/DriverEnvironment.h"
#include "RazovaDriverCore/RazovaDriverCore.h"

#include "core/Json.h"

#include <QByteArray>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>

#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace diruzu {

namespace TelemetryEvent {
inline const QString install = QStringLiteral("razova_driver_install");
inline const QString mcp = QStringLiteral("razova_driver_mcp");
inline const QString serve = QStringLiteral("razova_driver_serve");
inline const QString stop = QStringLiteral("razova_driver_stop");
inline const QString status = QStringLiteral("razova_driver_status");
inline const QString call = QStringLiteral("razova_driver_call");
inline const QString listTools = QStringLiteral("razova_driver_list_tools");
inline const QString describe = QStringLiteral("razova_driver_describe");
inline const QString recording = QStringLiteral("razova_driver_recording");
inline const QString config = QStringLiteral("razova_driver_config");
inline const QString guiLaunch = QStringLiteral("razova_driver_gui_launch");
// A prefix for event names.
inline const QString apiPrefix = QStringLiteral("razova_driver_api_");
}  // namespace TelemetryEvent

class TelemetryClient : public QObject {
    Q_OBJECT

public:
    static inline const QString kHostKey = QStringLiteral("RazovaDriverTelemetryHost");
    static inline const QString kProjectKeyKey = QStringLiteral("RazovaDriverTelemetryProjectKey");
    static inline const QString kVersion = QString::fromLatin1(RazovaDriverCore::version);

    // `variables` stands for the process environment; standard error
    // receives the diagnostic lines.
    explicit TelemetryClient(const DriverEnvironment& environment,
                             QProcessEnvironment variables = QProcessEnvironment::systemEnvironment(),
                             QObject* parent = nullptr);
    ~TelemetryClient() override;

    // Replaces where the diagnostic lines go (standard error by default).
    void setStandardErrorSink(std::function<void(const QByteArray&)> sink) { m_standardError = std::move(sink); }

    // The variable's word when it is one of 0/false/no/off or 1/true/yes/on
    // (any case, not trimmed), else the configuration's switch. Read afresh.
    bool isEnabled() const;
    bool isDebug() const;
    // Any of the usual CI variables set, even empty; computed once.
    bool isCI() const;

    // Nothing when telemetry is off; else sends with the cached identifier.
    void track(const QString& event, const json::Json& properties = json::Json::object());
    // The install event, once per machine: sent even when telemetry is off,
    // the marker written as soon as the send has started.
    void recordInstallationIfNeeded();
    // Builds and posts one payload; `force` skips the enabled rule.
    void send(const QString& event, const json::Json& properties, bool force);
    QString loadOrCreateInstallationId();

    const std::optional<QString>& installationId() const { return m_installationId; }
    // "<home>/.razova-driver".
    QString dataFolder() const;
    // The number of exchanges still running.
    int pendingSendCount() const { return m_pending; }

private:
    void writeDebug(const QString& line) const;
    std::optional<QUrl> captureURL() const;

    const DriverEnvironment& m_environment;
    QProcessEnvironment m_variables;
    std::function<void(const QByteArray&)> m_standardError;
    std::optional<QString> m_installationId;
    mutable std::optional<bool> m_isCI;
    QNetworkAccessManager* m_network = nullptr;
    int m_pending = 0;
};

}  // namespace diruzu
