#pragma once

// The small HTTP/1.1 subset the harness speaks: one request per connection,
// one JSON reply, then the connection closes. Pure values and functions: when
// the bytes read so far hold a whole request, what they say, whether they
// come from a web page or a foreign host, and the exact reply bytes.

#include "core/Json.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>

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
    // The first Content-Length line among `lines` (the request line
    // included); 0 without one.
    static std::int64_t declaredLength(const QStringList& lines);
    // The declared body length of a header line "Content-Length: n": signed
    // 64-bit decimal with an optional sign; 0 when it cannot be read.
    static std::int64_t contentLengthValue(const QString& line);
    // Never fails: what is missing becomes empty.
    static HarnessHTTPRequest parse(const QByteArray& bytes);
};

// How far the reading of one request has come, kept between reads of a
// growing buffer so that each read costs only its new bytes: the terminator
// is searched from where the last search stopped, and the header block is
// decoded once, when it ends.
class HarnessRequestScan {
public:
    enum class State { incomplete, complete, headerTooLarge };
    // The blank line that ends a header block: "\r\n\r\n".
    static constexpr qsizetype kTerminatorBytes = 4;

    // A header block (the bytes before the blank line) longer than
    // `maximumHeaderBytes` is refused.
    explicit HarnessRequestScan(qsizetype maximumHeaderBytes) : m_maximumHeaderBytes(maximumHeaderBytes) {}

    // `buffer` is the previous call's buffer with bytes appended.
    State advance(const QByteArray& buffer);
    // Whether the blank line has been found (the body, if any, follows).
    bool headerComplete() const { return m_bodyStart >= 0; }

private:
    qsizetype m_maximumHeaderBytes;
    qsizetype m_scanned = 0;
    qsizetype m_bodyStart = -1;
    std::int64_t m_declaredLength = 0;
};

struct HarnessHTTPResponse {
    QByteArray data;
    int statusCode = 0;
    QString statusText;
    qsizetype bodyByteCount = 0;

    // Status line, the three fixed headers, a blank line and the body, byte
    // for byte. No CORS header: no web page may read a reply.
    static HarnessHTTPResponse make(const QByteArray& body, int statusCode, const QString& statusText);
};

namespace harnesshttp {

// The host part of a Host header value: "[::1]:19474" gives "[::1]",
// "LOCALHOST:19474" gives "localhost".
QString normalizedHost(const QString& value);

// None when the request may be served; otherwise why it is refused (a
// foreign Host, an Origin other than the harness's own http://127.0.0.1 or
// http://localhost on `listeningPort`, or a fetch that is neither same-origin
// nor typed by the user, checked in that order). Any other page on this
// machine, on whatever loopback port, counts as foreign.
std::optional<QString> untrustedOriginReason(const HarnessHTTPRequest& request, std::uint16_t listeningPort);

// `text` fit for one console line: backslash, double quote, control and
// invisible formatting characters written as escapes, so that what a client
// sent can neither break the line nor pass for something else.
QString escapedForLine(QStringView text);

// An engine or harness record as a 200 reply: compact, "/" written "\/"
// inside strings. A record holding a non-finite number cannot be written and
// gives 500 with the "encoding_failed" body instead.
HarnessHTTPResponse jsonResponse(const json::OrderedJson& record);

// A body the router builds itself: compact, the writer's default escaping.
QByteArray routerBody(const json::OrderedJson& body);

}  // namespace harnesshttp

}  // namespace diruzu
