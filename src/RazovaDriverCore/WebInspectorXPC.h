#pragma once

// Whether a running app is built on WebKit: its bundle carries a WebKit
// framework, it is a Tauri app, or its executable links a WebKit library
// (as the linked-library listing shows it). An Electron app never is.
// Stateless; it never fails (anything unknown answers false).

#include "RazovaDriverCore/DriverEnvironment.h"

#include "core/Task.h"

namespace diruzu {

class WebInspectorXPC {
public:
    // The dynamic section of an executable, with the libraries it needs.
    static QString libraryLister() { return QStringLiteral("/usr/bin/readelf"); }

    explicit WebInspectorXPC(const DriverEnvironment& environment) : m_environment(environment) {}

    Task<bool> isWebKitApp(ProcessId pid) const;
    Task<bool> linksWebKit(QString executablePath) const;

private:
    const DriverEnvironment m_environment;
};

}  // namespace diruzu
