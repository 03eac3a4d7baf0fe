#pragma once

// What the driver package is given: the desktop services it reaches the
// desktop through, the clock its synchronous input sleeps on, where its
// system-log messages go, the user's folders and the host's bundle
// information. Non-owning; whoever made the services keeps them
// alive while the driver is used.

#include "core/Clock.h"
#include "platform/AppPaths.h"
#include "platform/BundleInfo.h"
#include "platform/DesktopServices.h"

#include <QString>

#include <functional>

namespace diruzu {

// The system logger's levels, as the driver writes them.
enum class DriverLogLevel { debug, info, notice, error, fault };

// One system-log message: the driver's reverse-DNS subsystem, the category
// (a type name), the level and the formatted text.
struct DriverLogMessage {
    DriverLogLevel level = DriverLogLevel::notice;
    QString subsystem;
    QString category;
    QString message;
};

using DriverLogSink = std::function<void(const DriverLogMessage&)>;

// The reverse-DNS subsystem of the driver's system-log messages.
inline const QString kDriverLogSubsystem = QStringLiteral("com.halvern.driver");
// The focus-steal preventer's own subsystem, older than the driver's.
inline const QString kFocusStealPreventerLogSubsystem = QStringLiteral("io.halvern.razova-driver");

// "error" for `DriverLogLevel::error`, and so on.
QString driverLogLevelName(DriverLogLevel level);
// Standard error, one line: "[subsystem:category] level: message". Where the
// messages go when no sink is given.
void writeDriverLogToStandardError(const DriverLogMessage& message);

struct DriverEnvironment {
    DesktopServices desktop;
    Clock* clock = nullptr;
    // Where system-log messages go; standard error when empty.
    DriverLogSink logSink = {};
    // The user's home and application-support folders (the configuration
    // file and the telemetry files live under them).
    AppPaths appPaths = {};
    // The host's bundle: its name names the configuration folder, and its
    // information may carry deployment settings.
    BundleInfo bundle = {};

    AccessibilityService& accessibility() const { return *desktop.accessibility; }
    EventPoster& eventPoster() const { return *desktop.eventPoster; }
    WindowServer& windowServer() const { return *desktop.windowServer; }
    Workspace& workspace() const { return *desktop.workspace; }
    Displays& displays() const { return *desktop.displays; }
    ScreenCapturer& screenCapturer() const { return *desktop.screenCapturer; }
    // The child processes the JavaScript bridges start (script runner,
    // opener, socket and library listers) and the signals they send: the
    // desktop's, since the process ids they are given are its apps'.
    ProcessRunner& processes() const { return *desktop.processRunner; }
    // The display and audio streams; absent on a desktop that has none.
    ContentCapture* contentCapture() const { return desktop.contentCapture; }
    // The pause between synthesized events, on the caller's thread.
    void sleep(Nanoseconds duration) const
    {
        if (duration > Nanoseconds::zero()) {
            clock->blockingSleep(duration);
        }
    }
    void log(DriverLogLevel level, const QString& category, const QString& message,
             const QString& subsystem = kDriverLogSubsystem) const
    {
        const DriverLogMessage entry{level, subsystem, category, message};
        if (logSink) {
            logSink(entry);
        } else {
            writeDriverLogToStandardError(entry);
        }
    }
};

}  // namespace diruzu
