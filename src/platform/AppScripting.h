#pragma once

// Questions put to other applications in their scripting language (Apple
// events through the system's script runner). An app answers only while it
// runs and while the user lets this application control it; anything else
// (refused, failed, silent, not text) comes back as no answer.
//
// Synchronous on the caller's thread: a call may block until the runner's
// own time limit ends it.

#include <QString>

#include <optional>

namespace diruzu {

// The script texts the application sends, byte for byte (newline line
// breaks, two spaces per indent level). The desktop stand-in recognises
// exactly these.
namespace appscript {
inline const QString previewFrontDocument = QStringLiteral("tell application \"Preview\"\n"
                                                           "  if it is running and (count of documents) > 0 then\n"
                                                           "    POSIX path of (path of front document as alias)\n"
                                                           "  end if\n"
                                                           "end tell");
inline const QString textEditFrontDocument = QStringLiteral("tell application \"TextEdit\"\n"
                                                            "  if it is running and (count of documents) > 0 then\n"
                                                            "    POSIX path of (path of front document as alias)\n"
                                                            "  end if\n"
                                                            "end tell");
inline const QString finderFirstSelection = QStringLiteral("tell application \"Finder\"\n"
                                                           "  if (count of selection) > 0 then\n"
                                                           "    POSIX path of ((item 1 of selection) as alias)\n"
                                                           "  end if\n"
                                                           "end tell");
inline const QString safariFrontTabURL =
    QStringLiteral("tell application \"Safari\"\n"
                   "  if it is running and (count of windows) > 0 then URL of current tab of front window\n"
                   "end tell");
inline const QString chromeFrontTabURL =
    QStringLiteral("tell application \"Google Chrome\"\n"
                   "  if it is running and (count of windows) > 0 then URL of active tab of front window\n"
                   "end tell");
}  // namespace appscript

class AppScripting {
public:
    virtual ~AppScripting() = default;
    // The script's answer trimmed of white space and line breaks; nothing
    // when it gave none (or only white space).
    virtual std::optional<QString> runScript(const QString& script) = 0;
};

}  // namespace diruzu
