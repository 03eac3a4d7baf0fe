#pragma once

// The application's folders by the XDG base-directory rules: data in
// $XDG_DATA_HOME (default ~/.local/share), configuration in $XDG_CONFIG_HOME
// (default ~/.config). A variable that is empty or not an absolute path is
// ignored, as the rules require.

#include "platform/AppPaths.h"

#include <QProcessEnvironment>

namespace diruzu {

class XdgAppPaths {
public:
    static AppPaths fromEnvironment(const QProcessEnvironment& environment);
    static AppPaths current() { return fromEnvironment(QProcessEnvironment::systemEnvironment()); }
};

}  // namespace diruzu
