#pragma once

// Building the virtual world: adding apps, windows, elements and files.
// The model's state does the work under a lock its caller already holds;
// the test-only control takes the lock for each call and then tells the
// application what a Mac would announce. One declaration serves both, so a
// rule added to one cannot be missed by the other.

#include "platform/DesktopTypes.h"
#include "platform/virtual/VirtualDesktopTypes.h"

#include <QString>

#include <vector>

namespace diruzu::platform::virtualdesktop {

class VirtualWorldBuilding {
public:
    virtual ~VirtualWorldBuilding() = default;

    // A running app; returns its pid (given or assigned). Its app element and
    // menu bar are made here.
    virtual ProcessId addApp(VirtualApp app) = 0;
    // A window for `pid`, placed in front of its layer; returns its number.
    virtual WindowId addWindow(VirtualWindow window) = 0;
    // An element under `parent` (an element key, or 0 for the app element of
    // `element.pid`); returns its key (0 when there is no such parent).
    virtual ElementKey addElement(ElementKey parent, VirtualElement element) = 0;
    virtual void removeElement(ElementKey key) = 0;
    virtual void closeWindow(WindowId window) = 0;
    virtual void addInstalledApp(InstalledApp app) = 0;
    // Files and folders the workspace sees besides the real ones on this
    // machine's disk (apps add their own); a path that exists on disk is
    // always answered from disk.
    virtual void addFile(const QString& path, bool isExecutable = false) = 0;
    virtual void setHomeDirectory(const QString& path) = 0;
    virtual void setDefaultApplicationForScheme(const QString& scheme, const QString& bundleIdentifier) = 0;
    // The order of NSScreen.screens (display ids); displays not named keep
    // their order after those named.
    virtual void setScreenOrder(const std::vector<DisplayId>& order) = 0;
};

}  // namespace diruzu::platform::virtualdesktop
