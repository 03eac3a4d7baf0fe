#pragma once

// Text from bytes that must be UTF-8 (stored secrets, log lines): nothing
// when a single byte is not, instead of a silent lossy decode.

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

#include <optional>

namespace diruzu {

inline std::optional<QString> decodeStrictUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

}  // namespace diruzu
