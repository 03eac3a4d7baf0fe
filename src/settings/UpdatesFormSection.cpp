#include "settings/UpdatesFormSection.h"

#include "platform/BundleInfo.h"
#include "settings/DiruzuUpdater.h"
#include "ui/KeyEntryControls.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

namespace diruzu {

QString settingsVersionText(const BundleInfo& bundle)
{
    const QString shortVersion =
        bundle.stringValue(QString::fromLatin1(BundleInfo::kShortVersionKey)).value_or(QStringLiteral("?"));
    const QString build =
        bundle.stringValue(QString::fromLatin1(BundleInfo::kVersionKey)).value_or(QStringLiteral("?"));
    return shortVersion + QStringLiteral(" (") + build + QLatin1Char(')');
}

UpdatesFormSection::UpdatesFormSection(DiruzuUpdater& updater, const BundleInfo& bundle, QWidget* parent)
    : SettingsFormSection(QStringLiteral("Updates"), parent), m_updater(updater),
      m_checkNowButton(new QPushButton(QStringLiteral("Check Now"))), m_refresh(this, [this] { sync(); })
{
    m_versionLabel = addTextRow(QStringLiteral("Version"), settingsVersionText(bundle));
    m_automaticCheckToggle = addToggle(QStringLiteral("Check for updates automatically"));
    m_softwareUpdateRow = addLabelledRow(QStringLiteral("Software update"), m_checkNowButton);
    connect(m_automaticCheckToggle, &QCheckBox::clicked, this,
            [this](bool checked) { m_updater.setAutomaticallyChecksForUpdates(checked); });
    connect(m_checkNowButton, &QPushButton::clicked, this, [this] { m_updater.checkForUpdates(); });
    connect(&m_updater, &DiruzuUpdater::stateChanged, this, [this] { m_refresh.request(); });
    sync();
}

void UpdatesFormSection::sync()
{
    const bool configured = m_updater.isConfigured();
    m_automaticCheckToggle->setVisible(configured);
    m_automaticCheckToggle->setChecked(m_updater.automaticallyChecksForUpdates());
    m_softwareUpdateRow->setVisible(configured);
    m_checkNowButton->setEnabled(m_updater.canCheckForUpdates());
    showPointingHandWhileEnabled(*m_checkNowButton);
    setFooter(configured ? kConfiguredFooter : kDevelopmentFooter);
}

}  // namespace diruzu
