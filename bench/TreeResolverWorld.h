#pragma once

// A virtual desktop of one display and one front app with one window, and a
// target search over it: what the search benchmarks fill with elements.

#include "perception/AccessibilityMarkRegistry.h"
#include "perception/AccessibilityTreeResolver.h"
#include "perception/NoAXTreeFlags.h"
#include "platform/virtual/VirtualDesktopControl.h"
#include "platform/virtual/VirtualMac.h"

#include <memory>

namespace diruzu::bench {

struct TreeResolverWorld {
    ManualClock clock;
    platform::virtualdesktop::VirtualMac mac{clock};
    platform::virtualdesktop::VirtualDesktopControl& desktop = mac.control();
    AccessibilityMarkRegistry registry{clock};
    NoAXTreeFlags flags{clock};
    std::unique_ptr<AccessibilityTreeResolver> resolver;
    // The window's own element, where the benchmark adds its elements.
    platform::virtualdesktop::ElementKey windowKey = 0;

    TreeResolverWorld(const QString& appName, const QString& windowTitle, Rect displayFrame, Rect windowBoundsTopLeft)
    {
        namespace vd = platform::virtualdesktop;
        vd::VirtualDisplay display;
        display.id = 1;
        display.frameBottomLeft = displayFrame;
        desktop.addDisplay(display);
        vd::VirtualApp app;
        app.name = appName;
        app.bundleIdentifier = QStringLiteral("com.example.") + appName.toLower();
        const ProcessId pid = desktop.addApp(app);
        vd::VirtualWindow shown;
        shown.pid = pid;
        shown.title = windowTitle;
        shown.boundsTopLeft = windowBoundsTopLeft;
        windowKey = desktop.window(desktop.addWindow(shown))->element;
        desktop.setFrontmostApp(pid);

        AccessibilityTreeResolver::Environment environment;
        environment.driver = DriverEnvironment{mac.services(), &clock};
        environment.ownBundleIdentifier = QStringLiteral("ai.corvane.diruzu");
        environment.markRegistry = &registry;
        environment.noAXTreeFlags = &flags;
        resolver = std::make_unique<AccessibilityTreeResolver>(environment);
    }
};

}  // namespace diruzu::bench
