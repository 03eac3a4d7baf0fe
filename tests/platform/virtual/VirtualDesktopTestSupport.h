#pragma once

#include "platform/virtual/DesktopScenario.h"
#include "QtPrinters.h"

#include <QDir>
#include <QString>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

namespace diruzu::platform::virtualdesktop::testing {

inline QString sourcePath(const QString& relative)
{
#ifdef DIRUZU_TEST_SOURCE_DIR
    return QDir(QStringLiteral(DIRUZU_TEST_SOURCE_DIR)).filePath(relative);
#else
    return QDir(qEnvironmentVariable("DIRUZU_SOURCE_DIR")).filePath(relative);
#endif
}

// A desktop loaded from a scenario under the source tree, on a manual clock.
struct LoadedDesktop {
    ManualClock clock;
    std::unique_ptr<VirtualMac> desktop;
    DesktopServices services;

    explicit LoadedDesktop(const QString& relativePath)
    {
        auto loaded = loadDesktopScenario(sourcePath(relativePath), clock);
        // A desktop that did not load ends the test here rather than in a crash.
        if (!loaded.desktop)
            throw std::runtime_error(loaded.error.toStdString());
        desktop = std::move(loaded.desktop);
        if (desktop)
            services = desktop->services();
    }

    VirtualDesktopControl& control() { return desktop->control(); }

    // Copies of what a scenario named with "id"; const, as writing to one
    // changes nothing on the desktop.
    const VirtualElement element(const char* scenarioId)
    {
        const auto found = control().elementById(QString::fromLatin1(scenarioId));
        if (!found)
            throw std::runtime_error(std::string("no element ") + scenarioId);
        return *found;
    }
    AXElement reference(const char* scenarioId) { return control().reference(element(scenarioId).key); }
    const VirtualWindow window(const char* scenarioId)
    {
        for (WindowId id : control().windowOrder()) {
            const auto found = control().window(id);
            if (found && found->scenarioId == QString::fromLatin1(scenarioId))
                return *found;
        }
        throw std::runtime_error(std::string("no window ") + scenarioId);
    }
    // Changes a named window in place; nobody is told.
    void updateWindow(const char* scenarioId, const std::function<void(VirtualWindow&)>& change)
    {
        control().updateWindow(window(scenarioId).id, change);
    }
    QString text(const char* scenarioId, const char* attribute = "AXValue")
    {
        auto result = services.accessibility->copyAttributeValue(reference(scenarioId), QString::fromLatin1(attribute));
        return result.value.text().value_or(QStringLiteral("<none>"));
    }
};

}  // namespace diruzu::platform::virtualdesktop::testing
