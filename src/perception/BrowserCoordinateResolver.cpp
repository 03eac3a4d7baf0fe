#include "perception/BrowserCoordinateResolver.h"

#include "core/Console.h"
#include "core/Json.h"
#include "core/Text.h"
#include "perception/AccessibilityFrame.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace diruzu {

namespace {

const QString kTag = QStringLiteral("[BrowserResolver] ");

void logLine(const QString& text)
{
    console::writeLine(kTag + text);
}

using text::quoted;

// The fixed body of the page script, after the query. The query reaches the
// page only as a JSON string literal, so nothing in it can change the code.
//
// An element's text takes each of its sources once: the rendered text and
// the text content of a plain button are the same words, and joined twice
// ("Save Save") no element could ever equal the query.
//
// Unlike the scoring this resolver was designed with, an element that shares
// no word with the query scores 0 whatever its tag or role: otherwise any
// visible button "matched" an unrelated label and the step acted on it.
// The label is cut at 120 UTF-16 units, or 119 when the 120th unit would be
// the first half of a surrogate pair, so the answer never holds half a
// character (JSON with a lone surrogate does not decode and a real match
// would be lost).
const char* const kScriptBody = R"JS(;
  const normalize = (value) => String(value ?? '')
    .toLowerCase()
    .replace(/\u2026/g, '...')
    .replace(/[^\p{L}\p{N}]+/gu, ' ')
    .trim();
  const normalizedQuery = normalize(query);
  const queryWords = [...new Set(normalizedQuery.split(/\s+/).filter((word) => word.length > 0))];
  const interactiveTags = new Set(['button', 'a', 'input', 'textarea', 'select', 'summary']);
  const interactiveRoles = new Set(['button', 'link', 'menuitem', 'tab', 'textbox']);
  const isVisible = (element, rect) => {
    if (!(rect.width > 2 && rect.height > 2)) return false;
    const style = window.getComputedStyle(element);
    if (style.visibility === 'hidden' || style.display === 'none') return false;
    const opacity = parseFloat(style.opacity === '' ? '1' : style.opacity);
    return opacity > 0.02;
  };
  const textOf = (element) => {
    const parts = [];
    const seen = new Set();
    for (const value of [
      element.getAttribute('aria-label'),
      element.getAttribute('title'),
      element.getAttribute('alt'),
      element.getAttribute('placeholder'),
      element.innerText,
      element.textContent,
      element.value,
    ]) {
      if (value === undefined || value === null) continue;
      const part = String(value);
      const key = part.replace(/\s+/g, ' ').trim();
      if (part.length === 0 || seen.has(key)) continue;
      seen.add(key);
      parts.push(part);
    }
    return parts.join(' ');
  };
  const scoreOf = (element, text) => {
    const normalizedText = normalize(text);
    if (normalizedText.length === 0 || normalizedQuery.length === 0) return 0;
    if (normalizedText === normalizedQuery) return 100;
    if (normalizedText.includes(normalizedQuery)) return 82;
    if (normalizedQuery.includes(normalizedText) && normalizedText.length >= 3) return 72;
    const textWords = new Set(normalizedText.split(/\s+/).filter((word) => word.length > 0));
    const overlap = queryWords.filter((word) => textWords.has(word)).length;
    if (overlap < 1) return 0;
    let score = 40 + 12 * overlap;
    if (interactiveTags.has(element.tagName.toLowerCase())) score += 8;
    if (interactiveRoles.has((element.getAttribute('role') || '').toLowerCase())) score += 8;
    return score;
  };
  const selectors = [
    'button', 'a', 'input', 'textarea', 'select', 'summary',
    "[role='button']", "[role='link']", "[role='menuitem']", "[role='tab']", "[role='textbox']",
    '[aria-label]', '[title]', '[placeholder]', "[contenteditable='true']", '[tabindex]',
  ].join(', ');
  let best = null;
  for (const element of document.querySelectorAll(selectors)) {
    const rect = element.getBoundingClientRect();
    if (!isVisible(element, rect)) continue;
    const text = textOf(element);
    const score = scoreOf(element, text);
    if (score <= 0) continue;
    if (best !== null && score <= best.score) continue;
    const leftBorder = Math.max(0, (window.outerWidth - window.innerWidth) / 2);
    const topChrome = Math.max(0, window.outerHeight - window.innerHeight - leftBorder);
    let label = text.replace(/\s+/g, ' ').trim();
    if (label.length > 120) {
      const unit = label.charCodeAt(119);
      label = label.slice(0, unit >= 0xD800 && unit <= 0xDBFF ? 119 : 120);
    }
    best = {
      label: label,
      screenX: window.screenX + leftBorder + rect.left,
      screenY: window.screenY + topChrome + rect.top,
      width: rect.width,
      height: rect.height,
      score: score,
    };
  }
  return best === null ? 'null' : JSON.stringify(best);
})())JS";

// Word-wise containment: the name's words hold the name word's words as one
// unbroken run ("google docs" in "Google Docs – Budget").
bool containsWords(const QStringList& nameWords, const QStringList& words)
{
    if (words.isEmpty() || words.size() > nameWords.size()) {
        return false;
    }
    for (qsizetype start = 0; start + words.size() <= nameWords.size(); ++start) {
        if (std::equal(words.begin(), words.end(), nameWords.begin() + start)) {
            return true;
        }
    }
    return false;
}

}  // namespace

BrowserCoordinateResolver::BrowserCoordinateResolver(Environment environment) : m_environment(std::move(environment))
{
}

const QStringList& BrowserCoordinateResolver::browserNameWords()
{
    static const QStringList words{
        QStringLiteral("chrome"),      QStringLiteral("chromium"),      QStringLiteral("brave"),
        QStringLiteral("edge"),        QStringLiteral("arc"),           QStringLiteral("browser"),
        QStringLiteral("google docs"), QStringLiteral("google sheets"), QStringLiteral("google slides"),
    };
    return words;
}

const QStringList& BrowserCoordinateResolver::chromiumBundleIdentifiers()
{
    static const QStringList identifiers{
        QStringLiteral("com.google.Chrome"),     QStringLiteral("com.google.Chrome.canary"),
        QStringLiteral("org.chromium.Chromium"), QStringLiteral("com.brave.Browser"),
        QStringLiteral("com.microsoft.edgemac"), QStringLiteral("company.thebrowser.Browser"),
    };
    return identifiers;
}

bool BrowserCoordinateResolver::isChromiumBrowserFrontmost(const std::optional<QString>& applicationName) const
{
    QString name;
    if (applicationName) {
        name = *applicationName;
    } else if (m_environment.lastExternalApplication) {
        if (const auto remembered = m_environment.lastExternalApplication()) {
            name = remembered->localizedName.value_or(QString());
        }
    }
    const QString lowered = text::lowercased(name);
    if (!lowered.isEmpty()) {
        // Whole words only: "arc" is not in "Search" or "Archive Utility".
        const QStringList nameWords = text::letterOrNumberRuns(lowered);
        return std::any_of(browserNameWords().begin(), browserNameWords().end(), [&](const QString& word) {
            return containsWords(nameWords, text::letterOrNumberRuns(word));
        });
    }
    if (!m_environment.workspace) {
        return false;
    }
    const auto frontmost = m_environment.workspace->frontmostApplication();
    return frontmost && frontmost->bundleIdentifier
        && chromiumBundleIdentifiers().contains(*frontmost->bundleIdentifier, Qt::CaseSensitive);
}

std::vector<int> BrowserCoordinateResolver::debuggingPorts() const
{
    const std::int64_t port = readIntegerSetting(m_environment.settings, kRemoteDebuggingPortSettingKey).value;
    std::vector<int> ports;
    const bool isDefault =
        std::find(kDefaultDebuggingPorts.begin(), kDefaultDebuggingPorts.end(), port) != kDefaultDebuggingPorts.end();
    if (port >= 1 && port <= std::numeric_limits<int>::max() && !isDefault) {
        ports.push_back(static_cast<int>(port));
    }
    ports.insert(ports.end(), kDefaultDebuggingPorts.begin(), kDefaultDebuggingPorts.end());
    return ports;
}

QString BrowserCoordinateResolver::domMatchScript(const QString& query)
{
    std::string script = "(() => {\n  const query = ";
    json::appendQuotedString(script, json::toStd(query), false);
    script += kScriptBody;
    return QString::fromStdString(script);
}

std::optional<BrowserCoordinateResolver::DOMMatch> BrowserCoordinateResolver::decodeDOMMatch(const QString& answer)
{
    const auto document = json::parseOrNull(json::toStd(answer));
    if (!document || !document->is_object()) {
        return std::nullopt;
    }
    try {
        DOMMatch match;
        match.label = json::toQString(json::requireString(*document, "label"));
        match.screenX = json::requireNumber(*document, "screenX");
        match.screenY = json::requireNumber(*document, "screenY");
        match.width = json::requireNumber(*document, "width");
        match.height = json::requireNumber(*document, "height");
        match.score = json::requireNumber(*document, "score");
        return match;
    } catch (const json::JsonDecodeError&) {
        return std::nullopt;
    }
}

Task<std::optional<BrowserCoordinateResolver::DOMTarget>>
BrowserCoordinateResolver::resolveDOMTarget(QString label, std::optional<QString> applicationName)
{
    if (!isChromiumBrowserFrontmost(applicationName) || !m_environment.cdpClient) {
        co_return std::nullopt;
    }
    // Taken before the waits; the resolver is not touched after them.
    const CDPClient* client = m_environment.cdpClient;
    Displays* displays = m_environment.displays;
    const auto port = co_await client->firstPageTargetPort(debuggingPorts());
    if (!port) {
        logLine(QStringLiteral("no CDP page target available for ") + quoted(label));
        co_return std::nullopt;
    }
    QString answer;
    try {
        answer = co_await client->evaluate(domMatchScript(label), *port);
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception& error) {
        logLine(QStringLiteral("CDP failed for ") + quoted(label) + QStringLiteral(": ") + localizedDescription(error));
        co_return std::nullopt;
    }
    const auto match = decodeDOMMatch(answer);
    if (!match || !(match->score > 0)) {
        logLine(QStringLiteral("CDP found no DOM match for ") + quoted(label));
        co_return std::nullopt;
    }
    // As accessibility frames flip; without a screen the frame stays as it is.
    const auto reference = displays ? appKitReferenceScreenFrame(*displays) : std::nullopt;
    const double flippedY = reference ? reference->size.height - match->screenY - match->height : match->screenY;
    const Rect frame(match->screenX, flippedY, match->width, match->height);
    if (!(frame.size.width > 0) || !(frame.size.height > 0) || !std::isfinite(frame.origin.x)
        || !std::isfinite(frame.origin.y)) {
        co_return std::nullopt;
    }
    const Point point = frame.center();
    logLine(QStringLiteral("✓ CDP matched ") + quoted(label) + QStringLiteral(" → ") + quoted(match->label)
            + QStringLiteral(" at ") + describePoint(point));
    co_return DOMTarget{point, frame, match->label};
}

}  // namespace diruzu
