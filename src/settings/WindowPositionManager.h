#pragma once

// The privacy panes of System Settings and the relaunch that a new
// screen-recording grant needs. Nothing is remembered between calls. Main
// thread only.

#include <QString>
#include <QStringList>

#include <cstdint>

namespace diruzu {

class Workspace;

class WindowPositionManager {
public:
    static void openAccessibilitySettings(Workspace& workspace);
    static void openScreenRecordingSettings(Workspace& workspace);

    // The relaunch script: wait until `processIdentifier` is gone (0.1 s
    // polls), then run the program given as the script's $0 with the
    // arguments that follow it.
    static QString relaunchScript(std::int64_t processIdentifier);
    // Starts the detached shell that runs `executablePath` with `arguments`
    // once `processIdentifier` has ended; the path and arguments reach it
    // as the shell's own arguments, so blanks and quotes arrive unchanged.
    // False, with the console line, when the shell could not be started.
    static bool scheduleRelaunch(std::int64_t processIdentifier, const QString& executablePath,
                                 const QStringList& arguments);
    // This process again, with this run's arguments (a scenario run comes
    // back on its desktop and port); on success the application quits
    // through its normal ending.
    static void relaunchApp();
};

}  // namespace diruzu
