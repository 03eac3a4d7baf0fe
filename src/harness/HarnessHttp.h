#pragma once

// The small HTTP/1.1 subset the harness speaks: one request per connection,
// one JSON reply, then the connection closes. Pure values and functions: when
// the bytes read so far hold a whole request, what they say, whether they
// come from a web page or a foreign host, and the exact reply bytes.

#include "core/Json.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdint>
#include <optional>

namespace diruzu {

struct HarnessHTTPRequest {
    QString method;
    QString path;
    // Names trimmed and lower-cased, values trimmed; the last line of a name wins.
    QHash<QString, QString> headers;
    QByteArray body;

    // True once the header block has ended and at least the declared number
    // of body bytes follows it (the first Content-Length line decides).
    static bool isComplete(const QByteArray& bytes);
    // The declared body length of a header line "Content-Length: n": signed
    // 64-bit decimal with an optional sign; 0 when it cannot be read.
    static std::int64_t contentLengthValue(const QString& line);
    // Never fails: what is missing becomes empty.
    static HarnessHTTPRequest parse(const QByteArray& bytes);
};

struct HarnessHTTPResponse {
    QByteArray data;
    int statusCode = 0;
    QString statusText;
    qsizetype bodyByteCount = 0;

    // Status line, the four fixed headers, a blank line and the body, byte
    // for byte.
    static HarnessHTTPResponse make(const QByteArray& body, int statusCode, const QString& statusText);
};

namespace harnesshttp {

// The host part of a Host header value: "[::1]:19474" gives "[::1]",
// "LOCALHOST:19474" gives "localhost".
QString normalizedHost(const QString& value);

// None when the request may be served; otherwise why it is refused (a
// foreign Host, a foreign Origin or a cross-site fetch, checked in that order).
std::optional<QString> untrustedOriginReason(const HarnessHTTPRequest& request);

// An engine or harness record as a 200 reply: compact, "/" written "\/"
// inside strings. A record holding a non-finite number cannot be written and
// gives 500 with the "encoding_failed" body instead.
HarnessHTTPResponse jsonResponse(const json::OrderedJson& record);

// A body the router builds itself: compact, the writer's default escaping.
QByteArray routerBody(const json::OrderedJson& body);

}  // namespace harnesshttp

}  // namespace diruzu
