#pragma once

// Bundle-identifier prefixes (lower case) of the Chromium-family browsers:
// they take shortcuts through the renderer and expose their web content to
// accessibility only when asked.

#include <QString>
#include <QStringList>

namespace diruzu {

const QStringList& chromiumBundleIdentifierPrefixes();

// True when the bundle identifier, lower-cased, starts with one of the
// prefixes. An empty identifier is never Chromium-family.
bool hasChromiumBundleIdentifierPrefix(const QString& bundleIdentifier);

}  // namespace diruzu
