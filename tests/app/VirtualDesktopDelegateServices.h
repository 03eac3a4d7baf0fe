#pragma once

// What the tests that launch the application on a virtual desktop hand its
// delegate: in-memory settings, keys, processes and login item, the real
// pipeline log in a temporary home, and a free loopback port for the harness.

#include "app/ApplicationServices.h"
#include "app/PipelineLogRecorder.h"
#include "core/NotificationCenter.h"
#include "eventlog/PipelineLogStore.h"
#include "platform/inmemory/InMemoryLoginItem.h"
#include "platform/inmemory/InMemoryRunningProcesses.h"
#include "platform/inmemory/InMemorySecretStore.h"
#include "platform/inmemory/InMemorySettingsStore.h"

#include <QTcpServer>
#include <QTemporaryDir>

namespace diruzu::testing {

struct VirtualDesktopDelegateServices {
    // Fills `services` and configures the shared pipeline log with them.
    void configureServices(Clock& clock, const DesktopServices& desktop)
    {
        {
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            services.harnessPort = probe.serverPort();
        }
        services.clock = &clock;
        services.settings = &settings;
        services.secrets = &secrets;
        services.processes = &processes;
        services.loginItem = &loginItem;
        services.desktop = desktop;
        services.notificationCenter = &notificationCenter;
        services.eventRecorder = &eventRecorder;
        services.bundle =
            BundleInfo(QString(), PropertyDictionary{{"CFBundleIdentifier", PropertyValue("ai.corvane.diruzu")}});
        services.paths.homeFolder = home.path();
        services.paths.applicationSupportFolder = home.filePath("data");
        PipelineLogStore::configureShared(services.pipelineLogEnvironment());
    }

    QTemporaryDir home;
    InMemorySettingsStore settings{"ai.corvane.diruzu"};
    InMemorySecretStore secrets;
    InMemoryRunningProcesses processes{1000};
    InMemoryLoginItem loginItem;
    NotificationCenter notificationCenter;
    PipelineLogRecorder eventRecorder;
    ApplicationServices services;
};

}  // namespace diruzu::testing
