#include "settings/DiruzuUpdater.h"

#include "core/Console.h"
#include "platform/BundleInfo.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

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
    start(bundle, Environment());
}

void DiruzuUpdater::start(const BundleInfo& bundle, Environment environment)
{
    m_started = true;
    m_environment = std::move(environment);
    const QString feedKey = QString::fromLatin1(BundleInfo::kUpdateFeedKey);
    const QString feed = bundle.stringValue(feedKey).value_or(QString());
    const QString signingKey =
        bundle.stringValue(QString::fromLatin1(BundleInfo::kUpdateSigningKeyKey)).value_or(QString());
    if (feed.isEmpty() || signingKey.isEmpty()) {
        console::writeLine(QStringLiteral("[Updater] off: this build has no update feed (debug builds never update)"));
        return;
    }
    if (!m_environment.backend) {
        // No software-update component to start: a configured feed is
        // reported as a start failure rather than pretending to check it.
        console::writeLine(
            QStringLiteral("[Updater] could not start: no software-update package is available on this platform"));
        return;
    }
    std::unique_ptr<SoftwareUpdateController> controller = m_environment.backend->makeController(*this);
    if (const std::optional<QString> error = controller->startUpdater()) {
        console::writeLine(QStringLiteral("[Updater] could not start: ") + *error);
        return;
    }
    m_updaterController = std::move(controller);
    m_isConfigured = true;
    m_automaticallyChecksForUpdates = m_updaterController->automaticallyChecksForUpdates();
    emit stateChanged();

    // The flag may change on another thread: it is read there and stored
    // here, while this wrapper still exists.
    QPointer<DiruzuUpdater> weakSelf(this);
    SoftwareUpdateController* observed = m_updaterController.get();
    m_updaterController->observeCanCheckForUpdates([weakSelf, observed] {
        const bool canCheck = observed->canCheckForUpdates();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weakSelf, canCheck] {
                if (weakSelf && weakSelf->m_canCheckForUpdates != canCheck) {
                    weakSelf->m_canCheckForUpdates = canCheck;
                    emit weakSelf->stateChanged();
                }
            },
            Qt::QueuedConnection);
    });
    if (m_updaterController->automaticallyChecksForUpdates()) {
        m_updaterController->checkForUpdatesInBackground();
    }
    console::writeLine(QStringLiteral("[Updater] started; checking ")
                       + bundle.stringValue(feedKey).value_or(QStringLiteral("?")));
}

void DiruzuUpdater::checkForUpdates()
{
    if (!m_updaterController) {
        return;
    }
    activateApplication();
    m_updaterController->checkForUpdates();
}

void DiruzuUpdater::setAutomaticallyChecksForUpdates(bool enabled)
{
    if (!m_updaterController) {
        return;
    }
    m_updaterController->setAutomaticallyChecksForUpdates(enabled);
    m_automaticallyChecksForUpdates = enabled;
    emit stateChanged();
}

void DiruzuUpdater::standardUserDriverWillHandleShowingUpdate(bool handleShowingUpdate, const QString& displayVersion)
{
    if (handleShowingUpdate) {
        // The component shows its own window: it comes to the front.
        activateApplication();
        return;
    }
    setPendingUpdateVersion(displayVersion);
}

void DiruzuUpdater::standardUserDriverDidReceiveUserAttention()
{
    setPendingUpdateVersion(std::nullopt);
}

void DiruzuUpdater::standardUserDriverWillFinishUpdateSession()
{
    setPendingUpdateVersion(std::nullopt);
}

void DiruzuUpdater::setPendingUpdateVersion(std::optional<QString> version)
{
    m_pendingUpdateVersion = std::move(version);
    emit stateChanged();
}

void DiruzuUpdater::activateApplication()
{
    if (m_environment.activateApplication) {
        m_environment.activateApplication();
    }
}

}  // namespace diruzu
