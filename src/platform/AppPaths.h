#pragma once

// The folders the application keeps its files in. Callers append their own
// names (the application-support folder gets "Diruzu" from its users).

#include <QString>

namespace diruzu {

struct AppPaths {
    // The user's home folder.
    QString homeFolder;
    // Where per-user application data lives (Application Support's place).
    QString applicationSupportFolder;
    // Where per-user configuration lives (settings, autostart entries).
    QString configFolder;
};

}  // namespace diruzu
