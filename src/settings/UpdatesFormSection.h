#pragma once

// The General pane's Updates section: the version row, and while the update
// wrapper is configured the automatic-check switch and "Check Now" (disabled
// while the wrapper cannot check), with the footer that says which.

#include "settings/SettingsFormSection.h"
#include "ui/QueuedRefresh.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace diruzu {

class BundleInfo;
class DiruzuUpdater;

// "0.1.0 (1)": the short version and the build, "?" for each that is
// missing or not text.
QString settingsVersionText(const BundleInfo& bundle);

class UpdatesFormSection final : public SettingsFormSection {
    Q_OBJECT

public:
    static inline const QString kConfiguredFooter =
        QStringLiteral("Diruzu checks when it opens and once a day. Updates install only when you choose Install.");
    static inline const QString kDevelopmentFooter = QStringLiteral("This development build does not update itself.");

    UpdatesFormSection(DiruzuUpdater& updater, const BundleInfo& bundle, QWidget* parent = nullptr);

    QLabel& versionLabel() const { return *m_versionLabel; }
    QCheckBox& automaticCheckToggle() const { return *m_automaticCheckToggle; }
    QWidget& softwareUpdateRow() const { return *m_softwareUpdateRow; }
    QPushButton& checkNowButton() const { return *m_checkNowButton; }

    void sync();

private:
    DiruzuUpdater& m_updater;
    QLabel* m_versionLabel;
    QCheckBox* m_automaticCheckToggle;
    QWidget* m_softwareUpdateRow;
    QPushButton* m_checkNowButton;
    QueuedRefresh m_refresh;
};

}  // namespace diruzu
