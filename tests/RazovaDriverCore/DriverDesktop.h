#pragma once

// A virtual desktop for the driver's tests: one 1440 × 900 display, a manual
// clock, and helpers that add apps and windows and read back what the driver
// posted.

#include "RazovaDriverCore/DriverEnvironment.h"

#include "platform/virtual/VirtualDesktop.h"

#include <gtest/gtest.h>

#include <vector>

namespace diruzu::testing {

namespace vd = diruzu::platform::virtualdesktop;

class DriverDesktop : public ::testing::Test {
protected:
    DriverDesktop()
    {
        vd::VirtualDisplay display;
        display.id = 1;
        display.frameBottomLeft = Rect(0, 0, 1440, 900);
        display.name = QStringLiteral("Built-in Display");
        desktop.addDisplay(display);
        desktop.setMainScreen(1);
    }

    // A running app of `world` (this desktop unless told otherwise).
    static ProcessId addAppTo(vd::VirtualDesktop& world, const QString& name, const QString& bundleIdentifier)
    {
        vd::VirtualApp app;
        app.name = name;
        app.bundleIdentifier = bundleIdentifier;
        app.bundlePath = QStringLiteral("/Applications/%1.app").arg(name);
        return world.addApp(app);
    }

    static WindowId addWindowTo(vd::VirtualDesktop& world, ProcessId pid, Rect boundsTopLeft, std::int64_t layer = 0,
                                std::vector<SpaceId> spaces = {1})
    {
        vd::VirtualWindow window;
        window.pid = pid;
        window.title = QStringLiteral("Window");
        window.boundsTopLeft = boundsTopLeft;
        window.layer = layer;
        window.spaces = std::move(spaces);
        return world.addWindow(window);
    }

    ProcessId addApp(const QString& name, const QString& bundleIdentifier)
    {
        return addAppTo(desktop, name, bundleIdentifier);
    }

    WindowId addWindow(ProcessId pid, Rect boundsTopLeft, std::int64_t layer = 0, std::vector<SpaceId> spaces = {1})
    {
        return addWindowTo(desktop, pid, boundsTopLeft, layer, std::move(spaces));
    }

    // A frontmost app covering the screen and a background app with one
    // window, the target of the input under test.
    void addFrontAndTargetApps()
    {
        front = addApp(QStringLiteral("Finder"), QStringLiteral("com.apple.finder"));
        addWindow(front, Rect(0, 30, 1440, 860));
        target = addApp(QStringLiteral("Notes"), QStringLiteral("com.apple.Notes"));
        targetWindow = addWindow(target, Rect(200, 100, 600, 400));
        desktop.setFrontmostApp(front);
        desktop.clearPostedEvents();
    }

    // The description of the `ErrorType` that `action` throws, or "no error".
    template <typename ErrorType, typename Fn>
    static QString errorText(Fn&& action)
    {
        try {
            action();
        } catch (const ErrorType& error) {
            return describeError(error);
        }
        return QStringLiteral("no error");
    }

    void removeFunctions(std::initializer_list<WindowServerFunction> functions)
    {
        for (const auto function : functions) {
            desktop.setWindowServerFunctionAvailable(function, false);
        }
    }

    const std::vector<vd::PostedEvent>& posted() const { return desktop.postedEvents(); }

    ManualClock clock;
    vd::VirtualDesktop desktop{clock};
    DriverEnvironment environment{desktop.services(), &clock};
    ProcessId front = 0;
    ProcessId target = 0;
    WindowId targetWindow = 0;
};

}  // namespace diruzu::testing
