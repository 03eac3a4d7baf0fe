#pragma once

// The application's own perception, grounding and workflow runner over a
// virtual desktop loaded from a scenario, on a manual clock, acting through
// the real executor: wired as the application wires them.

#include "app/ApplicationPerception.h"

#include "RecordedEvents.h"
#include "TaskTestSupport.h"
#include "actions/ActionExecutor.h"
#include "actions/RazovaActionDriver.h"
#include "core/NotificationCenter.h"
#include "platform/inmemory/InMemorySettingsStore.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/VirtualMac.h"

#include <memory>
#include <stdexcept>

namespace diruzu::testing {

class PerceptionOnDesktop {
public:
    explicit PerceptionOnDesktop(const QString& scenarioPath)
    {
        auto loaded = platform::virtualdesktop::loadDesktopScenario(scenarioPath, clock);
        if (!loaded.desktop) {
            throw std::runtime_error(loaded.error.toStdString());
        }
        mac = std::move(loaded.desktop);
        RazovaActionDriver::Environment driving;
        driving.driver = DriverEnvironment{mac->services(), &clock};
        driving.settings = &settings;
        driving.notificationCenter = &notificationCenter;
        executor = std::make_unique<ActionExecutor>(std::make_unique<RazovaActionDriver>(driving), events);

        ApplicationPerception::Environment environment;
        environment.clock = &clock;
        environment.desktop = mac->services();
        environment.ownBundleIdentifier = QStringLiteral("ai.corvane.diruzu");
        environment.executor = executor.get();
        environment.recorder = &events;
        environment.notificationCenter = &notificationCenter;
        perception = std::make_unique<ApplicationPerception>(std::move(environment));
    }

    ManualClock clock;
    std::unique_ptr<platform::virtualdesktop::VirtualMac> mac;
    InMemorySettingsStore settings;
    NotificationCenter notificationCenter;
    RecordedEvents events;
    std::unique_ptr<ActionExecutor> executor;
    // Last: its runner acts through the executor above.
    std::unique_ptr<ApplicationPerception> perception;
};

}  // namespace diruzu::testing
