#pragma once

// A self-signed certificate for 127.0.0.1 (subjectAltName IP:127.0.0.1),
// made once per process with the openssl command, for loopback peers that
// speak TLS. Clients trust it by adding it to their CA list, never by
// ignoring certificate errors.

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>

namespace diruzu::testing {

struct LoopbackCertificate {
    QSslCertificate certificate;
    QSslKey privateKey;
    // Why making the certificate failed, when it did.
    QString problem;

    bool isValid() const { return problem.isEmpty() && !certificate.isNull() && !privateKey.isNull(); }

    // The process-wide certificate, made on first use.
    static const LoopbackCertificate& shared();

    // The default client configuration with this certificate as one more
    // trusted authority.
    QSslConfiguration trustingClientConfiguration() const;
};

}  // namespace diruzu::testing
