#pragma once

// What the ui tests stand on: a scenario desktop on the manual clock, and
// the real coordinator over the two small displays of the overlay scenario,
// with the writes the views react to counted.

#include "companion/CompanionManager.h"
#include "core/Clock.h"
#include "platform/inmemory/InMemorySettingsStore.h"
#include "platform/virtual/DesktopScenario.h"
#include "platform/virtual/VirtualDesktopControl.h"
#include "platform/virtual/VirtualMac.h"

#include "TaskTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

namespace diruzu::testing {

// A desktop that does not load ends the test with its error rather than a crash.
inline std::unique_ptr<platform::virtualdesktop::VirtualMac> loadUiTestDesktop(const QString& path, Clock& clock)
{
    auto loaded = platform::virtualdesktop::loadDesktopScenario(path, clock);
    if (!loaded.desktop) {
        throw std::runtime_error(loaded.error.toStdString());
    }
    return std::move(loaded.desktop);
}

inline const QString kUiDefaultDesktop = QStringLiteral(DIRUZU_TEST_SOURCE_DIR "/resources/desktops/default.json");
inline const QString kUiTwoDisplaysDesktop =
    QStringLiteral(DIRUZU_TEST_SOURCE_DIR "/tests/fixtures/desktops/overlay-two-displays.json");

class UiCoordinatorTest : public ::testing::Test {
protected:
    // `prepare` adds to the coordinator's environment before it is made.
    explicit UiCoordinatorTest(bool catMode, const std::function<void(CompanionManager::Environment&)>& prepare = {})
        : mac(loadUiTestDesktop(kUiTwoDisplaysDesktop, clock))
    {
        settings.setValue(QStringLiteral("isNekoModeEnabled"), catMode);
        CompanionManager::Environment environment;
        environment.clock = &clock;
        environment.settings = &settings;
        environment.desktop = mac->services();
        if (prepare) {
            prepare(environment);
        }
        coordinator = std::make_unique<CompanionManager>(environment);
        QObject::connect(coordinator.get(), &CompanionManager::objectWillChange, &announcements,
                         [this](CompanionManager::Published property) {
                             if (property == CompanionManager::Published::detectedElementScreenLocation) {
                                 ++locationWrites;
                             }
                             // Announced before the write: a presentation turns it on.
                             if (property == CompanionManager::Published::showOnboardingPrompt
                                 && !coordinator->showOnboardingPrompt()) {
                                 ++promptPresentations;
                             }
                         });
    }

    // Moves time on, letting queued reads of the coordinator run.
    void advance(Nanoseconds duration)
    {
        pumpEvents();
        clock.advance(duration);
        pumpEvents();
    }
    void advanceSeconds(double seconds) { advance(secondsToNanoseconds(seconds)); }

    ManualClock clock;
    std::unique_ptr<platform::virtualdesktop::VirtualMac> mac;
    InMemorySettingsStore settings;
    std::unique_ptr<CompanionManager> coordinator;
    QObject announcements;
    int locationWrites = 0;
    int promptPresentations = 0;
};

}  // namespace diruzu::testing
