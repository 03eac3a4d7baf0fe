#include "RazovaDriverCore/BrowserJS.h"

#include "core/Json.h"
#include "core/Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringList>
#include <QUuid>

namespace diruzu {

namespace {

QString escapedForQuotes(QString text)
{
    text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    text.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return text;
}

QString decodedTrimmed(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(bytes);
    if (decoder.hasError()) {
        return {};
    }
    return text::trimmingWhitespaceAndNewlines(decoded);
}

QString joinedLines(std::initializer_list<QString> lines)
{
    QStringList list(lines);
    return list.join(QLatin1Char('\n'));
}

// Writes through a temporary file in the same folder and a rename, so that
// a failed write never leaves a half-written file behind.
void writeAtomically(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        throw GenericError(QStringLiteral("NSCocoaErrorDomain"),
                           QStringLiteral("The file \u201c%1\u201d couldn\u2019t be saved: %2")
                               .arg(QFileInfo(path).fileName(), file.errorString()));
    }
}

QString timedOutMessage()
{
    return QStringLiteral("osascript timed out after 15 s \u2014 browser may be showing a permission dialog");
}

void setAllowJavaScript(json::OrderedJson& object)
{
    if (!object.contains("browser") || !object["browser"].is_object()) {
        object["browser"] = json::OrderedJson::object();
    }
    object["browser"]["allow_javascript_apple_events"] = true;
}

}  // namespace

std::optional<QString> BrowserJS::Error::errorDescription() const
{
    switch (kind()) {
    case Kind::unsupportedBrowser:
        return QStringLiteral("Browser '%1' does not support JavaScript via Apple Events. Supported: Chrome "
                              "(com.google.Chrome), Brave (com.brave.Browser), Edge (com.microsoft.edgemac), Safari "
                              "(com.apple.Safari).")
            .arg(payload());
    case Kind::windowNotFound:
        return QStringLiteral("Could not find a browser window matching window_id %1. Ensure the browser is running "
                              "and the window is on the current Space.")
            .arg(payload());
    case Kind::javascriptNotEnabled:
        return QStringLiteral("'%1' rejected the JavaScript execution \u2014 'Allow JavaScript from Apple Events' is "
                              "not enabled. See WEB_APPS.md \u2192 'Enable Allow JavaScript from Apple Events' for "
                              "the programmatic setup path (quit browser \u2192 edit Preferences JSON \u2192 "
                              "relaunch).")
            .arg(payload());
    case Kind::executionFailed: return QStringLiteral("JavaScript execution failed: ") + payload();
    case Kind::enableFailed:
        return QStringLiteral("Failed to enable 'Allow JavaScript from Apple Events': ") + payload();
    }
    return std::nullopt;
}

std::optional<BrowserJS::Browser> BrowserJS::browserName(const QString& bundleId)
{
    if (bundleId == QLatin1String("com.google.Chrome")) {
        return Browser{QStringLiteral("Google Chrome"), true};
    }
    if (bundleId == QLatin1String("com.brave.Browser")) {
        return Browser{QStringLiteral("Brave Browser"), true};
    }
    if (bundleId == QLatin1String("com.microsoft.edgemac")) {
        return Browser{QStringLiteral("Microsoft Edge"), true};
    }
    if (bundleId == QLatin1String("com.apple.Safari")) {
        return Browser{QStringLiteral("Safari"), false};
    }
    return std::nullopt;
}

std::optional<QString> BrowserJS::profileRoot(const QString& bundleId) const
{
    QString below;
    if (bundleId == QLatin1String("com.google.Chrome")) {
        below = QStringLiteral("/Library/Application Support/Google/Chrome");
    } else if (bundleId == QLatin1String("com.brave.Browser")) {
        below = QStringLiteral("/Library/Application Support/BraveSoftware/Brave-Browser");
    } else if (bundleId == QLatin1String("com.microsoft.edgemac")) {
        below = QStringLiteral("/Library/Application Support/Microsoft Edge");
    } else {
        return std::nullopt;
    }
    return m_environment.workspace().homeDirectoryPath() + below;
}

Task<QString> BrowserJS::execute(QString javascript, QString bundleId, WindowId windowNumber) const
{
    const auto browser = browserName(bundleId);
    if (!browser) {
        throw Error::unsupportedBrowser(bundleId);
    }
    const auto title = windowTitle(windowNumber);
    if (!title) {
        throw Error::windowNotFound(windowNumber);
    }
    const QString script =
        browser->tabForm ? chromiumScript(javascript, *title, browser->appName) : safariScript(javascript, *title);
    co_return co_await runAppleScript(script, browser->appName);
}

std::optional<QString> BrowserJS::windowTitle(WindowId windowNumber) const
{
    for (const std::uint32_t options :
         {windowlist::optionOnScreenOnly | windowlist::excludeDesktopElements, windowlist::optionAll}) {
        const auto entries = m_environment.windowServer().copyWindowListInfo(options, 0);
        for (const WindowListEntry& entry : entries.value_or(std::vector<WindowListEntry>{})) {
            const auto number = entry.find(windowlist::kNumber);
            if (number == entry.end()) {
                continue;
            }
            const auto value = number->second.toInteger();
            if (!value || static_cast<WindowId>(*value) != windowNumber) {
                continue;
            }
            const auto name = entry.find(windowlist::kName);
            return name == entry.end() ? QString() : name->second.toString().value_or(QString());
        }
    }
    return std::nullopt;
}

QString BrowserJS::appleScriptStringLiteral(const QString& javascript)
{
    if (!javascript.contains(QLatin1Char('\n')) && !javascript.contains(QLatin1Char('"'))
        && !javascript.contains(QLatin1Char('\\'))) {
        return QLatin1Char('"') + javascript + QLatin1Char('"');
    }
    QStringList pieces;
    for (const QString& piece : javascript.split(QLatin1Char('\n'))) {
        pieces << QLatin1Char('"') + escapedForQuotes(piece) + QLatin1Char('"');
    }
    return pieces.join(QStringLiteral(" & (ASCII character 10) & "));
}

QString BrowserJS::chromiumScript(const QString& javascript, const QString& title, const QString& appName)
{
    return joinedLines({
        QStringLiteral("tell application \"%1\"").arg(appName),
        QStringLiteral("  set matchedWindow to missing value"),
        QStringLiteral("  repeat with w in windows"),
        QStringLiteral("    if name of w contains \"") + escapedForQuotes(title) + QStringLiteral("\" then"),
        QStringLiteral("      set matchedWindow to w"),
        QStringLiteral("      exit repeat"),
        QStringLiteral("    end if"),
        QStringLiteral("  end repeat"),
        QStringLiteral("  if matchedWindow is missing value then"),
        QStringLiteral("    set matchedWindow to front window"),
        QStringLiteral("  end if"),
        QStringLiteral("  tell active tab of matchedWindow"),
        QStringLiteral("    execute javascript ") + appleScriptStringLiteral(javascript),
        QStringLiteral("  end tell"),
        QStringLiteral("end tell"),
    });
}

QString BrowserJS::safariScript(const QString& javascript, const QString& title)
{
    return joinedLines({
        QStringLiteral("tell application \"Safari\""),
        QStringLiteral("  set matchedDoc to missing value"),
        QStringLiteral("  repeat with d in documents"),
        QStringLiteral("    if name of d contains \"") + escapedForQuotes(title) + QStringLiteral("\" then"),
        QStringLiteral("      set matchedDoc to d"),
        QStringLiteral("      exit repeat"),
        QStringLiteral("    end if"),
        QStringLiteral("  end repeat"),
        QStringLiteral("  if matchedDoc is missing value then"),
        QStringLiteral("    set matchedDoc to document 1"),
        QStringLiteral("  end if"),
        QStringLiteral("  do JavaScript ") + appleScriptStringLiteral(javascript) + QStringLiteral(" in matchedDoc"),
        QStringLiteral("end tell"),
    });
}

Task<QString> BrowserJS::runAppleScript(QString script, QString appName) const
{
    const QString path = QDir::tempPath() + QLatin1Char('/')
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".applescript");
    writeAtomically(path, script.toUtf8());
    std::exception_ptr failure;
    QString result;
    try {
        result = co_await runOsascript(path, appName);
    } catch (...) {
        failure = std::current_exception();
    }
    QFile::remove(path);
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return result;
}

Task<QString> BrowserJS::runOsascript(QString scriptPath, QString appName) const
{
    // Named, not braced in the call: GCC cannot keep an initializer list's
    // array across the suspension.
    const QStringList arguments{scriptPath};
    const ProcessRunResult run = co_await m_environment.processes().run(m_scriptRunner, arguments, scriptTimeLimit);
    switch (run.outcome) {
    case ProcessRunResult::Outcome::launchFailed:
        throw GenericError(
            QStringLiteral("NSPOSIXErrorDomain"),
            QStringLiteral("The script runner %1 could not be started: %2").arg(m_scriptRunner, run.launchError));
    case ProcessRunResult::Outcome::timedOut: throw Error::executionFailed(timedOutMessage());
    case ProcessRunResult::Outcome::exited:
    case ProcessRunResult::Outcome::signalled: break;
    }
    if (run.standardOutputCut) {
        // Only its beginning was kept: that is not the script's result.
        throw Error::executionFailed(QStringLiteral("osascript printed more than can be kept"));
    }
    const QString output = decodedTrimmed(run.standardOutput);
    if (run.succeeded()) {
        co_return output;
    }
    const QString errorText = decodedTrimmed(run.standardError);
    if (errorText.contains(QLatin1String("turned off"))) {
        throw Error::javascriptNotEnabled(appName);
    }
    throw Error::executionFailed(errorText.isEmpty() ? output : errorText);
}

Task<void> BrowserJS::enableJavaScriptFromAppleEvents(QString bundleId) const
{
    const auto browser = browserName(bundleId);
    if (!browser) {
        throw Error::unsupportedBrowser(bundleId);
    }
    try {
        co_await runAppleScript(QStringLiteral("tell application \"%1\" to quit").arg(browser->appName),
                                browser->appName);
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception&) {
        // A browser that does not answer may simply not be running.
    }
    co_await m_environment.clock->sleepFor(quitPause);

    const auto root = profileRoot(bundleId);
    if (!root) {
        throw Error::enableFailed(QStringLiteral("No profiles directory found for ") + bundleId);
    }
    QStringList preferenceFiles;
    for (const QString& entry : QDir(*root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QString candidate = *root + QLatin1Char('/') + entry + QStringLiteral("/Preferences");
        if (QFileInfo::exists(candidate)) {
            preferenceFiles << candidate;
        }
    }
    if (preferenceFiles.isEmpty()) {
        throw Error::enableFailed(QStringLiteral("No Preferences files found under ") + *root);
    }
    for (const QString& path : preferenceFiles) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray contents = file.readAll();
        file.close();
        json::OrderedJson preferences =
            json::OrderedJson::parse(contents.constData(), contents.constData() + contents.size(), nullptr, false);
        if (preferences.is_discarded() || !preferences.is_object()) {
            continue;
        }
        setAllowJavaScript(preferences);
        if (!preferences.contains("account_values") || !preferences["account_values"].is_object()) {
            preferences["account_values"] = json::OrderedJson::object();
        }
        setAllowJavaScript(preferences["account_values"]);
        std::string serialised;
        try {
            serialised = preferences.dump();
        } catch (const std::exception&) {
            continue;  // text that is not UTF-8
        }
        writeAtomically(path, QByteArray::fromStdString(serialised));
    }
    const QStringList openArguments{QStringLiteral("-a"), browser->appName};
    const ProcessRunResult opened = co_await m_environment.processes().run(opener(), openArguments);
    if (opened.outcome == ProcessRunResult::Outcome::launchFailed) {
        throw GenericError(QStringLiteral("NSPOSIXErrorDomain"),
                           QStringLiteral("%1 could not be started: %2").arg(opener(), opened.launchError));
    }
    if (opened.outcome == ProcessRunResult::Outcome::timedOut) {
        // Stopped at its limit: whether the browser started is not known.
        throw GenericError(
            QStringLiteral("NSPOSIXErrorDomain"),
            QStringLiteral("%1 did not finish within %2 s")
                .arg(opener())
                .arg(std::chrono::duration_cast<std::chrono::seconds>(ProcessRunner::defaultTimeLimit).count()));
    }
}

}  // namespace diruzu
