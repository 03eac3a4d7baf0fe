#include "settings/DiruzuUpdater.h"

#include "core/Console.h"
#include "platform/BundleInfo.h"

#include <memory>

namespace diruzu {

namespace {
std::unique_ptr<DiruzuUpdater>& sharedUpdater()
{
    static std::unique_ptr<DiruzuUpdater> updater;
    return updater;
}
}  // namespace

DiruzuUpdater& DiruzuUpdater::shared()
{
    auto& updater = sharedUpdater();
    if (!updater) {
        updater.reset(new DiruzuUpdater());
    }
    return *updater;
}

void DiruzuUpdater::releaseShared()
{
    sharedUpdater().reset();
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
