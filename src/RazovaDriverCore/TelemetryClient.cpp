#include "RazovaDriverCore/TelemetryClient.h"

#include "RazovaDriverCore/ConfigStore.h"
#include "RazovaDriverCore/RecordingFolder.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSysInfo>
#include <QUuid>

#include <cstdio>

namespace diruzu {

namespace {

constexpr int kTelemetryTimeoutMilliseconds = 10'000;
const QString kIdFileName = QStringLiteral(".telemetry_id");
const QString kMarkerFileName = QStringLiteral(".installation_recorded");

bool isWordIn(const QString& word, std::initializer_list<const char*> words)
{
    for (const char* candidate : words) {
        if (word == QLatin1String(candidate)) {
            return true;
        }
    }
    return false;
}

void writeToStandardError(const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

// Makes the folder and writes `bytes` atomically; why it failed otherwise.
std::optional<QString> storeFile(const QString& folder, const QString& name, const QByteArray& bytes)
{
    if (!QDir().mkpath(folder)) {
        return QStringLiteral("The folder \u201c%1\u201d couldn\u2019t be created.").arg(QDir(folder).dirName());
    }
    if (const auto problem = RecordingFolder::writeAtomically(QDir(folder).filePath(name), bytes)) {
        return QStringLiteral("The file \u201c%1\u201d couldn\u2019t be saved. (%2)").arg(name, *problem);
    }
    return std::nullopt;
}

}  // namespace

TelemetryClient::TelemetryClient(const DriverEnvironment& environment, QProcessEnvironment variables, QObject* parent)
    : QObject(parent), m_environment(environment), m_variables(std::move(variables)),
      m_standardError(writeToStandardError), m_network(new QNetworkAccessManager(this))
{
    m_network->setTransferTimeout(kTelemetryTimeoutMilliseconds);
}

TelemetryClient::~TelemetryClient() = default;

bool TelemetryClient::isEnabled() const
{
    const QString name = QStringLiteral("RAZOVA_DRIVER_TELEMETRY_ENABLED");
    if (m_variables.contains(name)) {
        const QString word = m_variables.value(name).toLower();
        if (isWordIn(word, {"0", "false", "no", "off"})) {
            return false;
        }
        if (isWordIn(word, {"1", "true", "yes", "on"})) {
            return true;
        }
    }
    return ConfigStore::loadConfig(m_environment).telemetryEnabled;
}

bool TelemetryClient::isDebug() const
{
    const QString name = QStringLiteral("RAZOVA_DRIVER_TELEMETRY_DEBUG");
    return m_variables.contains(name) && isWordIn(m_variables.value(name).toLower(), {"1", "true", "yes", "on"});
}

bool TelemetryClient::isCI() const
{
    if (!m_isCI) {
        bool found = false;
        for (const char* name :
             {"CI", "CONTINUOUS_INTEGRATION", "GITHUB_ACTIONS", "GITLAB_CI", "JENKINS_URL", "CIRCLECI"}) {
            found = found || m_variables.contains(QString::fromLatin1(name));
        }
        m_isCI = found;
    }
    return *m_isCI;
}

QString TelemetryClient::dataFolder() const
{
    return QDir(m_environment.appPaths.homeFolder).filePath(QStringLiteral(".razova-driver"));
}

void TelemetryClient::writeDebug(const QString& line) const
{
    m_standardError((line + QLatin1Char('\n')).toUtf8());
}

QString TelemetryClient::loadOrCreateInstallationId()
{
    QFile file(QDir(dataFolder()).filePath(kIdFileName));
    if (file.open(QIODevice::ReadOnly)) {
        const QString stored = QString::fromUtf8(file.readAll()).trimmed();
        if (!stored.isEmpty()) {
            return stored;
        }
    }
    const QString created = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (const auto problem = storeFile(dataFolder(), kIdFileName, created.toUtf8()); problem && isDebug()) {
        writeDebug(QStringLiteral("[telemetry] failed to persist install id: ") + *problem);
    }
    return created;
}

void TelemetryClient::track(const QString& event, const json::Json& properties)
{
    if (!isEnabled()) {
        return;
    }
    if (!m_installationId) {
        m_installationId = loadOrCreateInstallationId();
    }
    send(event, properties, false);
}

void TelemetryClient::recordInstallationIfNeeded()
{
    if (QFile::exists(QDir(dataFolder()).filePath(kMarkerFileName))) {
        return;
    }
    m_installationId = loadOrCreateInstallationId();
    send(TelemetryEvent::install, json::Json::object(), true);
    if (const auto problem = storeFile(dataFolder(), kMarkerFileName, "1"); problem && isDebug()) {
        writeDebug(QStringLiteral("[telemetry] failed to write install marker: ") + *problem);
    }
}

std::optional<QUrl> TelemetryClient::captureURL() const
{
    const auto host = m_environment.bundle.stringValue(kHostKey);
    if (!host || host->isEmpty()) {
        return std::nullopt;
    }
    QUrl url(*host);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        return std::nullopt;
    }
    url.setPath(QStringLiteral("/capture/"));
    return url;
}

void TelemetryClient::send(const QString& event, const json::Json& properties, bool force)
{
    if (!force && !isEnabled()) {
        return;
    }
    const QString distinctId = m_installationId ? *m_installationId : loadOrCreateInstallationId();
    json::Json merged = properties.is_object() ? properties : json::Json::object();
    merged["razova_driver_version"] = json::toStd(kVersion);
    merged["os"] = "linux";
    merged["os_version"] = json::toStd(QSysInfo::prettyProductName());
    merged["arch"] = json::toStd(QSysInfo::currentCpuArchitecture());
    merged["is_ci"] = isCI();
    merged["$lib"] = "razova-driver-qt";
    merged["$lib_version"] = json::toStd(kVersion);
    json::Json payload = json::Json::object();
    payload["api_key"] = json::toStd(m_environment.bundle.stringValue(kProjectKeyKey).value_or(QString()));
    payload["event"] = json::toStd(event);
    payload["distinct_id"] = json::toStd(distinctId);
    payload["properties"] = merged;
    payload["timestamp"] = json::toStd(RecordingFolder::wallClockWholeSeconds(m_environment.clock->wallNow()));

    const bool debug = isDebug();
    const auto url = captureURL();
    if (!url) {
        if (debug) {
            writeDebug(QStringLiteral("[telemetry] failed to build payload"));
        }
        return;
    }
    if (debug) {
        writeDebug(QStringLiteral("[telemetry] sending event: ") + event);
    }
    QNetworkRequest request(*url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setTransferTimeout(kTelemetryTimeoutMilliseconds);
    const std::string body = json::encodeCompact(payload);
    QNetworkReply* reply = m_network->post(request, QByteArray(body.data(), static_cast<qsizetype>(body.size())));
    ++m_pending;
    connect(reply, &QNetworkReply::finished, this, [this, reply, event, debug] {
        --m_pending;
        reply->deleteLater();
        if (!debug) {
            return;
        }
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid()) {
            writeDebug(QStringLiteral("[telemetry] %1 status: %2").arg(event).arg(status.toInt()));
        } else {
            writeDebug(QStringLiteral("[telemetry] %1 failed: %2").arg(event, reply->errorString()));
        }
    });
}

}  // namespace diruzu
