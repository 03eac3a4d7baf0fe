#include "harness/HarnessHttp.h"

#include <QList>
#include <QSet>
#include <QStringView>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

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

// The header block's lines: the bytes before `terminator`, split at CR LF
// pairs only, empty ones dropped.
QStringList headerLines(const QByteArray& bytes, qsizetype terminator)
{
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

// The harness's own origin as a page served by it would send it: http, a
// loopback name the listener answers to, and its port, nothing after it.
bool isOwnOrigin(const QString& origin, std::uint16_t listeningPort)
{
    const QUrl url(origin, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("http") || !url.userInfo().isEmpty() || !url.path().isEmpty()
        || url.hasQuery() || url.hasFragment()) {
        return false;
    }
    const QString host = url.host().toLower();
    const bool ownHost = host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost");
    return ownHost && url.port(80) == listeningPort;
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

std::int64_t HarnessHTTPRequest::declaredLength(const QStringList& lines)
{
    for (const QString& line : lines) {
        if (line.size() >= 15 && line.left(16).toLower().startsWith(QLatin1String("content-length:"))) {
            return contentLengthValue(line);
        }
    }
    return 0;
}

bool HarnessHTTPRequest::isComplete(const QByteArray& bytes)
{
    HarnessRequestScan scan(std::numeric_limits<qsizetype>::max());
    return scan.advance(bytes) == HarnessRequestScan::State::complete;
}

HarnessRequestScan::State HarnessRequestScan::advance(const QByteArray& buffer)
{
    if (m_bodyStart < 0) {
        // The terminator may straddle the previous end of the buffer.
        const qsizetype from = std::max<qsizetype>(0, m_scanned - (kHeaderTerminator.size() - 1));
        // A plain substring search (memchr for the first byte): Qt's rolling
        // hash costs several times more per byte, and a flood sends megabytes.
        const std::string_view text(buffer.constData(), static_cast<std::size_t>(buffer.size()));
        const std::size_t found = text.find(std::string_view(kHeaderTerminator.constData(), kHeaderTerminator.size()),
                                            static_cast<std::size_t>(from));
        const qsizetype terminator = found == std::string_view::npos ? -1 : static_cast<qsizetype>(found);
        if (terminator < 0) {
            m_scanned = buffer.size();
            // Even a terminator completed by the next byte would start past the limit.
            const bool tooLarge = buffer.size() - (kHeaderTerminator.size() - 1) > m_maximumHeaderBytes;
            return tooLarge ? State::headerTooLarge : State::incomplete;
        }
        if (terminator > m_maximumHeaderBytes) {
            return State::headerTooLarge;
        }
        m_bodyStart = terminator + kHeaderTerminator.size();
        m_declaredLength = HarnessHTTPRequest::declaredLength(headerLines(buffer, terminator));
    }
    return static_cast<std::int64_t>(buffer.size() - m_bodyStart) >= m_declaredLength ? State::complete
                                                                                      : State::incomplete;
}

HarnessHTTPRequest HarnessHTTPRequest::parse(const QByteArray& bytes)
{
    HarnessHTTPRequest request;
    const qsizetype terminator = bytes.indexOf(kHeaderTerminator);
    if (terminator < 0) {
        return request;
    }
    const qsizetype bodyStart = terminator + kHeaderTerminator.size();
    const QStringList lines = headerLines(bytes, terminator);
    const QString requestLine = lines.isEmpty() ? QString() : lines.first();
    const QList<QStringView> words = splitOmittingEmpty(requestLine, u' ', -1);
    if (!words.isEmpty()) {
        request.method = words[0].toString();
    }
    const QString target = words.size() >= 2 ? words[1].toString() : QString();
    const QList<QStringView> targetPieces = splitOmittingEmpty(target, u'?', 1);
    request.path = targetPieces.isEmpty() ? target : targetPieces[0].toString();
    for (qsizetype index = 1; index < lines.size(); ++index) {
        const QList<QStringView> pieces = splitOmittingEmpty(lines.at(index), u':', 1);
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

std::optional<QString> untrustedOriginReason(const HarnessHTTPRequest& request, std::uint16_t listeningPort)
{
    if (request.headers.isEmpty()) {
        return std::nullopt;
    }
    const auto host = request.headers.constFind(QStringLiteral("host"));
    if (host != request.headers.constEnd() && !loopbackHosts().contains(normalizedHost(*host))) {
        return QStringLiteral("Host header \"%1\" is not local").arg(escapedForLine(*host));
    }
    const auto origin = request.headers.constFind(QStringLiteral("origin"));
    if (origin != request.headers.constEnd() && !isOwnOrigin(*origin, listeningPort)) {
        return QStringLiteral("Origin \"%1\" is not local").arg(escapedForLine(*origin));
    }
    const auto site = request.headers.constFind(QStringLiteral("sec-fetch-site"));
    if (site != request.headers.constEnd()) {
        // A page of another port on this machine is "same-site": only the
        // harness's own pages and what the user typed pass.
        const QString value = site->toLower();
        if (value != QLatin1String("same-origin") && value != QLatin1String("none")) {
            return QStringLiteral("Sec-Fetch-Site \"%1\" means a foreign web page sent this request")
                .arg(escapedForLine(value));
        }
    }
    return std::nullopt;
}

QString escapedForLine(QStringView text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar character : text) {
        const char16_t code = character.unicode();
        if (code == u'\\' || code == u'"') {
            escaped += u'\\';
            escaped += character;
            continue;
        }
        const QChar::Category category = character.category();
        const bool hidden = category == QChar::Other_Control || category == QChar::Other_Format
            || category == QChar::Separator_Line || category == QChar::Separator_Paragraph
            || category == QChar::Other_Surrogate;
        if (!hidden) {
            escaped += character;
        } else if (code < 0x100) {
            escaped += QStringLiteral("\\x%1").arg(static_cast<uint>(code), 2, 16, QLatin1Char('0'));
        } else {
            escaped += QStringLiteral("\\u%1").arg(static_cast<uint>(code), 4, 16, QLatin1Char('0'));
        }
    }
    return escaped;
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
