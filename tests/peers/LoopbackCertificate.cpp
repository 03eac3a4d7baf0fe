#include "LoopbackCertificate.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace diruzu::testing {

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

LoopbackCertificate make()
{
    LoopbackCertificate result;
    QTemporaryDir folder;
    if (!folder.isValid()) {
        result.problem = QStringLiteral("no temporary folder for the certificate");
        return result;
    }
    const QString keyPath = folder.filePath(QStringLiteral("key.pem"));
    const QString certificatePath = folder.filePath(QStringLiteral("certificate.pem"));
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certificatePath, QStringLiteral("-days"),
                   QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
    if (!openssl.waitForFinished(30'000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        result.problem = QStringLiteral("openssl failed: ") + QString::fromUtf8(openssl.readAll());
        return result;
    }
    result.certificate = QSslCertificate(readAll(certificatePath), QSsl::Pem);
    result.privateKey = QSslKey(readAll(keyPath), QSsl::Ec, QSsl::Pem);
    if (result.certificate.isNull() || result.privateKey.isNull()) {
        result.problem = QStringLiteral("openssl wrote a certificate or key that does not load");
    }
    return result;
}

}  // namespace

const LoopbackCertificate& LoopbackCertificate::shared()
{
    static const LoopbackCertificate certificate = make();
    return certificate;
}

QSslConfiguration LoopbackCertificate::trustingClientConfiguration() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificate(certificate);
    return configuration;
}

}  // namespace diruzu::testing
