#include "groundingrules/ChromiumBundleIdentifierPrefixes.h"

#include "core/Text.h"

namespace diruzu {

const QStringList& chromiumBundleIdentifierPrefixes()
{
    static const QStringList prefixes{
        "com.google.chrome", "com.brave.browser", "com.microsoft.edgemac", "company.thebrowser",
        "org.chromium",      "com.vivaldi",       "com.operasoftware",
    };
    return prefixes;
}

bool hasChromiumBundleIdentifierPrefix(const QString& bundleIdentifier)
{
    if (bundleIdentifier.isEmpty()) {
        return false;
    }
    const QString lowered = text::lowercased(bundleIdentifier);
    for (const QString& prefix : chromiumBundleIdentifierPrefixes()) {
        if (lowered.startsWith(prefix)) {
            return true;
        }
    }
    return false;
}

}  // namespace diruzu
