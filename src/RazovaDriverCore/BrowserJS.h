#pragma once

// Runs JavaScript in a tab of a running web browser through its scripting
// dictionary: the script text goes to a temporary file that the script
// runner program runs, with a limit of 15 s on the injected clock and
// exactly one outcome. Google Chrome, Brave Browser and Microsoft Edge are
// addressed by window and active tab, Safari by document. For the Chromium
// family it can switch on "Allow JavaScript from Apple Events" by quitting
// the browser, editing every profile's preferences and starting it again.
// Nothing is kept between calls.

#include "RazovaDriverCore/DriverEnvironment.h"

#include "RazovaDriverCore/DriverText.h"
#include "core/Error.h"
#include "core/Task.h"

#include <QString>

#include <optional>

namespace diruzu {

class BrowserJS {
public:
    enum class ErrorKind { unsupportedBrowser, windowNotFound, javascriptNotEnabled, executionFailed, enableFailed };

    class Error : public DriverCaseError<ErrorKind> {
    public:
        using Kind = ErrorKind;

        static Error unsupportedBrowser(QString bundleId)
        {
            return Error(Kind::unsupportedBrowser, std::move(bundleId));
        }
        static Error windowNotFound(WindowId windowId)
        {
            return Error(Kind::windowNotFound, QString::number(windowId));
        }
        static Error javascriptNotEnabled(QString appName)
        {
            return Error(Kind::javascriptNotEnabled, std::move(appName));
        }
        static Error executionFailed(QString message) { return Error(Kind::executionFailed, std::move(message)); }
        static Error enableFailed(QString message) { return Error(Kind::enableFailed, std::move(message)); }

        std::optional<QString> errorDescription() const override;

    private:
        static constexpr const char* caseNames[] = {"unsupportedBrowser", "windowNotFound", "javascriptNotEnabled",
                                                    "executionFailed", "enableFailed"};
        Error(Kind kind, QString payload) : DriverCaseError(kind, std::move(payload), caseNames) {}
    };

    // The name a browser has in its scripts, and the form they take.
    struct Browser {
        QString appName;
        bool tabForm = true;
    };

    static constexpr Nanoseconds scriptTimeLimit = std::chrono::seconds(15);
    static constexpr Nanoseconds quitPause = std::chrono::seconds(1);
    static QString defaultScriptRunner() { return QStringLiteral("/usr/bin/osascript"); }
    static QString opener() { return QStringLiteral("/usr/bin/open"); }

    explicit BrowserJS(const DriverEnvironment& environment, QString scriptRunner = defaultScriptRunner())
        : m_environment(environment), m_scriptRunner(std::move(scriptRunner))
    {
    }

    static bool isSupported(const QString& bundleId) { return browserName(bundleId).has_value(); }
    static std::optional<Browser> browserName(const QString& bundleId);

    // The script's result. Throws `BrowserJS::Error`, or the error of a
    // temporary file that cannot be written or a runner that cannot start.
    Task<QString> execute(QString javascript, QString bundleId, WindowId windowNumber) const;
    Task<void> enableJavaScriptFromAppleEvents(QString bundleId) const;

    // The script's output, trimmed.
    Task<QString> runAppleScript(QString script, QString appName) const;
    Task<QString> runOsascript(QString scriptPath, QString appName) const;
    // The window's name from the on-screen list, else the full list; "" for
    // a window without a readable name; nothing when neither list has it.
    std::optional<QString> windowTitle(WindowId windowNumber) const;
    static QString chromiumScript(const QString& javascript, const QString& title, const QString& appName);
    static QString safariScript(const QString& javascript, const QString& title);
    static QString appleScriptStringLiteral(const QString& javascript);
    std::optional<QString> profileRoot(const QString& bundleId) const;

private:
    const DriverEnvironment m_environment;
    QString m_scriptRunner;
};

}  // namespace diruzu
