#pragma once

// A virtual desktop for the driver's tests: one 1440 × 900 display, a manual
// clock, and helpers that add apps and windows and read back what the driver
// posted.

#include "RazovaDriverCore/DriverEnvironment.h"

#include "platform/virtual/VirtualMac.h"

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
        control.addDisplay(display);
        control.setMainScreen(1);
    }

    // A running app of `world` (this desktop unless told otherwise).
    static ProcessId addAppTo(vd::VirtualMac& world, const QString& name, const QString& bundleIdentifier)
    {
        vd::VirtualApp app;
        app.name = name;
        app.bundleIdentifier = bundleIdentifier;
        app.bundlePath = QStringLiteral("/Applications/%1.app").arg(name);
        return world.control().addApp(app);
    }

    static WindowId addWindowTo(vd::VirtualMac& world, ProcessId pid, Rect boundsTopLeft, std::int64_t layer = 0,
                                std::vector<SpaceId> spaces = {1})
    {
        vd::VirtualWindow window;
        window.pid = pid;
        window.title = QStringLiteral("Window");
        window.boundsTopLeft = boundsTopLeft;
        window.layer = layer;
        window.spaces = std::move(spaces);
        return world.control().addWindow(window);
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
        control.setFrontmostApp(front);
        control.clearPostedEvents();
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
            control.setWindowServerFunctionAvailable(function, false);
        }
    }

    std::vector<vd::PostedEvent> posted() const { return control.postedEvents(); }

    ManualClock clock;
    vd::VirtualMac desktop{clock};
    vd::VirtualDesktopControl& control = desktop.control();
    DesktopServices services = desktop.services();
    DriverEnvironment environment{services, &clock};
    ProcessId front = 0;
    ProcessId target = 0;
    WindowId targetWindow = 0;
};

}  // namespace diruzu::testing
