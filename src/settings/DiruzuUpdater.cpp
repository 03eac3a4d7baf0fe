#include "settings/DiruzuUpdater.h"

#include "core/Console.h"
#include "platform/BundleInfo.h"

namespace diruzu {

DiruzuUpdater& DiruzuUpdater::shared()
{
    static DiruzuUpdater* updater = new DiruzuUpdater();  // lives until the process ends
    return *updater;
}

void DiruzuUpdater::start(const BundleInfo& bundle)
{
    const QString feed = bundle.stringValue(QString::fromLatin1(BundleInfo::kUpdateFeedKey)).value_or(QString());
    const QString signingKey =
        bundle.stringValue(QString::fromLatin1(BundleInfo::kUpdateSigningKeyKey)).value_or(QString());
    if (feed.isEmpty() || signingKey.isEmpty()) {
        console::writeLine(QStringLiteral("[Updater] off: this build has no update feed (debug builds never update)"));
        return;
    }
    // No software-update package exists for this platform: a configured feed
    // is reported as a start failure rather than pretending to check it.
    console::writeLine(
        QStringLiteral("[Updater] could not start: no software-update package is available on this platform"));
}

}  // namespace diruzu
