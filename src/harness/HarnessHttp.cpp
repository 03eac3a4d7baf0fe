#include "harness/HarnessHttp.h"

#include <QList>
#include <QSet>
#include <QStringView>
#include <QUrl>

#include <cmath>
#include <limits>

namespace diruzu {

namespace {

const QByteArray kHeaderTerminator("\r\n\r\n");

// Cuts `text` at `separator` into at most `maxSplits + 1` pieces; empty pieces
// are dropped and do not count toward `maxSplits` (a negative value: no
// limit). The last piece keeps every separator after the last cut.
QList<QStringView> splitOmittingEmpty(QStringView text, QChar separator, int maxSplits)
{
    QList<QStringView> pieces;
    qsizetype start = 0;
    for (qsizetype index = 0; index < text.size(); ++index) {
        if (text[index] != separator) {
            continue;
        }
        const bool appended = index > start;
        if (appended) {
            pieces.append(text.sliced(start, index - start));
        }
        start = index + 1;
        if (appended && pieces.size() == maxSplits) {
            break;
        }
    }
    if (start < text.size()) {
        pieces.append(text.sliced(start));
    }
    return pieces;
}

bool isSpaceOrTab(QChar character)
{
    return character == u'\t' || character.category() == QChar::Separator_Space;
}

QString trimmedSpacesAndTabs(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isSpaceOrTab(text[begin])) {
        ++begin;
    }
    while (end > begin && isSpaceOrTab(text[end - 1])) {
        --end;
    }
    return text.sliced(begin, end - begin).toString();
}

// The header block's lines, split at CR LF pairs only, empty ones dropped;
// nullopt when the block has not ended yet. `bodyStart` is where the body begins.
std::optional<QStringList> headerLines(const QByteArray& bytes, qsizetype* bodyStart)
{
    const qsizetype terminator = bytes.indexOf(kHeaderTerminator);
    if (terminator < 0) {
        return std::nullopt;
    }
    if (bodyStart) {
        *bodyStart = terminator + kHeaderTerminator.size();
    }
    // Invalid UTF-8 becomes U+FFFD.
    const QString text = QString::fromUtf8(bytes.constData(), terminator);
    return text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

const QSet<QString>& loopbackHosts()
{
    static const QSet<QString> hosts{QStringLiteral("127.0.0.1"), QStringLiteral("localhost"), QStringLiteral("[::1]"),
                                     QStringLiteral("::1")};
    return hosts;
}

bool allNumbersFinite(const json::OrderedJson& value)
{
    if (value.is_number_float()) {
        return std::isfinite(value.get<double>());
    }
    if (value.is_structured()) {
        for (const auto& element : value) {
            if (!allNumbersFinite(element)) {
                return false;
            }
        }
    }
    return true;
}

QByteArray toBytes(const std::string& text)
{
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

std::int64_t HarnessHTTPRequest::contentLengthValue(const QString& line)
{
    const qsizetype colon = line.indexOf(u':');
    const QString text = colon < 0 ? QString() : line.mid(colon + 1).trimmed();
    if (text.isEmpty()) {
        return 0;
    }
    qsizetype index = 0;
    bool negative = false;
    if (text[0] == u'+' || text[0] == u'-') {
        negative = text[0] == u'-';
        index = 1;
    }
    if (index == text.size()) {
        return 0;
    }
    // Accumulated as a negative number so that the most negative value fits.
    std::int64_t value = 0;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    for (; index < text.size(); ++index) {
        const char16_t digit = text[index].unicode();
        if (digit < u'0' || digit > u'9') {
            return 0;
        }
        const int d = digit - u'0';
        if (value < (kMin + d) / 10) {
            return 0;
        }
        value = value * 10 - d;
    }
    if (negative) {
        return value;
    }
    return value == kMin ? 0 : -value;
}

bool HarnessHTTPRequest::isComplete(const QByteArray& bytes)
{
    qsizetype bodyStart = 0;
    const std::optional<QStringList> lines = headerLines(bytes, &bodyStart);
    if (!lines) {
        return false;
    }
    std::int64_t declared = 0;
    for (const QString& line : *lines) {
        if (line.size() >= 15 && line.left(16).toLower().startsWith(QLatin1String("content-length:"))) {
            declared = contentLengthValue(line);
            break;
        }
    }
    return static_cast<std::int64_t>(bytes.size() - bodyStart) >= declared;
}

HarnessHTTPRequest HarnessHTTPRequest::parse(const QByteArray& bytes)
{
    HarnessHTTPRequest request;
    qsizetype bodyStart = 0;
    const std::optional<QStringList> lines = headerLines(bytes, &bodyStart);
    if (!lines) {
        return request;
    }
    const QString requestLine = lines->isEmpty() ? QString() : lines->first();
    const QList<QStringView> words = splitOmittingEmpty(requestLine, u' ', -1);
    if (!words.isEmpty()) {
        request.method = words[0].toString();
    }
    const QString target = words.size() >= 2 ? words[1].toString() : QString();
    const QList<QStringView> targetPieces = splitOmittingEmpty(target, u'?', 1);
    request.path = targetPieces.isEmpty() ? target : targetPieces[0].toString();
    for (qsizetype index = 1; index < lines->size(); ++index) {
        const QList<QStringView> pieces = splitOmittingEmpty(lines->at(index), u':', 1);
        if (pieces.size() != 2) {
            continue;
        }
        request.headers.insert(trimmedSpacesAndTabs(pieces[0]).toLower(), trimmedSpacesAndTabs(pieces[1]));
    }
    request.body = bytes.sliced(bodyStart);
    return request;
}

HarnessHTTPResponse HarnessHTTPResponse::make(const QByteArray& body, int statusCode, const QString& statusText)
{
    HarnessHTTPResponse response;
    response.statusCode = statusCode;
    response.statusText = statusText;
    response.bodyByteCount = body.size();
    QByteArray& data = response.data;
    data.reserve(body.size() + 200);
    data += "HTTP/1.1 " + QByteArray::number(statusCode) + ' ' + statusText.toUtf8() + "\r\n";
    data += "Content-Type: application/json\r\n";
    data += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    data += "Connection: close\r\n";
    data += "Access-Control-Allow-Origin: http://127.0.0.1\r\n";
    data += "\r\n";
    data += body;
    return response;
}

namespace harnesshttp {

QString normalizedHost(const QString& value)
{
    const QString host = trimmedSpacesAndTabs(value).toLower();
    if (host.startsWith(u'[')) {
        const QList<QStringView> pieces = splitOmittingEmpty(host, u']', -1);
        return pieces.isEmpty() ? host : pieces[0].toString() + u']';
    }
    const QList<QStringView> pieces = splitOmittingEmpty(host, u':', -1);
    return pieces.isEmpty() ? host : pieces[0].toString();
}

std::optional<QString> untrustedOriginReason(const HarnessHTTPRequest& request)
{
    if (request.headers.isEmpty()) {
        return std::nullopt;
    }
    const auto host = request.headers.constFind(QStringLiteral("host"));
    if (host != request.headers.constEnd() && !loopbackHosts().contains(normalizedHost(*host))) {
        return QStringLiteral("Host header \"%1\" is not local").arg(*host);
    }
    const auto origin = request.headers.constFind(QStringLiteral("origin"));
    if (origin != request.headers.constEnd()) {
        const QUrl url(*origin, QUrl::StrictMode);
        const QString urlHost = url.isValid() ? url.host().toLower() : QString();
        const bool local = !urlHost.isEmpty()
            && (loopbackHosts().contains(urlHost) || loopbackHosts().contains(u'[' + urlHost + u']'));
        if (!local) {
            return QStringLiteral("Origin \"%1\" is not local").arg(*origin);
        }
    }
    const auto site = request.headers.constFind(QStringLiteral("sec-fetch-site"));
    if (site != request.headers.constEnd()) {
        const QString value = site->toLower();
        if (value != QLatin1String("same-origin") && value != QLatin1String("same-site")
            && value != QLatin1String("none")) {
            return QStringLiteral("Sec-Fetch-Site \"%1\" means a foreign web page sent this request").arg(value);
        }
    }
    return std::nullopt;
}

HarnessHTTPResponse jsonResponse(const json::OrderedJson& record)
{
    if (allNumbersFinite(record)) {
        return HarnessHTTPResponse::make(toBytes(json::encodeCompact(record, true)), 200, QStringLiteral("OK"));
    }
    const json::OrderedJson failure{{"ok", false}, {"reason", "encoding_failed"}};
    return HarnessHTTPResponse::make(routerBody(failure), 500, QStringLiteral("Internal Server Error"));
}

QByteArray routerBody(const json::OrderedJson& body)
{
    return toBytes(json::encodeCompact(body, false));
}

}  // namespace harnesshttp

}  // namespace diruzu
