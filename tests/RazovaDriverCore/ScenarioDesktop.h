#pragma once

// A fixture desktop loaded from tests/fixtures/desktops/ on a manual clock,
// with the driver's environment over it.

#include "RazovaDriverCore/DriverEnvironment.h"

#include "platform/virtual/DesktopScenario.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace diruzu::testing {

struct ScenarioDesktop {
    explicit ScenarioDesktop(const char* fixtureName)
    {
        auto loaded = platform::virtualdesktop::loadDesktopScenario(
            QStringLiteral(DIRUZU_TEST_SOURCE_DIR "/tests/fixtures/desktops/") + QString::fromLatin1(fixtureName),
            clock);
        if (!loaded.desktop) {
            throw std::runtime_error(loaded.error.toStdString());
        }
        desktop = std::move(loaded.desktop);
        environment = DriverEnvironment{desktop->services(), &clock};
    }

    platform::virtualdesktop::VirtualDesktopControl& control() { return desktop->control(); }

    // The window a scenario named with "id".
    const platform::virtualdesktop::VirtualWindow window(const char* scenarioId)
    {
        for (WindowId id : control().windowOrder()) {
            const auto found = control().window(id);
            if (found && found->scenarioId == QString::fromLatin1(scenarioId)) {
                return *found;
            }
        }
        throw std::runtime_error(std::string("no window ") + scenarioId);
    }

    ManualClock clock;
    std::unique_ptr<platform::virtualdesktop::VirtualMac> desktop;
    DriverEnvironment environment;
};

}  // namespace diruzu::testing
